#pragma once
// The launcher of tests: it writes down what would be started instead of
// starting it. A failure to give can be set for start() and for run().

#include "platform/error.h"
#include "platform/launcher.h"

#include <QFuture>
#include <QPromise>

#include <optional>
#include <vector>

namespace tarnwick::test {

class RecordingLauncher : public platform::Launcher {
public:
    std::vector<platform::LaunchCommand> started;
    std::vector<platform::LaunchCommand> ran;
    // When set, start() throws it and run() fails with it.
    std::optional<QString> failure;

    void start(const platform::LaunchCommand& command) override
    {
        started.push_back(command);
        if (failure)
            throw platform::Error(*failure);
    }
    QFuture<void> run(const platform::LaunchCommand& command) override
    {
        ran.push_back(command);
        QPromise<void> promise;
        promise.start();
        if (failure)
            promise.setException(std::make_exception_ptr(platform::Error(*failure)));
        promise.finish();
        return promise.future();
    }
};

} // namespace tarnwick::test
