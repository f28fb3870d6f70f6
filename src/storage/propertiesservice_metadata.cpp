// Metadata rows of the properties page, read from the file itself: file
// system facts, image facts (QImageReader, exiv2), audio tags (TagLib) and
// document facts (our PDF reader). Attributes are gathered under the names the
// metadata index of the original design used, so that rows are named and
// ordered the same way.

#include "platform/paths.h"
#include "storage/propertiesservice.h"

#include "platform/contenttypes.h"
#include "platform/filestatus.h"
#include "platform/pdfdocument.h"
#include "shared/nativelocalization.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>

#include <exiv2/exiv2.hpp>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <map>
#include <memory>
#include <mutex>
#include <variant>

namespace tarnwick::storage {

namespace {

using Value = std::variant<QString, qint64, double, QDateTime, QStringList>;
using Attributes = std::map<QString, Value>;

void putText(Attributes& attributes, const char* name, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        attributes[QLatin1String(name)] = trimmed;
}

void putNumber(Attributes& attributes, const char* name, qint64 value, bool whenZero = false)
{
    if (value != 0 || whenZero)
        attributes[QLatin1String(name)] = value;
}

void putDate(Attributes& attributes, const char* name, const QDateTime& date)
{
    if (date.isValid())
        attributes[QLatin1String(name)] = date;
}

void readFileSystem(Attributes& attributes, const QString& path, const platform::FileStatus& status)
{
    putText(attributes, "kMDItemFSName", platform::Paths::displayText(platform::Paths::lastComponent(path)));
    putNumber(attributes, "kMDItemFSSize", status.size, true);
    if (const auto created = status.created())
        putDate(attributes, "kMDItemFSCreationDate", *created);
    putDate(attributes, "kMDItemFSContentChangeDate", status.modified());
    putText(attributes, "kMDItemContentType", platform::ContentTypes::mimeTypeForPath(path));
    if (!status.isDirectory())
        putText(attributes, "kMDItemKind", platform::ContentTypes::descriptionForPath(path));
}

void readImageSize(Attributes& attributes, const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid()) {
        putNumber(attributes, "kMDItemPixelWidth", size.width());
        putNumber(attributes, "kMDItemPixelHeight", size.height());
    }
}

// "2023:04:05 10:11:12", the Exif form, read as local time.
QDateTime exifDate(const std::string& text)
{
    return QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

void readExif(Attributes& attributes, const QString& path)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        auto image = Exiv2::ImageFactory::open(platform::Paths::encode(path).toStdString(), false);
        if (!image.get())
            return;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto text = [&](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? QString() : QString::fromStdString(it->toString());
        };
        const auto real = [&](const char* key, const char* name) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end() && it->count() > 0 && it->toRational().second != 0)
                attributes[QLatin1String(name)] = double(it->toFloat());
        };
        putText(attributes, "kMDItemAcquisitionMake", text("Exif.Image.Make"));
        putText(attributes, "kMDItemAcquisitionModel", text("Exif.Image.Model"));
        putText(attributes, "kMDItemCreator", text("Exif.Image.Software"));
        putText(attributes, "kMDItemCopyright", text("Exif.Image.Copyright"));
        putNumber(attributes, "kMDItemOrientation", text("Exif.Image.Orientation").toLongLong());
        putNumber(attributes, "kMDItemISOSpeed", text("Exif.Photo.ISOSpeedRatings").toLongLong());
        real("Exif.Photo.ExposureTime", "kMDItemExposureTimeSeconds");
        real("Exif.Photo.FNumber", "kMDItemFNumber");
        real("Exif.Photo.FocalLength", "kMDItemFocalLength");
        const auto original = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        if (original != exif.end())
            putDate(attributes, "kMDItemContentCreationDate", exifDate(original->toString()));
    } catch (...) {
        // A file exiv2 can't read simply has no such rows.
    }
}

QString fromTagLib(const TagLib::String& text)
{
    return QString::fromStdString(text.to8Bit(true));
}

