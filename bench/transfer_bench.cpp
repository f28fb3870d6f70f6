// Copy, move and Trash through the storage service against the reference
// tools on the same data: a tree of 5,000 small files (1-64 KiB) and 20
// files of 16 MiB copied like `cp -a`; that tree moved from a tmpfs to the
// disk like `mv` followed by `sync -f` (our move waits for the disk too);
// 5,000 files moved to the Trash like `trash-put` and `gio trash`. Our side
// runs in-process through StorageService::perform; the references run as
// processes. Data lives under /var/tmp and is removed at the end; every run
// starts from the same state, and only the operation itself is timed.

#include "platform/treewalk.h"
#include "storage/storageservice.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tarnwick;
using storage::ConflictPolicy;
using storage::FileOperation;

namespace {

constexpr int runs = 3;
constexpr int smallFiles = 5000;
constexpr int bigFiles = 20;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void remove(const QString& path)
{
    if (QFileInfo::exists(path))
        platform::TreeWalk::removeTree(path);
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median of `runs` timings of `timed`, with untimed `prepare` before and
// `clean` after each.
double measure(
    const std::function<void()>& prepare, const std::function<void()>& timed, const std::function<void()>& clean)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        ::sync();
        QElapsedTimer timer;
        timer.start();
        timed();
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
        clean();
    }
    return median(times);
}

void check(const storage::OperationReport& report)
{
    if (!report.errors.isEmpty())
        std::fprintf(stderr, "failed: %s\n", qPrintable(report.errors.join(QLatin1Char('\n'))));
}

void copyTree(storage::StorageService& service, const QString& tree, const QString& base)
{
    const QString copies = base + QStringLiteral("/copies");
    ::mkdir(QFile::encodeName(copies).constData(), 0755);
    const QString copy = copies + QStringLiteral("/tree");
    const double ours = measure([] {},
        [&] {
            check(platform::await(service.perform(FileOperation::copy, {QUrl::fromLocalFile(tree)},
                QUrl::fromLocalFile(copies), ConflictPolicy::keepBoth)));
        },
        [&] { remove(copy); });
    const double theirs = measure([] {},
        [&] {
            run(QStringLiteral("/usr/bin/cp"), {QStringLiteral("-a"), tree, copy});
        },
        [&] { remove(copy); });
    bench::printRatio(QStringLiteral("copy a tree of 5,000 small files and 20 of 16 MiB"), ours,
        QStringLiteral("cp -a"), theirs, 1.10);
}

void moveTree(storage::StorageService& service, const QString& tree, const QString& base)
{
    const QString ram = base + QStringLiteral("/ram");
    ::mkdir(QFile::encodeName(ram).constData(), 0755);
    if (::mount("tmpfs", QFile::encodeName(ram).constData(), "tmpfs", 0, "size=1g") != 0) {
        std::printf("move a tree from a tmpfs to the disk: skipped, mounting a tmpfs was refused\n");
        return;
    }
    const QString landed = base + QStringLiteral("/landed");
    ::mkdir(QFile::encodeName(landed).constData(), 0755);
    const QString staged = ram + QStringLiteral("/tree");
    const auto prepare = [&] { run(QStringLiteral("/usr/bin/cp"), {QStringLiteral("-a"), tree, staged}); };
    const auto clean = [&] {
        remove(staged);
        remove(landed + QStringLiteral("/tree"));
    };
    const double ours = measure(
        prepare,
        [&] {
            check(platform::await(service.perform(FileOperation::move, {QUrl::fromLocalFile(staged)},
                QUrl::fromLocalFile(landed), ConflictPolicy::keepBoth)));
        },
        clean);
    const double theirs = measure(
        prepare,
        [&] {
            run(QStringLiteral("/usr/bin/mv"), {staged, landed + QStringLiteral("/tree")});
            run(QStringLiteral("/usr/bin/sync"), {QStringLiteral("-f"), landed + QStringLiteral("/tree")});
        },
        clean);
    ::umount2(QFile::encodeName(ram).constData(), MNT_DETACH);
    bench::printRatio(
        QStringLiteral("move that tree from a tmpfs to the disk"), ours, QStringLiteral("mv + sync -f"), theirs, 1.10);
}

void trashFiles(storage::StorageService& service, const QString& base)
{
    // The home Trash on the same disk as the files.
    const QString home = base + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    const QString folder = base + QStringLiteral("/to-trash");
    QStringList paths;
    std::vector<QUrl> urls;
    for (int i = 0; i < smallFiles; ++i) {
        paths.append(folder + QStringLiteral("/file-") + QString::number(i) + QStringLiteral(".txt"));
        urls.push_back(QUrl::fromLocalFile(paths.back()));
    }
    const auto prepare = [&] {
        ::mkdir(QFile::encodeName(folder).constData(), 0755);
        for (int i = 0; i < smallFiles; ++i)
            bench::writePatternFile(QFile::encodeName(paths[i]), 100, unsigned(i));
    };
    const auto clean = [&] {
        remove(folder);
        remove(home + QStringLiteral("/Trash"));
    };
    prepare();
    clean();
    const double ours = measure(
        prepare,
        [&] {
            check(platform::await(service.perform(FileOperation::trash, urls, std::nullopt, ConflictPolicy::keepBoth)));
        },
        clean);
    const double trashPut = measure(
        prepare, [&] { run(QStringLiteral("/usr/bin/trash-put"), paths); }, clean);
    bench::printRatio(
        QStringLiteral("move 5,000 files to the Trash"), ours, QStringLiteral("trash-put"), trashPut, 0.5);
    if (QFileInfo::exists(QStringLiteral("/usr/bin/gio"))) {
        QStringList arguments{QStringLiteral("trash")};
        arguments += paths;
        const double gio = measure(
            prepare, [&] { run(QStringLiteral("/usr/bin/gio"), arguments); }, clean);
        bench::printRatio(QStringLiteral("move 5,000 files to the Trash"), ours, QStringLiteral("gio trash"), gio, 0.6);
    } else {
        std::printf("move 5,000 files to the Trash against gio trash: skipped, gio is not installed\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-transfer-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    const QString base = folder.path();
    const QString tree = base + QStringLiteral("/tree");
    if (!bench::makeFileTree(tree, smallFiles, bigFiles)) {
        std::fprintf(stderr, "could not make the tree under %s\n", qPrintable(base));
        return 1;
    }
    storage::StorageService service;
    copyTree(service, tree, base);
    moveTree(service, tree, base);
    trashFiles(service, base);
    platform::TreeWalk::removeTree(base);
    return 0;
}
