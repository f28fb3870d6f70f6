// Creation of ZIP, 7z and tar archives in process, and the tuning switches
// handed to the 7-Zip tool.

#include "archive/archivelog.h"
#include "archive/libarchivehandle.h"
#include "archive/libarchiveroute.h"
#include "platform/fd.h"
#include "platform/intentjournal.h"
#include "platform/paths.h"
#include "shared/visiblename.h"
#include "platform/treewalk.h"

#include <QSet>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace tarnwick::archive {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;

// Checks every value against fixed lists and ranges before building a switch, including those the
// format will not use. For 7z with level 5, 4 threads, a dictionary of 1024 and word size 64 the
// result is -mx=5 -mmt=4 -m0=LZMA2 -md=1024k -mfb=64. Throws ArchiveFailure for any other format
// than ZIP or 7z.
QStringList ArchiveCompressionOptions::arguments(ArchiveFormat format) const
{
    static constexpr std::array levels{0, 1, 3, 5, 7, 9};
    static constexpr std::array dictionaries{0, 64, 256, 1024, 4096, 16384, 32768, 65536};
    const bool valid = threads >= 1 && threads <= 256 && std::find(levels.begin(), levels.end(), level) != levels.end()
        && std::find(dictionaries.begin(), dictionaries.end(), dictionaryKiB) != dictionaries.end()
        && (format == ArchiveFormat::zip || format == ArchiveFormat::sevenZip)
        && (wordSize == 0 || (wordSize >= 5 && wordSize <= 273));
    if (!valid)
        throw ArchiveFailure(QStringLiteral("Invalid compression options."));
    QStringList result{QStringLiteral("-mx=%1").arg(level), QStringLiteral("-mmt=%1").arg(threads)};
    // ZIP, and 7z at level 0, get the level and thread switches alone; dictionary and word size
    // are then dropped. A 0 in either of those leaves its switch out, so the tool's own default
    // holds.
    if (format == ArchiveFormat::sevenZip && level != 0) {
        result << QStringLiteral("-m0=LZMA2");
        if (dictionaryKiB >= 1)
            result << QStringLiteral("-md=%1k").arg(dictionaryKiB);
        if (wordSize != 0)
            result << QStringLiteral("-mfb=%1").arg(wordSize);
    }
    return result;
}

