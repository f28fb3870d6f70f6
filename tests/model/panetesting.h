#pragma once
// What the pane model tests share: timers that fire only when a test says
// so, a directory of saved connections, and an environment of real storage
// with those seams.

#include "model/paneenvironment.h"
#include "model/paneviewmodel.h"

#include <QTest>

#include <chrono>
#include <map>
#include <memory>

namespace tarnwick::test {

// A clock that moves only in advance(); due timers fire in time order.
class ManualTimers final : public model::Timers {
public:
    class Pending final : public model::PendingTimer {
    public:
        void cancel() override { cancelled = true; }
        bool cancelled = false;
        std::chrono::milliseconds due{};
        std::function<void()> fire;
    };

    std::shared_ptr<model::PendingTimer> start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto pending = std::make_shared<Pending>();
        pending->due = now + delay;
        pending->fire = std::move(fire);
        timers.push_back(pending);
        return pending;
    }

    void advance(std::chrono::milliseconds by)
    {
        const auto until = now + by;
        for (;;) {
            std::shared_ptr<Pending> next;
            for (const auto& timer : timers)
                if (!timer->cancelled && timer->due <= until && (!next || timer->due < next->due))
                    next = timer;
            if (!next)
                break;
            now = next->due;
            next->cancelled = true;
            next->fire();
        }
        now = until;
    }

    int active() const
    {
        return int(std::count_if(timers.begin(), timers.end(), [](const auto& t) { return !t->cancelled; }));
    }

    std::chrono::milliseconds now{0};
    std::vector<std::shared_ptr<Pending>> timers;
};

class SavedConnections final : public model::ConnectionDirectory {
public:
    std::vector<model::RemoteConnection> connections() const override { return saved; }
    QString password(const QUuid& id) const override { return passwords.value(id); }

    std::vector<model::RemoteConnection> saved;
    QHash<QUuid, QString> passwords;
};

struct PaneFixture {
    std::shared_ptr<model::MemoryPaneSettings> settings = std::make_shared<model::MemoryPaneSettings>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<SavedConnections> connections = std::make_shared<SavedConnections>();
    std::shared_ptr<model::PaneBackend> backend = model::storageBackend();

    model::PaneEnvironment environment() const { return {settings, backend, timers, connections, nullptr}; }

    std::unique_ptr<model::PaneViewModel> pane(std::optional<QUrl> location) const
    {
        return std::make_unique<model::PaneViewModel>(std::move(location), environment());
    }
};

// Waits (events running) until the pane's listing is applied.
inline bool settle(const model::PaneViewModel& pane)
{
    return QTest::qWaitFor([&] { return !pane.loading(); }, 10000);
}

inline QStringList namesOf(const std::vector<shared::ListedItem>& items)
{
    QStringList names;
    for (const auto& item : items)
        names.append(item.name());
    return names;
}

} // namespace tarnwick::test
