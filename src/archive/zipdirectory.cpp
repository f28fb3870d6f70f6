/*
 * Reads a ZIP's central directory under strict rules and writes it anew for members that were
 * moved or renamed. read locates the directory through readEnd, splits its records with partsOf
 * and wideFields, then uses checkLocal to hold each member against its local header and demands
 * that the members fill the file up to the directory. A Member keeps its raw record, from which
 * writeDirectory later builds the new one; renamedLocalHeader makes the local header to match.
 * Whatever does not fit ends in Unsupported, thrown by refuse.
 */
#include "archive/zipdirectory.h"

#include <algorithm>
#include <limits>

namespace tarnwick::archive::zip {

namespace {

// Signatures are compared as little-endian numbers: the bytes 50 4b 03 04 in the file read as
// 0x04034b50.
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t locatorSignature = 0x07064b50;
constexpr std::uint16_t zip64Extra = 0x0001;
// The sizes are those of the fixed parts alone; names, extra fields and comments come on top.
constexpr std::size_t localSize = 30;
constexpr std::size_t centralSize = 46;
constexpr std::size_t endSize = 22;
constexpr std::size_t end64Size = 56;
constexpr std::size_t locatorSize = 20;
// A header field filled with ones says that the real value is in the ZIP64 field. A real value
// equal to the marker must therefore be written as ZIP64 too.
constexpr std::uint32_t marker32 = 0xffffffff;
constexpr std::uint16_t marker16 = 0xffff;
// Strongly encrypted, masked local headers.
constexpr std::uint16_t refusedFlags = 0x0040 | 0x2000;
constexpr std::uint16_t encryptedFlag = 0x0001;
constexpr std::uint16_t utf8Flag = 0x0800;
// Info-ZIP's Unicode path: the old name's CRC and text, wrong after a rename.
constexpr std::uint16_t unicodePathExtra = 0x7075;
constexpr std::uint16_t aesMethod = 99;
constexpr std::uint16_t descriptorFlag = 0x0008;
// A directory this large is no archive a person edits here.
constexpr std::uint64_t directoryLimit = std::uint64_t(1) << 30;

// Does not return, so the code after a failed test may rely on what was tested.
[[noreturn]] void refuse(const char* why)
{
    throw Unsupported(why);
}

// Starts at the highest byte: 50 4b gives 0x4b, then 0x4b << 8 | 0x50 = 0x4b50. The caller makes
// sure that the bytes are there.
std::uint64_t le(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}
std::uint16_t le16(const std::uint8_t* at) { return std::uint16_t(le(at, 2)); }
std::uint32_t le32(const std::uint8_t* at) { return std::uint32_t(le(at, 4)); }
std::uint64_t le64(const std::uint8_t* at) { return le(at, 8); }

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

// Overwrites in place and drops the bits above the given width, so lengths are checked against
// 0xffff before they get here.
void set(std::uint8_t* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = std::uint8_t(value >> (8 * i));
}

// a + b, refusing what overflows or passes `limit`.
std::uint64_t within(std::uint64_t a, std::uint64_t b, std::uint64_t limit)
{
    // Compares before adding, so that nothing can wrap round. With limit 100, a = 70 and b = 40, a
    // is above 100 - 40 = 60 and is refused.
    if (b > limit || a > limit - b)
        refuse("an offset or size lies outside the file");
    return a + b;
}

std::vector<std::uint8_t> readBytes(const ReadAt& readAt, std::uint64_t offset, std::uint64_t size)
{
    // Allocates the full size at once, so a size taken from the file has to be bounded first, as
    // read does with directoryLimit. A size of 0 makes no read call.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size)
        readAt(offset, bytes.data(), bytes.size());
    return bytes;
}

// The fields of a central record that its ZIP64 extra field may carry.
struct Wide {
    // The flags remember which values were marked in the header, so that writeDirectory can write
    // the same ones into its new ZIP64 field.
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t offset = 0;
    std::uint32_t disk = 0;
    bool sizeWide = false;
    bool compressedWide = false;
    bool offsetWide = false;
    bool diskWide = false;
};

struct Parts {
    std::size_t nameLength = 0;
    std::size_t extraLength = 0;
    std::size_t commentLength = 0;
    std::size_t length() const { return centralSize + nameLength + extraLength + commentLength; }
};

Parts partsOf(const std::uint8_t* record)
{
    return {le16(record + 28), le16(record + 30), le16(record + 32)};
}

// Reads the header's fields, taking each marked one from the ZIP64 extra
// field in the order the format fixes.
Wide wideFields(const std::uint8_t* record, const Parts& parts)
{
    Wide wide;
    wide.compressedSize = le32(record + 20);
    wide.size = le32(record + 24);
    wide.disk = le16(record + 34);
    wide.offset = le32(record + 42);
    // The marks are taken before the extra field replaces the values; afterwards they could no
    // longer be told.
    wide.sizeWide = wide.size == marker32;
    wide.compressedWide = wide.compressedSize == marker32;
    wide.offsetWide = wide.offset == marker32;
    wide.diskWide = wide.disk == marker16;
    const std::uint8_t* extra = record + centralSize + parts.nameLength;
    bool found = false;
    for (std::size_t at = 0; at < parts.extraLength;) {
        if (parts.extraLength - at < 4)
            refuse("a truncated extra field");
        const std::uint16_t id = le16(extra + at);
        const std::size_t length = le16(extra + at + 2);
        // The test above left at least 4 bytes, so this subtraction cannot wrap. With 12 bytes
        // left, a field may claim up to 8.
        if (length > parts.extraLength - at - 4)
            refuse("an extra field runs past its record");
        if (id == zip64Extra) {
            if (found)
                refuse("two ZIP64 fields in one record");
            found = true;
            const std::uint8_t* field = extra + at + 4;
            std::size_t left = length;
            // Only marked values are present in the field, packed without gaps, so the order of
            // the calls below matters. If only the offset is marked, it sits in the first 8 bytes;
            // a take for an unmarked value moves nothing.
            const auto take = [&](bool wanted, std::uint64_t& value, int bytes) {
                if (!wanted)
                    return;
                if (left < std::size_t(bytes))
                    refuse("a ZIP64 field lacks a value its header marks");
                value = le(field, bytes);
                field += bytes;
                left -= std::size_t(bytes);
            };
            std::uint64_t disk = wide.disk;
            take(wide.sizeWide, wide.size, 8);
            take(wide.compressedWide, wide.compressedSize, 8);
            take(wide.offsetWide, wide.offset, 8);
            take(wide.diskWide, disk, 4);
            wide.disk = std::uint32_t(disk);
        }
        at += 4 + length;
    }
    if (!found && (wide.sizeWide || wide.compressedWide || wide.offsetWide || wide.diskWide))
        refuse("a header marks ZIP64 values but has no ZIP64 field");
    return wide;
}

struct End {
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    // Where the directory must end: the ZIP64 end record or the end record.
    std::uint64_t directoryEnd = 0;
    std::vector<std::uint8_t> comment;
    bool zip64 = false;
};

End readEnd(std::uint64_t fileSize, const ReadAt& readAt)
{
    if (fileSize < endSize)
        refuse("too short for a ZIP");
    // The end record has 22 bytes and its comment at most 65535, so the last 65557 bytes are
    // enough to find it.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, endSize + 0xffff);
    const std::uint64_t tailStart = fileSize - tailSize;
    const std::vector<std::uint8_t> tail = readBytes(readAt, tailStart, tailSize);
    // The end record whose comment reaches exactly to the end of the file.
    std::size_t found = tail.size();
    // Runs backwards from the last place where a whole end record fits. For a file of 22 bytes, at
    // starts as 1 and the body sees 0.
    for (std::size_t at = tail.size() - endSize + 1; at-- > 0;) {
        if (le32(tail.data() + at) == endSignature && at + endSize + le16(tail.data() + at + 20) == tail.size()) {
            found = at;
            break;
        }
    }
    if (found == tail.size())
        refuse("no end of central directory");
    const std::uint8_t* record = tail.data() + found;
    End end;
    end.comment.assign(record + endSize, tail.data() + tail.size());
    const std::uint64_t endOffset = tailStart + found;
    const std::uint16_t disk = le16(record + 4);
    const std::uint16_t directoryDisk = le16(record + 6);
    const std::uint16_t entriesHere = le16(record + 8);
    end.entries = le16(record + 10);
    end.directorySize = le32(record + 12);
    end.directoryOffset = le32(record + 16);
    end.directoryEnd = endOffset;

    // The length test comes first, as the subtraction would wrap in a file with fewer than 20
    // bytes before the end record.
    const bool locator = endOffset >= locatorSize
        && [&] {
               std::uint8_t signature[4];
               readAt(endOffset - locatorSize, signature, 4);
               return le32(signature) == locatorSignature;
           }();
    if (!locator) {
        if (disk != 0 || directoryDisk != 0 || entriesHere != end.entries)
            refuse("a ZIP spread over several disks");
        return end;
    }
    end.zip64 = true;
    std::uint8_t located[locatorSize];
    readAt(endOffset - locatorSize, located, locatorSize);
    if (le32(located + 4) != 0 || le32(located + 16) != 1)
        refuse("a ZIP64 archive spread over several disks");
    const std::uint64_t end64Offset = le64(located + 8);
    // The first comparison keeps the subtraction in the second from wrapping; the second makes
    // room for a whole record before the locator.
    if (end64Offset > endOffset - locatorSize || endOffset - locatorSize - end64Offset < end64Size)
        refuse("the ZIP64 end record lies outside the file");
    std::uint8_t wide[end64Size];
    // The record's size field leaves out the signature and itself, 12 bytes together, so the value
    // expected below is 56 - 12 = 44.
    readAt(end64Offset, wide, end64Size);
    // The record ends right at the locator, with no extensible data.
    if (le32(wide) != end64Signature || le64(wide + 4) != end64Size - 12
        || end64Offset + end64Size != endOffset - locatorSize)
        refuse("a ZIP64 end record this code does not read");
    if (le32(wide + 16) != 0 || le32(wide + 20) != 0 || le64(wide + 24) != le64(wide + 32))
        refuse("a ZIP64 archive spread over several disks");
    end.entries = le64(wide + 32);
    end.directorySize = le64(wide + 40);
    end.directoryOffset = le64(wide + 48);
    // The ZIP64 record lies between the directory and the locator, so the directory has to end
    // there and not at the old end record.
    end.directoryEnd = end64Offset;
    return end;
}

// Checks the member's local header against its central record and sets
// where its bytes end at the latest (header, name, extra field, data).
std::uint64_t checkLocal(const Member& member, std::uint64_t limit, const ReadAt& readAt)
{
    const std::uint64_t nameEnd = within(within(member.localOffset, localSize, limit), member.name.size(), limit);
    std::vector<std::uint8_t> header = readBytes(readAt, member.localOffset, nameEnd - member.localOffset);
    if (le32(header.data()) != localSignature)
        refuse("a member without its local header");
    // Both copies of the name must agree byte for byte, or a reader that goes by the local headers
    // would see another member than one that goes by the directory.
    if (le16(header.data() + 26) != member.name.size()
        || !std::equal(member.name.begin(), member.name.end(), header.begin() + localSize))
        refuse("a local header names another member");
    // The XOR leaves the bits that differ. Flags 0x0808 against 0x0800 leave 0x0008, the
    // descriptor bit, and are refused; a difference in the UTF-8 bit alone passes the mask.
    if ((le16(header.data() + 6) ^ member.flags) & (refusedFlags | descriptorFlag | encryptedFlag))
        refuse("a local header disagrees with its central record");
    // Uses the local header's own extra length, which may differ from the one in the central
    // record.
    return within(nameEnd, le16(header.data() + 28), limit);
}

// The extra fields without those of `id`.
std::vector<std::uint8_t> withoutField(const std::uint8_t* fields, std::size_t length, std::uint16_t id)
{
    std::vector<std::uint8_t> kept;
    for (std::size_t at = 0; at + 4 <= length;) {
        // Capped at what is left, so a last field that claims too much cannot be read past its
        // end. A step is at least 4 bytes, so the loop moves on; a rest of 1 to 3 bytes is not
        // copied.
        const std::size_t size = std::min<std::size_t>(4 + le16(fields + at + 2), length - at);
        if (le16(fields + at) != id)
            kept.insert(kept.end(), fields + at, fields + at + size);
        at += size;
    }
    return kept;
}

bool isAscii(const std::string& name)
{
    // Without the cast a byte such as 0xc3 would be negative where char is signed, and would pass
    // as ASCII.
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

bool Member::isAesEncrypted() const
{
    return isEncrypted() && record.size() >= centralSize && le16(record.data() + 10) == aesMethod;
}

bool Member::isSymbolicLink() const
{
    constexpr std::uint8_t unixHost = 3;
    // With a Unix host the upper 16 bits hold the file mode: 0xA1FF0000 gives 0120777, whose type
    // bits 0120000 mean a link.
    return madeBy == unixHost && ((externalAttributes >> 16) & 0170000) == 0120000;
}

Directory read(std::uint64_t fileSize, const ReadAt& readAt)
{
    const End end = readEnd(fileSize, readAt);
    // An offset of 1000 and a size of 500 need a directoryEnd of exactly 1500. The offset is
    // compared first so that the subtraction cannot wrap.
    if (end.directorySize > directoryLimit || end.directoryOffset > end.directoryEnd
        || end.directoryEnd - end.directoryOffset != end.directorySize)
        refuse("the central directory does not end where its end record starts");
    // A record takes at least 46 bytes, so 460 bytes hold 10 entries at most. This also bounds the
    // reserve below, whatever count the file claims.
    if (end.entries > end.directorySize / centralSize)
        refuse("more entries than the central directory holds");

    Directory directory;
    directory.directoryOffset = end.directoryOffset;
    directory.comment = end.comment;
    directory.zip64 = end.zip64;
    const std::vector<std::uint8_t> central = readBytes(readAt, end.directoryOffset, end.directorySize);
    directory.members.reserve(std::size_t(end.entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (central.size() - at < centralSize || le32(central.data() + at) != centralSignature)
            refuse("a damaged central directory record");
        const std::uint8_t* record = central.data() + at;
        const Parts parts = partsOf(record);
        if (parts.length() > central.size() - at)
            refuse("a central directory record runs past the directory");
        const Wide wide = wideFields(record, parts);
        Member member;
        member.flags = le16(record + 8);
        if (member.flags & refusedFlags)
            refuse("a strongly encrypted member or masked headers");
        if (wide.disk != 0)
            refuse("a member on another disk");
        member.madeBy = record[5];
        member.externalAttributes = le32(record + 38);
        member.name.assign(reinterpret_cast<const char*>(record + centralSize), parts.nameLength);
        if (member.name.empty() || member.name.find('\0') != std::string::npos)
            refuse("a member without a usable name");
        member.compressedSize = wide.compressedSize;
        member.size = wide.size;
        member.localOffset = wide.offset;
        // A copy, since the buffer it points into ends with this function. writeDirectory and
        // isAesEncrypted read from it.
        member.record.assign(record, record + parts.length());
        directory.members.push_back(std::move(member));
        at += parts.length();
    }
    if (at != central.size())
        refuse("bytes in the central directory that belong to no member");

    // The members tile the file from its first byte to the directory: each
    // one's data ends where the next header starts, or a data descriptor
    // (12 to 24 bytes, with or without its signature) lies between.
    std::vector<Member*> order;
    // Sorts pointers, so the members stay in directory order. The vector must not grow while they
    // are in use.
    order.reserve(directory.members.size());
    for (Member& member : directory.members)
        order.push_back(&member);
    std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->localOffset < b->localOffset; });
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        Member& member = *order[i];
        if (member.localOffset != expected)
            refuse("members that overlap or leave bytes between them");
        const std::uint64_t next = i + 1 < order.size() ? order[i + 1]->localOffset : directory.directoryOffset;
        member.dataOffset = checkLocal(member, directory.directoryOffset, readAt);
        const std::uint64_t dataEnd = within(member.dataOffset, member.compressedSize, directory.directoryOffset);
        // Also catches two records that share one local header: next then equals localOffset,
        // which lies before dataEnd. The gap below cannot wrap after this.
        if (next < dataEnd)
            refuse("members that overlap");
        // A header of 30 bytes at 0, a name of 5 and 100 bytes of data end at 135. A next header
        // at 151 leaves 16, which passes only with the descriptor flag.
        const std::uint64_t gap = next - dataEnd;
        const bool described = member.flags & descriptorFlag;
        if (described ? gap < 12 || gap > 24 : gap != 0)
            refuse("bytes after a member that are no data descriptor");
        // Takes in the data descriptor, so localOffset to end is the member's whole range.
        member.end = next;
        expected = next;
    }
    // Matters for an archive without members: expected is still 0, so its directory must start at
    // the first byte.
    if (expected != directory.directoryOffset)
        refuse("bytes before the central directory that belong to no member");
    return directory;
}

std::vector<std::uint8_t> writeDirectory(const std::vector<Placed>& members, std::uint64_t directoryOffset,
    const std::vector<std::uint8_t>& comment, bool zip64)
{
    std::vector<std::uint8_t> out;
    for (const Placed& placed : members) {
        const std::uint8_t* record = placed.member->record.data();
        const Parts parts = partsOf(record);
        // Parses the stored record again to get the real sizes behind its markers, since the old
        // ZIP64 field is dropped below.
        Wide wide = wideFields(record, parts);
        wide.offset = placed.offset;
        // Stays wide once it was, even if the new offset would fit in 32 bits.
        wide.offsetWide = wide.offsetWide || placed.offset >= marker32;

        // The extra fields without the old ZIP64 one, then a new one.
        const std::uint8_t* fields = record + centralSize + parts.nameLength;
        std::vector<std::uint8_t> extra = withoutField(fields, parts.extraLength, zip64Extra);
        const bool renamed = !placed.name.empty();
        if (renamed)
            extra = withoutField(extra.data(), extra.size(), unicodePathExtra);
        if (renamed && placed.name.size() > 0xffff)
            refuse("a name too long for a ZIP");
        // The order must be the one in which wideFields takes the values back.
        std::vector<std::uint8_t> values;
        if (wide.sizeWide)
            put(values, wide.size, 8);
        if (wide.compressedWide)
            put(values, wide.compressedSize, 8);
        if (wide.offsetWide)
            put(values, wide.offset, 8);
        if (wide.diskWide)
            put(values, wide.disk, 4);
        if (!values.empty()) {
            put(extra, zip64Extra, 2);
            put(extra, values.size(), 2);
            extra.insert(extra.end(), values.begin(), values.end());
        }
        if (extra.size() > 0xffff)
            refuse("extra fields too long to rewrite");

        const std::size_t start = out.size();
        out.insert(out.end(), record, record + centralSize);
        if (renamed)
            out.insert(out.end(), placed.name.begin(), placed.name.end());
        else
            out.insert(out.end(), record + centralSize, record + centralSize + parts.nameLength);
        // Fetched only now because the inserts above may move the buffer, and last used before the
        // extra fields are appended, which may move it again.
        std::uint8_t* header = out.data() + start;
        if (renamed) {
            set(header + 28, placed.name.size(), 2);
            if (!isAscii(placed.name))
                set(header + 8, le16(header + 8) | utf8Flag, 2);
        }
        // Version 4.5 is the first that knows ZIP64; a higher number in the record is left as it
        // is.
        if (wide.offsetWide && le16(header + 6) < 45)
            set(header + 6, 45, 2);
        set(header + 30, extra.size(), 2);
        set(header + 42, wide.offsetWide ? marker32 : wide.offset, 4);
        out.insert(out.end(), extra.begin(), extra.end());
        // Counted with the old lengths, as it points into the stored record and not into the new
        // one.
        const std::uint8_t* commentStart = record + centralSize + parts.nameLength + parts.extraLength;
        out.insert(out.end(), commentStart, commentStart + parts.commentLength);
    }

    const std::uint64_t count = members.size();
    const std::uint64_t size = out.size();
    if (comment.size() > 0xffff)
        refuse("an archive comment too long to write");
    // An archive that had ZIP64 records keeps them. With 70000 members they are needed: the count
    // goes there in full, and the old end record below gets 65535.
    if (zip64 || count >= marker16 || size >= marker32 || directoryOffset >= marker32) {
        const std::uint64_t end64Offset = directoryOffset + size;
        put(out, end64Signature, 4);
        put(out, end64Size - 12, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, count, 8);
        put(out, count, 8);
        put(out, size, 8);
        put(out, directoryOffset, 8);
        put(out, locatorSignature, 4);
        put(out, 0, 4);
        put(out, end64Offset, 8);
        put(out, 1, 4);
    }
    put(out, endSignature, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, std::min<std::uint64_t>(count, marker16), 2);
    put(out, std::min<std::uint64_t>(count, marker16), 2);
    put(out, std::min<std::uint64_t>(size, marker32), 4);
    put(out, std::min<std::uint64_t>(directoryOffset, marker32), 4);
    put(out, comment.size(), 2);
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

std::vector<std::uint8_t> renamedLocalHeader(const std::vector<std::uint8_t>& stored, const std::string& name)
{
    if (stored.size() < localSize || le32(stored.data()) != localSignature)
        refuse("a member without its local header");
    const std::size_t nameLength = le16(stored.data() + 26);
    const std::size_t extraLength = le16(stored.data() + 28);
    // Takes the header, name and extra field and nothing more; data after them would make the size
    // differ.
    if (stored.size() != localSize + nameLength + extraLength)
        refuse("a local header of another length than read");
    if (name.empty() || name.size() > 0xffff)
        refuse("a name a ZIP cannot hold");
    // Other extra fields stay, among them a ZIP64 one, whose sizes a rename does not change.
    const std::vector<std::uint8_t> extra
        = withoutField(stored.data() + localSize + nameLength, extraLength, unicodePathExtra);
    std::vector<std::uint8_t> out(stored.begin(), stored.begin() + localSize);
    set(out.data() + 26, name.size(), 2);
    set(out.data() + 28, extra.size(), 2);
    if (!isAscii(name))
        set(out.data() + 6, le16(out.data() + 6) | utf8Flag, 2);
    // From a name of 5 bytes to one of 8 the header grows by 3, and what follows it moves. The
    // central record needs the same name, or checkLocal refuses the archive when it is read again.
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

} // namespace tarnwick::archive::zip
