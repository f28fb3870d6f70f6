// Lists one folder of an SFTP server through the remote provider and exits:
// the whole-process side of the remote listing benchmark. Prints the number
// of items. Arguments: port, user, known-hosts file, ssh config, folder.

#include "platform/paths.h"
#include "remote/remoteprovider.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace tarnwick;
    QCoreApplication app(argc, argv);
    if (argc != 6)
        return 2;
    const remote::RemoteConnection account{QUuid::createUuid(), QStringLiteral("bench"), remote::RemoteProtocol::sftp,
        QStringLiteral("127.0.0.1"), QByteArray(argv[1]).toLongLong(), QString::fromLocal8Bit(argv[2]),
        QStringLiteral("/")};
    const remote::RemoteProvider provider(
        account, {}, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    try {
        const auto items = provider.listBlocking(platform::Paths::decode(argv[5]));
        std::printf("%zu\n", items.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
