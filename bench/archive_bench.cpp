// The archive service against the reference tools on the same data, each
// side a whole process (ours through archive_probe), in interleaved runs,
// reporting the median of the pair ratios:
// - listing a ZIP of 100,000 entries against `bsdtar -tvf`, and a 7z of
//   100,000 entries against `7zz l -slt`, with our heap bytes per member;
// - extracting a tar.gz of the transfer benchmark's tree of 5,000 files
//   (1-64 KiB) with 4 files of 16 MiB (about 230 MiB) against `bsdtar -xf`, and a ZIP and a solid 7z of the
//   same against `7zz x`; a tar of 1 GiB of such small files (32,750)
//   against `bsdtar -xf`, and a ZIP of 4 files of 256 MiB against `7zz x`;
// - creating a ZIP and a tar.gz of that tree against `7zz a -tzip -mmt=1`
//   (deflate, its normal level, one thread like ours) and `bsdtar -czf`
//   (the same gzip level as ours);
// - renaming one member of a 200 MiB ZIP and of a 200 MiB 7z against
//   `7zz rn` followed by `sync` of the archive (ours writes the new version
//   to the disk before it replaces the old one), each side on a fresh copy
//   of the archive;
// - how long a cancelled extraction takes to stop and remove its staging,
//   in process, for the in-process reader and for the 7-Zip tool.
// Data lives under /var/tmp and is removed at the end. Arguments, if any,
// choose the cases whose title holds one of them.

#include "archive/archiveservice.h"
#include "platform/treewalk.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int runs = 3;
const QString probe = QStringLiteral(TARNWICK_ARCHIVE_PROBE);
const QString sevenZip = QStringLiteral("/usr/bin/7zz");
const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");

