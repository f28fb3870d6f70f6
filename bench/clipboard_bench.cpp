// Copy, cut and paste through the window's own commands against the tools
// that do the same, each side a whole process (ours through clipboard_probe),
// in interleaved runs, reporting the median of the pair ratios:
// - copy and paste of the transfer benchmark's tree (5,000 files of 1-64 KiB
//   and 20 of 16 MiB) into another folder, against `cp -a`;
// - cut and paste of 5,000 files of one folder into another folder of the
//   same file system (a rename each), against `mv` handed their names: timed
//   as whole processes (ours starts a window and lists the folder before
//   the first rename; the line the goal is for) and, from the same runs,
//   from our paste command to the end of its move, as a figure;
// - cut and paste of the tree from a tmpfs onto the disk, against `mv`
//   followed by `sync -f` (our move waits for the disk too);
// - copy and paste of the tree's top level out of a tar of it, against
//   `bsdtar -xf` of the same tar.
// Each case starts from a fresh settings folder: the undo history the
// earlier cases' 5,000-item operations leave is loaded and saved again by
// every later run, and would be timed in the wrong line.
// Data lives under /var/tmp and is removed at the end. An argument runs only
// the cases whose line contains it ("tar": the archive case alone).

#include "platform/appfolders.h"
#include "platform/treewalk.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace tarnwick;
using bench::Side;

