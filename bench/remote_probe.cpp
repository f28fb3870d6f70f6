// One download or upload through the server layer, then exit: the
// whole-process side of the transfer benchmark.
//
// remote_probe <sftp|ftps> <port> <user> <ssh config|CA file> <known hosts>
//              download <remote folder> <name> <file|folder> <size> <local folder>
//              upload <remote folder> <local item>
//              verified-upload <remote folder> <local item>
// A download is given the entry as the listing on screen had it.

#include "platform/paths.h"
#include "remote/remoteprovider.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList words = app.arguments();
    if (words.size() < 9 || (words[6] == u"download"_qs && words.size() < 12))
        return 2;
    const bool sftp = words[1] == u"sftp"_qs;
    const remote::RemoteConnection account{QUuid::createUuid(), u"bench"_qs,
        sftp ? remote::RemoteProtocol::sftp : remote::RemoteProtocol::ftps, u"127.0.0.1"_qs, words[2].toLongLong(),
        words[3], u"/"_qs};
    const remote::RemoteProvider provider = sftp
        ? remote::RemoteProvider(account, {}, words[5], words[4])
        : remote::RemoteProvider(account, {}, std::nullopt, std::nullopt, words[4]);
    try {
        const QString folder = platform::Paths::decode(argv[7]);
        if (words[6] == u"download"_qs) {
            remote::RemoteItem item;
            item.name = platform::Paths::decode(argv[8]);
            item.directory = words[9] == u"folder"_qs;
            item.size = words[10].toLongLong();
            provider.download(item, folder, platform::Paths::decode(argv[11]));
            return 0;
        }
        if (words[6] == u"verified-upload"_qs) {
            provider.uploadWithConflicts(
                platform::Paths::decode(argv[8]), folder, storage::ConflictPolicy::keepBoth, true);
            return 0;
        }
        provider.upload(platform::Paths::decode(argv[8]), folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
