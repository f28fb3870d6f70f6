#pragma once
// The archive service: lists, extracts and creates archives. The "7z" and
// "001" kinds go to the 7-Zip tool (sevenzipservice.h), every other kind
// (RAR included) is read with libarchive by our archive helper in the
// sandbox (libarchiveroute.h) and written in process from the user's files.
//
// Strangers' archives are never trusted: every entry path is vetted before
// anything is written, nothing is written through a link or over an existing
// item, links may not lead out of the extracted tree, special files are
// refused, stored permissions are masked with the user's umask, sizes are
// checked against the free space and against what each entry declared, and
// every result is built in a hidden staging item that becomes visible in one
// rename that never replaces. A failure, a cancellation or a killed process
// leaves the destination as it was (a killed process's staging is removed
// by the intent journal at the next start).
//
// Edits (archiveedit.h) rebuild the archive and install it through the
// storage service, which moves the previous version to the Trash.
//
// The functions of `Archives` block the calling thread. `ArchiveService`
// runs them one at a time on its own worker thread and returns futures;
// create one wherever needed.

#include "archive/archiveedit.h"
#include "archive/archivemember.h"
#include "platform/cancel.h"
#include "platform/serialexecutor.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::archive {

// Called with each entry's path (extraction) or name (creation) before it
// is written, on the working thread.
using Progress = std::function<void(const QString&)>;
// The members listed so far, handed over now and then while a listing runs,
// on the listing's thread: the first rows of a large archive show before the
// last header was read.
using PartialListing = std::function<void(const std::vector<ArchiveMember>& soFar)>;

struct ExtractionOptions {
    Progress progress;
    // The most data the call may write in all; a preview passes a cap so
    // that a small archive cannot fill the disk behind a single click.
    std::optional<std::int64_t> maxBytes;
};

// Tuning of the 7-Zip tool; the caller chooses every value.
struct ArchiveCompressionOptions {
    int level;
    int dictionaryKiB;
    int wordSize;
    int threads;

    // The tool's switches; throws "Invalid compression options." for a value
    // outside its set or a format other than ZIP and 7z.
    QStringList arguments(ArchiveFormat format) const;
    bool operator==(const ArchiveCompressionOptions&) const = default;
};

namespace Archives {

// The members in archive order, from headers alone. A listing that cannot
// be completed fails as a whole (libarchive's text, or "Archive operation
// failed.").
// `partial` is called only on the libarchive route (the 7-Zip tool lists
// everything before it answers). Without a sandbox nothing is read: "The
// archive tool cannot run here because its sandbox cannot start.".
std::vector<ArchiveMember> list(const QString& archive, const QString& password, const platform::CancelToken& cancel = {},
    const PartialListing& partial = {});

// Extracts the selected members (empty: all; a folder path takes what lies
// below it) into a new folder in `destination` named after the archive
// (made free with " (2)"…). The report's undo step moves it to the Trash.
storage::OperationReport extract(const QString& archive, const QString& destination, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel = {}, const ExtractionOptions& options = {});

// Creates `destination` (which must not exist) from the sources, each a
// top-level entry under its own name. Split volumes, tuning and a password
// on 7z go to the 7-Zip tool.
storage::OperationReport compress(const QStringList& sources, const QString& destination, ArchiveFormat format,
    const QString& password, std::optional<std::int64_t> volumeBytes = {},
    const std::optional<ArchiveCompressionOptions>& options = {}, const platform::CancelToken& cancel = {},
    const Progress& progress = {});

} // namespace Archives

class ArchiveService {
public:
    // Edits install their result through `storage`.
    explicit ArchiveService(storage::StorageService& storage);
    ArchiveService();

    static bool supports(const QUrl& url) { return ArchivePaths::supports(url); }
    // The format an edit rebuilds the archive in; none: read-only.
    static std::optional<ArchiveFormat> editableFormat(const QUrl& url);

    QFuture<std::vector<ArchiveMember>> list(const QUrl& archive, const QString& password,
        platform::CancelToken cancel = {}, PartialListing partial = {});
    QFuture<storage::OperationReport> extract(const QUrl& archive, const QUrl& destination, const QSet<QString>& selected,
        const QString& password, platform::CancelToken cancel = {}, ExtractionOptions options = {});
    QFuture<storage::OperationReport> compress(const QList<QUrl>& sources, const QUrl& destination, ArchiveFormat format,
        const QString& password, std::optional<std::int64_t> volumeBytes = {},
        std::optional<ArchiveCompressionOptions> options = {}, platform::CancelToken cancel = {});

    QFuture<storage::OperationReport> edit(
        const QUrl& archive, ArchiveEdit change, const QString& password, platform::CancelToken cancel = {});

private:
    storage::StorageService& m_storage;
    platform::SerialExecutor m_executor;
};

} // namespace tarnwick::archive