void readAudio(Attributes& attributes, const QString& path)
{
    const TagLib::FileRef file(platform::Paths::encode(path).constData(), true, TagLib::AudioProperties::Average);
    if (file.isNull())
        return;
    if (const TagLib::Tag* tag = file.tag()) {
        putText(attributes, "kMDItemTitle", fromTagLib(tag->title()));
        if (const QString artist = fromTagLib(tag->artist()).trimmed(); !artist.isEmpty())
            attributes[QStringLiteral("kMDItemAuthors")] = QStringList{artist};
        putText(attributes, "kMDItemAlbum", fromTagLib(tag->album()));
        putText(attributes, "kMDItemMusicalGenre", fromTagLib(tag->genre()));
        putText(attributes, "kMDItemComment", fromTagLib(tag->comment()));
        putNumber(attributes, "kMDItemRecordingYear", tag->year());
        putNumber(attributes, "kMDItemAudioTrackNumber", tag->track());
    }
    if (const TagLib::AudioProperties* properties = file.audioProperties()) {
        putNumber(attributes, "kMDItemDurationSeconds", properties->lengthInSeconds());
        putNumber(attributes, "kMDItemAudioBitRate", qint64(properties->bitrate()) * 1000);
        putNumber(attributes, "kMDItemAudioSampleRate", properties->sampleRate());
        putNumber(attributes, "kMDItemAudioChannelCount", properties->channels());
    }
}

void readPdf(Attributes& attributes, const QString& path)
{
    const std::unique_ptr<platform::PdfDocument> document = platform::PdfDocument::open(path);
    if (!document || document->isLocked())
        return;
    const platform::PdfDocument::Facts facts = document->facts();
    putNumber(attributes, "kMDItemNumberOfPages", document->pageCount());
    putText(attributes, "kMDItemTitle", facts.title);
    if (!facts.author.isEmpty())
        attributes[QStringLiteral("kMDItemAuthors")] = QStringList{facts.author};
    putText(attributes, "kMDItemCreator", facts.creator);
    if (!facts.producer.isEmpty())
        attributes[QStringLiteral("kMDItemEncodingApplications")] = QStringList{facts.producer};
    putText(attributes, "kMDItemSubject", facts.subject);
    if (!facts.keywords.isEmpty())
        attributes[QStringLiteral("kMDItemKeywords")] = facts.keywords.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (facts.majorVersion > 0)
        attributes[QStringLiteral("kMDItemVersion")]
            = QStringLiteral("%1.%2").arg(facts.majorVersion).arg(facts.minorVersion);
    if (facts.created.isValid())
        putDate(attributes, "kMDItemContentCreationDate", facts.created);
}

QString describe(const Value& value)
{
    struct Describe {
        QString operator()(const QString& text) const { return text; }
        QString operator()(qint64 number) const { return QString::number(number); }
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
    const auto status = platform::tryFileStatus(path, platform::FollowLinks::no);
    if (path.isEmpty() || !status)
        return {};

    Attributes attributes;
    try {
        readFileSystem(attributes, path, *status);
        if (status->isRegular()) {
            const QString type = platform::ContentTypes::mimeTypeForPath(path);
            const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
            if (platform::ContentTypes::isImage(type)) {
                readImageSize(attributes, path);
                readExif(attributes, path);
            } else if (platform::ContentTypes::isAudio(type)) {
                readAudio(attributes, path);
            } else if (mime.inherits(QStringLiteral("application/pdf"))) {
                readPdf(attributes, path);
            }
        }
    } catch (...) {
        // Whatever was gathered before a reader failed is still shown.
    }

    std::vector<PropertyValue> rows;
    for (const auto& [name, value] : attributes) {
        if (name.startsWith(QLatin1Char('_')) || name.endsWith(QLatin1String("_Ranking")))
            continue;
        rows.emplace_back(metadataRowName(name), describe(value));
    }
    return rows;
}

} // namespace tarnwick::storage
