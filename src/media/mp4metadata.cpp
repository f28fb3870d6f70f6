/*
 * Edits the metadata of an MP4 file in a copy. write() has plan() walk the top-level boxes and
 * find the movie box, which rebuildMovie() unpacks, changes and packs again from the inside out.
 * Only then is the source copied, the old movie box retyped and the new one appended. All refusals
 * by plan() therefore come before the first byte is written to the destination.
 */
#include "media/mp4metadata.h"

#include "media/isoboxes.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/processservice.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::media::MP4Metadata {

namespace {

using platform::CommandFailure;

using namespace isoboxes;

QByteArray latin1(const char* code)
{
    return QString::fromUtf8(code).toLatin1();
}

// Item codes in the order they are written, with the field each holds.
struct ItemCode {
    const char* code;
    QString MediaFields::*field;
};
// The table decides both which old items are dropped and which new ones are written, so an entry
// added here takes part in both.
const std::array<ItemCode, 5> itemCodes { {
    { "\u00a9nam", &MediaFields::title },
    { "\u00a9ART", &MediaFields::artist },
    { "\u00a9alb", &MediaFields::album },
    { "cprt", &MediaFields::copyright },
    { "\u00a9cmt", &MediaFields::comment },
} };

bool isEditedItem(const QByteArray& type)
{
    for (const ItemCode& item : itemCodes)
        if (type == latin1(item.code))
            return true;
    return false;
}

// The 25-byte payload of a metadata handler box: version, flags and a reserved word as 8 zero
// bytes, the handler type, the rest of the reserved space and an empty name. Used only when the
// container has no handler of its own.
QByteArray handlerBox()
{
    QByteArray payload(8, '\0');
    payload.append("mdir");
    payload.append("appl");
    payload.append(QByteArray(9, '\0'));
    return payload;
}

} // namespace

QByteArray rebuildMovie(const QByteArray& moviePayload, const MediaFields& fields)
{
    std::vector<Box> movie = boxes(moviePayload);
    if (first(movie, "cmov"))
        throw CommandFailure(QStringLiteral("Compressed movie headers require remuxing."));
    // Only the first container is unpacked below, while all of that type are removed before the
    // new one is added, so the contents of a second would be lost.
    if (count(movie, "udta") > 1)
        throw CommandFailure(QStringLiteral("Ambiguous media metadata containers."));
    std::vector<Box> userData;
    if (const Box* udta = first(movie, "udta"))
        userData = boxes(udta->payload);
    if (count(userData, "meta") > 1)
        throw CommandFailure(QStringLiteral("Ambiguous media metadata containers."));

    std::vector<Box> container;
    if (const Box* meta = first(userData, "meta")) {
        // The payload starts with four bytes of version and flags, which must be zero. They are
        // skipped before the child boxes are parsed and put back when the container is packed.
        if (meta->payload.size() < 4 || uint(meta->payload.left(4)) != 0)
            throw CommandFailure(QStringLiteral("Unsupported metadata container version."));
        container = boxes(meta->payload.mid(4));
        // With a "keys" box the items are named by index into it, so matching them by
        // four-character code would not find them.
        if (first(container, "keys"))
            throw CommandFailure(QStringLiteral(
                "This metadata container uses indexed keys; edit it with its native media application."));
    }

    // Items of every list, in file order: a second list is rare but its
    // items are the user's all the same.
    std::vector<Box> items;
    for (const Box& child : container) {
        if (child.type != "ilst")
            continue;
        for (Box& item : boxes(child.payload))
            if (!isEditedItem(item.type))
                items.push_back(std::move(item));
    }
    for (const ItemCode& code : itemCodes) {
        const QByteArray value = (fields.*code.field).toUtf8();
        // The old item was already left out above, so an empty field removes its item from the
        // file.
        if (value.isEmpty())
            continue;
        // Type 1 marks the value as UTF-8 text, and the 0 after it is the locale. The text has no
        // terminator: "Hi" makes a payload of 10 bytes.
        QByteArray data;
        appendUint32(data, 1);
        appendUint32(data, 0);
        data.append(value);
        items.push_back({ latin1(code.code), box("data", data) });
    }

    // The old lists can go now that their items are collected. One merged list replaces them.
    removeAll(container, "ilst");
    if (!first(container, "hdlr"))
        container.insert(container.begin(), Box { "hdlr", handlerBox() });
    container.push_back({ "ilst", encoded(items) });

    removeAll(userData, "meta");
    userData.push_back({ "meta", QByteArray(4, '\0') + encoded(container) });

    removeAll(movie, "udta");
    movie.push_back({ "udta", encoded(userData) });
    return box("moov", encoded(movie));
}

