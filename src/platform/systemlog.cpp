#include "platform/systemlog.h"

#include <QMutex>

#include <syslog.h>

namespace tarnwick::platform::SystemLog {

namespace {

QMutex mutex;
std::function<void(const QString&)> testSink;

} // namespace

void error(const QString& line)
{
    {
        QMutexLocker lock(&mutex);
        if (testSink) {
            testSink(line);
            return;
        }
    }
    // "%s": the line may hold a name with a percent sign.
    ::openlog("tarnwick", LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", line.toUtf8().constData());
}

void setSink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&mutex);
    testSink = std::move(sink);
}

} // namespace tarnwick::platform::SystemLog
