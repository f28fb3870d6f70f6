// The transfer fingerprint of a tree of about 1 GiB (the transfer
// benchmark's 5,000 files of 1-64 KiB in 50 folders, and 54 files of
// 16 MiB) against `openssl dgst -sha256` given every file of the same tree
// (which uses the processor's SHA instructions, as ours does): each side a
// whole process (ours through fingerprint_probe), interleaved, the median of
// the pair ratios. Both meet a warm cache. The tree lives under /var/tmp and
// is removed at the end.

#include "platform/treewalk.h"
#include "support/benchsupport.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;

int main()
{
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-fingerprint-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    folder.setAutoRemove(false);
    const QString tree = folder.filePath(QStringLiteral("tree"));
    const bool made = bench::makeFileTree(tree, 5000, 54);
    if (made) {
        QStringList files;
        QDirIterator walk(tree, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files.push_back(walk.next());
        std::sort(files.begin(), files.end());
        const bench::Side ours{QString(), {{QStringLiteral(TARNWICK_FINGERPRINT_PROBE), {tree}}}};
        const bench::Side theirs{QStringLiteral("openssl dgst -sha256 of every file"),
            {{QStringLiteral("/usr/bin/openssl"), QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + files}}};
        bench::printPaired(QStringLiteral("fingerprint of a tree of %1 files, about 1 GiB").arg(files.size()),
            bench::comparePaired(6, ours, theirs), theirs, 1.1);
    } else {
        std::fprintf(stderr, "could not make the tree under %s\n", qPrintable(folder.path()));
    }
    platform::TreeWalk::removeTree(folder.path());
    return made ? 0 : 1;
}
