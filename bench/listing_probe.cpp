// Lists one folder into ListedItems and exits: the whole-process side of the
// listing benchmark. Prints the number of items.

#include "platform/paths.h"
#include "storage/directoryservice.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QUrl folder = tarnwick::platform::Paths::fileUrl(tarnwick::platform::Paths::decode(argv[1]));
    const auto listing = tarnwick::storage::DirectoryService::list(folder, true);
    std::printf("%zu\n", listing.items.size());
    return 0;
}
