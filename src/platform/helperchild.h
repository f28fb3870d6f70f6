#pragma once
// In a helper program that decodes strangers' files (tools/): the decoding
// of one request runs in a child of its own, so that whatever a hostile file
// does to a decoder, the next file is decoded by a fresh process. The child
// holds the request's descriptors and an answer channel of its own: the
// program's socket is gone from it, so it can neither read another input
// nor answer for another request; before it decodes it forbids itself
// every file change (its input included, even reopened through
// /proc/self/fd) and every signal to another process.
//
// The helper itself, which keeps talking to the program, never decodes.
// Needs a sandbox whose program may fork and signal its children
// (SandboxLimits::childPerInput).

#include "platform/fd.h"
#include "platform/sandboxedhelper.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace tarnwick::platform::HelperChild {

struct Outcome {
    // Messages the child wrote, each passed on.
    int passed = 0;
    // The child ended by itself with status 0 and every message was passed.
    bool clean = false;
};

// Forks the child, which runs `decode` with the answer channel as its
// standard output (standard input closed) and ends with status 0 when it
// returns true. `held` are closed in the helper once the child has them.
// Every message the child writes is read whole (size-checked by
// HelperWire::read) and handed to `pass`, until the child's channel ends;
// the child is then gone.
Outcome run(const std::function<bool()>& decode, std::vector<FileDescriptor> held,
    const std::function<bool(const HelperMessage&)>& pass);

// A child forked before its request is known, so that the fork, the
// child's restrictions and its preparation overlap the decoding of the
// input before it. The child keeps standard error and a channel of its own
// as standard input and output, and closes every other descriptor (the
// program's socket, and a sibling's channel the helper held at the fork);
// it forbids itself file changes and signals, runs `prepare` (which must
// read no stranger's input), then waits for exactly one request and its
// input. It dies with the helper.
//
// Its one answer is the first message it writes: the child is killed as
// soon as that is read, so nothing else it writes reaches anyone, and its
// exit is collected at a later fork, off the answer's way.
// Move-only; one owner thread.
class Ahead {
public:
    // Runs in the child with the request and its input.
    using Decode = std::function<void(const HelperMessage& request, int input)>;

    Ahead() = default;
    Ahead(const std::function<void()>& prepare, const Decode& decode);
    // A child never answered is killed and its exit collected.
    ~Ahead();
    Ahead(Ahead&& other) noexcept;
    Ahead& operator=(Ahead&& other) noexcept;

    // Forked, and not yet answered.
    bool waiting() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Sends the child its request and input (closed here once sent); it can
    // be sent nothing more. False when the child is gone.
    bool hand(const HelperMessage& request, FileDescriptor input);
    // True once the answer, or the end of the child's channel, can be read;
    // waits up to `within` for it.
    bool answering(std::chrono::milliseconds within) const;
    // The first message the child writes after hand(), read whole (and so
    // size-checked); nullopt when it ended without one. The child is then
    // killed.
    std::optional<HelperMessage> answer();

private:
    pid_t m_pid = -1;
    FileDescriptor m_channel;
};

} // namespace tarnwick::platform::HelperChild
