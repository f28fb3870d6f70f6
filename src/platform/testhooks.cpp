/*
 * Keeps one process-wide hook pointer; reach loads it once, so the null test and the call agree.
 */
#include "platform/testhooks.h"

#include <atomic>

namespace tarnwick::platform::TestHooks {

namespace {
std::atomic<Hook> installed{nullptr};
}

void install(Hook hook)
{
    installed.store(hook);
}

void reach(const char* point)
{
    if (const Hook hook = installed.load(std::memory_order_relaxed))
        hook(point);
}

} // namespace tarnwick::platform::TestHooks
