/*
 * Wraps libarchive's C handles in owning classes and turns its error codes into exceptions.
 * openReader reads from a FileMapping when that holds data and otherwise opens the file by name. A
 * failed call goes through fail, which logs the library's text and throws an exception carrying
 * both that text and a sentence for the user. entryPath counts on the caller holding a
 * ScopedUtf8Locale on the same thread. A mapping must outlive the reader opened on it, since the
 * reader works on that memory directly.
 */
#include "archive/libarchivehandle.h"

#include "archive/archivelog.h"

#include "archive/archivemember.h"
#include "platform/fd.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace tarnwick::archive::detail {

EntryHandle::EntryHandle()
    : m_entry(archive_entry_new())
{
    if (!m_entry)
        throw ArchiveFailure(QStringLiteral("Cannot allocate archive entry."));
}

ScopedUtf8Locale::ScopedUtf8Locale()
{
    // When the locale cannot be made, both fields stay null, the thread keeps its present locale
    // and the destructor does nothing.
    m_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (m_locale)
        m_previous = uselocale(m_locale);
}

ScopedUtf8Locale::~ScopedUtf8Locale()
{
    if (m_locale) {
        // The old locale goes back first: freeing one that the thread still uses is undefined.
        // uselocale acts on the calling thread, so the object must die on the thread that made it.
        uselocale(m_previous);
        freelocale(m_locale);
    }
}

FileMapping::FileMapping(const QString& path)
{
    platform::FileDescriptor fd(::open(platform::Paths::encode(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // An empty file counts as not mappable, since mmap refuses a length of 0. Each early return
    // leaves m_data null, which openReader takes as the sign to read by name.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return;
    void* data = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED)
        return;
    // The mapping would outlast a closed descriptor; it is kept because fd() hands it out beside
    // offsets into the mapping.
    m_fd = std::move(fd);
    ::madvise(data, std::size_t(status.st_size), MADV_SEQUENTIAL);
    m_data = static_cast<const char*>(data);
    m_size = std::size_t(status.st_size);
}

FileMapping::~FileMapping()
{
    if (m_data)
        ::munmap(const_cast<char*>(m_data), m_size);
}

QString errorText(struct archive* handle)
{
    const char* text = handle ? archive_error_string(handle) : nullptr;
    if (!text || !*text)
        return QStringLiteral("Archive operation failed.");
    return QString::fromUtf8(text);
}

LibraryFailure::LibraryFailure(const QString& libraryText)
    : ArchiveFailure(librarySentence(libraryText))
    , m_libraryText(libraryText)
{
}

namespace {

bool namesUnreadable(const QString& text)
{
    return text.contains(QLatin1String("Pathname cannot be converted"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("unreadable filename"), Qt::CaseInsensitive);
}

} // namespace

void throwLibraryFailure(const QString& text)
{
    if (namesUnreadable(text))
        throw UnreadableNames(text);
    throw LibraryFailure(text);
}

QString librarySentence(const QString& text)
{
    const auto has = [&](const char* words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // The order decides: "Passphrase required for this entry" also contains the bare "passphrase"
    // tested next, and would be reported as a wrong password if the two tests were swapped.
    if (has("passphrase required") || has("no passphrase"))
        return QStringLiteral("This archive is encrypted. Enter its password.");
    if (has("passphrase"))
        return QStringLiteral("The archive password is wrong.");
    if (has("truncated") || has("premature end") || has("unexpected end"))
        return QStringLiteral("The archive ends early: it is incomplete (truncated) or damaged.");
    if (has("crc") || has("checksum"))
        return QStringLiteral("The archive is damaged: a member's contents do not match its checksum.");
    if (namesUnreadable(text))
        return QStringLiteral("A member's name in this archive cannot be read.");
    if (has("unrecognized archive format"))
        return QStringLiteral("This file is not an archive of a kind that can be read.");
    if (has("encrypt"))
        return QStringLiteral("This archive uses an encryption that cannot be read.");
    return QStringLiteral("The archive is damaged or uses a feature that cannot be read.");
}

void fail(struct archive* handle)
{
    const QString text = errorText(handle);
    qCWarning(lcArchive).noquote() << "libarchive:" << text;
    throwLibraryFailure(text);
}

ReadHandle openReader(const QString& path, const QString& password, std::size_t blockSize, const FileMapping* mapping)
{
    ReadHandle reader(archive_read_new());
    if (!reader.get())
        throw ArchiveFailure(QStringLiteral("Cannot allocate archive reader."));
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (!password.isEmpty())
        archive_read_add_passphrase(reader.get(), password.toUtf8().constData());
    const int opened = mapping && mapping->data()
        ? archive_read_open_memory(reader.get(), mapping->data(), mapping->size())
        : archive_read_open_filename(reader.get(), platform::Paths::encode(path).constData(), blockSize);
    // ARCHIVE_WARN is below ARCHIVE_OK too, so a warning on opening throws. fail copies the error
    // text before unwinding frees the reader that owns it.
    if (opened < ARCHIVE_OK)
        fail(reader.get());
    return reader;
}

QString entryPath(struct archive_entry* entry)
{
    // The raw bytes first: under C.UTF-8 they are the UTF-8 name, and a name
    // that is not UTF-8 keeps exactly its bytes instead of replacement marks.
    if (const char* raw = archive_entry_pathname(entry))
        return platform::Paths::decode(QByteArray(raw));
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    return {};
}

} // namespace tarnwick::archive::detail
