// The hidden and locked flags of the properties service. Hidden is the
// freedesktop rule: a name that begins with "." or one listed in the
// folder's ".hidden" file, which is what setting the flag edits. Locked is
// the immutable inode flag.

#include "storage/propertiesservice.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/hiddenfiles.h"
#include "platform/inodeflags.h"
#include "platform/itemidentity.h"
#include "platform/paths.h"
#include "storage/processservice.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::storage {

using platform::FileDescriptor;
using platform::PinnedItem;
using platform::SystemError;
namespace HiddenFiles = platform::HiddenFiles;
namespace InodeFlags = platform::InodeFlags;

namespace {

struct HiddenList {
    QList<QByteArray> lines;
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0644;
};

// The lines of folder/.hidden. Only a regular file is read or replaced, so a
// link planted there never leads the write elsewhere.
HiddenList readHiddenList(const QString& listPath)
{
    HiddenList list;
    FileDescriptor fd(::open(platform::Paths::encode(listPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return list;
        SystemError::throwErrno(listPath);
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        SystemError::throwErrno(listPath);
    if (!S_ISREG(status.st_mode))
        throw SystemError(EINVAL, listPath);
    if (status.st_size > HiddenFiles::maxListBytes)
        throw SystemError(EFBIG, listPath);
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly))
        throw SystemError(EIO, listPath);
    const QByteArray content = file.readAll();
    list.exists = true;
    list.uid = status.st_uid;
    list.gid = status.st_gid;
    list.mode = status.st_mode & 07777;
    list.lines = content.split('\n');
    if (!list.lines.isEmpty() && list.lines.last().isEmpty())
        list.lines.removeLast();
    return list;
}

bool sameName(QByteArray line, const QByteArray& name)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line == name;
}

// Replaces the list whole: written beside it under a temporary name, then
// renamed over it. By bytes, so that a folder whose name is not UTF-8 gets
// its own list.
void writeHiddenList(const QString& listPath, const HiddenList& list)
{
    const QByteArray target = platform::Paths::encode(listPath);
    QByteArray temporary = target + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        SystemError::throwErrno(listPath);
    const auto fail = [&](int code) {
        ::unlink(temporary.constData());
        throw SystemError(code, listPath);
    };
    if (::fchmod(fd.get(), list.mode) != 0)
        fail(errno);
    // The list keeps its owner when an administrator edits it.
    if (list.exists && ::fchown(fd.get(), list.uid, list.gid) != 0) {
        // Not permitted for an ordinary user; the new file is then theirs.
    }
    QByteArray content;
    for (const QByteArray& line : list.lines)
        content += line + '\n';
    for (qsizetype written = 0; written < content.size();) {
        const ssize_t step = ::write(fd.get(), content.constData() + written, size_t(content.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            fail(errno);
        written += step;
    }
    if (::fsync(fd.get()) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        fail(errno);
}

// Puts name into the folder's list or takes every line of it out.
void setListed(const QString& folder, const QString& name, bool listed)
{
    const QString listPath = folder + QLatin1Char('/') + QLatin1String(HiddenFiles::listFileName);
    HiddenList list = readHiddenList(listPath);
    const QByteArray encoded = platform::Paths::encode(name);
    const qsizetype before = list.lines.size();
    list.lines.removeIf([&](const QByteArray& line) { return sameName(line, encoded); });
    const bool wasListed = list.lines.size() != before;
    if (listed)
        list.lines.append(encoded);
    if (listed == wasListed && list.lines.size() == before)
        return;
    writeHiddenList(listPath, list);
}

} // namespace

void PropertiesService::setFlags(bool hidden, bool locked, const QUrl& url, const std::optional<FileIdentity>& expected)
{
    const QString path = platform::Paths::localPath(url);
    const PinnedItem item(path);
    if (expected && !expected->matches(FileIdentity::of(platform::itemIdentity(item))))
        throw StorageError::changedItem(platform::Paths::lastComponent(platform::Paths::trimmed(path)));
    if (item.isSymbolicLink())
        throw CommandFailure(linkFlagsMessage);
    // The folder and name of the item itself, also for a path that ends in
    // a separator.
    const QString clean = platform::Paths::trimmed(path);
    const QString name = clean == QLatin1String("/") ? QString() : platform::Paths::lastComponent(clean);
    const QString folder = platform::Paths::parentOf(clean);
    const bool dotName = HiddenFiles::hasHiddenName(name);
    if (!hidden && dotName)
        throw CommandFailure(dotNameHiddenMessage);
    // The list holds one name a line and drops a carriage return before the
    // line feed, so such a name would be read back as other names.
    if (hidden && !dotName && (name.contains(QLatin1Char('\n')) || name.endsWith(QLatin1Char('\r'))))
        throw CommandFailure(lineBreakHiddenMessage);

    const bool wasListed = !name.isEmpty() && HiddenFiles::readList(folder).contains(name);
    const bool wasLocked = InodeFlags::isImmutable(item);
    try {
        InodeFlags::setImmutable(item, false);
        // A name with a leading dot is hidden already; the list stays as it is.
        if (!dotName && !name.isEmpty())
            setListed(folder, name, hidden);
        InodeFlags::setImmutable(item, locked);
    } catch (const platform::Error&) {
        try {
            if (!dotName && !name.isEmpty())
                setListed(folder, name, wasListed);
        } catch (const platform::Error&) {
        }
        try {
            InodeFlags::setImmutable(item, wasLocked);
        } catch (const platform::Error&) {
        }
        throw;
    }
}

} // namespace tarnwick::storage
