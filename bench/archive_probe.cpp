// The whole-process side of the archive benchmark: one call of the archive
// service, then exit.
//   archive_probe list <archive>            prints heap bytes per member
//   archive_probe extract <archive> <folder>
//   archive_probe compress <ZIP|TAR.GZ|…> <archive> <source>
//   archive_probe rename <archive> <member> <new name>

#include "archive/archiveservice.h"
#include "storage/storageservice.h"

#include <QCoreApplication>

#include <malloc.h>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 3 && args[1] == "list") {
            const std::size_t before = mallinfo2().uordblks;
            const auto members = archive::Archives::list(args[2], {});
            const std::size_t after = mallinfo2().uordblks;
            std::printf("%zu %.0f\n", members.size(), members.empty() ? 0.0 : double(after - before) / members.size());
            return 0;
        }
        if (args.size() == 4 && args[1] == "extract") {
            archive::Archives::extract(args[2], args[3], {}, {});
            return 0;
        }
        if (args.size() == 5 && args[1] == "compress") {
            archive::Archives::compress({args[4]}, args[3], *archive::archiveFormatFromRawValue(args[2]), {});
            return 0;
        }
        if (args.size() == 5 && args[1] == "rename") {
            storage::StorageService storage;
            archive::Archives::edit(args[2], {archive::ArchiveEdit::Rename{args[3], args[4]}}, {}, storage);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: archive_probe list|extract|compress|rename …\n");
    return 2;
}
