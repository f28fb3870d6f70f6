#pragma once
// Owners of a file descriptor and of a DIR* stream: each closes what it holds
// when it goes away. Move-only; no error is reported by the close.

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

class QString;

namespace tarnwick::platform {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Reads an open folder's entries with getdents64(2) into `buffer`, a batch at
// a time, and hands each to `each` ("." and ".." included) until it returns
// false. False when the folder could not be read to its end.
template <typename Each>
bool readEntries(int folder, char* buffer, std::size_t size, Each&& each)
{
    for (;;) {
        const ssize_t got = ::getdents64(folder, buffer, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!each(*entry))
                return true;
        }
    }
}

// A folder stream. Made from a descriptor with fdopendir(3), after which the
// stream owns that descriptor.
class DirectoryStream {
public:
    DirectoryStream() = default;
    explicit DirectoryStream(DIR* stream)
        : m_stream(stream)
    {
    }
    ~DirectoryStream() { reset(); }
    DirectoryStream(DirectoryStream&& other) noexcept
        : m_stream(std::exchange(other.m_stream, nullptr))
    {
    }
    DirectoryStream& operator=(DirectoryStream&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_stream, nullptr));
        return *this;
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    // Takes the descriptor; on failure (nullptr, errno set) the descriptor is
    // still owned by `fd`.
    static DirectoryStream fromDescriptor(FileDescriptor& fd)
    {
        DIR* stream = ::fdopendir(fd.get());
        if (stream)
            fd.release();
        return DirectoryStream(stream);
    }

    DIR* get() const { return m_stream; }
    int descriptor() const { return m_stream ? ::dirfd(m_stream) : -1; }
    bool valid() const { return m_stream != nullptr; }
    explicit operator bool() const { return valid(); }
    void reset(DIR* stream = nullptr)
    {
        if (m_stream)
            ::closedir(m_stream);
        m_stream = stream;
    }

private:
    DIR* m_stream = nullptr;
};

// Writes all of `size` bytes at `offset`, or at the descriptor's position
// when it is negative; throws SystemError naming `path`.
void writeAll(int fd, const char* data, std::size_t size, const QString& path, std::int64_t offset = -1);

} // namespace tarnwick::platform
