#pragma once
// The layout of a ZIP file as its central directory gives it, read without
// decoding any member's contents, and a central directory written anew for
// members placed at other offsets. An edit that only adds or removes members
// copies the untouched members' bytes as they are and writes this directory
// after them.
//
// The reader trusts nothing it reads: every offset, size and count is
// checked against the file and against the others, members must tile the
// file from its start to the directory (each member's header, data and data
// descriptor), and anything outside that plain layout (several disks,
// strong or header encryption, overlapping or unaccounted bytes, a prefix
// before the first member) is refused as Unsupported, never guessed at. A
// member encrypted with a password is read like any other: its bytes are
// copied as they are, never decoded, and a new name changes none of them
// (neither method feeds the name into the cipher). It allocates at most the
// directory's size.
//
// Plain C++ without Qt, so that the fuzz target builds it alone. Blocking,
// on the caller's thread.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::archive::zip {

// The file is no ZIP this code may rewrite; the caller takes another way.
class Unsupported : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Member {
    std::string name;
    std::uint16_t flags = 0;
    // The host and mode bits of the "version made by" and external
    // attributes (a link's type lives there).
    std::uint8_t madeBy = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    // Where the member's data starts, after its local header.
    std::uint64_t dataOffset = 0;
    // One past the member's last byte: its data descriptor included.
    std::uint64_t end = 0;
    // The central directory record as stored.
    std::vector<std::uint8_t> record;

    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
    bool isEncrypted() const { return flags & 0x0001; }
    // AES (method 99) rather than the traditional cipher.
    bool isAesEncrypted() const;
    bool isSymbolicLink() const;
    std::uint64_t length() const { return end - localOffset; }
};

struct Directory {
    // In central directory order.
    std::vector<Member> members;
    // Where the members' bytes end and the directory starts.
    std::uint64_t directoryOffset = 0;
    std::vector<std::uint8_t> comment;
    bool zip64 = false;
};

// Fills `size` bytes from `offset`; throws when the file has fewer.
using ReadAt = std::function<void(std::uint64_t offset, std::uint8_t* out, std::size_t size)>;

// Throws Unsupported for anything but the plain layout above, and whatever
// readAt throws.
Directory read(std::uint64_t fileSize, const ReadAt& readAt);

// A member of the new file and where its bytes now start; `name`, when not
// empty, replaces the stored one.
struct Placed {
    const Member* member = nullptr;
    std::uint64_t offset = 0;
    std::string name;
};

// The member's local header (`stored`, as read from the file up to its data)
// under a new name: the UTF-8 flag set for a name that is not ASCII, the
// Unicode path field of the old name dropped.
std::vector<std::uint8_t> renamedLocalHeader(const std::vector<std::uint8_t>& stored, const std::string& name);

// The central directory of `members` (in this order), starting at
// `directoryOffset`, with its end records (ZIP64 ones where a count, size or
// offset needs them, or when `zip64`) and the archive comment.
std::vector<std::uint8_t> writeDirectory(const std::vector<Placed>& members, std::uint64_t directoryOffset,
    const std::vector<std::uint8_t>& comment, bool zip64);

} // namespace tarnwick::archive::zip
