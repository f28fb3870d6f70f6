/*
 * Connects a pane to the real services: thin adapters pass its listing, search and size calls to
 * storage, its delays to QTimer and its preferences to the process's settings service.
 * PaneEnvironment::standard() puts them together from shared instances made on first use, so panes
 * built with it have the same settings object, backend and timer factory. The presentation store
 * of the in-memory settings is here too; it reads and writes under one text form of the location.
 */
#include "model/pane/paneenvironment.h"

#include "model/remote/networkbrowser.h"
#include "model/settings/settingsservice.h"

#include "platform/paths.h"
#include "storage/metadataservice.h"
#include "storage/searchservice.h"

#include <QPointer>
#include <QTimer>

namespace tarnwick::model {

namespace {

// Lookup and insert both go through this, so a presentation is found again only under the same
// text. A remote URL is taken fully encoded: a space in its path is stored as %20.
QString keyText(const QUrl& location)
{
    return location.isLocalFile() ? platform::Paths::localPath(location) : location.toString(QUrl::FullyEncoded);
}

class StorageBackend final : public PaneBackend {
public:
    std::int64_t listLocations(const std::vector<QUrl>& folders, const std::optional<QString>& query, bool hidden,
        const platform::CancelToken& cancel, const BatchSink& sink) override
    {
        return storage::DirectoryService::listLocations(folders, query, hidden, cancel, sink);
    }

    storage::DirectoryListing search(const std::vector<QUrl>& roots, const storage::SearchOptions& options,
        const platform::CancelToken& cancel) override
    {
        return storage::SearchService::search(roots, options, cancel);
    }

    std::optional<storage::SearchOptions> translate(const QString&, const storage::SearchOptions&) override
    {
        // No plain-language reader on this system: the ordinary name search
        // runs instead.
        return std::nullopt;
    }

    std::int64_t directorySize(const QUrl& folder, const platform::CancelToken& cancel) override
    {
        return storage::MetadataService::directorySize(folder, cancel).first;
    }
};

// Holds its timer through a QPointer, which turns null once a fired timer has been deleted; a
// later cancel() then finds nothing to do.
class QtPendingTimer final : public PendingTimer {
public:
    explicit QtPendingTimer(QTimer* timer)
        : m_timer(timer)
    {
    }
    // Dropping the last handle cancels the timer, so whoever starts one must keep the returned
    // pointer for as long as it should run.
    ~QtPendingTimer() override { cancel(); }
    void cancel() override
    {
        // Deferred, because cancel() can be reached from the timer's own callback: a re-list
        // started by the refresh timer cancels that same timer.
        if (m_timer)
            m_timer->deleteLater();
        m_timer.clear();
    }

private:
    QPointer<QTimer> m_timer;
};

class QtTimers final : public Timers {
public:
    std::shared_ptr<PendingTimer> start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            // The delete is deferred, so this closure, and fire inside it, outlives the call even
            // when fire() drops the handle.
            timer->deleteLater();
            fire();
        });
        timer->start(delay);
        return std::make_shared<QtPendingTimer>(timer);
    }
};

// The process's settings service. Reads through shared() on every call, so
// that a reset service is read fresh.
class ServicePaneSettings final : public PaneSettings {
public:
    ServicePaneSettings()
    {
        SettingsService& service = SettingsService::shared();
        // Four signals end in the one changed(). The other preferences read below raise none here;
        // a pane sees their new value when it next asks.
        for (const auto signal : {&SettingsService::showHiddenChanged, &SettingsService::showDotfilesChanged,
                 &SettingsService::foldersFirstChanged, &SettingsService::filesFirstChanged})
            connect(&service, signal, this, &PaneSettings::changed);
    }

    bool showHidden() const override { return SettingsService::shared().showHidden(); }
    bool showDotfiles() const override { return SettingsService::shared().showDotfiles(); }
    bool foldersFirst() const override { return SettingsService::shared().foldersFirst(); }
    bool filesFirst() const override { return SettingsService::shared().filesFirst(); }
    shared::LayoutMode defaultLayout() const override { return SettingsService::shared().defaultLayout(); }
    bool selectPreviousFolder() const override { return SettingsService::shared().preferences().selectPreviousFolder; }
    bool naturalLanguageSearch() const override
    {
        return SettingsService::shared().preferences().naturalLanguageSearch;
    }
    bool calculateFolderSizes() const override { return SettingsService::shared().preferences().calculateFolderSizes; }
    std::optional<shared::FolderPresentation> presentation(const QUrl& location) override
    {
        return SettingsService::shared().presentation(location);
    }
    void rememberPresentation(const shared::FolderPresentation& presentation, const QUrl& location) override
    {
        SettingsService::shared().rememberPresentation(presentation, location);
    }
};

} // namespace

std::optional<shared::FolderPresentation> MemoryPaneSettings::presentation(const QUrl& location)
{
    const auto found = stored.constFind(keyText(location));
    if (found != stored.constEnd())
        return *found;
    // Built from the current layout and not stored, so a later change of layout still applies to a
    // location that nobody has saved.
    return shared::FolderPresentation(
        layout, shared::SortField::name, true, shared::GroupField::none, true, shared::GroupDateUnit::relative);
}

void MemoryPaneSettings::rememberPresentation(const shared::FolderPresentation& presentation, const QUrl& location)
{
    stored.insert(keyText(location), presentation);
}

std::shared_ptr<PaneBackend> storageBackend()
{
    static const auto backend = std::make_shared<StorageBackend>();
    return backend;
}

std::shared_ptr<Timers> qtTimers()
{
    static const auto timers = std::make_shared<QtTimers>();
    return timers;
}

PaneEnvironment PaneEnvironment::standard()
{
    // Made by the first call, which also connects it to the settings service, so that call belongs
    // on the main thread.
    static const auto settings = std::make_shared<ServicePaneSettings>();
    return {settings, storageBackend(), qtTimers(), RemoteEnvironment::shared().connections, nullptr};
}

} // namespace tarnwick::model
