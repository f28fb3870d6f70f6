/*
 * Splits bytes into boxes, finds them by type and joins them again. boxes() copies each payload
 * out, so a caller can change a box in the list and encoded() then computes its size afresh.
 * Nested boxes are reached by calling boxes() on a payload.
 */
#include "media/isoboxes.h"

#include "platform/processservice.h"

#include <algorithm>

namespace tarnwick::media::isoboxes {

using platform::CommandFailure;

quint64 uint(const QByteArray& bytes)
{
    quint64 value = 0;
    for (const char byte : bytes)
        value = (value << 8) | quint8(byte);
    return value;
}

// Writes the lowest `bytes` bytes of the value, highest first, and drops what does not fit. With 0
// it writes nothing.
void appendUint(QByteArray& out, quint64 value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(char(value >> shift));
}

QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    // A payload of 0xFFFFFFF7 bytes still gives a size of 0xFFFFFFFF; with one byte more the
    // 32-bit size would wrap to 0.
    if (quint64(payload.size()) >= maxPayload)
        throw CommandFailure(QStringLiteral("Media metadata is too large."));
    QByteArray out;
    out.reserve(payload.size() + 8);
    appendUint32(out, quint32(payload.size() + 8));
    out.append(type);
    out.append(payload);
    return out;
}

std::vector<Box> boxes(const QByteArray& bytes)
{
    std::vector<Box> out;
    const quint64 length = quint64(bytes.size());
    quint64 offset = 0;
    while (offset < length) {
        const quint64 left = length - offset;
        if (left < 8)
            throw CommandFailure(QStringLiteral("Invalid media atom header."));
        const quint64 size32 = uint(bytes.mid(qsizetype(offset), 4));
        const quint64 header = size32 == 1 ? 16 : 8;
        if (left < header)
            throw CommandFailure(QStringLiteral("Invalid extended media atom."));
        quint64 size = size32;
        if (size32 == 1)
            size = uint(bytes.mid(qsizetype(offset + 8), 8));
        else if (size32 == 0)
            size = left;
        // The size counts the header too. Requiring at least that much also makes the loop advance
        // each time.
        if (size < header || size > left)
            throw CommandFailure(QStringLiteral("Invalid media atom size."));
        out.push_back({ bytes.mid(qsizetype(offset + 4), 4),
            bytes.mid(qsizetype(offset + header), qsizetype(size - header)) });
        offset += size;
    }
    return out;
}

QByteArray encoded(const std::vector<Box>& list)
{
    QByteArray out;
    for (const Box& item : list)
        out.append(box(item.type, item.payload));
    return out;
}

// The pointer leads into `list` and can go stale when boxes are added or removed.
const Box* first(const std::vector<Box>& list, const char* type)
{
    for (const Box& item : list)
        if (item.type == type)
            return &item;
    return nullptr;
}

Box* first(std::vector<Box>& list, const char* type)
{
    for (Box& item : list)
        if (item.type == type)
            return &item;
    return nullptr;
}

qsizetype count(const std::vector<Box>& list, const char* type)
{
    return std::count_if(list.begin(), list.end(), [type](const Box& item) { return item.type == type; });
}

void removeAll(std::vector<Box>& list, const char* type)
{
    std::erase_if(list, [type](const Box& item) { return item.type == type; });
}

} // namespace tarnwick::media::isoboxes
