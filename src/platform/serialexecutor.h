#pragma once
// A service that serves one call at a time owns a SerialExecutor: one worker
// thread that runs submitted calls in the order they arrived.

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <type_traits>

namespace tarnwick::platform {

// The pool of the program's own background work. Qt's raster engine splits a
// large fill or scaling across the global pool and waits for it on the GUI
// thread, so long jobs there would hold painting back until one ended.
QThreadPool* workPool();

class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues the call. Its result, or the exception it threw (unchanged, so
    // future.result() rethrows the original type), arrives through the future.
    // The future comes from a promise of ours, not from the pool's task: a
    // thread waiting on it would otherwise run a still queued call itself,
    // beside the one the worker is running.
    template <typename F>
    auto submit(F call) -> QFuture<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        auto task = std::make_shared<F>(std::move(call));
        QFuture<R> future = promise->future();
        promise->start();
        m_pool.start([promise, task] {
            try {
                if constexpr (std::is_void_v<R>)
                    (*task)();
                else
                    promise->addResult((*task)());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Blocks until every queued call has run.
    void waitForIdle();

private:
    QThreadPool m_pool;
};

// Runs the call on the work pool, as a detached task would, and hands back
// its result or the exception it threw unchanged (QtConcurrent::run alone
// would wrap a foreign exception and lose its type).
template <typename F>
auto runDetached(F call) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    return QtConcurrent::run(workPool(), [call = std::move(call)](QPromise<R>& promise) mutable {
        try {
            if constexpr (std::is_void_v<R>)
                call();
            else
                promise.addResult(call());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

// Waits for a future and returns its value, rethrowing what the call threw.
template <typename T>
T await(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

} // namespace tarnwick::platform
