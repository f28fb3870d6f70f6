// The whole-process side of the clipboard benchmark: a window of the
// program does what a user does with the keyboard, then exits once its
// queue is done.
//   clipboard_probe copy <folder> <destination>     selects everything in the
//   clipboard_probe cut <folder> <destination>      folder, copies or cuts it,
//                                                    pastes into destination
//   with a last argument <times file>, appends to it the seconds and CPU
//   seconds from the paste command to the end of its operation
//   clipboard_probe archive <archive> <destination> opens the archive, copies
//                                                    its top level, pastes

#include "support/benchsupport.h"
#include "support/benchwindow.h"

#include "archive/archiveservice.h"
#include "platform/paths.h"
#include "shared/virtuallocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>

using namespace tarnwick;

namespace {

// CPU seconds of every thread so far.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qsizetype entryCount(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5)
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
    QElapsedTimer pasted;
    pasted.start();
    const double cpuBefore = cpuSeconds();
    window.paste(false, destination);
    if (!bench::waitFor([&] { return !window.queue().operationRecords().empty() && idle(); }))
        return 5;
    const double seconds = double(pasted.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    for (const auto& record : window.queue().operationRecords())
        if (record.state != QLatin1String("Completed")) {
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(record.title), qPrintable(record.state),
                qPrintable(record.detail));
            return 6;
        }
    if (args.size() == 5) {
        QFile times(args[4]);
        if (!times.open(QIODevice::WriteOnly | QIODevice::Append)
            || times.write(QByteArray::number(seconds, 'f', 6) + ' ' + QByteArray::number(cpu, 'f', 6) + '\n') < 0)
            return 8;
    }
    return 0;
}
