/*
 * Reads text and facts out of documents, pictures and audio files in a helper process, and turns
 * the replies into plain values. Both ends of the exchange are here: pdfPages, officeContains and
 * metadata send a kind, a payload and an open descriptor through SharedHelper, and answer does the
 * reading on the other side. The two ends must agree on the kind bytes, the form feeds between
 * pages, the "1" or "0" of a search and the JSON that encode writes and decode reads. One mutex
 * guards the shared helper, so requests queue behind each other.
 */
#include "storage/contentreading.h"

#include "platform/contenttypes.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/pdfdocument.h"
#include "platform/sandbox.h"
#include "storage/officetext.h"

#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMimeDatabase>

#include <exiv2/exiv2.hpp>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::storage::ContentReading {

namespace {

// The first three kinds mark requests, the last two mark replies. Program and helper must be built
// with the same values, or a request goes unrecognised.
constexpr char pdfTextKind = 'P';
constexpr char metadataKind = 'M';
constexpr char officeTextKind = 'O';
constexpr char answerKind = 'A';
constexpr char failureKind = 'F';
constexpr std::chrono::seconds timeLimit { 30 };
// Used twice by reap: as the age at which a quiet helper is stopped and as the longest wait
// between two looks at it.
constexpr std::chrono::seconds idleLimit { 60 };

// --- In the helper -----------------------------------------------------------

void putText(Metadata& attributes, const char* name, const QString& text)
{
    // Trimmed before the test, so a tag made only of blanks gives no row.
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        attributes[QLatin1String(name)] = trimmed;
}

void putNumber(Metadata& attributes, const char* name, qint64 value)
{
    // Zero means "not given" here: TagLib returns 0 for a missing year or track, and an empty Exif
    // text converts to 0.
    if (value != 0)
        attributes[QLatin1String(name)] = value;
}

void putDate(Metadata& attributes, const char* name, const QDateTime& date)
{
    if (date.isValid())
        attributes[QLatin1String(name)] = date;
}

void readImageSize(Metadata& attributes, const QString& path)
{
    QImageReader reader(path);
    // Asks the format's handler for the size without decoding the picture; a format that cannot
    // tell gives an invalid size and so no rows.
    const QSize size = reader.size();
    if (size.isValid()) {
        putNumber(attributes, "kMDItemPixelWidth", size.width());
        putNumber(attributes, "kMDItemPixelHeight", size.height());
    }
}

// "2023:04:05 10:11:12", the Exif form, read as local time.
QDateTime exifDate(const std::string& text)
{
    // A text that does not fit, such as "0000:00:00 00:00:00", gives an invalid date, which
    // putDate drops.
    return QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

void readExif(Metadata& attributes, const QString& path)
{
    // The log level belongs to the whole process, so it is set once, before the first file is
    // opened.
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        auto image = Exiv2::ImageFactory::open(platform::Paths::encode(path).toStdString(), false);
        if (!image.get())
            return;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // A missing key gives an empty text, which needs no check at the calls: putText drops it,
        // and toLongLong makes it a 0 that putNumber drops.
        const auto text = [&](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? QString() : QString::fromStdString(it->toString());
        };
        // Exif stores these as fractions, and one with a zero denominator has no value, so it
        // gives no row. An exposure of 1/125 becomes 0.008.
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
    // The true asks TagLib for UTF-8, which is what fromStdString expects.
    return QString::fromStdString(text.to8Bit(true));
}

void readAudio(Metadata& attributes, const QString& path)
{
    const TagLib::FileRef file(platform::Paths::encode(path).constData(), true, TagLib::AudioProperties::Average);
    if (file.isNull())
        return;
    if (const TagLib::Tag* tag = file.tag()) {
        putText(attributes, "kMDItemTitle", fromTagLib(tag->title()));
        // A list even for a single name, so that audio files and PDFs give this attribute the same
        // type.
        if (const QString artist = fromTagLib(tag->artist()).trimmed(); !artist.isEmpty())
            attributes[QStringLiteral("kMDItemAuthors")] = QStringList { artist };
        putText(attributes, "kMDItemAlbum", fromTagLib(tag->album()));
        putText(attributes, "kMDItemMusicalGenre", fromTagLib(tag->genre()));
        putText(attributes, "kMDItemComment", fromTagLib(tag->comment()));
        putNumber(attributes, "kMDItemRecordingYear", tag->year());
        putNumber(attributes, "kMDItemAudioTrackNumber", tag->track());
    }
    if (const TagLib::AudioProperties* properties = file.audioProperties()) {
        putNumber(attributes, "kMDItemDurationSeconds", properties->lengthInSeconds());
        // TagLib counts in kilobits per second, the attribute in bits: 320 becomes 320000.
        putNumber(attributes, "kMDItemAudioBitRate", qint64(properties->bitrate()) * 1000);
        putNumber(attributes, "kMDItemAudioSampleRate", properties->sampleRate());
        putNumber(attributes, "kMDItemAudioChannelCount", properties->channels());
    }
}

void readPdf(Metadata& attributes, const QString& path)
{
    const std::unique_ptr<platform::PdfDocument> document = platform::PdfDocument::open(path);
    // A locked or unreadable document leaves the map empty; answer still sends that as a success.
    if (!document || document->isLocked())
        return;
    const platform::PdfDocument::Facts facts = document->facts();
    putNumber(attributes, "kMDItemNumberOfPages", document->pageCount());
    putText(attributes, "kMDItemTitle", facts.title);
    if (!facts.author.isEmpty())
        attributes[QStringLiteral("kMDItemAuthors")] = QStringList { facts.author };
    putText(attributes, "kMDItemCreator", facts.creator);
    if (!facts.producer.isEmpty())
        attributes[QStringLiteral("kMDItemEncodingApplications")] = QStringList { facts.producer };
    putText(attributes, "kMDItemSubject", facts.subject);
    // Empty parts are dropped: "tax,,2023" gives two keywords, not three.
    if (!facts.keywords.isEmpty())
        attributes[QStringLiteral("kMDItemKeywords")] = facts.keywords.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Major 1 and minor 7 give "1.7"; a major version of 0 gives no row.
    if (facts.majorVersion > 0)
        attributes[QStringLiteral("kMDItemVersion")]
            = QStringLiteral("%1.%2").arg(facts.majorVersion).arg(facts.minorVersion);
    if (facts.created.isValid())
        putDate(attributes, "kMDItemContentCreationDate", facts.created);
}

// Attributes as JSON: each value an array of its kind and itself.
QByteArray encode(const Metadata& attributes)
{
    struct Encode {
        QJsonArray operator()(const QString& text) const { return { QStringLiteral("text"), text }; }
        // Sent as text, because a JSON number may pass through a double, which is exact only up to
        // 2^53. A sample rate of 44100 travels as ["integer","44100"].
        QJsonArray operator()(qint64 number) const { return { QStringLiteral("integer"), QString::number(number) }; }
        QJsonArray operator()(double number) const { return { QStringLiteral("real"), number }; }
        QJsonArray operator()(const QDateTime& date) const
        {
            // Milliseconds since the epoch keep the instant but not the time zone, so decode gives
            // the date in local time.
            return { QStringLiteral("date"), QString::number(date.toMSecsSinceEpoch()) };
        }
        QJsonArray operator()(const QStringList& list) const
        {
            return { QStringLiteral("list"), QJsonArray::fromStringList(list) };
        }
    };
    QJsonObject object;
    for (const auto& [name, value] : attributes)
        object.insert(name, std::visit(Encode {}, value));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Takes a value only if its kind comes with the JSON type that encode gives it, and skips any
// other entry. Bytes that are not a JSON object give an empty map, so a bad reply means fewer
// rows, not an error. A kind added to encode needs its branch here too.
Metadata decode(const QByteArray& bytes)
{
    Metadata attributes;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonArray pair = it.value().toArray();
        const QString kind = pair.at(0).toString();
        const QJsonValue value = pair.at(1);
        if (kind == QLatin1String("text") && value.isString())
            attributes[it.key()] = value.toString();
        else if (kind == QLatin1String("integer") && value.isString())
            attributes[it.key()] = value.toString().toLongLong();
        else if (kind == QLatin1String("real") && value.isDouble())
            attributes[it.key()] = value.toDouble();
        else if (kind == QLatin1String("date") && value.isString())
            attributes[it.key()] = QDateTime::fromMSecsSinceEpoch(value.toString().toLongLong());
        else if (kind == QLatin1String("list") && value.isArray()) {
            QStringList list;
            for (const QJsonValue& entry : value.toArray())
                list << entry.toString();
            attributes[it.key()] = list;
        }
    }
    return attributes;
}

// --- In the program ----------------------------------------------------------

// One helper for every caller, ended after a while without work.
class SharedHelper {
public:
    static SharedHelper& instance()
    {
        // Built at the first request, also when several threads arrive at once, and destroyed at
        // exit, which joins the reaper thread.
        static SharedHelper shared;
        return shared;
    }

    // Makes one request and returns the bytes of an answerKind reply. A file that cannot be
    // opened, a missing helper program, a failed call and a failureKind reply all become nullopt,
    // so callers cannot tell them apart.
    std::optional<QByteArray> ask(const platform::HelperMessage& request, const QString& path)
    {
        // A helper started before the sandbox went away is not asked either.
        if (!platform::Sandbox::available())
            return std::nullopt;
        // Opened before the lock is taken, so a slow open does not hold up other callers. The
        // variable also keeps the descriptor open until the call below has returned.
        auto input = platform::SandboxedHelper::openInput(platform::Paths::encode(path));
        if (!std::holds_alternative<platform::FileDescriptor>(input))
            return std::nullopt;
        std::unique_lock lock(m_mutex);
        if (!m_helper) {
            const QString program = platform::Modules::find(QStringLiteral("tarnwick-thumbnailer"));
            if (program.isEmpty())
                return std::nullopt;
            // The sandbox clears the environment: the helper matches text in
            // our language.
            const QStringList arguments { QStringLiteral("--locale=") + QLocale::system().name() };
            m_helper = std::make_unique<platform::SandboxedHelper>(
                platform::SandboxedHelperOptions { program, arguments, 1024, std::chrono::seconds(20), true, true });
        }
        // The lock stays held for the whole call: requests cannot mix, and the reaper cannot stop
        // the helper in the middle of one.
        const auto answer
            = m_helper->call(request, std::get<platform::FileDescriptor>(input).get(), timeLimit);
        // Stamped after the call, whatever its outcome, so the time spent working does not count
        // as idle. The wake-up makes the reaper begin a fresh wait: after a last use at second 100
        // it looks again just past second 160 and finds the limit reached.
        m_lastUse = std::chrono::steady_clock::now();
        m_idle.notify_all();
        const auto* message = std::get_if<platform::HelperMessage>(&answer);
        if (!message || message->kind != answerKind)
            return std::nullopt;
        return message->bytes;
    }

    ~SharedHelper()
    {
        {
            // Set under the lock, so the change cannot fall between the reaper's test of the flag
            // and its wait, where the wake-up would be lost. The block ends before the join
            // because the reaper needs the mutex to finish.
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_idle.notify_all();
        m_reaper.join();
    }

private:
    SharedHelper()
        : m_reaper([this] { reap(); })
    {
    }

    void reap()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // Stopping keeps the object, so the next request goes to the same m_helper instead of
            // making another.
            if (m_helper && m_helper->running()
                && std::chrono::steady_clock::now() - m_lastUse >= idleLimit)
                m_helper->stop();
            // Waiting gives up the mutex, which is what lets requests through while this thread
            // sleeps. An early wake-up does no harm, as the loop tests everything again.
            m_idle.wait_for(lock, idleLimit);
        }
        // Still under the lock and before the destructor's join returns, so the helper is gone
        // before the members are destroyed.
        m_helper.reset();
    }

    // Guards m_helper, m_lastUse and m_stopping.
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::unique_ptr<platform::SandboxedHelper> m_helper;
    std::chrono::steady_clock::time_point m_lastUse;
    bool m_stopping = false;
    // Must stay the last member: members are built in order of declaration, and the thread uses
    // the others as soon as it starts.
    std::thread m_reaper;
};

} // namespace

