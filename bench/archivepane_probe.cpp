// The whole-process side of the archive pane benchmark.
//   archivepane_probe open <archive>        opens the archive in a window's
//       pane, as the pane view does, and exits once the pane has its first
//       rows; prints their number
//   archivepane_probe add <archive> <file>  adds the file at the archive's
//       top level, installing the new version through the storage service

#include "support/benchwindow.h"

#include "archive/archiveservice.h"
#include "model/archive/archivebrowser.h"
#include "platform/paths.h"
#include "shared/virtuallocation.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 3 && args[1] == "open") {
            const QUrl archive = platform::Paths::fileUrl(args[2]);
            bench::BenchWindow opened(platform::Paths::fileUrl(platform::Paths::parentOf(args[2])));
            auto pane = opened.window.activePaneShared();
            pane->openVirtual(shared::VirtualLocation::archive(archive, QString()));
            model::ToolRequest request;
            request.kind = model::ToolKind::archive;
            request.urls = {archive};
            model::ArchiveBrowser browser(opened.window, pane, request);
            QObject::connect(pane.get(), &model::PaneViewModel::visibleItemsChanged, &app, [&] {
                const auto visible = pane->visibleItems();
                if (visible && !visible->empty()) {
                    // The user sees the rows now; what is left is tearing down.
                    std::printf("%zu\n", visible->size());
                    std::fflush(stdout);
                    std::_Exit(0);
                }
            });
            browser.attach();
            app.exec();
            return 1;
        }
        if (args.size() == 4 && args[1] == "add") {
            archive::Archives::edit(args[2],
                {archive::ArchiveEdit::Add{{platform::Paths::fileUrl(args[3])}, QString(),
                    storage::ConflictPolicy::keepBoth, false}},
                {}, storage::StorageService::shared());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: archivepane_probe open|add …\n");
    return 2;
}
