#pragma once
// The records of the archive layer: one listed entry, the kinds we create,
// the layer's failure, and the pure helpers every route shares (which files
// open as archives, one folder level of a listing, the vetting of an entry
// path before anything is written).
//
// Plain values and pure functions; any thread.

#include "platform/error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::archive {

// A refusal of the archive layer: one English sentence, also its
// localization key. Messages ending in ": " carry the offending path.
class ArchiveFailure : public platform::Error {
public:
    explicit ArchiveFailure(QString message)
        : Error(std::move(message))
    {
    }
    const QString& message() const { return localizedDescription(); }
};

// One entry of a listing. `path` is exactly as the archive stores it (names
// that are not UTF-8 keep their bytes as escapes, see platform/paths.h).
struct ArchiveMember {
    QString path;
    std::int64_t size = 0;
    bool directory = false;
    // Symbolic or hard link.
    bool link = false;
    bool encrypted = false;
    // UTC; distantPast() when the archive gave no date.
    QDateTime modified;
    std::optional<QString> linkTarget;
    bool hardLink = false;
    // The nine read, write and execute bits only.
    std::optional<std::uint16_t> posixPermissions;

    const QString& id() const { return path; }
    bool operator==(const ArchiveMember&) const = default;

    static QDateTime distantPast();

    // The members and folders directly under `prefix` (empty for the root,
    // else a folder path ending in "/"): folders first, then in the standard
    // name order. Folders that only deeper entries imply are made up, dated
    // like the first entry that implied them; a real entry wins over a made-up
    // one, a later real entry over an earlier one.
    static std::vector<ArchiveMember> children(const QString& prefix, const std::vector<ArchiveMember>& members);
};

// The kinds we create; the raw value is also the title shown.
enum class ArchiveFormat {
    zip,
    sevenZip,
    tar,
    gzip,
    bzip
};

QString rawValue(ArchiveFormat format);
// The extension written: "zip", "7z", "tar", "tar.gz", "tar.bz2".
QString extensionName(ArchiveFormat format);
std::optional<ArchiveFormat> archiveFormatFromRawValue(const QString& text);
inline constexpr ArchiveFormat allArchiveFormats[] = {
    ArchiveFormat::zip, ArchiveFormat::sevenZip, ArchiveFormat::tar, ArchiveFormat::gzip, ArchiveFormat::bzip};

// Where extracted items end up: beside the archive, in a folder only when
// the archive holds more than one top-level item, or always in a folder.
enum class ExtractionPlacement {
    here,
    smart,
    childFolder
};

namespace ArchivePaths {

// Whether the file opens as an archive, by its last extension alone.
bool supports(const QUrl& url);
bool supportsPath(const QString& path);
// "7z" and "001" go to the 7-Zip tool; RAR, like every other kind, is read
// in process.
bool usesSevenZip(const QString& path);

// The safe pieces of an entry path (possibly none; callers skip those).
// Throws ArchiveFailure "Archive contains an unsafe path: <path>" for a path
// that starts with "/" or "\", or holds "\" or NUL, and "Archive path
// escapes the destination: <path>" for a ".." piece or a first piece with
// ":".
QStringList validatedPath(const QString& path);

// The archive's name without its last extension: "photos.tar.gz" gives
// "photos.tar".
QString resultName(const QString& archivePath);

} // namespace ArchivePaths
} // namespace tarnwick::archive
