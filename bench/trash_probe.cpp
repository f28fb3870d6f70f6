// Opens the Trash browser over the Trash of $XDG_DATA_HOME and exits once
// its rows are on hand, or with "--first" once the first rows are: the
// whole-process side of the Trash benchmark. Prints the number of rows.

#include "model/mainpageviewmodel.h"
#include "model/paneviewmodel.h"
#include "model/settingsservice.h"
#include "model/trashbrowser.h"
#include "model/trashregistry.h"
#include "model/undojournal.h"
#include "platform/appfolders.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    platform::UserDefaults defaults(platform::AppFolders::config() + QStringLiteral("/defaults.json"));
    model::SettingsService settings(defaults, model::StandardFolders::system());
    model::UndoJournal journal(defaults);
    model::TrashRegistry registry(defaults);
    storage::StorageService storage;
    model::WindowEnvironment environment;
    environment.settings = &settings;
    environment.journal = &journal;
    environment.trash = &registry;
    environment.storage = &storage;
    environment.defaults = &defaults;
    environment.makePane = [](const std::optional<QUrl>& location) {
        return std::make_shared<model::PaneViewModel>(location, model::PaneEnvironment::standard());
    };
    environment.mountedVolumes = [] { return std::vector<QUrl>{}; };
    model::MainPageViewModel window(QUrl::fromLocalFile(QStringLiteral("/")), std::move(environment));
    model::TrashBrowser browser(window);
    const bool first = argc > 1 && qstrcmp(argv[1], "--first") == 0;
    QObject::connect(&browser, &model::TrashBrowser::changed, &app, [&] {
        if (first && !browser.rows().empty()) {
            // The rest of the read would still run to its end before a
            // normal exit; the user sees the rows now.
            std::printf("%zu\n", browser.rows().size());
            std::fflush(stdout);
            std::_Exit(0);
        }
        if (!browser.loading())
            app.quit();
    });
    browser.load();
    app.exec();
    std::printf("%zu\n", browser.rows().size());
    return 0;
}