namespace {

constexpr int runs = 3;
const QString probe = QStringLiteral(TARNWICK_CLIPBOARD_PROBE);
QString onlyCases;

bool wanted(const QString& caseName)
{
    return caseName.contains(onlyCases);
}

void remove(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        platform::TreeWalk::removeTree(path);
}

void emptyFolder(const QString& folder)
{
    remove(folder);
    ::mkdir(QFile::encodeName(folder).constData(), 0755);
}

void compare(const QString& caseName, const Side& ours, const Side& theirs, double goal,
    const std::function<void()>& prepare)
{
    if (!wanted(caseName))
        return;
    bench::printPaired(caseName, bench::comparePaired(runs, ours, theirs, prepare), theirs, goal);
}

Side probeSide(const QStringList& arguments)
{
    return {QStringLiteral("window commands"), {{probe, arguments}}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc > 1)
        onlyCases = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-clipboard-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    const QString base = folder.path();
    const QString state = base + QStringLiteral("/state");
    bench::keepStateIn(state);
    const auto freshState = [&] {
        emptyFolder(state);
        ::sync();
    };
    // Where the probes stage a copy; each run's staging goes before the next
    // run, or that run's start would sweep it while it is timed.
    const QString staging = platform::AppFolders::caches() + QStringLiteral("/Clipboard");
    const QString tree = base + QStringLiteral("/tree");
    if (!bench::makeFileTree(tree, 5000, 20)) {
        std::fprintf(stderr, "could not make the tree under %s\n", qPrintable(base));
        return 1;
    }
    const QString parent = base + QStringLiteral("/copy-from");
    ::mkdir(QFile::encodeName(parent).constData(), 0755);
    ::rename(QFile::encodeName(tree).constData(), QFile::encodeName(parent + QStringLiteral("/tree")).constData());
    const QString dest = base + QStringLiteral("/dest");

    // Copy: the folder holding the tree is the one the window shows.
    freshState();
    compare(QStringLiteral("copy and paste the tree of 5,000 files and 20 of 16 MiB"),
        probeSide({QStringLiteral("copy"), parent, dest}),
        {QStringLiteral("cp -a"), {{QStringLiteral("/usr/bin/cp"), {QStringLiteral("-a"), parent + QStringLiteral("/tree"), dest}}}},
        1.05, [&] { emptyFolder(dest); });

    // Cut on one file system: 5,000 files of one folder, a rename each.
    const QString flat = base + QStringLiteral("/flat");
    ::mkdir(QFile::encodeName(flat).constData(), 0755);
    QStringList moved{QStringLiteral("-t"), dest, QStringLiteral("--")};
    for (int i = 0; i < 5000; ++i) {
        const QString name = flat + QStringLiteral("/file-") + QString::number(i);
        bench::writePatternFile(QFile::encodeName(name), 1024, unsigned(i));
        moved.append(name);
    }
    const auto back = [&] {
        // Whatever the last side moved goes back, untimed.
        for (const QString& name : QDir(dest).entryList(QDir::Files | QDir::Hidden))
            ::rename(QFile::encodeName(dest + u'/' + name).constData(), QFile::encodeName(flat + u'/' + name).constData());
        emptyFolder(dest);
    };
    back();
    if (wanted(QStringLiteral("cut and paste 5,000 files on one file system"))) {
        freshState();
        const QString pasteTimes = base + QStringLiteral("/paste-times");
        std::vector<bench::CommandRun> whole, pasteOnly, theirs;
        bench::comparePairedRuns(
            runs,
            [&] {
                whole.push_back(bench::measureCommand(probe, {QStringLiteral("cut"), flat, dest, pasteTimes}));
                QFile times(pasteTimes);
                times.open(QIODevice::ReadOnly);
                const QList<QByteArray> last = times.readAll().trimmed().split('\n').last().split(' ');
                pasteOnly.push_back({last.value(0).toDouble(), last.value(1).toDouble(), 0});
                return whole.back();
            },
            [&] {
                theirs.push_back(bench::measureCommand(QStringLiteral("/usr/bin/mv"), moved));
                return theirs.back();
            },
            back);
        // The first run of each side warmed up.
        whole.erase(whole.begin());
        pasteOnly.erase(pasteOnly.begin());
        theirs.erase(theirs.begin());
        bench::printPaired(QStringLiteral("cut and paste 5,000 files on one file system"),
            bench::pairedTimes(whole, theirs), QStringLiteral("mv"),
            QStringLiteral("<= 2.00; ours also starts a window and lists the 5,000 entries"));
        const bench::PairedTimes paste = bench::pairedTimes(pasteOnly, theirs);
        bench::printFigure(
            QStringLiteral("cut and paste 5,000 files on one file system, from the paste command to the end of its move"),
            paste.ours);
        std::fflush(stdout);
    }

    // Cut across file systems: the tree from a tmpfs onto the disk.
    const QString ram = base + QStringLiteral("/ram");
    ::mkdir(QFile::encodeName(ram).constData(), 0755);
    if (::mount("tmpfs", QFile::encodeName(ram).constData(), "tmpfs", 0, "size=1g") == 0) {
        freshState();
        compare(QStringLiteral("cut and paste the tree from a tmpfs onto the disk"),
            probeSide({QStringLiteral("cut"), ram, dest}),
            {QStringLiteral("mv + sync -f"),
                {{QStringLiteral("/usr/bin/mv"), {QStringLiteral("--"), ram + QStringLiteral("/tree"), dest}},
                    {QStringLiteral("/usr/bin/sync"), {QStringLiteral("-f"), dest + QStringLiteral("/tree")}}}},
            1.15, [&] {
                remove(ram + QStringLiteral("/tree"));
                emptyFolder(dest);
                bench::runQuietly(QStringLiteral("/usr/bin/cp"), {QStringLiteral("-a"), parent + QStringLiteral("/tree"), ram});
                ::sync();
            });
        ::umount2(QFile::encodeName(ram).constData(), MNT_DETACH);
    } else {
        std::printf("cut and paste the tree from a tmpfs onto the disk: skipped, mounting a tmpfs was refused\n");
    }

    // Copy out of an archive of the tree.
    const QString tar = base + QStringLiteral("/tree.tar");
    bench::runQuietly(QStringLiteral("/usr/bin/bsdtar"), {QStringLiteral("-cf"), tar, QStringLiteral("-C"), parent, QStringLiteral("tree")});
    freshState();
    compare(QStringLiteral("copy the tree out of a tar and paste it"), probeSide({QStringLiteral("archive"), tar, dest}),
        {QStringLiteral("bsdtar -xf"), {{QStringLiteral("/usr/bin/bsdtar"), {QStringLiteral("-xf"), tar, QStringLiteral("-C"), dest}}}},
        1.1, [&] {
            emptyFolder(dest);
            remove(staging);
            // The freed blocks go back (and are discarded) at the next
            // commit: that must not land in the next run, which waits for
            // a commit when it journals its work.
            ::sync();
        });
    return 0;
}
