#pragma once
// The box structure of ISO base media files (MP4, HEIF): a box is a 32-bit
// big-endian size (1: a 64-bit size follows the type; 0: to the end of its
// container), four type bytes, and its payload. Boxes are read one level at
// a time and always written again with an 8-byte header. Refusals are
// platform::CommandFailure with their message.
//
// Pure over bytes; any thread.

#include <QByteArray>

#include <vector>

namespace tarnwick::media::isoboxes {

struct Box {
    // The four type bytes, raw.
    QByteArray type;
    QByteArray payload;
};

// A written box's payload must leave room for its 8-byte header.
inline constexpr quint64 maxPayload = 0xFFFFFFF8ull;

// Big-endian unsigned, as many bytes as given (at most 8).
quint64 uint(const QByteArray& bytes);
void appendUint(QByteArray& out, quint64 value, int bytes);
inline void appendUint32(QByteArray& out, quint32 value) { appendUint(out, value, 4); }

// The whole box; "Media metadata is too large." past maxPayload.
QByteArray box(const QByteArray& type, const QByteArray& payload);
// The sibling boxes of `bytes`, one level, in order.
std::vector<Box> boxes(const QByteArray& bytes);
QByteArray encoded(const std::vector<Box>& list);

const Box* first(const std::vector<Box>& list, const char* type);
Box* first(std::vector<Box>& list, const char* type);
qsizetype count(const std::vector<Box>& list, const char* type);
void removeAll(std::vector<Box>& list, const char* type);

} // namespace tarnwick::media::isoboxes