std::optional<QStringList> pdfPages(const QString& path)
{
    const auto text = SharedHelper::instance().ask({ pdfTextKind, {} }, path);
    if (!text)
        return std::nullopt;
    // Empty parts are kept, so a page without text still holds its place: "a\f\fb" gives three
    // pages, the second one empty.
    return QString::fromUtf8(*text).split(QLatin1Char('\f'));
}

std::optional<bool> officeContains(const QString& path, const QString& needle)
{
    const auto said = SharedHelper::instance().ask({ officeTextKind, needle.toUtf8() }, path);
    // A proper reply is exactly one byte; any other length counts as not searched rather than as
    // not found.
    if (!said || said->size() != 1)
        return std::nullopt;
    return said->at(0) == '1';
}

Metadata metadata(const QString& path, const QString& contentType)
{
    const auto bytes = SharedHelper::instance().ask({ metadataKind, contentType.toUtf8() }, path);
    // A failed request and a file without facts both give an empty map.
    return bytes ? decode(*bytes) : Metadata {};
}

std::optional<platform::HelperMessage> answer(const platform::HelperMessage& request, int descriptor)
{
    // The readers open the file again through its descriptor.
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
    if (request.kind == pdfTextKind) {
        const std::unique_ptr<platform::PdfDocument> document = platform::PdfDocument::open(path);
        if (!document)
            return platform::HelperMessage { failureKind, "The document cannot be read." };
        if (document->isLocked())
            return platform::HelperMessage { failureKind, "The document is protected by a password." };
        QByteArray text;
        for (int index = 0; index < document->pageCount(); ++index) {
            // Form feeds part the pages, so none may come from a page.
            QByteArray page = document->pageText(index).toUtf8().replace('\f', ' ');
            // The 1 leaves room for the form feed. The text is cut only between pages, and the
            // first page that does not fit ends the loop even if a later one would, so the pages
            // sent keep their numbers.
            if (text.size() + page.size() + 1 > platform::HelperWire::maxMessageBytes)
                break;
            // Tests the index, not whether text is empty: an empty first page followed by "b" must
            // give "\fb", or the second page would pass for the first.
            if (index > 0)
                text += '\f';
            text += page;
        }
        return platform::HelperMessage { answerKind, text };
    }
    if (request.kind == officeTextKind) {
        const std::optional<bool> found = OfficeText::contains(descriptor, QString::fromUtf8(request.bytes));
        if (!found)
            return platform::HelperMessage { failureKind, "The document cannot be searched." };
        return platform::HelperMessage { answerKind, *found ? "1" : "0" };
    }
    if (request.kind == metadataKind) {
        // The payload is the content type, and it alone picks the reader. A type that fits none of
        // them gives an empty map, sent as a normal answer.
        const QString type = QString::fromUtf8(request.bytes);
        Metadata attributes;
        if (platform::ContentTypes::isImage(type)) {
            readImageSize(attributes, path);
            readExif(attributes, path);
        } else if (platform::ContentTypes::isAudio(type)) {
            readAudio(attributes, path);
        } else if (QMimeDatabase().mimeTypeForName(type).inherits(QStringLiteral("application/pdf"))) {
            readPdf(attributes, path);
        }
        return platform::HelperMessage { answerKind, encode(attributes) };
    }
    return std::nullopt;
}

} // namespace tarnwick::storage::ContentReading
