#include "platform/serialexecutor.h"

namespace tarnwick::platform {

QThreadPool* workPool()
{
    // Destroyed at exit after what it runs has ended, as the global pool is.
    static QThreadPool pool;
    return &pool;
}

SerialExecutor::SerialExecutor()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(30000);
}

SerialExecutor::~SerialExecutor()
{
    m_pool.waitForDone();
}

void SerialExecutor::waitForIdle()
{
    m_pool.waitForDone();
}

} // namespace tarnwick::platform
