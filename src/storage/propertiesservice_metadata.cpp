// Metadata rows of the properties page: file system facts, and what the
// file itself says (image facts, audio tags, document facts), read by our
// sandboxed helper (storage/contentreading.h). Attributes are gathered under the names the
// metadata index of the original design used, so that rows are named and
// ordered the same way.

#include "platform/paths.h"
#include "storage/propertiesservice.h"

#include "platform/contenttypes.h"
#include "platform/filestatus.h"
#include "shared/nativelocalization.h"
#include "storage/contentreading.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>


#include <map>
#include <memory>
#include <mutex>
#include <variant>

namespace tarnwick::storage {

namespace {

using Value = ContentReading::MetadataValue;
using Attributes = ContentReading::Metadata;

// Surrounding blanks are cut, and text that is blank throughout adds no entry, so these callers
// never produce a row without a value.
void putText(Attributes& attributes, const char* name, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        attributes[QLatin1String(name)] = trimmed;
}

// Zero stands for "not known" and adds no entry unless whenZero is set. The file size sets it, so
// an empty file still gets a size row reading 0.
void putNumber(Attributes& attributes, const char* name, qint64 value, bool whenZero = false)
{
    if (value != 0 || whenZero)
        attributes[QLatin1String(name)] = value;
}

// An invalid date is left out here because describe() would turn it into empty text.
void putDate(Attributes& attributes, const char* name, const QDateTime& date)
{
    if (date.isValid())
        attributes[QLatin1String(name)] = date;
}

void readFileSystem(Attributes& attributes, const QString& path, const platform::FileStatus& status)
{
    putText(attributes, "kMDItemFSName", platform::Paths::displayText(platform::Paths::lastComponent(path)));
    putNumber(attributes, "kMDItemFSSize", status.size, true);
    // The creation time is optional, as not every file system records one; without it the row is
    // missing.
    if (const auto created = status.created())
        putDate(attributes, "kMDItemFSCreationDate", *created);
    putDate(attributes, "kMDItemFSContentChangeDate", status.modified());
    putText(attributes, "kMDItemContentType", platform::ContentTypes::mimeTypeForPath(path));
    if (!status.isDirectory())
        putText(attributes, "kMDItemKind", platform::ContentTypes::descriptionForPath(path));
}

// std::visit picks the overload for the type the value holds. A type added to the variant needs
// its own overload here, or it fails to compile or is converted to one of these.
QString describe(const Value& value)
{
    struct Describe {
        QString operator()(const QString& text) const { return text; }
        QString operator()(qint64 number) const { return QString::number(number); }
        // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1, where seventeen
        // would give 0.10000000000000001.
        QString operator()(double number) const { return QString::number(number, 'g', 15); }
        QString operator()(const QDateTime& date) const
        {
            return shared::NativeLocalization::locale().toString(date.toLocalTime(), QLocale::ShortFormat);
        }
        QString operator()(const QStringList& list) const { return list.join(QStringLiteral(", ")); }
    };
    return std::visit(Describe{}, value);
}

} // namespace

std::vector<PropertyValue> PropertiesService::metadata(const QUrl& url)
{
    const QString path = platform::Paths::localPath(url);
    // Links are not followed, so a symbolic link shows its own size and dates. It is not a regular
    // file either, so its target's content is never read below.
    const auto status = platform::tryFileStatus(path, platform::FollowLinks::no);
    if (path.isEmpty() || !status)
        return {};

    Attributes attributes;
    // The file system facts go in first, and the content facts are merged only once their reader
    // has returned, so a failing reader leaves the earlier entries whole.
    try {
        readFileSystem(attributes, path, *status);
        if (status->isRegular()) {
            const QString type = platform::ContentTypes::mimeTypeForPath(path);
            const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
            // merge() keeps an entry that is already present, so where both sources give the same
            // name the file system's value wins.
            if (platform::ContentTypes::isImage(type) || platform::ContentTypes::isAudio(type)
                || mime.inherits(QStringLiteral("application/pdf")))
                attributes.merge(ContentReading::metadata(path, type));
        }
    } catch (...) {
        // Whatever was gathered before a reader failed is still shown.
    }

    std::vector<PropertyValue> rows;
    for (const auto& [name, value] : attributes) {
        // The test needs the raw attribute name, so it comes before metadataRowName() makes the
        // row's label.
        if (name.startsWith(QLatin1Char('_')) || name.endsWith(QLatin1String("_Ranking")))
            continue;
        rows.emplace_back(metadataRowName(name), describe(value));
    }
    return rows;
}

} // namespace tarnwick::storage
