/*
 * Turns requests and records into the bytes of the helper stream and back. encodeRequest() and
 * append() build payloads with the put functions and frame them, and a matching decoder reads the
 * same fields in the same order, so both halves must change together. On the way in,
 * RecordDecoder::feed() cuts the stream into framed records and passes each body to decode(),
 * which reads it through a Reader. The decoder keeps its header state, the unfinished tail and the
 * end mark between calls. After the last feed() the caller has to call finish(), since a stream
 * that stops early is noticed nowhere else.
 */
#include "archive/helperrecords.h"

#include "platform/paths.h"

#include <QtEndian>

#include <cstring>
#include <limits>
#include <utility>

namespace tarnwick::archive::helper {

namespace {

// A record larger than this is no record of ours: names are at most a few
// kilobytes, a request's selection is far below it.
constexpr std::uint32_t maxRecord = 64u * 1024 * 1024;

// These bytes go over the wire, so both ends must agree on them. requestTag belongs to
// decodeRequest() alone; in the helper's output it falls to the default case of decode() and is
// refused.
enum Tag : char {
    memberTag = 'M',
    batchTag = 'B',
    progressTag = 'P',
    failureTag = 'F',
    doneTag = 'D',
    requestTag = 'R',
    entryTag = 'E',
    dataTag = 'X',
};

// The last three bits say that an optional value is present, which keeps a stored zero apart from
// no value. A directory with permissions and no date gives 1 + 32 = 33. Bit 0x80 has no meaning,
// and decodeMember() refuses it.
enum MemberFlag : std::uint8_t {
    directoryFlag = 1,
    linkFlag = 2,
    encryptedFlag = 4,
    hardLinkFlag = 8,
    targetFlag = 16,
    permissionsFlag = 32,
    dateFlag = 64,
};

[[noreturn]] void refuse()
{
    throw ArchiveFailure(QString::fromLatin1(unreadable));
}

// Writes the same bytes on any host: 300 becomes 2C 01 00 00.
void put32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put64(QByteArray& out, std::int64_t value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

// The length counts encoded bytes, not the characters of the QString, so it has to be taken after
// encoding.
void putText(QByteArray& out, const QString& text)
{
    const QByteArray bytes = platform::Paths::encode(text);
    put32(out, std::uint32_t(bytes.size()));
    out.append(bytes);
}

// Framing costs five bytes, one for the tag and four for the length, and feed() relies on that 5.
// The length leaves them out: a Batch is 'B' followed by four zero bytes.
void putRecord(QByteArray& out, char tag, const QByteArray& payload)
{
    out.append(tag);
    put32(out, std::uint32_t(payload.size()));
    out.append(payload);
}

// Reads one record's payload; every read is checked against what is left.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    std::uint8_t byte()
    {
        need(1);
        return std::uint8_t(m_bytes[m_at++]);
    }
    std::uint32_t u32()
    {
        need(4);
        const auto value = qFromLittleEndian<std::uint32_t>(m_bytes.data() + m_at);
        m_at += 4;
        return value;
    }
    std::int64_t i64()
    {
        need(8);
        const auto value = qFromLittleEndian<std::int64_t>(m_bytes.data() + m_at);
        m_at += 8;
        return value;
    }
    // The result points into the bytes given to the Reader and lives no longer than they do;
    // name() and text() copy it before decoding.
    QByteArrayView bytes()
    {
        const std::uint32_t size = u32();
        need(qsizetype(size));
        const QByteArrayView view = m_bytes.sliced(m_at, qsizetype(size));
        m_at += qsizetype(size);
        return view;
    }
    // A name: not empty, no NUL.
    QString name()
    {
        const QByteArrayView view = bytes();
        if (view.isEmpty() || view.contains('\0'))
            refuse();
        return platform::Paths::decode(view.toByteArray());
    }
    // What is left of the record, as it lies.
    QByteArrayView rest()
    {
        const QByteArrayView view = m_bytes.sliced(m_at);
        m_at = m_bytes.size();
        return view;
    }
    // Differs from name() in letting an empty text through, which passwords, messages and the
    // targets of plain entries need. A NUL is still refused, as it would cut the text short
    // wherever it is used as a C string.
    QString text()
    {
        const QByteArrayView view = bytes();
        if (view.contains('\0'))
            refuse();
        return platform::Paths::decode(view.toByteArray());
    }
    // Has to be the last call on a record whose fields are all read, so that surplus bytes are
    // refused instead of ignored.
    void end() const
    {
        if (m_at != m_bytes.size())
            refuse();
    }

private:
    // m_at never passes the end, so the subtraction cannot go negative, whereas m_at + size could
    // overflow. The test for a negative size matters where qsizetype has 32 bits and a large
    // length wraps when converted.
    void need(qsizetype size) const
    {
        if (size < 0 || m_bytes.size() - m_at < size)
            refuse();
    }
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

// Beyond what a date can show: the year range QDateTime keeps exact.
constexpr std::int64_t farthestSeconds = std::int64_t(1) << 45;

// The three numbers are written even when their flag is clear, with 0 in place of a missing value,
// so their positions are fixed. Only the link target varies, and it therefore comes last.
QByteArray memberPayload(const ArchiveMember& member)
{
    QByteArray out;
    std::uint8_t flags = 0;
    if (member.directory)
        flags |= directoryFlag;
    if (member.link)
        flags |= linkFlag;
    if (member.encrypted)
        flags |= encryptedFlag;
    if (member.hardLink)
        flags |= hardLinkFlag;
    if (member.linkTarget)
        flags |= targetFlag;
    if (member.posixPermissions)
        flags |= permissionsFlag;
    const bool dated = member.modified.isValid() && member.modified != ArchiveMember::distantPast();
    if (dated)
        flags |= dateFlag;
    putText(out, member.path);
    out.append(char(flags));
    put64(out, member.size);
    put64(out, dated ? member.modified.toSecsSinceEpoch() : 0);
    put64(out, member.posixPermissions.value_or(0));
    if (member.linkTarget)
        putText(out, *member.linkTarget);
    return out;
}

ArchiveMember decodeMember(Reader& in)
{
    ArchiveMember member;
    member.path = in.name();
    const std::uint8_t flags = in.byte();
    if (flags & 0x80)
        refuse();
    member.size = in.i64();
    const std::int64_t seconds = in.i64();
    const std::int64_t permissions = in.i64();
    // Ranges are checked whether or not the flag is set, and before the value is narrowed to 16
    // bits below.
    if (member.size < 0 || permissions < 0 || permissions > 0777)
        refuse();
    if (seconds < -farthestSeconds || seconds > farthestSeconds)
        refuse();
    member.directory = flags & directoryFlag;
    member.link = flags & linkFlag;
    member.encrypted = flags & encryptedFlag;
    member.hardLink = flags & hardLinkFlag;
    member.modified = (flags & dateFlag) ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : ArchiveMember::distantPast();
    if (flags & permissionsFlag)
        member.posixPermissions = std::uint16_t(permissions);
    if (flags & targetFlag)
        member.linkTarget = in.text();
    in.end();
    return member;
}

QByteArray entryPayload(const Entry& entry)
{
    QByteArray out;
    putText(out, entry.path);
    out.append(char(entry.kind));
    put64(out, entry.mode);
    put64(out, entry.modified.tv_sec);
    put64(out, entry.modified.tv_nsec);
    put64(out, entry.size);
    putText(out, entry.target);
    return out;
}

Entry decodeEntry(Reader& in)
{
    Entry entry;
    entry.path = in.name();
    // The raw byte is compared with each known kind before the cast, so no Entry carries a kind
    // outside the enum. A new kind has to be added here as well.
    const std::uint8_t kind = in.byte();
    if (kind != std::uint8_t(Entry::Kind::file) && kind != std::uint8_t(Entry::Kind::folder)
        && kind != std::uint8_t(Entry::Kind::symlink) && kind != std::uint8_t(Entry::Kind::hardLink))
        refuse();
    entry.kind = Entry::Kind(kind);
    const std::int64_t mode = in.i64();
    const std::int64_t seconds = in.i64();
    const std::int64_t nanoseconds = in.i64();
    entry.size = in.i64();
    // A size of -1 passes because it stands for a length that was not announced; -2 is refused.
    if (mode < 0 || mode > 07777 || seconds < -farthestSeconds || seconds > farthestSeconds || nanoseconds < 0
        || nanoseconds > 999999999 || entry.size < -1)
        refuse();
    entry.mode = std::uint32_t(mode);
    entry.modified = {time_t(seconds), long(nanoseconds)};
    const bool link = entry.kind == Entry::Kind::symlink || entry.kind == Entry::Kind::hardLink;
    // The target field is present for every kind. Links need a non-empty one, while files and
    // folders must carry an empty one.
    entry.target = link ? in.name() : in.text();
    if (!link && !entry.target.isEmpty())
        refuse();
    in.end();
    return entry;
}

} // namespace

QByteArray encodeRequest(const Request& request)
{
    QByteArray payload;
    putText(payload, request.password);
    put32(payload, std::uint32_t(request.selected.size()));
    for (const QString& path : request.selected)
        putText(payload, path);
    QByteArray out(streamHeader);
    putRecord(out, requestTag, payload);
    return out;
}

Request decodeRequest(QByteArrayView bytes)
{
    const QByteArrayView header(streamHeader);
    if (!bytes.startsWith(header))
        refuse();
    Reader outer(bytes.sliced(header.size()));
    if (outer.byte() != std::uint8_t(requestTag))
        refuse();
    Reader in(outer.bytes());
    outer.end();
    Request request;
    request.password = in.text();
    // A huge count cannot keep this loop running: each name takes at least five bytes, four of
    // length and one of text, so the reader refuses once the record is used up. Repeated names
    // merge in the set.
    for (std::uint32_t count = in.u32(); count > 0; --count)
        request.selected.insert(in.name());
    in.end();
    return request;
}

void append(QByteArray& out, const Record& record)
{
    if (const auto* member = std::get_if<ArchiveMember>(&record)) {
        putRecord(out, memberTag, memberPayload(*member));
    } else if (std::holds_alternative<Batch>(record)) {
        putRecord(out, batchTag, {});
    } else if (const auto* progress = std::get_if<Progress>(&record)) {
        QByteArray payload;
        putText(payload, progress->path);
        putRecord(out, progressTag, payload);
    } else if (const auto* failure = std::get_if<Failure>(&record)) {
        QByteArray payload;
        payload.append(char(failure->kind));
        put64(payload, failure->error);
        putText(payload, failure->text);
        putRecord(out, failureTag, payload);
    } else if (const auto* entry = std::get_if<Entry>(&record)) {
        // Entry and the other small records build a payload first because their length must
        // precede it. Data below knows its length already and goes straight to `out`, without a
        // second copy of the file's bytes.
        putRecord(out, entryTag, entryPayload(*entry));
    } else if (const auto* data = std::get_if<Data>(&record)) {
        appendDataHead(out, data->offset, std::size_t(data->bytes.size()));
        out.append(data->bytes);
    } else {
        // Done is what remains of the variant. A new alternative needs a branch above, or it would
        // be written as the end of the stream.
        putRecord(out, doneTag, {});
    }
}

// The length covers the eight offset bytes too, so 1000 bytes of data are announced as 1008. The
// caller must append exactly `size` bytes next, from 1 to dataBytes, or the decoder refuses the
// stream.
void appendDataHead(QByteArray& out, std::int64_t offset, std::size_t size)
{
    out.append(char(dataTag));
    put32(out, std::uint32_t(8 + size));
    put64(out, offset);
}

void RecordDecoder::decode(char tag, QByteArrayView body, std::vector<Record>& records)
{
    // Nothing follows the end.
    if (m_done)
        refuse();
    // Each case must use up the whole body, through end() or, for Data, through rest().
    Reader in(body);
    switch (tag) {
    case memberTag:
        records.emplace_back(decodeMember(in));
        break;
    case batchTag:
        in.end();
        records.emplace_back(Batch {});
        break;
    case progressTag: {
        Progress progress {in.name()};
        in.end();
        records.emplace_back(std::move(progress));
        break;
    }
    case failureTag: {
        Failure failure;
        const std::uint8_t kind = in.byte();
        if (kind != std::uint8_t(Failure::Kind::archive) && kind != std::uint8_t(Failure::Kind::system)
            && kind != std::uint8_t(Failure::Kind::other) && kind != std::uint8_t(Failure::Kind::library))
            refuse();
        failure.kind = Failure::Kind(kind);
        const std::int64_t error = in.i64();
        if (error < 0 || error > 4095)
            refuse();
        failure.error = int(error);
        failure.text = in.text();
        in.end();
        records.emplace_back(std::move(failure));
        break;
    }
    case entryTag:
        records.emplace_back(decodeEntry(in));
        break;
    case dataTag: {
        Data data;
        data.offset = in.i64();
        data.bytes = in.rest();
        if (data.offset < 0 || std::size_t(data.bytes.size()) > dataBytes || data.bytes.isEmpty())
            refuse();
        records.emplace_back(data);
        break;
    }
    case doneTag:
        in.end();
        m_done = true;
        records.emplace_back(Done {});
        break;
    default:
        refuse();
    }
}

// A refusal throws away the records already decoded from the same piece, as the vector is never
// returned.
std::vector<Record> RecordDecoder::feed(QByteArrayView bytes)
{
    // Records are read where they lie in `bytes`; only one cut by the end
    // of a piece is gathered, and it is handed out from a buffer of its own
    // while the next one gathers.
    m_handed.resize(0);
    std::vector<Record> records;
    if (!m_headerRead) {
        // Until the header is complete, m_pending holds the part of it already matched. The header
        // has 26 bytes: after a first piece of 10, the next is compared with the remaining 16. A
        // wrong byte is refused as soon as it arrives.
        const QByteArrayView header = QByteArrayView(streamHeader).sliced(m_pending.size());
        const qsizetype have = std::min(bytes.size(), header.size());
        if (bytes.first(have) != header.first(have))
            refuse();
        bytes = bytes.sliced(have);
        if (have < header.size()) {
            m_pending.append(QByteArrayView(streamHeader).sliced(m_pending.size(), have));
            return records;
        }
        m_pending.resize(0);
        m_headerRead = true;
    }
    if (!m_pending.isEmpty()) {
        // The record begun in an earlier piece: its head, then its body.
        const auto take = [&](qsizetype wanted) {
            // `wanted` is the total m_pending should reach, not the amount to add. With 3 bytes
            // pending, take(5) moves 2; with 40 pending it moves none and succeeds.
            const qsizetype taken = std::min(std::max<qsizetype>(wanted - m_pending.size(), 0), bytes.size());
            m_pending.append(bytes.first(taken));
            bytes = bytes.sliced(taken);
            return m_pending.size() >= wanted;
        };
        if (!take(5))
            return records;
        const auto size = qFromLittleEndian<std::uint32_t>(m_pending.constData() + 1);
        // Checked before the body is gathered, so an announced length cannot make m_pending grow
        // beyond maxRecord plus the five bytes.
        if (size > maxRecord)
            refuse();
        if (!take(5 + qsizetype(size)))
            return records;
        // This happens at most once per call, because `bytes` starts at a record boundary
        // afterwards. Data views into m_handed thus stay valid while m_pending takes the tail of
        // this piece.
        std::swap(m_pending, m_handed);
        m_pending.resize(0);
        decode(m_handed.at(0), QByteArrayView(m_handed).sliced(5), records);
    }
    while (bytes.size() >= 5) {
        const auto size = qFromLittleEndian<std::uint32_t>(bytes.data() + 1);
        if (size > maxRecord)
            refuse();
        if (bytes.size() - 5 < qsizetype(size))
            break;
        decode(bytes.at(0), bytes.sliced(5, qsizetype(size)), records);
        bytes = bytes.sliced(5 + qsizetype(size));
    }
    // decode() refuses a whole record after Done; this catches a fragment too short to reach it.
    if (m_done && !bytes.isEmpty())
        refuse();
    // m_pending is empty here, so it now holds just the start of the next record. That tail is
    // copied, as the caller's bytes may be gone by the next call.
    m_pending.append(bytes);
    return records;
}

void RecordDecoder::finish() const
{
    // An empty stream fails on the first test, since its header never came.
    if (!m_headerRead || !m_done || !m_pending.isEmpty())
        refuse();
}

} // namespace tarnwick::archive::helper
