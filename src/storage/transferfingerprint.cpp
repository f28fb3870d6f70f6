#include "storage/transferfingerprint.h"

#include "platform/digest.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "storage/processservice.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace tarnwick::storage::TransferFingerprint {

namespace {

using platform::FileDescriptor;

constexpr std::size_t chunkSize = 1024 * 1024;

class Walk {
public:
    Walk(platform::Digest& digest, const platform::CancelToken& cancel)
        : m_digest(digest)
        , m_cancel(cancel)
    {
    }

    // One entry: its relative path, its type, its body, its end byte. The
    // entry is `name` inside the open folder `parent`.
    void visit(int parent, const QByteArray& name, const QByteArray& relative, const QString& path)
    {
        m_cancel.check();
        const platform::FileStatus status = platform::fileStatusAt(parent, name, platform::FollowLinks::no, path);
        feed(relative);
        feed(QByteArray(1, '\0'));
        switch (status.type) {
        case platform::FileType::symbolicLink:
            feed("NSFileTypeSymbolicLink");
            feed(QByteArray(1, '\0'));
            linkBody(parent, name, path);
            break;
        case platform::FileType::directory:
            feed("NSFileTypeDirectory");
            feed(QByteArray(1, '\0'));
            folderBody(parent, name, relative, path);
            break;
        case platform::FileType::regular:
            feed("NSFileTypeRegular");
            feed(QByteArray(1, '\0'));
            fileBody(parent, name, status.size, path);
            break;
        default:
            throw CommandFailure(QStringLiteral("Unsupported file type in transfer."));
        }
        feed(QByteArray(1, '\0'));
    }

private:
    void feed(const QByteArray& bytes) { m_digest.update(bytes.constData(), std::size_t(bytes.size())); }

    void linkBody(int parent, const QByteArray& name, const QString& path)
    {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(parent, name.constData(), target.data(), std::size_t(target.size()));
        if (length < 0)
            platform::SystemError::throwErrno(path);
        target.truncate(length);
        feed(QByteArray::number(target.size()) + ':');
        feed(target);
    }

    void fileBody(int parent, const QByteArray& name, std::int64_t size, const QString& path)
    {
        feed(QByteArray::number(qulonglong(std::max<std::int64_t>(size, 0))) + ':');
        FileDescriptor file(::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        if (!file)
            platform::SystemError::throwErrno(path);
        for (;;) {
            const ssize_t got = ::read(file.get(), m_buffer.data(), m_buffer.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                platform::SystemError::throwErrno(path);
            }
            if (got == 0)
                return;
            m_cancel.check();
            m_digest.update(m_buffer.data(), std::size_t(got));
        }
    }

    void folderBody(int parent, const QByteArray& name, const QByteArray& relative, const QString& path)
    {
        FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            platform::SystemError::throwErrno(path);
        struct Child {
            QByteArray name;
            QByteArray key;
        };
        std::vector<Child> children;
        {
            FileDescriptor listed(::dup(folder.get()));
            if (!listed)
                platform::SystemError::throwErrno(path);
            platform::DirectoryStream stream(::fdopendir(listed.get()));
            if (!stream)
                platform::SystemError::throwErrno(path);
            listed.release();
            errno = 0;
            while (const dirent* entry = ::readdir(stream.get())) {
                const QByteArray child(entry->d_name);
                if (child != "." && child != "..")
                    children.push_back(
                        {child, platform::Paths::decode(child).normalized(QString::NormalizationForm_C).toUtf8()});
                errno = 0;
            }
            if (errno != 0)
                platform::SystemError::throwErrno(path);
        }
        // Canonically equal names compare equal; they keep the listing's order.
        std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.key < b.key; });
        for (const Child& child : children)
            visit(folder.get(), child.name, relative + '/' + child.name,
                path + QLatin1Char('/') + platform::Paths::decode(child.name));
    }

    platform::Digest& m_digest;
    const platform::CancelToken& m_cancel;
    std::vector<char> m_buffer = std::vector<char>(chunkSize);
};

} // namespace

QByteArray digest(const QString& path, const platform::CancelToken& cancel)
{
    const QString trimmed = platform::Paths::trimmed(path);
    const auto [parentBytes, nameBytes] = platform::Paths::split(platform::Paths::encode(trimmed));
    FileDescriptor parent(::open(parentBytes.isEmpty() ? "/" : parentBytes.constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        platform::SystemError::throwErrno(platform::Paths::parentOf(trimmed));
    platform::Digest digest(platform::DigestAlgorithm::sha256);
    Walk(digest, cancel).visit(parent.get(), nameBytes.isEmpty() ? QByteArray(".") : nameBytes, {}, trimmed);
    return digest.finish();
}

} // namespace tarnwick::storage::TransferFingerprint
