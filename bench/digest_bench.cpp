// SHA-256 of a 512 MiB file against `openssl dgst` (the library we hash
// with), and the four digests of one pass against four `openssl dgst` runs
// and against `sha512sum` alone,
// whole processes on both sides, interleaved. The file is made under
// /var/tmp, read once so that both sides meet a warm cache, and removed at
// the end.

#include "platform/digest.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdio>

using namespace tarnwick;

namespace {

constexpr qint64 fileBytes = 512LL * 1024 * 1024;
constexpr int runs = 5;

bool writeData(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (qint64 written = 0; written < fileBytes; written += block.size()) {
        auto* words = reinterpret_cast<std::uint64_t*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-digest-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    const QString path = folder.filePath(QStringLiteral("data.bin"));
    if (!writeData(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    // Warm the cache for both sides.
    bench::medianCommandSeconds(1, QStringLiteral("/usr/bin/cat"), {path});
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/storage_probe");
    const QString openssl = QStringLiteral("/usr/bin/openssl");

    const bench::Side oursOne{QStringLiteral("storage_probe sha256"), {{probe, {QStringLiteral("sha256"), path}}}};
    const bench::Side opensslOne{
        QStringLiteral("openssl dgst -sha256"), {{openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), path}}}};
    bench::printPaired(QStringLiteral("SHA-256 of 512 MiB"), bench::comparePaired(runs, oursOne, opensslOne),
        opensslOne, 1.05);

    bench::Side opensslAll{QStringLiteral("openssl dgst -md5, -sha1, -sha256, -sha512 one after another"), {}};
    for (const char* algorithm : {"-md5", "-sha1", "-sha256", "-sha512"})
        opensslAll.commands.push_back({openssl, {QStringLiteral("dgst"), QString::fromLatin1(algorithm), path}});
    const bench::Side oursAll{QStringLiteral("storage_probe hashes"), {{probe, {QStringLiteral("hashes"), path}}}};
    bench::printPaired(QStringLiteral("MD5, SHA-1, SHA-256, SHA-512 of 512 MiB in one pass"),
        bench::comparePaired(runs, oursAll, opensslAll), opensslAll, 1.05);
    // The hashes tool's four digests cost little more than the slowest one.
    const bench::Side sha512sum{QStringLiteral("sha512sum"), {{QStringLiteral("/usr/bin/sha512sum"), {path}}}};
    bench::printPaired(QStringLiteral("MD5, SHA-1, SHA-256, SHA-512 of 512 MiB in one pass, against SHA-512 alone"),
        bench::comparePaired(runs, oursAll, sha512sum), sha512sum, 1.1);

    // What a running window pays, beside the whole processes above.
    const std::array sha256{platform::DigestAlgorithm::sha256};
    QString ourDigest;
    const double inProcess = bench::medianSeconds(
        runs, [&] { ourDigest = platform::Digest::hex(platform::digestFile(path, sha256, {}).front()); });
    std::printf("SHA-256 of 512 MiB in process: %.4f s\n", inProcess);
    std::printf("digest %s, peak resident %.1f MiB\n", qPrintable(ourDigest), bench::peakResidentMiB());
    return 0;
}
