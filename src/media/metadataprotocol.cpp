/*
 * Packs requests to the metadata helper and its answers into message bytes, and unpacks them at
 * the other end. The put and take helpers must agree on layout and order, so a change to one needs
 * the same change in the other. Parsing goes through a bounds-checked Reader and yields nullopt
 * unless the bytes are used up exactly. Nothing is kept between calls.
 */
#include "media/metadataprotocol.h"

#include <QFileInfo>

#include <array>

namespace tarnwick::media::metadataprotocol {

namespace {

constexpr qsizetype maxKindBytes = 16;

// The wire order of the texts. No field names are sent, so both ends must walk this same list or
// texts would land in the wrong fields.
const std::array<QString MediaFields::*, 6> order { &MediaFields::title, &MediaFields::artist, &MediaFields::album,
    &MediaFields::copyright, &MediaFields::comment, &MediaFields::keywords };

void putU32(QByteArray& bytes, quint32 value)
{
    // Lowest byte first: 300 goes out as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.append(char(value >> (8 * i)));
}

// A cursor over a message's bytes. It holds a reference, so the bytes must outlive it. A failed
// take moves nothing.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    bool take(qsizetype count, QByteArray& out)
    {
        // Comparing with what is left, not adding count to m_at, keeps a huge count from
        // overflowing.
        if (count < 0 || count > m_bytes.size() - m_at)
            return false;
        out = m_bytes.mid(m_at, count);
        m_at += count;
        return true;
    }
    bool u8(quint8& value)
    {
        QByteArray one;
        if (!take(1, one))
            return false;
        value = quint8(one[0]);
        return true;
    }
    bool u32(quint32& value)
    {
        QByteArray four;
        if (!take(4, four))
            return false;
        value = 0;
        // The step through quint8 stops a char of 0x80 or more from being sign-extended into the
        // higher bytes.
        for (int i = 0; i < 4; ++i)
            value |= quint32(quint8(four[i])) << (8 * i);
        return true;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

void putKind(QByteArray& bytes, const QByteArray& kind)
{
    bytes.append(char(kind.size()));
    bytes.append(kind);
}

bool takeKind(Reader& reader, QByteArray& kind)
{
    quint8 size = 0;
    // The length is checked before the bytes are taken. Length 0 is valid and gives an empty kind.
    return reader.u8(size) && size <= maxKindBytes && reader.take(size, kind);
}

void putFields(QByteArray& bytes, const MediaFields& fields)
{
    for (QString MediaFields::*field : order) {
        // The cut counts UTF-8 bytes, not characters, and matches the limit in takeFields, so an
        // overlong text arrives shortened and does not make the whole message malformed.
        const QByteArray text = (fields.*field).toUtf8().left(maxFieldBytes);
        putU32(bytes, quint32(text.size()));
        bytes.append(text);
    }
}

bool takeFields(Reader& reader, MediaFields& fields)
{
    for (QString MediaFields::*field : order) {
        quint32 size = 0;
        QByteArray text;
        if (!reader.u32(size) || size > maxFieldBytes || !reader.take(qsizetype(size), text))
            return false;
        fields.*field = QString::fromUtf8(text);
    }
    return true;
}

} // namespace

platform::HelperMessage outputMessage()
{
    return { 'O', {} };
}

platform::HelperMessage readMessage(const QByteArray& kind)
{
    QByteArray bytes;
    putKind(bytes, kind.left(maxKindBytes));
    return { 'Q', bytes };
}

platform::HelperMessage writeMessage(const WriteRequest& request)
{
    QByteArray bytes;
    putKind(bytes, request.kind.left(maxKindBytes));
    bytes.append(char(request.turn));
    // The flag tells "leave the fields alone" from six empty texts.
    bytes.append(char(request.fields ? 1 : 0));
    if (request.fields)
        putFields(bytes, *request.fields);
    return { 'W', bytes };
}

std::optional<QByteArray> parseRead(const platform::HelperMessage& message)
{
    Reader reader(message.bytes);
    QByteArray kind;
    if (message.kind != 'Q' || !takeKind(reader, kind) || !reader.atEnd())
        return std::nullopt;
    return kind;
}

std::optional<WriteRequest> parseWrite(const platform::HelperMessage& message)
{
    Reader reader(message.bytes);
    WriteRequest request;
    quint8 turn = 0;
    quint8 given = 0;
    // The range check on turn comes before the cast below, so Turn holds one of its three named
    // values.
    if (message.kind != 'W' || !takeKind(reader, request.kind) || !reader.u8(turn) || turn > 2 || !reader.u8(given)
        || given > 1)
        return std::nullopt;
    request.turn = Turn(turn);
    if (given) {
        MediaFields fields;
        if (!takeFields(reader, fields))
            return std::nullopt;
        request.fields = fields;
    }
    if (!reader.atEnd())
        return std::nullopt;
    return request;
}

platform::HelperMessage answerMessage(const std::variant<MediaFields, QString>& answer)
{
    if (const QString* reason = std::get_if<QString>(&answer))
        return { 'F', reason->toUtf8().left(maxFieldBytes) };
    QByteArray bytes;
    putFields(bytes, std::get<MediaFields>(answer));
    return { 'M', bytes };
}

std::optional<std::variant<MediaFields, QString>> parseAnswer(const platform::HelperMessage& message)
{
    // A longer reason falls through and is refused below, because its kind is not 'M'.
    if (message.kind == 'F' && message.bytes.size() <= maxFieldBytes)
        return QString::fromUtf8(message.bytes);
    Reader reader(message.bytes);
    MediaFields fields;
    if (message.kind != 'M' || !takeFields(reader, fields) || !reader.atEnd())
        return std::nullopt;
    return fields;
}

QByteArray kindOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QByteArray kind = suffix.toUtf8();
    // An overlong extension gives an empty kind, not a shortened one that could match another
    // format.
    return kind.size() <= maxKindBytes ? kind : QByteArray();
}

} // namespace tarnwick::media::metadataprotocol