namespace detail {

// Keeps a message short however many names there are: seven names give the first five and " and 2
// more".
QString quotedNames(const QStringList& names)
{
    constexpr qsizetype shown = 5;
    QStringList quoted;
    for (qsizetype i = 0; i < std::min(names.size(), shown); ++i)
        quoted << QStringLiteral("‘") + shared::visibleName(names[i]) + QStringLiteral("’");
    QString list = quoted.join(QStringLiteral(", "));
    if (names.size() > shown)
        list += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return list;
}

namespace {

// `source` is where the item lies on disk, `name` its path inside the archive, starting with the
// name of the selected item.
struct Entry {
    QString source;
    QString name;
};

// Each source under its own name, followed by what lies below it (a link to
// a folder stays one link).
//
// A named pipe, socket or device has no contents to store: it is left out
// and named in `skipped`.
std::vector<Entry> archiveEntries(const QStringList& sources, const QStringList* given, ArchiveFormat format,
    QStringList& skipped, const platform::CancelToken& cancel)
{
    const auto special = [](mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); };
    // ZIP marks every name UTF-8 and 7z stores UTF-16: bytes that are not
    // UTF-8 would be changed or make the archive unreadable, so the user
    // learns which names before anything is written. Tar keeps any bytes.
    const bool utf8Only = format == ArchiveFormat::zip || format == ArchiveFormat::sevenZip;
    QStringList unfit;
    const auto checkName = [&](const QString& name) {
        if (utf8Only && platform::Paths::hasEscapedBytes(name))
            unfit << name;
    };
    std::vector<Entry> entries;
    QSet<QString> names;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString& source = sources[i];
        const QString name = given ? given->at(i) : platform::Paths::lastComponent(source);
        if (names.contains(name))
            throw ArchiveFailure(QStringLiteral("Selected items have duplicate names. Archive them separately."));
        names.insert(name);
        struct stat status {};
        if (::lstat(encode(source).constData(), &status) != 0)
            SystemError::throwErrno(source);
        // Tested before checkName(), so an item that is left out anyway cannot make the archive
        // fail over its name.
        if (special(status.st_mode)) {
            skipped << name;
            continue;
        }
        checkName(name);
        entries.push_back({source, name});
        if (!S_ISDIR(status.st_mode))
            continue;
        // The prefix is measured in encoded bytes and cut off before decoding, because item.path
        // is bytes too. For the source /home/me/Photos, the item /home/me/Photos/trip/a.jpg leaves
        // /trip/a.jpg and is stored as Photos/trip/a.jpg.
        const QByteArray root = encode(platform::Paths::trimmed(source));
        platform::TreeWalk::walk(
            platform::Paths::trimmed(source),
            [&](const platform::TreeWalk::Entry& item) {
                cancel.check();
                if (special(item.status.st_mode)) {
                    skipped << name + platform::Paths::decode(item.path.mid(root.size()));
                    return platform::TreeWalk::Action::proceed;
                }
                entries.push_back({platform::Paths::decode(item.path),
                    name + platform::Paths::decode(item.path.mid(root.size()))});
                checkName(entries.back().name);
                return platform::TreeWalk::Action::proceed;
            },
            cancel);
    }
    // Thrown after all sources have been walked, so that one message covers every unfit name
    // instead of the first.
    if (!unfit.isEmpty()) {
        const QString list = quotedNames(unfit);
        const QString kind = format == ArchiveFormat::zip ? QStringLiteral("ZIP") : QStringLiteral("7z");
        throw ArchiveFailure((unfit.size() == 1 ? QStringLiteral("This name is not valid UTF-8, which a %1 archive "
                                                                 "cannot hold: %2. Rename it, or create a tar archive.")
                                                : QStringLiteral("These names are not valid UTF-8, which a %1 archive "
                                                                 "cannot hold: %2. Rename them, or create a tar "
                                                                 "archive."))
                                 .arg(kind, list));
    }
    return entries;
}

} // namespace

// Runs the same gathering as the real work and drops the result, which lets a caller learn of
// unfit names early. It throws for duplicate names and unreadable sources as well, and takes as
// long as walking the folders does.
void checkNamesFit(const QStringList& sources, ArchiveFormat format, const platform::CancelToken& cancel)
{
    QStringList skipped;
    archiveEntries(sources, nullptr, format, skipped, cancel);
}

