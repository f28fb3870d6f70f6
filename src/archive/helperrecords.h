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
    std::optional<std::int64_t> maxBytes;
    std::uint32_t umask = 022;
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
// An extraction is about to write this entry.
struct Progress {
    QString path;
};
// The helper finished its work.
struct Done { };

using Record = std::variant<ArchiveMember, Batch, Progress, Failure, Done>;

// Appends one record (the stream header comes first, once).
void append(QByteArray& out, const Record& record);

// Takes the helper's output a piece at a time; each whole record is handed
// out as it ends. Throws ArchiveFailure(unreadable) for a stream that does
// not read, and on finish() for one cut off in the middle or that never said
// it was done.
class RecordDecoder {
public:
    std::vector<Record> feed(QByteArrayView bytes);
    void finish() const;
    bool done() const { return m_done; }

private:
    QByteArray m_pending;
    bool m_headerRead = false;
    bool m_done = false;
};

} // namespace tarnwick::archive::helper
