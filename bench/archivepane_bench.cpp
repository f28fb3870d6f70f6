// An archive in a pane against the reference tools, each side a whole
// process (ours through archivepane_probe), in interleaved runs, reporting
// the median of the pair ratios:
// - opening a ZIP of 100,000 entries in a pane until its first rows are
//   there, against `bsdtar -tf` of the same archive until its first line;
// - adding one small file to a ZIP of 500 files of 1 MiB that do not
//   compress (a 500 MiB archive, as of photos or videos), against `7zz u`.
//   Both copy the other entries' compressed bytes as they are; ours also
//   syncs the new version, lists it again and keeps the old one in the
//   Trash.
// Data lives under /var/tmp and is removed at the end.

#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int runs = 3;
const QString probe = QStringLiteral(TARNWICK_ARCHIVEPANE_PROBE);

// Bytes that do not compress.
bool writeNoise(const QString& path, std::size_t size, std::uint64_t seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<std::uint64_t> words(size / sizeof(std::uint64_t));
    for (std::uint64_t& word : words) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        word = seed;
    }
    return file.write(reinterpret_cast<const char*>(words.data()), qint64(size)) == qint64(size);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch(QStringLiteral("/var/tmp/tarnwick-archivepane-bench-XXXXXX"));
    bench::keepStateIn(scratch.filePath("state"));
    const QString root = scratch.path();

    const QString many = root + "/list.zip";
    bench::runQuietly("/usr/bin/python3", {"-c",
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for i in range(100000): z.writestr('folder-%03d/file-%06d.txt' % (i % 100, i), 'x')\n",
        many});
    const bench::Side listing{
        QStringLiteral("bsdtar -tf until its first line"), {{QStringLiteral("/usr/bin/bsdtar"), {"-tf", many}, true}}};
    bench::printPaired("open ZIP of 100,000 entries in a pane until its first rows",
        bench::comparePaired(runs, {QString(), {{probe, {"open", many}}}}, listing), listing, 1.0);

    const QString tree = root + "/tree";
    QDir().mkpath(tree);
    for (int i = 0; i < 500; ++i)
        writeNoise(tree + QStringLiteral("/part-%1.bin").arg(i), 1 << 20, std::uint64_t(i) * 7919 + 1);
    const QString original = root + "/original.zip";
    if (!bench::runQuietly("/usr/bin/7zz", {"a", "-tzip", "-mx=1", "-bd", original, tree})) {
        std::printf("could not make the archive to edit\n");
        return 1;
    }
    const QString added = root + "/note.txt";
    QFile note(added);
    note.open(QIODevice::WriteOnly);
    note.write("a small note\n");
    note.close();
    const QString edited = root + "/edited.zip";
    const auto fresh = [&] {
        QFile::remove(edited);
        QFile::copy(original, edited);
    };
    const bench::Side update{QStringLiteral("7zz u"), {{QStringLiteral("/usr/bin/7zz"), {"u", "-bd", edited, added}}}};
    const bench::PairedTimes times
        = bench::comparePaired(runs, {QString(), {{probe, {"add", edited, added}}}}, update, fresh);
    bench::printPaired(QStringLiteral("add one small file to a ZIP of 500 x 1 MiB (%1 MiB)")
                           .arg(QFileInfo(original).size() / double(1 << 20), 0, 'f', 1),
        times, update, 2.0);
    std::fflush(stdout);
    return 0;
}
