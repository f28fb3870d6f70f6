#pragma once
// One way to cancel: a copyable token shared by the owner of a job and every
// call that does the job's work. Loops check it between items and chunks.

#include "platform/error.h"

#include <atomic>
#include <memory>

namespace tarnwick::platform {

// Thrown by a call that noticed its token was cancelled. It carries no partial
// result.
class Cancelled : public Error {
public:
    Cancelled();
};

class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }
    // Throws Cancelled when the token was cancelled.
    void check() const
    {
        if (isCancelled())
            throw Cancelled();
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace tarnwick::platform
