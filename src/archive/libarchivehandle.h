#pragma once
// Owners of libarchive handles, the error text of a handle, and the reader
// every libarchive route opens. Names are read under the C.UTF-8 locale of
// the calling thread (ScopedUtf8Locale), so libarchive converts them the same
// way whatever the program's locale.
//
// Blocking, on the caller's thread; a handle belongs to one thread at a time.

#include "archive/archivemember.h"
#include "platform/fd.h"

#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <locale.h>

namespace tarnwick::archive::detail {

// What libarchive said when it failed. The user reads a sentence of ours
// (librarySentence); the library's words go to the log, and the helper
// hands them to the program as they are.
class LibraryFailure : public ArchiveFailure {
public:
    explicit LibraryFailure(const QString& libraryText);
    const QString& libraryText() const { return m_libraryText; }

private:
    QString m_libraryText;
};

// A failure to read the names: a ZIP may mark names UTF-8 that are not,
// which the 7-Zip tool still reads.
class UnreadableNames : public LibraryFailure {
public:
    using LibraryFailure::LibraryFailure;
};

// Throws UnreadableNames or LibraryFailure, by the library's text.
[[noreturn]] void throwLibraryFailure(const QString& libraryText);

// Our sentence for a text of libarchive's: a wrong or missing password, a
// damaged or cut short archive, names it cannot read, a file that is no
// archive; otherwise that the archive is damaged or uses what we cannot
// read.
QString librarySentence(const QString& libraryText);

class ReadHandle {
public:
    explicit ReadHandle(struct archive* handle = nullptr)
        : m_handle(handle)
    {
    }
    ~ReadHandle()
    {
        if (m_handle)
            archive_read_free(m_handle);
    }
    ReadHandle(ReadHandle&& other) noexcept
        : m_handle(other.m_handle)
    {
        other.m_handle = nullptr;
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    struct archive* get() const { return m_handle; }

private:
    struct archive* m_handle;
};

class WriteHandle {
public:
    explicit WriteHandle(struct archive* handle = nullptr)
        : m_handle(handle)
    {
    }
    ~WriteHandle()
    {
        if (m_handle)
            archive_write_free(m_handle);
    }
    WriteHandle(const WriteHandle&) = delete;
    WriteHandle& operator=(const WriteHandle&) = delete;
    struct archive* get() const { return m_handle; }

private:
    struct archive* m_handle;
};

class EntryHandle {
public:
    EntryHandle();
    ~EntryHandle()
    {
        if (m_entry)
            archive_entry_free(m_entry);
    }
    EntryHandle(const EntryHandle&) = delete;
    EntryHandle& operator=(const EntryHandle&) = delete;
    struct archive_entry* get() const { return m_entry; }

private:
    struct archive_entry* m_entry;
};

class ScopedUtf8Locale {
public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t m_locale = nullptr;
    locale_t m_previous = nullptr;
};

// A read-only mapping of a whole regular file, so that a reader opened on
// it hands out the stored data where it lies instead of copying it; empty
// when the file is not a regular file or cannot be mapped. A file cut
// short while mapped kills the process on the next touch of the lost
// part: only the sandboxed helper maps a stranger's archive.
class FileMapping {
public:
    explicit FileMapping(const QString& path);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The file mapped, open for reading while the mapping lasts.
    int fd() const { return m_fd.get(); }
    bool holds(const void* data, std::size_t size) const
    {
        const auto* at = static_cast<const char*>(data);
        return m_data && at >= m_data && size <= m_size && at - m_data <= std::ptrdiff_t(m_size - size);
    }

private:
    platform::FileDescriptor m_fd;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

// libarchive's text for the last failure, or "Archive operation failed.".
QString errorText(struct archive* handle);
// Throws ArchiveFailure with errorText.
[[noreturn]] void fail(struct archive* handle);

// Opens the archive for reading every format and filter, with the password
// when it is not empty. Throws ArchiveFailure ("Cannot allocate archive
// reader.", or libarchive's text). The file is read `blockSize` bytes at a
// time, or from `mapping` (of that file) when it holds it.
ReadHandle openReader(
    const QString& path, const QString& password, std::size_t blockSize = 65536, const FileMapping* mapping = nullptr);

// The entry's path, its bytes kept exactly (see platform/paths.h); empty
// when it has none.
QString entryPath(struct archive_entry* entry);

} // namespace tarnwick::archive::detail
