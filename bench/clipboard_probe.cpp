// The whole-process side of the clipboard benchmark: a window of the
// program does what a user does with the keyboard, then exits once its
// queue is done.
//   clipboard_probe copy <folder> <destination>     selects everything in the
//   clipboard_probe cut <folder> <destination>      folder, copies or cuts it,
//                                                    pastes into destination
//   clipboard_probe archive <archive> <destination> opens the archive, copies
//                                                    its top level, pastes

#include "support/benchsupport.h"
#include "support/benchwindow.h"

#include "archive/archiveservice.h"
#include "platform/paths.h"
#include "shared/virtuallocation.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace tarnwick;

namespace {

qsizetype entryCount(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString mode = args[1];
    const QUrl source = platform::Paths::fileUrl(args[2]);
    const QUrl destination = platform::Paths::fileUrl(args[3]);
    model::WindowServices services;
    services.pasteboard = std::make_shared<bench::MemoryPasteboard>();
    const bool archive = mode == QLatin1String("archive");
    bench::BenchWindow opened(
        archive ? platform::Paths::fileUrl(platform::Paths::parentOf(args[2])) : source, services);
    model::MainPageViewModel& window = opened.window;
    model::PaneViewModel& pane = window.activePane();
    if (archive) {
        pane.openVirtual(shared::VirtualLocation::archive(source, QString()));
        auto listed = archive::Archives::list(args[2], {});
        pane.archiveSession().setEntries(std::vector<model::ArchiveMember>(listed.begin(), listed.end()));
    }
    // A big folder is ordered off the main thread: the visible list is
    // whole only once that ordering is done too.
    if (!bench::waitFor([&] {
            return !pane.loading() && !pane.ordering() && pane.visibleItems() && !pane.visibleItems()->empty();
        }))
        return 3;
    window.selectAll();
    // Every item of the folder goes, or the run would be timed on less work
    // than the reference does.
    if (!archive && pane.selectedItems().size() != std::size_t(entryCount(args[2])))
        return 7;
    window.copy(mode == QLatin1String("cut"));
    const auto idle = [&] { return !window.operationTitle() && !window.queuedCount(); };
    if (!bench::waitFor(idle) || services.pasteboard->fileUrls().empty())
        return 4;
    pane.navigate(destination);
    window.paste(false, destination);
    if (!bench::waitFor([&] { return !window.queue().operationRecords().empty() && idle(); }))
        return 5;
    for (const auto& record : window.queue().operationRecords())
        if (record.state != QLatin1String("Completed")) {
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(record.title), qPrintable(record.state),
                qPrintable(record.detail));
            return 6;
        }
    return 0;
}
