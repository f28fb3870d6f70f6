#include "shared/transferfingerprint.h"

#include "platform/digest.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/processservice.h"

#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace tarnwick::shared {

const QString TransferFingerprint::unsupportedMessage = QStringLiteral("Unsupported file type in transfer.");

namespace {

using platform::FileDescriptor;
using platform::SystemError;

constexpr std::size_t readSize = 1024 * 1024;

// The type texts are part of the hashed format, as other copies of it
// write them.
constexpr char regularType[] = "NSFileTypeRegular";
constexpr char directoryType[] = "NSFileTypeDirectory";
constexpr char linkType[] = "NSFileTypeSymbolicLink";

// Names order as Unicode text by canonical equivalence: their NFC forms,
// byte by byte. A name that is not UTF-8 orders by its own bytes.
QByteArray orderKey(const QByteArray& name)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return name;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(name);
    if (decoder.hasError())
        return name;
    return text.normalized(QString::NormalizationForm_C).toUtf8();
}

// How long after its last change an entry's times are trusted to change
// with its next write.
constexpr std::int64_t settledNanoseconds = 2'000'000'000;

std::int64_t nanoseconds(const struct timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

class Walk {
public:
    enum class Reads { contents, stampOnly };

    Walk(QString top, const platform::CancelToken& cancel, Reads reads = Reads::contents,
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now())
        : m_top(std::move(top))
        , m_cancel(cancel)
        , m_reads(reads)
        , m_settledBefore(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - settledNanoseconds)
    {
    }

    QByteArray run()
    {
        visit(AT_FDCWD, platform::Paths::encode(m_top), {});
        return m_sha.finish();
    }

    // The stamp of the entries the run looked at; empty when one of them
    // changed too recently to be told apart from a later change.
    QByteArray settledStamp()
    {
        const QByteArray stamp = m_stamp.finish();
        return m_settled ? stamp : QByteArray();
    }
    // The stamp as it is, to compare with a settled one: equal only when no
    // entry changed since that one was made.
    QByteArray stamp() { return m_stamp.finish(); }

private:
    void note(const QByteArray& relative, const struct stat& status)
    {
        m_stamp.update(relative.constData(), std::size_t(relative.size()));
        const std::int64_t fields[] = {std::int64_t(status.st_dev), std::int64_t(status.st_ino),
            std::int64_t(status.st_mode), std::int64_t(status.st_size), nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
        m_stamp.update(reinterpret_cast<const char*>(fields), sizeof fields);
        if (nanoseconds(status.st_ctim) >= m_settledBefore || nanoseconds(status.st_mtim) >= m_settledBefore)
            m_settled = false;
    }

    void feed(const char* data, std::size_t size) { m_sha.update(data, size); }
    void feed(const QByteArray& bytes) { m_sha.update(bytes.constData(), std::size_t(bytes.size())); }
    template <std::size_t N>
    void feedText(const char (&text)[N])
    {
        m_sha.update(text, N - 1);
    }
    void feedZero() { m_sha.update("", 1); }
    void feedCount(std::uint64_t count)
    {
        feed(QByteArray::number(qulonglong(count)));
        feed(":", 1);
    }

    QString pathOf(const QByteArray& relative) const
    {
        return relative.isEmpty() ? m_top : platform::Paths::trimmed(m_top) + platform::Paths::decode(relative);
    }

    // The entry `name` in the folder `folder` (the top: AT_FDCWD and its
    // path), whose stream starts with `relative`.
    void visit(int folder, const QByteArray& name, const QByteArray& relative)
    {
        m_cancel.check();
        struct stat status { };
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            SystemError::throwErrno(pathOf(relative));
        note(relative, status);
        feed(relative);
        feedZero();
        switch (status.st_mode & S_IFMT) {
        case S_IFLNK:
            feedText(linkType);
            feedZero();
            feedLink(folder, name, relative, status);
            break;
        case S_IFDIR:
            feedText(directoryType);
            feedZero();
            feedFolder(folder, name, relative, status);
            break;
        case S_IFREG:
            feedText(regularType);
            feedZero();
            feedFile(folder, name, relative, status);
            break;
        default:
            throw platform::CommandFailure(TransferFingerprint::unsupportedMessage);
        }
        feedZero();
    }

    // An entry swapped between its attributes and its opening is not the
    // entry that was looked at.
    void expectSame(int fd, const struct stat& looked, const QByteArray& relative)
    {
        struct stat opened { };
        if (::fstat(fd, &opened) != 0)
            SystemError::throwErrno(pathOf(relative));
        if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino
            || (opened.st_mode & S_IFMT) != (looked.st_mode & S_IFMT))
            throw SystemError(ENOENT, pathOf(relative));
    }

    void feedLink(int folder, const QByteArray& name, const QByteArray& relative, const struct stat& status)
    {
        if (m_reads == Reads::stampOnly)
            return;
        QByteArray target(std::max<qsizetype>(qsizetype(status.st_size) + 1, 256), Qt::Uninitialized);
        for (;;) {
            const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), std::size_t(target.size()));
            if (length < 0)
                SystemError::throwErrno(pathOf(relative));
            if (length < target.size()) {
                target.truncate(length);
                break;
            }
            // The link was replaced by a longer one meanwhile.
            target.resize(target.size() * 2);
        }
        feedCount(std::uint64_t(target.size()));
        feed(target);
    }

    void feedFolder(int folder, const QByteArray& name, const QByteArray& relative, const struct stat& status)
    {
        FileDescriptor fd(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            SystemError::throwErrno(pathOf(relative));
        expectSame(fd.get(), status, relative);
        // Keep a descriptor to visit the children by; the stream takes the
        // other.
        FileDescriptor listed(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!listed)
            SystemError::throwErrno(pathOf(relative));
        auto stream = platform::DirectoryStream::fromDescriptor(listed);
        if (!stream)
            SystemError::throwErrno(pathOf(relative));
        std::vector<std::pair<QByteArray, QByteArray>> children; // order key, name
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream.get());
            if (!entry) {
                if (errno != 0)
                    SystemError::throwErrno(pathOf(relative));
                break;
            }
            const QByteArray child(entry->d_name);
            if (child == "." || child == "..")
                continue;
            children.emplace_back(orderKey(child), child);
        }
        stream.reset();
        std::stable_sort(children.begin(), children.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
        for (const auto& child : children)
            visit(fd.get(), child.second, relative + '/' + child.second);
    }

    void feedFile(int folder, const QByteArray& name, const QByteArray& relative, const struct stat& status)
    {
        if (m_reads == Reads::stampOnly)
            return;
        // Not blocking: a file swapped for a pipe must not hang the walk.
        FileDescriptor fd(
            ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd)
            SystemError::throwErrno(pathOf(relative));
        expectSame(fd.get(), status, relative);
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // The size as looked at, not the bytes read: a file that grows or
        // shrinks meanwhile gives another digest than its copy.
        feedCount(std::uint64_t(status.st_size));
        if (m_buffer.empty())
            m_buffer.resize(readSize);
        for (;;) {
            const ssize_t got = ::read(fd.get(), m_buffer.data(), m_buffer.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                SystemError::throwErrno(pathOf(relative));
            }
            if (got == 0)
                break;
            m_cancel.check();
            feed(m_buffer.data(), std::size_t(got));
        }
    }

    QString m_top;
    platform::CancelToken m_cancel;
    Reads m_reads;
    platform::Digest m_sha{platform::DigestAlgorithm::sha256};
    platform::Digest m_stamp{platform::DigestAlgorithm::sha256};
    std::int64_t m_settledBefore;
    bool m_settled = true;
    std::vector<char> m_buffer;
};

} // namespace

QByteArray TransferFingerprint::digest(const QString& path, const platform::CancelToken& cancel)
{
    return Walk(path, cancel).run();
}

TransferFingerprint::Taken TransferFingerprint::take(
    const QString& path, const platform::CancelToken& cancel, std::chrono::system_clock::time_point now)
{
    Walk walk(path, cancel, Walk::Reads::contents, now);
    Taken taken;
    taken.digest = walk.run();
    taken.stamp = walk.settledStamp();
    return taken;
}

QByteArray TransferFingerprint::current(const QString& path, const Taken& taken, const platform::CancelToken& cancel)
{
    if (!taken.stamp.isEmpty()) {
        Walk look(path, cancel, Walk::Reads::stampOnly);
        look.run();
        if (look.stamp() == taken.stamp)
            return taken.digest;
    }
    return digest(path, cancel);
}

QByteArray TransferFingerprint::digest(const QUrl& item, const platform::CancelToken& cancel)
{
    return digest(platform::Paths::localPath(item), cancel);
}

} // namespace tarnwick::shared
