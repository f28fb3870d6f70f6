/*
 * Decides by the last path component's extension, compared in lower case with a fixed set.
 */
#include "model/archivekinds.h"

#include <QSet>

namespace tarnwick::model::ArchiveKinds {

bool supports(const QUrl& url)
{
    static const QSet<QString> extensions = {QStringLiteral("001"), QStringLiteral("zip"), QStringLiteral("7z"),
        QStringLiteral("tar"), QStringLiteral("gz"), QStringLiteral("tgz"), QStringLiteral("bz2"), QStringLiteral("xz"),
        QStringLiteral("txz"), QStringLiteral("rar"), QStringLiteral("cab"), QStringLiteral("iso"),
        QStringLiteral("cpio"), QStringLiteral("xar")};
    const QString name = url.path().section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.GZ" yields "gz" and passes. ".zip" has its dot at 0 and a name without a dot gives
    // -1, so both are refused.
    return dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

} // namespace tarnwick::model::ArchiveKinds
