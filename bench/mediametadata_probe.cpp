// The whole-process side of the media metadata benchmark, as the program
// does it: "edit <movie> <state folder>" writes a new title through the
// sandboxed helper and installs the copy (its old version to the Trash of
// the state folder); "fields <photo>…" reads the fields of each photo
// through one helper.

#include "media/mediaservice.h"
#include "platform/paths.h"
#include "storage/storageservice.h"
#include "support/benchsupport.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

using namespace tarnwick;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    QGuiApplication app(argc, argv);
    try {
        if (std::strcmp(argv[1], "edit") == 0 && argc == 4) {
            bench::keepStateIn(platform::Paths::decode(argv[3]));
            storage::StorageService storage;
            const media::MediaFields fields{QStringLiteral("A new title"), {}, {}, {}, {}, {}};
            const auto report = media::MediaService::edit(platform::Paths::decode(argv[2]), std::nullopt, fields, storage);
            return report.errors.isEmpty() ? 0 : 1;
        }
        if (std::strcmp(argv[1], "fields") == 0) {
            for (int i = 2; i < argc; ++i)
                media::MediaService::fields(platform::Paths::decode(argv[i]));
            return 0;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 2;
}
