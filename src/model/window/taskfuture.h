#pragma once
// A coroutine as the future a queued job hands back: the coroutine starts at
// once on the calling (main) thread, resumes there after each await, and its
// result or exception finishes the future.

#include <QFuture>
#include <QPromise>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <memory>

namespace tarnwick::model {

template <typename T>
QFuture<T> futureOf(QCoro::Task<T> task)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    [](QCoro::Task<T> task, std::shared_ptr<QPromise<T>> promise) -> QCoro::Task<> {
        try {
            promise->addResult(co_await std::move(task));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }(std::move(task), std::move(promise));
    return future;
}

} // namespace tarnwick::model
