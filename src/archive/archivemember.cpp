/*
 * Turns an archive's flat list of paths into single folder levels, maps the formats we create to
 * and from text, and decides from a path alone which reader takes a file and whether an entry may
 * be written. Listing and vetting split paths with the same helper, so both agree on which
 * spellings name one place. Apart from constants built on first use nothing is kept between calls,
 * so they need no order. The layer's logging category also has its single definition here.
 */
#include "archive/archivemember.h"

#include "archive/archivelog.h"

#include "platform/textmatching.h"
#include "shared/visiblename.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarnwick::archive {

Q_LOGGING_CATEGORY(lcArchive, "tarnwick.archive")


namespace {

// Pieces of a path with empty and "." pieces dropped: "./a//b/" and "a/b"
// name the same place.
QStringList pieces(const QString& path)
{
    QStringList result = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Pieces of ".." stay in the result; validatedPath must see them to refuse the path.
    result.removeAll(QStringLiteral("."));
    return result;
}

} // namespace

QDateTime ArchiveMember::distantPast()
{
    // A valid date rather than a null QDateTime, and in UTC so that it is the same instant in
    // every time zone.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// One pass fills `table` in order of first appearance, and `index` leads from a child's key to its
// slot. With prefix "docs/", "docs/c.txt" has one piece left and is itself a child, while
// "docs/a/b.txt" has two and only implies the folder "docs/a/".
std::vector<ArchiveMember> ArchiveMember::children(const QString& prefix, const std::vector<ArchiveMember>& members)
{
    const QStringList base = pieces(prefix);
    const QString keyPrefix = base.isEmpty() ? QString() : base.join(QLatin1Char('/')) + QLatin1Char('/');
    struct Child {
        QString key;
        ArchiveMember member;
    };
    std::vector<Child> table;
    QHash<QString, std::size_t> index;
    for (const ArchiveMember& member : members) {
        const QStringList all = pieces(member.path);
        // Dropping paths no longer than the prefix skips the folder's own entry and guarantees
        // that the piece read below exists.
        if (all.size() <= base.size() || all.mid(0, base.size()) != base)
            continue;
        const qsizetype remaining = all.size() - base.size();
        const bool folder = remaining > 1 || member.directory;
        // The slash keeps a file and a folder of the same name apart as two children, and the sort
        // below recognises folders by it.
        const QString key = keyPrefix + all.at(base.size()) + (folder ? QStringLiteral("/") : QString());
        const auto found = index.constFind(key);
        if (remaining == 1) {
            if (found != index.cend())
                table[*found].member = member;
            else {
                index.insert(key, table.size());
                table.push_back({key, member});
            }
        } else if (found == index.cend()) {
            index.insert(key, table.size());
            // A made-up folder gets the cleaned key as its path: "./docs/a.txt" implies "docs/",
            // whereas a real entry keeps its stored spelling.
            table.push_back({key, ArchiveMember{key, 0, true, false, false, member.modified, {}, false, {}}});
        }
    }
    std::vector<std::pair<QByteArray, std::size_t>> order;
    // Each sort key is computed once here instead of in every comparison.
    order.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        order.emplace_back(platform::TextMatching::localizedStandardSortKey(table[i].key), i);
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const bool folderA = table[a.second].key.endsWith(QLatin1Char('/'));
        const bool folderB = table[b.second].key.endsWith(QLatin1Char('/'));
        if (folderA != folderB)
            return folderA;
        return a.first < b.first;
    });
    std::vector<ArchiveMember> result;
    result.reserve(order.size());
    // Each index occurs once in `order`, so no member is moved from twice.
    for (const auto& [key, i] : order)
        result.push_back(std::move(table[i].member));
    return result;
}

QString rawValue(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::zip:
        return QStringLiteral("ZIP");
    case ArchiveFormat::sevenZip:
        return QStringLiteral("7z");
    case ArchiveFormat::tar:
        return QStringLiteral("TAR");
    case ArchiveFormat::gzip:
        return QStringLiteral("TAR.GZ");
    case ArchiveFormat::bzip:
        return QStringLiteral("TAR.BZ2");
    }
    return {};
}

QString extensionName(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::zip:
        return QStringLiteral("zip");
    case ArchiveFormat::sevenZip:
        return QStringLiteral("7z");
    case ArchiveFormat::tar:
        return QStringLiteral("tar");
    case ArchiveFormat::gzip:
        return QStringLiteral("tar.gz");
    case ArchiveFormat::bzip:
        return QStringLiteral("tar.bz2");
    }
    return {};
}

std::optional<ArchiveFormat> archiveFormatFromRawValue(const QString& text)
{
    // Going through rawValue keeps both directions in step. The match is exact: "ZIP" is found,
    // "zip" is not.
    for (ArchiveFormat format : allArchiveFormats)
        if (rawValue(format) == text)
            return format;
    return std::nullopt;
}

namespace ArchivePaths {

namespace {

QString lastExtension(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot comes first, such as ".zip", has no extension; "a.tar.GZ" gives "gz".
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

bool supports(const QUrl& url)
{
    return supportsPath(url.path());
}

bool supportsPath(const QString& path)
{
    static const QSet<QString> extensions = {QStringLiteral("001"), QStringLiteral("zip"), QStringLiteral("7z"),
        QStringLiteral("tar"), QStringLiteral("gz"), QStringLiteral("tgz"), QStringLiteral("bz2"), QStringLiteral("xz"),
        QStringLiteral("txz"), QStringLiteral("rar"), QStringLiteral("cab"), QStringLiteral("iso"),
        QStringLiteral("cpio"), QStringLiteral("xar")};
    return extensions.contains(lastExtension(path));
}

bool usesSevenZip(const QString& path)
{
    // RAR stays with libarchive: the tool as packaged here cannot read it.
    const QString extension = lastExtension(path);
    return extension == QLatin1String("7z") || extension == QLatin1String("001");
}

QStringList validatedPath(const QString& path)
{
    // This must look at the raw text: pieces() drops empty parts, so "/etc/x" would otherwise pass
    // as the relative "etc/x".
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        throw ArchiveFailure(QStringLiteral("Archive contains an unsafe path: ") + shared::visibleName(path));
    const QStringList result = pieces(path);
    // Even "a/../b", which would stay inside, is refused. The colon counts in the first piece
    // alone: "C:/x" fails, "a/b:c" passes.
    if (result.contains(QStringLiteral("..")) || (!result.isEmpty() && result.first().contains(QLatin1Char(':'))))
        throw ArchiveFailure(QStringLiteral("Archive path escapes the destination: ") + shared::visibleName(path));
    return result;
}

QString resultName(const QString& archivePath)
{
    const QString name = archivePath.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

} // namespace ArchivePaths
} // namespace tarnwick::archive
