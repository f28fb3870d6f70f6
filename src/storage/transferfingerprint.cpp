/*
 * Feeds a whole tree into one running SHA-256. The caller's path is split into parent and name,
 * and a recursive visit then opens each entry through its parent folder's descriptor, adding
 * relative path, type letter and content. The order of these updates is the format: any change to
 * it changes the digests, so two digests compare only when made by the same code. Errors and
 * cancelling leave by exception, so no partial digest is returned.
 */
#include "storage/transferfingerprint.h"

#include "platform/digest.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "storage/processservice.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnwick::storage::TransferFingerprint {

using platform::FileDescriptor;
using platform::SystemError;

namespace {

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 02 01 and six zero
// bytes.
void addNumber(platform::Digest& digest, std::uint64_t value)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    digest.update(bytes, sizeof bytes);
}

// Length first, so that no two different sequences of fields run together.
void addText(platform::Digest& digest, const QByteArray& text)
{
    // "ab" then "c" and "a" then "bc" have the same joined bytes, but their lengths 2, 1 and 1, 2
    // keep them apart.
    addNumber(digest, std::uint64_t(text.size()));
    digest.update(text.constData(), std::size_t(text.size()));
}

// `name` opens the entry, `relative` goes into the digest and `path` serves errors only.
// Permissions, owners and times are not added, so copies that differ just in those compare equal.
void visit(platform::Digest& digest, int parentFd, const QByteArray& name, const QByteArray& relative,
    const QString& path, const platform::CancelToken& cancel)
{
    cancel.check();
    struct stat status {};
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        SystemError::throwErrno(path);
    addText(digest, relative);
    if (S_ISLNK(status.st_mode)) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(parentFd, name.constData(), target.data(), target.size());
        if (length < 0)
            SystemError::throwErrno(path);
        target.truncate(length);
        digest.update("l", 1);
        addText(digest, target);
    } else if (S_ISREG(status.st_mode)) {
        // Should the name have become a link since the status was taken, this open fails instead
        // of digesting the link's target.
        FileDescriptor file(::openat(parentFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file)
            SystemError::throwErrno(path);
        digest.update("f", 1);
        addNumber(digest, std::uint64_t(status.st_size));
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                SystemError::throwErrno(path);
            if (count == 0)
                break;
            digest.update(buffer.data(), std::size_t(count));
            cancel.check();
        }
    } else if (S_ISDIR(status.st_mode)) {
        digest.update("d", 1);
        FileDescriptor folder(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            SystemError::throwErrno(path);
        // The stream gets a duplicate, so that `folder` stays available as the parent descriptor
        // for the children.
        FileDescriptor listing(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
        const auto stream = platform::DirectoryStream::fromDescriptor(listing);
        if (!stream)
            SystemError::throwErrno(path);
        std::vector<QByteArray> names;
        while (const struct dirent* entry = ::readdir(stream.get())) {
            const QByteArray child(entry->d_name);
            if (child != "." && child != "..")
                names.push_back(child);
        }
        // Listing order differs between file systems, so it is fixed here, folder by folder.
        // Folder "a" is finished, "a/x" included, before its sibling "a.b", although "a.b" sorts
        // before "a/x" as a full path.
        std::sort(names.begin(), names.end());
        for (const QByteArray& child : names)
            visit(digest, folder.get(), child, relative.isEmpty() ? child : relative + '/' + child,
                path + QLatin1Char('/') + platform::Paths::decode(child), cancel);
    } else {
        // Refused by type before any open, since opening a fifo for reading could block.
        throw CommandFailure(QStringLiteral("Unsupported file type in transfer."));
    }
}

} // namespace

QByteArray digest(const QString& path, const platform::CancelToken& cancel)
{
    const QString trimmed = platform::Paths::trimmed(path);
    const QString parent = platform::Paths::parentOf(trimmed);
    // Links on the way to the parent are followed; the item's own name is not, so a link given as
    // the item is digested as a link.
    FileDescriptor parentFd(::open(platform::Paths::encode(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd)
        SystemError::throwErrno(parent);
    platform::Digest result(platform::DigestAlgorithm::sha256);
    visit(result, parentFd.get(), platform::Paths::encode(platform::Paths::lastComponent(trimmed)), QByteArray(),
        trimmed, cancel);
    return result.finish();
}

} // namespace tarnwick::storage::TransferFingerprint
