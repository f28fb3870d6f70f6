// Sums the size of one folder tree as the information pane's "Calculate
// folder size" does and exits: the whole-process side of the folder size
// benchmark. Prints the bytes and the entries.

#include "platform/paths.h"
#include "storage/metadataservice.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const auto [bytes, entries] = tarnwick::storage::MetadataService::directorySize(
        tarnwick::platform::Paths::fileUrl(tarnwick::platform::Paths::decode(argv[1])));
    std::printf("%lld %lld\n", static_cast<long long>(bytes), static_cast<long long>(entries));
    return 0;
}
