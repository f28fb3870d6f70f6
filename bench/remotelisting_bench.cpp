// Listing a server folder of 10,000 entries over SFTP against one sftp
// batch doing "cd" and "ls -lan" in the same folder of the same server
// (OpenSSH's sshd on loopback, key login): each side a whole process (ours
// through remotelisting_probe, which also parses and sorts the entries),
// interleaved, the median of the pair ratios. Then the same folder shown in
// a window's pane, its first rows and all of them, against the same batch.

#include "remote/remoteservers.h"
#include "support/benchsupport.h"

#include "platform/treewalk.h"

#include <QTemporaryDir>

#include <cstdio>

using namespace tarnwick;

int main()
{
    test::ensureCoreApplication();
    test::SshServer server;
    if (!server.missing().empty() || !server.failure().empty()) {
        std::fprintf(stderr, "no sshd: %s%s\n", server.missing().c_str(), server.failure().c_str());
        return 1;
    }
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-remote-listing-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    // The pane's window starts from settings of its own, not the user's.
    bench::keepStateIn(folder.filePath(QStringLiteral("state")));
    const QString listed = folder.filePath(QStringLiteral("folder"));
    test::makeFolder(listed);
    bench::fillMixedFolder(listed, 10000, true);
    const remote::RemoteProvider provider = server.provider();
    const QString batch = folder.filePath(QStringLiteral("batch"));
    test::writeFile(batch, "cd " + remote::RemoteProvider::sftpQuoted(listed) + "\nls -lan\n");

    const bench::Side ours{QString(),
        {{QStringLiteral(TARNWICK_REMOTE_LISTING_PROBE),
            {QString::number(server.port()), provider.connection().username, *provider.knownHostsOverride(),
                *provider.sshConfigOverride(), listed}}}};
    const bench::Side theirs{QStringLiteral("one sftp batch of cd and ls -lan"),
        {{QStringLiteral("/usr/bin/sftp"),
            {QStringLiteral("-oBatchMode=yes"), QStringLiteral("-F"), *provider.sshConfigOverride(),
                QStringLiteral("-oUserKnownHostsFile=") + *provider.knownHostsOverride(), QStringLiteral("-b"), batch,
                QStringLiteral("-P"), QString::number(server.port()),
                provider.connection().username + QStringLiteral("@127.0.0.1")}}}};
    bench::printPaired(QStringLiteral("listing a server folder of 10,000 entries over SFTP"),
        bench::comparePaired(15, ours, theirs), theirs, 0.8);

    // The same folder shown in a window's pane (networkpane_probe): its
    // first rows, and all of them.
    const QStringList account{QString::number(server.port()), provider.connection().username,
        *provider.knownHostsOverride(), *provider.sshConfigOverride(), listed};
    const QString entries = QString::number(platform::TreeWalk::entryNames(listed).size());
    for (const auto& [shown, count] : {std::pair{QStringLiteral("first rows"), QStringLiteral("0")},
             std::pair{QStringLiteral("all rows"), entries}}) {
        const bench::Side pane{QString(),
            {{QStringLiteral(TARNWICK_NETWORKPANE_PROBE), QStringList{u"list"_qs} + account + QStringList{count}}}};
        bench::printPaired(QStringLiteral("a server folder of 10,000 entries shown in the pane over SFTP, ") + shown,
            bench::comparePaired(15, pane, theirs), theirs, 1.3);
    }
    return 0;
}
