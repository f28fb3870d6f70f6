// One storage call as a program of its own, then exit: the whole-process
// side of the benchmarks that time a reference tool.
//   storage_probe sha256 FILE          SHA-256, as lower-case hexadecimal
//   storage_probe hashes FILE          MD5, SHA-1, SHA-256, SHA-512 in one pass
//   storage_probe trash PATH...        moves the items to the Trash
//   storage_probe copy PATH FOLDER     copies the item into the folder
//   storage_probe move PATH FOLDER     moves the item into the folder
//   storage_probe search ROOT TEXT     name search below the folder
//   storage_probe rename SUFFIX PATH... one bulk rename adding the suffix to
//                                      each name (journal on)
//   storage_probe tagwalk ROOT         the tag browser's walk below the folder
//   storage_probe filter ROOT TEXT MIN MAX
//                                      the advanced search's name and size
//                                      filter below the folder (bytes, both
//                                      bounds included)
// Exits 1 when the call reports an error.

#include "platform/digest.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "storage/directoryservice.h"
#include "storage/metadataservice.h"
#include "storage/searchservice.h"
#include "storage/storageservice.h"
#include "storage/tagindex.h"
#include "storage/workerpool.h"

#include <QCoreApplication>
#include <QFile>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

namespace {

QUrl urlOf(const char* argument)
{
    return platform::Paths::fileUrl(platform::Paths::decode(argument));
}

int perform(storage::FileOperation operation, std::vector<QUrl> sources, std::optional<QUrl> destination)
{
    storage::StorageService service;
    const storage::OperationReport report = platform::await(
        service.perform(operation, std::move(sources), destination, storage::ConflictPolicy::keepBoth));
    for (const QString& error : report.errors)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return report.errors.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray command = argc > 2 ? QByteArray(argv[1]) : QByteArray();
    if (command == "sha256" && argc == 3) {
        const std::array sha256{platform::DigestAlgorithm::sha256};
        const auto digests = platform::digestFile(platform::Paths::decode(argv[2]), sha256, {});
        std::printf("%s\n", qPrintable(platform::Digest::hex(digests.front())));
        return 0;
    }
    if (command == "hashes" && argc == 3) {
        const auto hashes = storage::MetadataService::hashes(urlOf(argv[2]));
        std::printf("%s\n", qPrintable(hashes.sha256));
        return 0;
    }
    if (command == "trash") {
        std::vector<QUrl> items;
        for (int i = 2; i < argc; ++i)
            items.push_back(urlOf(argv[i]));
        return perform(storage::FileOperation::trash, std::move(items), std::nullopt);
    }
    if ((command == "copy" || command == "move") && argc == 4)
        return perform(command == "copy" ? storage::FileOperation::copy : storage::FileOperation::move,
            {urlOf(argv[2])}, urlOf(argv[3]));
    if (command == "search" && argc == 4) {
        const auto found = storage::DirectoryService::search(urlOf(argv[2]), QString::fromUtf8(argv[3]), true);
        std::printf("%zu\n", found.items.size());
        return 0;
    }
    if (command == "rename" && argc > 3) {
        // The program holds its items' URLs already; here they are made from
        // the arguments, side by side.
        const QString suffix = QString::fromUtf8(argv[2]);
        std::vector<storage::RenameProposal> proposals(std::size_t(argc - 3));
        std::vector<int> starts;
        for (int start = 0; start < argc - 3; start += 512)
            starts.push_back(start);
        // On the storage layer's pool, whose threads the rename starts anyway.
        QtConcurrent::blockingMap(&storage::detail::workerPool(), starts, [&](int start) {
            for (int i = start; i < std::min(start + 512, argc - 3); ++i) {
                const QString path = platform::Paths::decode(argv[i + 3]);
                proposals[std::size_t(i)] = {platform::Paths::fileUrl(path), platform::Paths::lastComponent(path) + suffix};
            }
        });
        storage::StorageService service;
        const auto report = platform::await(service.bulkRename(std::move(proposals)));
        for (const QString& error : report.errors)
            std::fprintf(stderr, "%s\n", qPrintable(error));
        // The renames are made and the journal record is gone: what is left
        // is freeing memory and joining idle threads, which the system does
        // at once at exit (as `rename` leaves it to the system too).
        std::fflush(nullptr);
        std::_Exit(report.errors.isEmpty() ? 0 : 1);
    }
    if (command == "tagwalk" && argc == 3) {
        std::printf("%zu\n", storage::TagIndex::walk({QFile::decodeName(argv[2])}).tagged.size());
        return 0;
    }
    if (command == "filter" && argc == 6) {
        storage::SearchOptions options;
        options.name = QString::fromUtf8(argv[3]);
        options.minimumBytes = QByteArray(argv[4]).toLongLong();
        options.maximumBytes = QByteArray(argv[5]).toLongLong();
        options.hidden = true;
        const auto found = storage::SearchService::search({urlOf(argv[2])}, options);
        std::printf("%zu\n", found.items.size());
        return 0;
    }
    std::fprintf(stderr, "usage: storage_probe sha256|hashes|trash|copy|move|search|rename|tagwalk|filter …\n");
    return 2;
}
