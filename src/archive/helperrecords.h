#pragma once
// The words between the program and the archive helper
// (tools/archive-helper), which decodes libarchive's kinds inside our
// sandbox. Both directions are a stream that opens with a version line and
// then holds records: a tag byte, a 32-bit little-endian length and that
// many bytes. Texts inside a record are a 32-bit length and their bytes
// (names exactly as on disk, see platform/paths.h), numbers 64-bit
// little-endian. The helper's bytes are a stranger's in disguise: the
// decoder checks every length and value and refuses the rest with
// "The archive could not be read.".
//
// Plain values; any thread.

#include "archive/archivemember.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>
#include <variant>
#include <vector>

namespace tarnwick::archive::helper {

inline constexpr char streamHeader[] = "tarnwick-archive-helper 1\n";
inline constexpr char unreadable[] = "The archive could not be read.";

// What the program asks; on the helper's standard input.
struct Request {
    QString password;
    // Extraction only.
    QSet<QString> selected;
};

QByteArray encodeRequest(const Request& request);
// Throws ArchiveFailure(unreadable) for anything but one whole request.
Request decodeRequest(QByteArrayView bytes);

// A failure inside the helper, carried over whole.
struct Failure {
    // `library`: the text is libarchive's own.
    enum class Kind : std::uint8_t { archive = 'A', system = 'S', other = 'O', library = 'L' };
    Kind kind = Kind::other;
    int error = 0; // errno of a system failure
    QString text; // the message, or the path of a system failure
};
// The listing's first rows, or more of them, are ready for the pane.
struct Batch { };
// A step to show while extracting (the entries themselves show as they
// arrive).
struct Progress {
    QString path;
};
// An extracted entry as the helper read it, for the program to check and
// make; a file's bytes follow as Data records, up to the next entry or the
// end. Nothing here is trusted: the program checks the path, the link and
// the size, and takes from the mode only the access bits it allows.
struct Entry {
    enum class Kind : std::uint8_t { file = 'f', folder = 'd', symlink = 's', hardLink = 'h' };
    QString path;
    Kind kind = Kind::file;
    // As stored, at most 07777.
    std::uint32_t mode = 0644;
    struct timespec modified { };
    // A file's length as its header announced it, or -1 when it did not.
    std::int64_t size = -1;
    // A link's content, or for a hard link the path of its file.
    QString target;
};
// Bytes of the current file at `offset`; a view into the bytes fed or the
// decoder's buffer, valid until its next feed() and while the bytes fed are.
struct Data {
    std::int64_t offset = 0;
    QByteArrayView bytes;
};
// The helper finished its work.
struct Done { };

using Record = std::variant<ArchiveMember, Batch, Progress, Failure, Done, Entry, Data>;

// Appends one record (the stream header comes first, once).
void append(QByteArray& out, const Record& record);
// The head of a Data record whose `size` bytes follow it.
void appendDataHead(QByteArray& out, std::int64_t offset, std::size_t size);

// The most bytes one Data record carries.
inline constexpr std::size_t dataBytes = 1 << 20;

// Takes the helper's output a piece at a time; each whole record is handed
// out as it ends (Data records as views, see above). Throws ArchiveFailure(unreadable) for a stream that does
// not read, and on finish() for one cut off in the middle or that never said
// it was done.
class RecordDecoder {
public:
    std::vector<Record> feed(QByteArrayView bytes);
    void finish() const;
    bool done() const { return m_done; }

private:
    void decode(char tag, QByteArrayView body, std::vector<Record>& records);

    // The start of a record (or of the stream's header) cut off by the end
    // of a piece, and the last such record once whole, which Data views of
    // the last feed may point into.
    QByteArray m_pending;
    QByteArray m_handed;
    bool m_headerRead = false;
    bool m_done = false;
};

} // namespace tarnwick::archive::helper
