#pragma once
// A fixture for tests of the window's tools: a window model over real stores
// in the test's temporary folder (settings, undo journal and Trash records
// in one user defaults file), the real storage service, real panes, and
// scripted dialogs, desktop and pasteboard.

#include "modeltesting.h"
#include "panetesting.h"
#include "support/recordinglauncher.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/window/systemterminal.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QPromise>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::test {

class WindowModelTest : public TempFolderTest {
protected:
    PaneFixture panes;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<model::SettingsService> settings;
    std::unique_ptr<model::UndoJournal> journal;
    std::unique_ptr<model::TrashRegistry> registry;
    storage::StorageService storage;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
    // What the window would start.
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<ScriptedTextField> textField = std::make_shared<ScriptedTextField>();
    // The mounted volumes the window lists.
    std::vector<QUrl> volumes;
    std::unique_ptr<model::MainPageViewModel> window;

    void TearDown() override
    {
        release();
        window.reset();
    }

    QString home() const { return temp.file(QStringLiteral("files")); }
    QString file(const QString& relative) const { return home() + u'/' + relative; }

    // Shows a tool for items of the files folder, which is also its folder.
    model::ToolRequest openTool(model::ToolKind kind, const QStringList& names)
    {
        model::ToolRequest r;
        r.id = QUuid::createUuid();
        r.kind = kind;
        for (const QString& name : names)
            r.urls.push_back(platform::Paths::fileUrl(file(name)));
        r.directory = platform::Paths::fileUrl(home());
        window->setTool(r);
        return r;
    }

    // As a new process would: the stores are read again from the same
    // files, and a window opens at the location (none: the Home page).
    void openWindow(std::optional<QUrl> location)
    {
        window.reset();
        registry.reset();
        journal.reset();
        settings.reset();
        makeFolder(home());
        defaults = std::make_unique<platform::UserDefaults>(temp.file(QStringLiteral("defaults.json")));
        model::StandardFolders folders;
        folders.home = home();
        settings = std::make_unique<model::SettingsService>(*defaults, folders);
        journal = std::make_unique<model::UndoJournal>(*defaults);
        registry = std::make_unique<model::TrashRegistry>(*defaults);
        model::WindowEnvironment environment;
        environment.settings = settings.get();
        environment.journal = journal.get();
        environment.trash = registry.get();
        environment.storage = &storage;
        environment.defaults = defaults.get();
        environment.services.dialogs = dialogs;
        environment.services.desktop = desktop;
        environment.services.pasteboard = pasteboard;
        environment.services.terminal = std::make_shared<model::SystemTerminal>(launcher);
        environment.launcher = launcher;
        environment.services.textEditing = textField;
        environment.makePane = [this](const std::optional<QUrl>& at) {
            return std::make_shared<model::PaneViewModel>(at, panes.environment());
        };
        environment.mountedVolumes = [this] { return volumes; };
        environment.saveDelay = std::chrono::milliseconds(10);
        window = std::make_unique<model::MainPageViewModel>(location, std::move(environment));
    }

    // Queues a job that runs until release(): the window is busy meanwhile.
    void hold()
    {
        m_hold = std::make_unique<QPromise<storage::OperationReport>>();
        m_hold->start();
        model::PendingOperation job;
        job.title = QStringLiteral("Holding");
        job.pane = window->activePaneShared();
        job.action = [future = m_hold->future()](const platform::CancelToken&) { return future; };
        window->enqueue(std::move(job));
        ASSERT_TRUE(window->operationTitle().has_value());
    }
    void release()
    {
        if (!m_hold)
            return;
        m_hold->addResult(storage::OperationReport());
        m_hold->finish();
        m_hold.reset();
        finish();
    }

    // Waits until the pane has listed its first items.
    static void listed(model::PaneViewModel& pane)
    {
        ASSERT_TRUE(waitUntil([&] { return !pane.loading() && !pane.visibleItems()->empty(); }));
    }
    // Selects the pane's items of these names; every name must be shown.
    static void select(model::PaneViewModel& pane, const QStringList& names)
    {
        QSet<QUrl> selection;
        for (const auto& item : *pane.visibleItems())
            if (names.contains(item.name()))
                selection.insert(item.url());
        ASSERT_EQ(selection.size(), names.size());
        pane.setSelection(selection);
    }

    // Waits until the window's queue has nothing running or waiting.
    void finish(int ms = 10000)
    {
        ASSERT_TRUE(waitUntil([&] {
            const auto& records = window->queue().operationRecords();
            return !window->operationTitle() && !window->queuedCount()
                && std::all_of(records.begin(), records.end(), [](const auto& r) { return r.finished(); });
        }, ms));
    }

private:
    std::unique_ptr<QPromise<storage::OperationReport>> m_hold;
};

} // namespace tarnwick::test
