// Files whose names hold control characters, over FTP: curl takes no such
// byte in a URL path, so such a file is fetched under a plain hidden name
// it takes for the run and gives back in the same run.

#include "remote/remotedetail.h"
#include "remote/remoteprovider.h"

#include <QUuid>

namespace tarnwick::remote::detail {

bool needsPlainName(const QString& path)
{
    return std::any_of(path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

void fetchUnderPlainName(
    const RemoteProvider& provider, const QString& remote, const QString& local, const platform::CancelToken& cancel)
{
    RemoteProvider::validatePath(remote);
    const QString folder = remoteParent(remote).isEmpty() ? QStringLiteral("/") : remoteParent(remote);
    if (needsPlainName(folder))
        throw platform::CommandFailure(RemoteProvider::unsafeNameMessage);
    const QString plain = RemoteProvider::child(
        folder, QStringLiteral(".Tarnwick-fetch-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The name comes back after the transfer in the same run; a run that
    // fails on the way gives it back in one more.
    const QStringList arguments{QStringLiteral("--quote"), QStringLiteral("RNFR ") + remote, QStringLiteral("--quote"),
        QStringLiteral("RNTO ") + plain, QStringLiteral("--output"), local, provider.remoteURL(plain, false),
        QStringLiteral("--quote"), QStringLiteral("-RNFR ") + plain, QStringLiteral("--quote"),
        QStringLiteral("-RNTO ") + remote};
    try {
        provider.curl(arguments, cancel);
    } catch (...) {
        try {
            ftpQuoted(provider, {QStringLiteral("RNFR ") + plain, QStringLiteral("RNTO ") + remote}, folder, {});
        } catch (const std::exception&) {
            // Never renamed, or given back already.
        }
        throw;
    }
}

} // namespace tarnwick::remote::detail