namespace {

// The library's words go to the log; a full disk or another system error
// is said as such, anything else in our words.
[[noreturn]] void failWriting(struct archive* writer)
{
    const int error = archive_errno(writer);
    qCWarning(lcArchive).noquote() << "libarchive, writing:" << errorText(writer);
    for (const int system : {ENOSPC, EDQUOT, EFBIG, EIO, EACCES, EPERM, EROFS})
        if (error == system)
            throw SystemError(error);
    throw ArchiveFailure(QStringLiteral("The archive could not be written."));
}

// ARCHIVE_OK is 0 and libarchive's warnings are negative, so a warning ends the work like an
// error. An entry that could be stored only in altered form does not slip through.
void check(struct archive* writer, int result)
{
    if (result < ARCHIVE_OK)
        failWriting(writer);
}

// Writes one entry: header, contents, end. The status is read anew, since the item may have
// changed after archiveEntries() saw it. Throws on any failure and leaves the writer partway
// through, so the caller must give up the whole archive.
void writeEntry(struct archive* writer, const Entry& item, const std::map<QString, std::uint16_t>* modes,
    const platform::CancelToken& cancel)
{
    EntryHandle entry;
    struct stat status {};
    const QByteArray source = encode(item.source);
    if (::lstat(source.constData(), &status) != 0)
        throw ArchiveFailure(QStringLiteral("Cannot read ") + item.source);
    // Comes first because it sets mode, times and size together; the calls below then replace
    // single values.
    archive_entry_copy_stat(entry.get(), &status);
    archive_entry_set_pathname(entry.get(), encode(item.name).constData());
    // `modes` is keyed by the name in the archive, not the path on disk. Names it lacks keep the
    // mode found on disk, and so do links. Setting the permissions leaves the file type alone.
    if (modes && !S_ISLNK(status.st_mode))
        if (const auto mode = modes->find(item.name); mode != modes->end())
            archive_entry_set_perm(entry.get(), mode->second);
    if (S_ISLNK(status.st_mode)) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(source.constData(), target.data(), target.size());
        if (length < 0)
            SystemError::throwErrno(item.source);
        // readlink() adds no terminating NUL. truncate() puts one right after the target, which
        // the C string call below depends on.
        target.truncate(length);
        archive_entry_set_symlink(entry.get(), target.constData());
        // lstat() reports the length of the target as a link's size. Left in place, the header
        // would announce bytes that never follow; the same goes for a folder's size.
        archive_entry_set_size(entry.get(), 0);
    } else if (S_ISDIR(status.st_mode)) {
        archive_entry_set_size(entry.get(), 0);
    } else if (!S_ISREG(status.st_mode)) {
        // It was a file, folder or link when the items were gathered.
        throw ArchiveFailure(QStringLiteral("‘") + shared::visibleName(item.name)
            + QStringLiteral("’ changed while it was being archived. Try again."));
    }
    FileDescriptor file;
    if (S_ISREG(status.st_mode)) {
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since lstat(),
        // instead of storing what the link points to.
        file.reset(::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file)
            SystemError::throwErrno(item.source);
    }
    check(writer, archive_write_header(writer, entry.get()));
    if (file) {
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
            if (count < 0) {
                // A signal may interrupt the read before any byte arrives; that is no error, and
                // the read is repeated.
                if (errno == EINTR)
                    continue;
                SystemError::throwErrno(item.source);
            }
            if (count == 0)
                break;
            // Checked for each block of at most 64 KiB, so a cancel takes effect inside a large
            // file and not just between entries.
            cancel.check();
            // A short count is a failure too. libarchive can take less than offered when the file
            // has grown past the size its header announced.
            if (archive_write_data(writer, buffer.data(), std::size_t(count)) != count)
                failWriting(writer);
        }
    }
    check(writer, archive_write_finish_entry(writer));
}

} // namespace

