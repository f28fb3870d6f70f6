/*
 * Works on local items named by URL: it digests a file, totals a folder tree, and edits tags and
 * permission bits. The edits go through their list one item at a time and check for cancellation
 * before each. Tag work is handed to NativeTags, while permission changes go through an item that
 * is held open from inspection to change.
 */
#include "storage/metadataservice.h"

#include "platform/digest.h"
#include "platform/error.h"
#include "platform/inodeflags.h"
#include "platform/itemidentity.h"
#include "platform/paths.h"
#include "platform/treewalk.h"
#include "storage/findertags.h"
#include "storage/processservice.h"
#include "storage/storagerecords.h"

#include <sys/stat.h>

#include <QFile>

#include <algorithm>
#include <array>

namespace tarnwick::storage {

using platform::DigestAlgorithm;

const QString MetadataService::permissionsMessage = QStringLiteral("Enter three octal digits, for example 644 or 755.");
const QString MetadataService::linkPermissionsMessage
    = QStringLiteral("Edit permissions on the link's target instead.");

FileHashes MetadataService::hashes(const QUrl& url, const platform::CancelToken& cancel)
{
    // The results are read back by position, so this order must match both the indexes below and
    // the field order of FileHashes.
    static constexpr std::array algorithms{
        DigestAlgorithm::md5, DigestAlgorithm::sha1, DigestAlgorithm::sha256, DigestAlgorithm::sha512};
    const auto digests = platform::digestFile(platform::Paths::localPath(url), algorithms, cancel);
    return {platform::Digest::hex(digests[0]), platform::Digest::hex(digests[1]), platform::Digest::hex(digests[2]),
        platform::Digest::hex(digests[3])};
}

std::pair<std::int64_t, std::int64_t> MetadataService::directorySize(
    const QUrl& url, const platform::CancelToken& cancel)
{
    const QString path = platform::Paths::localPath(url);
    struct stat status { };
    // lstat looks at the link itself, so a link to a folder is refused here rather than measured
    // at its target.
    if (path.isEmpty() || ::lstat(platform::Paths::encode(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw StorageError::notDirectory();
    platform::TreeWalk::Totals totals;
    try {
        totals = platform::TreeWalk::sum(path, cancel);
    } catch (const platform::SystemError&) {
        throw StorageError::notDirectory();
    }
    // Failures inside the tree don't stop the sum but are reported here, so an incomplete total is
    // never returned.
    if (totals.lastError)
        throw *totals.lastError;
    return {std::int64_t(totals.regularFileBytes), std::int64_t(totals.entries)};
}

void MetadataService::setTags(const QStringList& names, const QList<QUrl>& urls, const platform::CancelToken& cancel)
{
    for (const QUrl& url : urls) {
        cancel.check();
        // One item per call, because each has its own catalog; passing the whole list would write
        // one item's spellings and colours to the others.
        NativeTags::apply(names, NativeTags::managed(url), {url}, cancel);
    }
}

void MetadataService::setPermissions(
    const QString& text, const QList<QUrl>& urls, const platform::CancelToken& cancel, const std::optional<FileIdentity>& expected)
{
    const bool wellFormed = text.size() == 3 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('7');
    });
    if (!wellFormed)
        throw CommandFailure(permissionsMessage);
    // Can't fail after the check above: "755" becomes octal 0755, while "789" has already been
    // refused.
    const mode_t permissions = mode_t(text.toUInt(nullptr, 8));

    for (const QUrl& url : urls) {
        cancel.check();
        const platform::PinnedItem item(platform::Paths::localPath(url));
        // Only the first item is compared, using the identity of the item already held open, so a
        // later swap of the path can't change what was compared.
        if (expected && url == urls.front()
            && !expected->matches(FileIdentity::of(platform::itemIdentity(item))))
            throw StorageError::changedItem(
                platform::Paths::lastComponent(platform::Paths::trimmed(platform::Paths::localPath(url))));
        const mode_t mode = item.status().mode;
        if (S_ISLNK(mode))
            throw CommandFailure(linkPermissionsMessage);
        // The mode read also holds the file type, which the mask drops. A set-user-id file at
        // 04644 given "755" ends at 04755.
        item.setMode((mode & (S_ISUID | S_ISGID | S_ISVTX)) | permissions);
    }
}

} // namespace tarnwick::storage
