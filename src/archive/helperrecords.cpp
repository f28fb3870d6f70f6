#include "archive/helperrecords.h"

#include "platform/paths.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace tarnwick::archive::helper {

namespace {

// A record larger than this is no record of ours: names are at most a few
// kilobytes, a request's selection is far below it.
constexpr std::uint32_t maxRecord = 64u * 1024 * 1024;

enum Tag : char { memberTag = 'M', batchTag = 'B', progressTag = 'P', failureTag = 'F', doneTag = 'D', requestTag = 'R' };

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

void putText(QByteArray& out, const QString& text)
{
    const QByteArray bytes = platform::Paths::encode(text);
    put32(out, std::uint32_t(bytes.size()));
    out.append(bytes);
}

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
    QString text()
    {
        const QByteArrayView view = bytes();
        if (view.contains('\0'))
            refuse();
        return platform::Paths::decode(view.toByteArray());
    }
    void end() const
    {
        if (m_at != m_bytes.size())
            refuse();
    }

private:
    void need(qsizetype size) const
    {
        if (size < 0 || m_bytes.size() - m_at < size)
            refuse();
    }
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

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
    if (member.size < 0 || permissions < 0 || permissions > 0777)
        refuse();
    // Beyond what a date can show: the year range QDateTime keeps exact.
    constexpr std::int64_t farthest = std::int64_t(1) << 45;
    if (seconds < -farthest || seconds > farthest)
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

} // namespace

QByteArray encodeRequest(const Request& request)
{
    QByteArray payload;
    putText(payload, request.password);
    put64(payload, request.maxBytes.value_or(-1));
    put64(payload, request.umask & 0777);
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
    const std::int64_t maxBytes = in.i64();
    if (maxBytes < -1)
        refuse();
    if (maxBytes >= 0)
        request.maxBytes = maxBytes;
    const std::int64_t mask = in.i64();
    if (mask < 0 || mask > 0777)
        refuse();
    request.umask = std::uint32_t(mask);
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
    } else {
        putRecord(out, doneTag, {});
    }
}

std::vector<Record> RecordDecoder::feed(QByteArrayView bytes)
{
    m_pending.append(bytes);
    std::vector<Record> records;
    qsizetype at = 0;
    if (!m_headerRead) {
        const QByteArrayView header(streamHeader);
        const qsizetype have = std::min(m_pending.size(), header.size());
        if (QByteArrayView(m_pending).first(have) != header.first(have))
            refuse();
        if (have < header.size())
            return records;
        m_headerRead = true;
        at = header.size();
    }
    while (m_pending.size() - at >= 5) {
        // Nothing follows the end.
        if (m_done)
            refuse();
        const char tag = m_pending[at];
        const auto size = qFromLittleEndian<std::uint32_t>(m_pending.constData() + at + 1);
        if (size > maxRecord)
            refuse();
        if (m_pending.size() - at - 5 < qsizetype(size))
            break;
        Reader in(QByteArrayView(m_pending).sliced(at + 5, qsizetype(size)));
        at += 5 + qsizetype(size);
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
        case doneTag:
            in.end();
            m_done = true;
            records.emplace_back(Done {});
            break;
        default:
            refuse();
        }
    }
    if (m_done && m_pending.size() > at)
        refuse();
    m_pending.remove(0, at);
    return records;
}

void RecordDecoder::finish() const
{
    if (!m_headerRead || !m_done || !m_pending.isEmpty())
        refuse();
}

} // namespace tarnwick::archive::helper
