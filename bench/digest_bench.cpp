// SHA-256 of a 512 MiB file against sha256sum, and the four digests of one
// pass against the four coreutils tools run one after another. The file is
// made under /var/tmp, read once so that both sides meet a warm cache, and
// removed at the end.

#include "platform/digest.h"
#include "storage/metadataservice.h"
#include "support/benchsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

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

int main()
{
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

    const std::array sha256{platform::DigestAlgorithm::sha256};
    QString ourDigest;
    const double ours = bench::medianSeconds(
        runs, [&] { ourDigest = platform::Digest::hex(platform::digestFile(path, sha256, {}).front()); });
    const double theirs = bench::medianCommandSeconds(runs, QStringLiteral("/usr/bin/sha256sum"), {path});
    bench::printRatio(QStringLiteral("SHA-256 of 512 MiB"), ours, QStringLiteral("sha256sum"), theirs, 1.05);

    const double oursAll
        = bench::medianSeconds(runs, [&] { storage::MetadataService::hashes(QUrl::fromLocalFile(path)); });
    const double theirsAll = bench::medianSeconds(runs, [&] {
        for (const char* tool : {"/usr/bin/md5sum", "/usr/bin/sha1sum", "/usr/bin/sha256sum", "/usr/bin/sha512sum"})
            bench::medianCommandSeconds(1, QString::fromLatin1(tool), {path});
    });
    bench::printRatio(QStringLiteral("MD5, SHA-1, SHA-256, SHA-512 of 512 MiB in one pass"), oursAll,
        QStringLiteral("md5sum + sha1sum + sha256sum + sha512sum"), theirsAll, 1.05);
    std::printf("digest %s, peak resident %.1f MiB\n", qPrintable(ourDigest), bench::peakResidentMiB());
    return 0;
}