// Builds the archive under a temporary name beside the destination and renames it once it is
// complete, so no half-written archive appears under the final name. Each failure is an exception,
// and the scope guard removes the temporary file on the way out. `names`, if given, runs parallel
// to `sources`; `modes` and `progress` may be absent.
storage::OperationReport compressWithLibarchive(const QStringList& sources, const QString& destination,
    ArchiveFormat format, const QString& password, const platform::CancelToken& cancel, const Progress& progress,
    const std::map<QString, std::uint16_t>* modes, const QStringList* names, ZipEncryption encryption)
{
    const QString name = platform::Paths::lastComponent(destination);
    struct stat existing {};
    // lstat() makes even a dangling link count as existing. This test just spares the work; the
    // rename at the end is what decides.
    if (::lstat(encode(destination).constData(), &existing) == 0)
        throw storage::StorageError::alreadyExists(name);
    if (!password.isEmpty() && format != ArchiveFormat::zip)
        throw ArchiveFailure(QStringLiteral("Password protection is supported for ZIP archives."));
    QStringList skipped;
    // Comes before any file is created, so an unfit or duplicate name leaves nothing to clean up.
    const std::vector<Entry> entries = archiveEntries(sources, names, format, skipped, cancel);

    // libarchive converts names through the current locale, so this has to stay alive while
    // entries are written.
    ScopedUtf8Locale locale;
    const QString folder = platform::Paths::parentOf(destination);
    // Creating, removing and renaming all go through this descriptor, so they reach the same
    // folder even if its path changes meanwhile.
    FileDescriptor folderFd(::open(encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        SystemError::throwErrno(folder);
    // Lies in the destination's folder because a rename cannot cross file systems.
    const QString stagingName = QStringLiteral(".Tarnwick-archive-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString stagingPath = folder + QLatin1Char('/') + stagingName;
    // Made before the file exists and destroyed after the guard below has run, so it covers the
    // staging file's whole life.
    const platform::Intent intent(
        platform::Json{{"kind", "copy"}, {"staging", platform::IntentJournal::pathValue(stagingPath)}}, false);
    // A new archive is a file like any other the user makes: readable as
    // the umask allows (the edit's rebuild is copied over the archive's own
    // file, which keeps its mode).
    FileDescriptor file(::openat(folderFd.get(), encode(stagingName).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file)
        SystemError::throwErrno(stagingPath);
    bool placed = false;
    const auto removeStaging = qScopeGuard([&] {
        if (!placed)
            ::unlinkat(folderFd.get(), encode(stagingName).constData(), 0);
    });

    // Declared after `file`, hence freed before it: on a failure libarchive may still use the
    // descriptor while it is being freed.
    WriteHandle writer(archive_write_new());
    if (!writer.get())
        throw ArchiveFailure(QStringLiteral("Cannot allocate archive writer."));
    switch (format) {
    case ArchiveFormat::zip:
        check(writer.get(), archive_write_set_format_zip(writer.get()));
        break;
    case ArchiveFormat::sevenZip:
        check(writer.get(), archive_write_set_format_7zip(writer.get()));
        break;
    // All three are the same tar stream and differ in the filter added below. One name with
    // escaped bytes switches the header charset for the whole archive.
    case ArchiveFormat::tar:
    case ArchiveFormat::gzip:
    case ArchiveFormat::bzip:
        check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
        // A name that is not UTF-8 keeps its bytes, marked as such.
        if (std::any_of(entries.begin(), entries.end(),
                [](const Entry& entry) { return platform::Paths::hasEscapedBytes(entry.name); }))
            check(writer.get(), archive_write_set_format_option(writer.get(), "pax", "hdrcharset", "BINARY"));
        if (format == ArchiveFormat::gzip)
            check(writer.get(), archive_write_add_filter_gzip(writer.get()));
        if (format == ArchiveFormat::bzip)
            check(writer.get(), archive_write_add_filter_bzip2(writer.get()));
        break;
    }
    // ZIP is the one format that gets here with a password. The format has to be set first, as the
    // "zip:" options are addressed to it.
    if (!password.isEmpty()) {
        check(writer.get(), archive_write_set_passphrase(writer.get(), password.toUtf8().constData()));
        check(writer.get(),
            archive_write_set_options(writer.get(),
                encryption == ZipEncryption::traditional ? "zip:encryption=zipcrypt" : "zip:encryption=aes256"));
    }
    // Whole blocks as they fill: no padding of the last one to 10 KiB.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    // Format, filters, passphrase and options must all be set by now; libarchive does not accept
    // them once the archive is open.
    check(writer.get(), archive_write_open_fd(writer.get(), file.get()));
    for (const Entry& entry : entries) {
        cancel.check();
        if (progress)
            progress(entry.name);
        writeEntry(writer.get(), entry, modes, cancel);
    }
    // Writes what follows the entries, such as ZIP's central directory, so a full disk may first
    // show here. It must succeed before the rename.
    check(writer.get(), archive_write_close(writer.get()));
    // Closed by hand because some file systems report a failed write only at close(), and a
    // destructor could not pass that on. release() prevents a second close.
    if (::close(file.release()) != 0)
        SystemError::throwErrno(stagingPath);
    // RENAME_NOREPLACE makes the test for an existing file and the rename one step: a file created
    // at the destination during the work is kept, and this call fails.
    if (::renameat2(folderFd.get(), encode(stagingName).constData(), folderFd.get(), encode(name).constData(),
            RENAME_NOREPLACE)
        != 0)
        SystemError::throwErrno(destination);
    // From here on the guard leaves the folder alone.
    placed = true;
    storage::OperationReport report;
    report.completed.push_back(platform::Paths::fileUrl(destination));
    // Skipped items do not fail the operation: the report lists the archive as completed and
    // carries this note beside it.
    if (!skipped.isEmpty())
        report.errors << QStringLiteral("Left out of the archive, as a named pipe, socket or device has no contents "
                                        "to store: %1.")
                             .arg(quotedNames(skipped));
    // The identity is read after the rename, from the file now at the destination.
    report.undo.push_back(
        storage::UndoStep::trash(platform::Paths::fileUrl(destination), storage::FileIdentity::ofPath(destination)));
    return report;
}

} // namespace detail
} // namespace tarnwick::archive
