/*
 * Builds a window model for a test from the ground up: a temporary folder filled with the named
 * files, a preferences file beside it, then the window that lists the folder. A test calls open()
 * first, since pane(), finishQueue() and relist() reach through the window made there. The window
 * gets plain pointers to the fixture's settings, journal, trash registry, storage and defaults, so
 * these must outlive it. Listing and queued work take their own time, so the helpers wait for a
 * condition.
 */
#pragma once
// A window model over a real folder for the file view tests: real panes,
// real storage, scripted dialogs, a recording desktop and an in-memory
// pasteboard; the folder's pane is the window's active pane.

#include "model/modeltesting.h"
#include "model/panetesting.h"
#include "viewtesting.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QTest>

namespace tarnwick::test {

class WindowFixture : public ViewTest {
protected:
    // Members are destroyed in reverse order. With temp first and window last, the window goes
    // while the objects it points to still exist.
    TempFolder temp;
    PaneFixture panes;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<model::SettingsService> settings;
    std::unique_ptr<model::UndoJournal> journal;
    std::unique_ptr<model::TrashRegistry> trashRegistry;
    storage::StorageService storage;
    // The window's environment gets these same objects, so a test can script and inspect what the
    // window uses.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
    std::unique_ptr<model::MainPageViewModel> window;

    QString folder() const { return temp.file(QStringLiteral("files")); }
    QString file(const QString& name) const { return folder() + QLatin1Char('/') + name; }
    QUrl url(const QString& name) const { return platform::Paths::fileUrl(file(name)); }
    model::PaneViewModel& pane() const { return window->activePane(); }
    std::shared_ptr<model::PaneViewModel> paneShared() const { return window->activePaneShared(); }

    // Makes the files ("name/" is a folder) and opens the window on them.
    void open(const QStringList& names)
    {
        makeFolder(folder());
        for (const QString& name : names) {
            if (name.endsWith(QLatin1Char('/')))
                makeFolder(file(name.chopped(1)));
            else
                writeFile(file(name), name.toUtf8());
        }
        // This file lies beside the listed folder, not in it, so it can't add an item to the count
        // awaited below.
        defaults = std::make_unique<platform::UserDefaults>(temp.file(QStringLiteral("defaults.json")));
        model::StandardFolders standard;
        standard.home = folder();
        settings = std::make_unique<model::SettingsService>(*defaults, standard);
        journal = std::make_unique<model::UndoJournal>(*defaults);
        trashRegistry = std::make_unique<model::TrashRegistry>(*defaults);
        model::WindowEnvironment environment;
        environment.settings = settings.get();
        environment.journal = journal.get();
        environment.trash = trashRegistry.get();
        environment.storage = &storage;
        environment.defaults = defaults.get();
        environment.services.dialogs = dialogs;
        environment.services.desktop = desktop;
        environment.services.pasteboard = pasteboard;
        environment.makePane = [this](const std::optional<QUrl>& location) {
            return std::make_shared<model::PaneViewModel>(location, panes.environment());
        };
        environment.mountedVolumes = [] { return std::vector<QUrl>{}; };
        environment.saveDelay = std::chrono::milliseconds(10);
        window = std::make_unique<model::MainPageViewModel>(platform::Paths::fileUrl(folder()), std::move(environment));
        // Names with a leading dot are not expected in the list: "a.txt", "docs/" and ".cache"
        // make it wait for 2 items. A name given twice would count twice, so names must differ.
        const auto shown = size_t(std::count_if(
            names.begin(), names.end(), [](const QString& name) { return !name.startsWith(QLatin1Char('.')); }));
        ASSERT_TRUE(waitUntil([&] { return !pane().loading() && pane().visibleItems()->size() == shown; }));
    }
    void finishQueue()
    {
        // An idle queue alone proves nothing, as it is idle before it starts too; a record must
        // exist as well.
        ASSERT_TRUE(
            waitUntil([&] { return !window->queue().operationRecords().empty() && !window->queue().isRunning(); }));
    }
    // Lists the folder again and waits for the new list.
    void relist()
    {
        pane().refresh();
        ASSERT_TRUE(waitUntil([&] { return !pane().loading(); }));
        settle();
    }
};

} // namespace tarnwick::test
