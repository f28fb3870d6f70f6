#pragma once
// What the pane model tests share: timers that fire only when a test says
// so, a directory of saved connections, and an environment of real storage
// with those seams.

#include "model/pane/paneenvironment.h"
#include "model/pane/paneviewmodel.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <mutex>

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
    void save(const model::RemoteConnection& connection, const std::optional<QString>& password) override
    {
        std::erase_if(saved, [&](const auto& entry) { return entry.id == connection.id; });
        saved.push_back(connection);
        if (password)
            passwords.insert(connection.id, *password);
        else
            passwords.remove(connection.id);
    }
    void remove(const model::RemoteConnection& connection) override
    {
        std::erase_if(saved, [&](const auto& entry) { return entry.id == connection.id; });
        passwords.remove(connection.id);
    }

    std::vector<model::RemoteConnection> saved;
    QHash<QUuid, QString> passwords;
};

// The storage services, with a record of the calls and, when asked, gates
// that hold a listing or a size measurement until the test opens them.
class RecordingBackend final : public model::PaneBackend {
public:
    std::int64_t listLocations(const std::vector<QUrl>& folders, const std::optional<QString>& query, bool hidden,
        const platform::CancelToken& cancel, const BatchSink& sink) override
    {
        const int call = listings++;
        if (gateListings)
            listGate(call).acquire();
        struct Finished {
            std::atomic<int>& count;
            ~Finished() { ++count; }
        } finished{finishedListings};
        return model::storageBackend()->listLocations(folders, query, hidden, cancel, sink);
    }
    storage::DirectoryListing search(const std::vector<QUrl>& roots, const storage::SearchOptions& options,
        const platform::CancelToken& cancel) override
    {
        pass(nullptr, searches);
        return model::storageBackend()->search(roots, options, cancel);
    }
    std::optional<storage::SearchOptions> translate(const QString&, const storage::SearchOptions&) override
    {
        return std::nullopt;
    }
    std::int64_t directorySize(const QUrl& folder, const platform::CancelToken& cancel) override
    {
        {
            const std::lock_guard lock(mutex);
            measured.push_back(folder);
        }
        pass(sizeGate, sizes);
        return model::storageBackend()->directorySize(folder, cancel);
    }

    int count(const std::atomic<int>& calls) const { return calls.load(); }

    // Lets listing number `call` (from 0) run.
    void openListing(int call) { listGate(call).release(); }

    // Each listing waits until the test opens it.
    std::atomic<bool> gateListings = false;
    // With a gate, each size measurement waits for one release().
    std::shared_ptr<QSemaphore> sizeGate;
    std::atomic<int> listings = 0;
    std::atomic<int> searches = 0;
    std::atomic<int> sizes = 0;
    std::atomic<int> finishedListings = 0;
    std::mutex mutex;
    std::vector<QUrl> measured;

private:
    QSemaphore& listGate(int call)
    {
        const std::lock_guard lock(mutex);
        auto& gate = listGates[call];
        if (!gate)
            gate = std::make_unique<QSemaphore>();
        return *gate;
    }
    std::map<int, std::unique_ptr<QSemaphore>> listGates;

    static void pass(const std::shared_ptr<QSemaphore>& gate, std::atomic<int>& calls)
    {
        ++calls;
        if (gate)
            gate->acquire();
    }
};

struct PaneFixture {
    // Jobs of the panes a test made must not run on into the process's exit.
    ~PaneFixture() { model::PaneViewModel::waitForWorkers(); }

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
