// Copy, move and Trash through the storage service against the reference
// tools on the same data, whole processes on both sides (storage_probe makes
// the one call and exits), interleaved: a tree of 5,000 small files (1-64
// KiB) and 20 files of 16 MiB copied like `cp -a`; that tree moved from a
// tmpfs to the disk like `mv` followed by `sync -f` (our move waits for the
// disk too); 2,000 files moved into an existing Trash like `trash-put` and
// `gio trash`: a Trash in use, which already holds items of the same names
// from the runs before (every tool is slowest on a new or just emptied
// Trash, which a user meets seldom, and `gio trash` most of all). Data lives under /var/tmp and is removed at the end;
// every run starts from the same state (made untimed before it).

#include "platform/treewalk.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int pairs = 6;
constexpr int trashedFiles = 2000;
constexpr int smallFiles = 5000;
constexpr int bigFiles = 20;

void remove(const QString& path)
{
    if (QFileInfo::exists(path))
        platform::TreeWalk::removeTree(path);
}

bench::Command probe(const QStringList& arguments)
{
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/storage_probe"), arguments};
}

void copyTree(const QString& tree, const QString& base)
{
    const QString copies = base + QStringLiteral("/copies");
    ::mkdir(QFile::encodeName(copies).constData(), 0755);
    const QString copy = copies + QStringLiteral("/tree");
    const bench::Side ours{QString(), {probe({QStringLiteral("copy"), tree, copies})}};
    const bench::Side theirs{
        QStringLiteral("cp -a"), {{QStringLiteral("/usr/bin/cp"), {QStringLiteral("-a"), tree, copy}}}};
    const auto times = bench::comparePaired(pairs, ours, theirs, [&] {
        remove(copy);
        ::sync();
    });
    remove(copy);
    bench::printPaired(
        QStringLiteral("copy a tree of 5,000 small files and 20 of 16 MiB"), times, theirs, 1.10);
}

void moveTree(const QString& tree, const QString& base)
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
    const QString target = landed + QStringLiteral("/tree");
    const auto prepare = [&] {
        remove(staged);
        remove(target);
        bench::measureCommand(QStringLiteral("/usr/bin/cp"), {QStringLiteral("-a"), tree, staged});
        ::sync();
    };
    const bench::Side ours{QString(), {probe({QStringLiteral("move"), staged, landed})}};
    const bench::Side theirs{QStringLiteral("mv + sync -f"),
        {{QStringLiteral("/usr/bin/mv"), {staged, target}},
            {QStringLiteral("/usr/bin/sync"), {QStringLiteral("-f"), target}}}};
    const auto times = bench::comparePaired(pairs, ours, theirs, prepare);
    remove(staged);
    ::umount2(QFile::encodeName(ram).constData(), MNT_DETACH);
    bench::printPaired(QStringLiteral("move that tree from a tmpfs to the disk"), times, theirs, 1.10);
}

void trashFiles(const QString& base)
{
    const QString folder = base + QStringLiteral("/to-trash");
    QStringList paths;
    for (int i = 0; i < trashedFiles; ++i)
        paths.append(folder + QStringLiteral("/file-") + QString::number(i) + QStringLiteral(".txt"));
    const auto prepare = [&] {
        remove(folder);
        // The Trash keeps what the runs before put there: each run's names
        // are taken there already, once more for every run, on both sides.
        ::mkdir(QFile::encodeName(folder).constData(), 0755);
        for (int i = 0; i < trashedFiles; ++i)
            bench::writePatternFile(QFile::encodeName(paths[i]), 100, unsigned(i));
        ::sync();
    };
    const bench::Side ours{QString(), {probe(QStringList{QStringLiteral("trash")} + paths)}};
    // Each reference meets a Trash of its own, on the same disk as the
    // files, with our journal beside it: in one Trash for both, our names
    // would lie twice as deep as the second reference's.
    const auto compare = [&](const QString& home, const bench::Side& theirs, double goal) {
        bench::keepStateIn(home);
        const QString trash = home + QStringLiteral("/Trash");
        for (const QString& made : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")})
            ::mkdir(QFile::encodeName(made).constData(), 0700);
        bench::printPaired(QStringLiteral("move 2,000 files of 100 bytes into an existing Trash"),
            bench::comparePaired(pairs, ours, theirs, prepare), theirs, goal);
    };
    compare(base + QStringLiteral("/data-trash-put"),
        {QStringLiteral("trash-put"), {{QStringLiteral("/usr/bin/trash-put"), paths}}}, 0.3);
    compare(base + QStringLiteral("/data-gio"),
        {QStringLiteral("gio trash"), {{QStringLiteral("/usr/bin/gio"), QStringList{QStringLiteral("trash")} + paths}}},
        0.6);
    remove(folder);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-transfer-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    const QString base = folder.path();
    // "trash" runs the Trash case alone.
    const bool trashOnly = argc > 1 && qstrcmp(argv[1], "trash") == 0;
    if (!trashOnly) {
        const QString tree = base + QStringLiteral("/tree");
        if (!bench::makeFileTree(tree, smallFiles, bigFiles)) {
            std::fprintf(stderr, "could not make the tree under %s\n", qPrintable(base));
            return 1;
        }
        copyTree(tree, base);
        moveTree(tree, base);
    }
    trashFiles(base);
    platform::TreeWalk::removeTree(base);
    return 0;
}