Edit plan(qint64 fileSize, const ReadAt& read, const MediaFields& fields, const platform::CancelToken& cancel)
{
    // A negative size counts as empty, which ends in the "no movie header" refusal.
    const quint64 size = quint64(std::max<qint64>(fileSize, 0));
    quint64 offset = 0;
    std::optional<quint64> movieOffset;
    QByteArray moviePayload;
    while (offset < size) {
        cancel.check();
        const QByteArray header = read(qint64(offset), 8);
        if (header.size() < 8)
            throw CommandFailure(QStringLiteral("Invalid media file."));
        const quint64 left = size - offset;
        const quint64 size32 = uint(header.left(4));
        const QByteArray type = header.mid(4, 4);
        quint64 boxSize = size32;
        quint64 headerSize = 8;
        // A size of 1 means the real size is a 64-bit number after the type, which makes the
        // header 16 bytes long.
        if (size32 == 1) {
            const QByteArray large = read(qint64(offset + 8), 8);
            if (large.size() < 8)
                throw CommandFailure(QStringLiteral("Invalid media atom."));
            boxSize = uint(large);
            headerSize = 16;
            if (boxSize < 16 || boxSize > left)
                throw CommandFailure(QStringLiteral("Invalid media atom size."));
        } else if (size32 == 0) {
            // A size of 0 means the box runs to the end of the file. It is refused further down,
            // because a movie box appended to the file would fall inside it.
            boxSize = left;
        }
        // Sizes of 2 to 7 are refused here. Each pass thus advances by at least 8 bytes and never
        // beyond the file's end, so the loop ends and offset cannot overflow.
        if (boxSize < headerSize || boxSize > left)
            throw CommandFailure(QStringLiteral("Invalid media atom size."));
        if (type == "moof")
            throw CommandFailure(QStringLiteral("Fragmented media metadata cannot be edited without remuxing."));
        if (type == "moov") {
            // A second movie box is refused since only one can be retyped. The size is checked
            // before the payload is read into memory.
            if (movieOffset || boxSize > quint64(maxMovieBytes))
                throw CommandFailure(QStringLiteral("Unsupported movie header."));
            moviePayload = read(qint64(offset + headerSize), qint64(boxSize - headerSize));
            if (quint64(moviePayload.size()) != boxSize - headerSize)
                throw CommandFailure(QStringLiteral("Unsupported movie header."));
            movieOffset = offset;
        }
        if (size32 == 0)
            throw CommandFailure(QStringLiteral("Open-ended media atoms require remuxing before editing."));
        offset += boxSize;
    }
    if (!movieOffset)
        throw CommandFailure(QStringLiteral("No movie header was found."));
    // The type follows the 32-bit size, also in a box with a 16-byte header: a movie box at 32 has
    // its type at 36.
    return { qint64(*movieOffset + 4), rebuildMovie(moviePayload, fields) };
}

namespace {

// Repeats short reads until length bytes are in or the source ends, so a short result means the
// end. pread leaves the descriptor's own position alone.
QByteArray preadUpTo(int fd, qint64 offset, qint64 length)
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t done = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(offset + got));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            platform::SystemError::throwErrno();
        if (done == 0)
            break;
        got += done;
    }
    bytes.truncate(got);
    return bytes;
}

void copyAll(int source, int destination, qint64 size, const platform::CancelToken& cancel)
{
    // Copying in pieces lets a cancel take effect between them.
    constexpr qint64 chunk = 64 * 1024 * 1024;
    loff_t in = 0;
    loff_t out = 0;
    bool plain = false;
    while (!plain && in < size) {
        cancel.check();
        // The call advances in and out itself, so nothing is added here and the plain loop below
        // can continue where this one stopped.
        const ssize_t done = ::copy_file_range(source, &in, destination, &out, size_t(std::min(chunk, size - in)), 0);
        if (done > 0)
            continue;
        if (done == 0)
            break;
        if (errno == EINTR)
            continue;
        // These errors can mean that the kernel cannot copy between these two files, so plain
        // reads and writes take over. Others are real failures.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL && errno != EPERM)
            platform::SystemError::throwErrno();
        plain = true;
    }
    while (in < size) {
        cancel.check();
        const QByteArray block = preadUpTo(source, in, std::min<qint64>(1024 * 1024, size - in));
        if (block.isEmpty())
            break;
        platform::writeAll(destination, block.constData(), size_t(block.size()), {}, out);
        in += block.size();
        out += block.size();
    }
    // The source became shorter after its size was taken, so the planned offsets no longer hold.
    if (in != size)
        throw CommandFailure(QStringLiteral("Invalid media file."));
}

} // namespace

void write(int source, int destination, const MediaFields& fields, const platform::CancelToken& cancel)
{
    struct stat status {};
    if (::fstat(source, &status) != 0)
        platform::SystemError::throwErrno();
    const qint64 size = status.st_size;
    const Edit edit = plan(
        size, [source](qint64 offset, qint64 length) { return preadUpTo(source, offset, length); }, fields, cancel);
    copyAll(source, destination, size, cancel);
    // This must follow the copy, which would otherwise put the old type back. The length stays, so
    // readers skip the old box whole.
    platform::writeAll(destination, "free", 4, {}, edit.typeOffset);
    // The old size is the end of the copy: for a source of 1000 bytes the new box starts at offset
    // 1000.
    platform::writeAll(destination, edit.movie.constData(), size_t(edit.movie.size()), {}, size);
}

} // namespace tarnwick::media::MP4Metadata
