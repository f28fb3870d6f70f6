/*
 * Submits calls to a SerialExecutor and collects them with await, checking that they run singly
 * and in submission order and that a thrown error reaches the waiter with its type and fields
 * intact. The calls capture locals by reference, so each test awaits them before those locals go
 * away.
 */
#include "platform/serialexecutor.h"

#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace tarnwick::platform;

namespace {

TEST(SerialExecutor, RunsOneCallAtATimeInOrderAndPassesErrorsOnUnchanged)
{
    SerialExecutor executor;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::vector<int> order;
    std::vector<QFuture<int>> futures;
    for (int i = 0; i < 20; ++i) {
        futures.push_back(executor.submit([&, i] {
            if (running.fetch_add(1) != 0)
                overlap.fetch_add(1);
            // The vector has no lock: it relies on calls never overlapping and is read only after
            // all of them were awaited.
            order.push_back(i);
            running.fetch_sub(1);
            return i * 2;
        }));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(await(futures[size_t(i)]), i * 2);
    EXPECT_EQ(overlap.load(), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[size_t(i)], i);

    auto failing = executor.submit([]() -> void { throw Cancelled(); });
    EXPECT_THROW(await(failing), Cancelled);
    auto failingValue = executor.submit([]() -> int { throw SystemError(2, QStringLiteral("/x")); });
    try {
        await(failingValue);
        FAIL() << "expected an error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.path(), QStringLiteral("/x"));
    }
}

TEST(SerialExecutor, AWaitingThreadNeverRunsAQueuedCallBesideTheRunningOne)
{
    SerialExecutor executor;
    std::promise<void> started;
    std::promise<void> gate;
    std::atomic<bool> firstRunning{false};
    auto first = executor.submit([&] {
        firstRunning = true;
        started.set_value();
        gate.get_future().wait();
        firstRunning = false;
    });
    // The second call must be queued while the first is held at the gate, or it would prove
    // nothing.
    started.get_future().wait();
    auto second = executor.submit([&] { return firstRunning.load(); });
    // Another thread opens the gate because this one is about to block in await. The delay lets
    // that wait begin first; a waiter that ran the queued call itself would then see firstRunning
    // as true.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
    EXPECT_FALSE(await(second)) << "ran while the first call was running";
    opener.join();
    await(first);
}

} // namespace