bool makeManyEmptyFiles(const QString& root, int count)
{
    const QByteArray base = QFile::encodeName(root);
    if (::mkdir(base.constData(), 0755) != 0)
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray folder = base + "/folder-" + QByteArray::number(i % 100);
        if (i < 100 && ::mkdir(folder.constData(), 0755) != 0)
            return false;
        const int fd
            = ::open((folder + "/file-" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

void remove(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        platform::TreeWalk::removeTree(path);
}

QStringList chosen;

bool wanted(const QString& title)
{
    return chosen.isEmpty()
        || std::any_of(chosen.begin(), chosen.end(), [&](const QString& word) { return title.contains(word); });
}

// `then`, when given, runs after `theirs` on their side, timed with it.
void compare(const QString& title, const bench::Command& ours, const QString& reference, const bench::Command& theirs,
    double goal, const std::function<void()>& reset = {}, const std::optional<bench::Command>& then = {})
{
    if (!wanted(title))
        return;
    bench::Side side{reference, {theirs}};
    if (then)
        side.commands.push_back(*then);
    bench::printPaired(title, bench::comparePaired(runs, {QString(), {ours}}, side, reset), side, goal);
}

void bytesPerMember(const QString& title, const QString& archive)
{
    QProcess process;
    process.start(probe, {"list", archive});
    process.waitForFinished(-1);
    const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
    if (words.size() == 2)
        std::printf("%s: %s members, %s heap bytes per listed member (goal <= 300)\n", qPrintable(title),
            words[0].constData(), words[1].constData());
    else
        std::printf("%s: the probe failed: %s\n", qPrintable(title), process.readAllStandardError().constData());
    std::fflush(stdout);
}

// Starts an extraction, cancels it once it has written for a while, and
// returns the time from the cancel to the call's return (staging removed).
double cancelLatency(const QString& archive, const QString& destination)
{
    platform::CancelToken cancel;
    double stopped = -1;
    QElapsedTimer sinceCancel;
    std::thread worker([&] {
        try {
            archive::Archives::extract(archive, destination, {}, {}, cancel);
        } catch (const platform::Cancelled&) {
            stopped = double(sinceCancel.nsecsElapsed()) / 1e6;
        } catch (const std::exception&) {
        }
    });
    // Cancel once the work is under way: its staging folder is there.
    while (QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sinceCancel.start();
    cancel.cancel();
    worker.join();
    if (!QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        return -1;
    return stopped;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    chosen = app.arguments().mid(1);
    QTemporaryDir scratch(QStringLiteral("/var/tmp/tarnwick-archive-bench-XXXXXX"));
    bench::keepStateIn(scratch.filePath("state"));
    const QString root = scratch.path();

    // Listings.
    const QString zipList = root + "/list.zip";
    if (wanted("list ZIP")) {
        bench::runQuietly("/usr/bin/python3",
            {"-c",
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                "for i in range(100000): z.writestr('folder-%03d/file-%06d.txt' % (i % 100, i), 'x')\n",
                zipList});
        compare(
            "list ZIP of 100,000 entries", {probe, {"list", zipList}}, "bsdtar -tvf", {bsdtar, {"-tvf", zipList}}, 1.0);
        bytesPerMember("list ZIP of 100,000 entries", zipList);
    }

    const QString many = root + "/many";
    if (wanted("list 7z")) {
        const QString sevenList = root + "/list.7z";
        if (!makeManyEmptyFiles(many, 100000) || !bench::runQuietly(sevenZip, {"a", "-t7z", "-bd", sevenList, many})) {
            std::printf("could not make the 7z listing data\n");
            return 1;
        }
        remove(many);
        compare("list 7z of 100,000 entries", {probe, {"list", sevenList}}, "7zz l -slt",
            {sevenZip, {"l", "-slt", sevenList}}, 1.0);
        bytesPerMember("list 7z of 100,000 entries", sevenList);
    }

    // The tree, its archives, and what is made from them.
    const QString tree = root + "/tree";
    if (!bench::makeFileTree(tree, 5000, 4)) {
        std::printf("could not make the tree\n");
        return 1;
    }
    const QString tgz = root + "/tree.tar.gz";
    const QString zip = root + "/tree.zip";
    bench::runQuietly(bsdtar, {"-czf", tgz, "-C", root, "tree"});
    bench::runQuietly(sevenZip, {"a", "-tzip", "-bd", zip, tree});
    const QString ours = root + "/ours";
    const QString theirs = root + "/theirs";
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    const auto clean = [&] {
        for (const QString& folder : {ours, theirs})
            for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                remove(folder + "/" + name);
    };
    compare("extract tar.gz of 5,000 files + 4 x 16 MiB", {probe, {"extract", tgz, ours}}, "bsdtar -xf",
        {bsdtar, {"-xf", tgz, "-C", theirs}}, 1.05, clean);
    compare("extract ZIP of 5,000 files + 4 x 16 MiB", {probe, {"extract", zip, ours}}, "7zz x",
        {sevenZip, {"x", "-bd", "-o" + theirs, zip}}, 1.05, clean);
    const QString solid = root + "/tree.7z";
    bench::runQuietly(sevenZip, {"a", "-t7z", "-mx=1", "-bd", solid, tree});
    compare("extract solid 7z of 5,000 files + 4 x 16 MiB", {probe, {"extract", solid, ours}}, "7zz x",
        {sevenZip, {"x", "-bd", "-o" + theirs, solid}}, 1.1, clean);
    // A gigabyte of small files, and a few large ones.
    const QString smallTree = root + "/small";
    const QString smallTar = root + "/small.tar";
    const QString smallTitle = QStringLiteral("extract tar of 1 GiB in 32,750 files of 1-64 KiB");
    if (wanted(smallTitle)) {
        if (!bench::makeFileTree(smallTree, 32750, 0)
            || !bench::runQuietly(bsdtar, {"-cf", smallTar, "-C", root, "small"})) {
            std::printf("could not make the small files\n");
            return 1;
        }
        remove(smallTree);
        compare(smallTitle, {probe, {"extract", smallTar, ours}}, "bsdtar -xf",
            {bsdtar, {"-xf", smallTar, "-C", theirs}}, 0.5, clean);
        remove(smallTar);
    }
    const QString largeTree = root + "/largefiles";
    const QString largeZip = root + "/largefiles.zip";
    const QString largeTitle = QStringLiteral("extract ZIP of 4 x 256 MiB");
    if (wanted(largeTitle)) {
        QDir().mkpath(largeTree);
        QStringList files;
        for (int i = 0; i < 4; ++i) {
            files << largeTree + QStringLiteral("/large-%1.bin").arg(i);
            bench::writePatternFile(QFile::encodeName(files.last()), 256 << 20, 31 + i);
        }
        bench::runQuietly(sevenZip, QStringList{"a", "-bd", "-tzip", "-mx=1", largeZip} + files);
        remove(largeTree);
        compare(largeTitle, {probe, {"extract", largeZip, ours}}, "7zz x",
            {sevenZip, {"x", "-bd", "-o" + theirs, largeZip}}, 1.05, clean);
        remove(largeZip);
    }

    compare("create ZIP of 5,000 files + 4 x 16 MiB", {probe, {"compress", "ZIP", ours + "/t.zip", tree}},
        "7zz a -tzip -mmt=1", {sevenZip, {"a", "-tzip", "-mmt=1", "-bd", theirs + "/t.zip", tree}}, 1.1, clean);
    compare("create tar.gz of 5,000 files + 4 x 16 MiB", {probe, {"compress", "TAR.GZ", ours + "/t.tar.gz", tree}},
        "bsdtar -czf", {bsdtar, {"-czf", theirs + "/t.tar.gz", "-C", root, "tree"}}, 1.1, clean);

    // Renaming one member: the rest of the archive is copied as it is.
    const QString renameTree = root + "/rename";
    if (wanted("rename")) {
        QDir().mkpath(renameTree);
        QStringList parts;
        for (int i = 0; i < 10; ++i) {
            parts << renameTree + QStringLiteral("/part-%1.bin").arg(i);
            bench::writePatternFile(QFile::encodeName(parts.last()), 20 << 20, 11 + i);
        }
        for (const auto& [kind, type] : {std::pair{QStringLiteral("zip"), QStringLiteral("-tzip")},
                 std::pair{QStringLiteral("7z"), QStringLiteral("-t7z")}}) {
            const QString original = root + "/rename." + kind;
            // Stored: the archive is as large as its data.
            bench::runQuietly(sevenZip, QStringList{"a", "-bd", type, "-mx=0", original} + parts);
            const QString oursCopy = ours + "/rename." + kind;
            const QString theirsCopy = theirs + "/rename." + kind;
            const auto fresh = [&] {
                clean();
                remove(root + "/state/Trash");
                QFile::copy(original, oursCopy);
                QFile::copy(original, theirsCopy);
            };
            compare(QStringLiteral("rename one member of a 200 MiB %1").arg(kind),
                {probe, {"rename", oursCopy, "part-4.bin", "renamed.bin"}}, "7zz rn + sync",
                {sevenZip, {"rn", "-bd", theirsCopy, "part-4.bin", "renamed.bin"}}, kind == "zip" ? 1.2 : 1.1, fresh,
                bench::Command{"/usr/bin/sync", {theirsCopy}});
        }
        remove(renameTree);
        clean();
        remove(root + "/state/Trash");
    }

    // Cancellation: one large member keeps each route busy.
    if (!wanted("cancel extraction")) {
        clean();
        return 0;
    }
    const QString large = root + "/large";
    QDir().mkpath(large);
    bench::writePatternFile(QFile::encodeName(large + "/data"), 512 << 20, 7);
    const QString largeTgz = root + "/large.tar.gz";
    const QString large7z = root + "/large.7z";
    bench::runQuietly(bsdtar, {"-czf", largeTgz, "-C", large, "data"});
    bench::runQuietly(sevenZip, {"a", "-t7z", "-mx=1", "-bd", large7z, large + "/data"});
    for (const auto& [title, archive] :
        {std::pair{QStringLiteral("in-process reader"), largeTgz}, std::pair{QStringLiteral("7-Zip tool"), large7z}}) {
        double worst = 0;
        for (int i = 0; i < runs; ++i) {
            clean();
            const double latency = cancelLatency(archive, ours);
            worst = latency < 0 ? 1e9 : std::max(worst, latency);
        }
        if (worst >= 1e9)
            std::printf("cancel extraction (%s): did not stop cleanly\n", qPrintable(title));
        else
            std::printf("cancel extraction of a 512 MiB member (%s): stopped and staging removed within %.1f ms at "
                        "most of %d runs (goal <= 100 ms)\n",
                qPrintable(title), worst, runs);
    }
    clean();
    return 0;
}
