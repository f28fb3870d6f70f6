#pragma once
// What a pane model needs from outside itself, as seams: the settings it
// reads, the storage calls that list, search and measure, the timers of its
// debounce and re-list, and the saved server connections. The program uses
// PaneEnvironment::standard(); tests replace single parts.

#include "model/remote/networkbrowsersession.h"
#include "platform/cancel.h"
#include "shared/folderpresentation.h"
#include "shared/listeditem.h"
#include "shared/sorting.h"
#include "storage/directoryservice.h"
#include "storage/searchoptions.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

// The preferences a pane reads. Main thread. changed() tells panes that the
// visibility or order rules changed, so that they recompute what they show.
class PaneSettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool showHidden() const = 0;
    virtual bool showDotfiles() const = 0;
    virtual bool foldersFirst() const = 0;
    virtual bool filesFirst() const = 0;
    virtual shared::LayoutMode defaultLayout() const = 0;
    virtual bool selectPreviousFolder() const = 0;
    virtual bool naturalLanguageSearch() const = 0;
    virtual bool calculateFolderSizes() const = 0;

    // The stored or the default presentation of a location key.
    virtual std::optional<shared::FolderPresentation> presentation(const QUrl& location) = 0;
    virtual void rememberPresentation(const shared::FolderPresentation& presentation, const QUrl& location) = 0;

signals:
    void changed();
};

// Preferences held in memory with their defaults, for panes that have no
// stored settings (tests, tools).
class MemoryPaneSettings : public PaneSettings {
    Q_OBJECT
public:
    using PaneSettings::PaneSettings;

    bool showHidden() const override { return hidden; }
    bool showDotfiles() const override { return dotfiles; }
    bool foldersFirst() const override { return folders; }
    bool filesFirst() const override { return files; }
    shared::LayoutMode defaultLayout() const override { return layout; }
    bool selectPreviousFolder() const override { return selectPrevious; }
    bool naturalLanguageSearch() const override { return naturalSearch; }
    bool calculateFolderSizes() const override { return folderSizes; }
    std::optional<shared::FolderPresentation> presentation(const QUrl& location) override;
    void rememberPresentation(const shared::FolderPresentation& presentation, const QUrl& location) override;

    bool hidden = false;
    bool dotfiles = false;
    bool folders = true;
    bool files = false;
    shared::LayoutMode layout = shared::LayoutMode::details;
    bool selectPrevious = true;
    bool naturalSearch = false;
    bool folderSizes = false;
    // Keyed by the location's text form (file URL or absolute URL).
    QHash<QString, shared::FolderPresentation> stored;
};

// The blocking storage calls of a pane. Called on worker threads, several at
// once; every call checks its token.
class PaneBackend {
public:
    virtual ~PaneBackend() = default;

    // Receives the items of a listing in order, a batch at a time, on the
    // listing's thread.
    using BatchSink = std::function<void(std::vector<shared::ListedItem>&& batch)>;

    // The folders' direct entries (or, with a query, the entries below them
    // whose names contain it) merged without duplicates, delivered through
    // sink; returns the count of entries that could not be read. Throws as
    // DirectoryService::listLocations does.
    virtual std::int64_t listLocations(const std::vector<QUrl>& folders, const std::optional<QString>& query,
        bool hidden, const platform::CancelToken& cancel, const BatchSink& sink)
        = 0;
    virtual storage::DirectoryListing search(
        const std::vector<QUrl>& roots, const storage::SearchOptions& options, const platform::CancelToken& cancel)
        = 0;
    // Search options read from a plain-language text, or none.
    virtual std::optional<storage::SearchOptions> translate(const QString& text, const storage::SearchOptions& base)
        = 0;
    // Total bytes of the regular files below the folder.
    virtual std::int64_t directorySize(const QUrl& folder, const platform::CancelToken& cancel) = 0;
};

// The storage services themselves.
std::shared_ptr<PaneBackend> storageBackend();

// A timer started by Timers; cancelling an expired or cancelled one does
// nothing.
class PendingTimer {
public:
    virtual ~PendingTimer() = default;
    virtual void cancel() = 0;
};

// One-shot timers on the main thread's monotonic clock.
class Timers {
public:
    virtual ~Timers() = default;
    // Runs fire on the main thread after delay unless cancelled first.
    virtual std::shared_ptr<PendingTimer> start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// Qt's precise timers.
std::shared_ptr<Timers> qtTimers();

struct PaneEnvironment {
    std::shared_ptr<PaneSettings> settings;
    std::shared_ptr<PaneBackend> backend;
    std::shared_ptr<Timers> timers;
    std::shared_ptr<ConnectionDirectory> connections;
    // Listing, search and folder sizes run here; null: a pool of the model
    // layer.
    QThreadPool* pool = nullptr;

    // The settings service, storage, Qt timers and saved connections.
    static PaneEnvironment standard();
};

} // namespace tarnwick::model
