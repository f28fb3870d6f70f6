// Painting never waits for the program's background work: Qt's raster engine
// hands parts of a large fill to the global pool and waits for them, so the
// program's own jobs must run elsewhere.

#include "platform/serialexecutor.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace tarnwick;

TEST(Painting, ALargeFillEndsWhileEveryWorkThreadIsBusy)
{
    const int threads = platform::workPool()->maxThreadCount();
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> started {0};
    std::vector<QFuture<void>> jobs;
    for (int i = 0; i < threads; ++i)
        jobs.push_back(platform::runDetached([gate, &started] {
            ++started;
            gate.wait();
        }));
    while (started < threads)
        std::this_thread::sleep_for(1ms);

    // Should the fill wait for the jobs, they are let go after a while, so
    // that the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable painted;
    bool done = false;
    bool letGo = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!painted.wait_for(lock, 20s, [&] { return done; })) {
            letGo = true;
            open.set_value();
        }
    });

    QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 600, 600);
        gradient.setColorAt(0, QColor(10, 110, 224, 200));
        gradient.setColorAt(1, QColor(240, 120, 20, 120));
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(5.5, 5.5, 589, 589));
    }
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    painted.notify_one();
    watchdog.join();
    if (!letGo)
        open.set_value();
    for (QFuture<void>& job : jobs)
        job.waitForFinished();
    EXPECT_FALSE(letGo) << "the fill waited for the background jobs";
    EXPECT_NE(image.pixel(300, 300), QColor(Qt::white).rgb());
}
