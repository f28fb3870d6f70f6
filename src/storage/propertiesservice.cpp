/*
 * Builds labelled rows and security facts for local items, and changes an item's ACL or owner.
 * Display rows are gathered by URL or path: totals over the selection come first, and a single URL
 * adds its own facts through the helpers at the top. Reading security facts and both edits instead
 * hold an item open, and the edits first pass an identity check against what the caller saw. The
 * two futures deliver failures as exceptions, one from work on the pool and the other already
 * finished when returned. No state is kept between calls.
 */
#include "storage/propertiesservice.h"

#include "platform/acl.h"
#include "platform/contenttypes.h"
#include "platform/error.h"
#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/inodeflags.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/filedisplayformat.h"
#include "shared/listeditem.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "storage/processservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStorageInfo>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarnwick::storage {

using platform::PinnedItem;
using platform::SystemError;
using shared::NativeLocalization;

const QString PropertiesService::aclTextMessage
    = QStringLiteral("Invalid macOS ACL text. Preserve the !#acl 1 header and use valid entries.");
const QString PropertiesService::aclValidationMessage = QStringLiteral("The ACL failed validation.");
const QString PropertiesService::linkFlagsMessage
    = QStringLiteral("Edit the target's attributes instead of a symbolic link.");
const QString PropertiesService::dotNameHiddenMessage
    = QStringLiteral("Names that begin with a period are always hidden.");
const QString PropertiesService::lineBreakHiddenMessage
    = QStringLiteral("Names with a line break can't be hidden: the folder's list of hidden items can't hold them.");
const QString PropertiesService::noSignatureMessage = QStringLiteral("Code signatures do not exist on this system.");

// The initialisers read the parameters, which hide the members of the same name. The id is made
// here only, so a copy of a row keeps the id of its source.
PropertyValue::PropertyValue(QString name, QString value)
    : id(QUuid::createUuid())
    , name(std::move(name))
    , value(std::move(value))
{
}

namespace {

// Only values are localized here; row names are stored in their untranslated form.
QString yesNo(bool value)
{
    return NativeLocalization::text(value ? QStringLiteral("Yes") : QStringLiteral("No"));
}

QString unknown()
{
    return NativeLocalization::text(QStringLiteral("Unknown"));
}

QString byteCount(std::int64_t bytes)
{
    return shared::FileDisplayFormat::size(bytes, QStringLiteral("Decimal"));
}

// A missing date and an invalid one both read as unknown. Valid dates are moved to local time
// before formatting.
QString dateText(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid())
        return unknown();
    return NativeLocalization::locale().toString(date->toLocalTime(), QLocale::ShortFormat);
}

// AT_EACCESS tests with the effective user and group ids, and AT_SYMLINK_NOFOLLOW asks about a
// link itself. Any failure of the call, a missing item included, counts as no access.
bool hasAccess(const QString& path, int mode)
{
    return ::faccessat(AT_FDCWD, platform::Paths::encode(path).constData(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// File systems that fold the case of names.
bool foldsCase(const QByteArray& type)
{
    // The comparison is by exact bytes, so "vfat" matches and "VFAT" does not. A type outside this
    // list is reported as case sensitive.
    static const QByteArray folding[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "cifs", "smb3", "smbfs"};
    return std::find(std::begin(folding), std::end(folding), type) != std::end(folding);
}

// QStorageInfo finds a volume by a path's text, which it encodes with
// replacement: give it the resolved path cut back to the nearest folder whose
// name is UTF-8 (a volume is mounted on such a folder in practice).
QString volumeLookupPath(const QString& path)
{
    QString resolved = platform::Paths::canonical(path);
    // An empty result leaves no path to look up, so the path as given is used.
    if (resolved.isEmpty())
        resolved = path;
    // Each pass drops the last component: with a name that is not UTF-8 below /mnt/disk, the path
    // is cut until /mnt/disk remains.
    while (platform::Paths::hasEscapedBytes(resolved))
        resolved = platform::Paths::parentOf(resolved);
    return resolved;
}

// Adds to the rows already present, so the order of the calls here is the order on the page.
void appendSingleItemRows(std::vector<PropertyValue>& rows, const QUrl& url)
{
    const QString path = platform::Paths::localPath(url);
    const shared::ListedItem item = shared::ListedItem::fromUrl(url);
    // A link lives on the volume of its folder, wherever it points.
    const QStorageInfo volume(volumeLookupPath(item.isSymbolicLink() ? platform::Paths::parentOf(path) : path));

    QString volumeName = unknown();
    if (volume.isValid()) {
        volumeName = volume.name();
        // A volume without a label still needs a name: the root volume gets a fixed localized one,
        // any other its display name.
        if (volumeName.isEmpty())
            volumeName
                = volume.isRoot() ? NativeLocalization::text(QStringLiteral("Macintosh HD")) : volume.displayName();
    }
    const QString contentType = platform::ContentTypes::mimeTypeForPath(path);

    rows.emplace_back(QStringLiteral("Name"), shared::visibleName(item.name()));
    rows.emplace_back(QStringLiteral("Path"), shared::visibleName(path));
    rows.emplace_back(QStringLiteral("Kind"), shared::localizedKind(item));
    rows.emplace_back(QStringLiteral("Content type"), contentType.isEmpty() ? unknown() : contentType);
    rows.emplace_back(QStringLiteral("Created"), dateText(item.created()));
    rows.emplace_back(QStringLiteral("Modified"), dateText(item.modified()));
    rows.emplace_back(QStringLiteral("Volume"), volumeName);
    rows.emplace_back(QStringLiteral("Readable"), yesNo(hasAccess(path, R_OK)));
    rows.emplace_back(QStringLiteral("Writable"), yesNo(hasAccess(path, W_OK)));
    rows.emplace_back(QStringLiteral("Executable"), yesNo(hasAccess(path, X_OK)));
    rows.emplace_back(QStringLiteral("Hidden"), yesNo(item.isHidden()));
    rows.emplace_back(QStringLiteral("Locked"), yesNo(platform::InodeFlags::isImmutable(path)));
    // Left out when the total is zero or negative, as for file systems without storage of their
    // own; a capacity of 0 would tell the reader nothing.
    if (volume.isValid() && volume.bytesTotal() > 0)
        rows.emplace_back(QStringLiteral("Volume capacity"), byteCount(volume.bytesTotal()));
    if (volume.isValid() && volume.bytesTotal() > 0 && volume.bytesAvailable() >= 0)
        rows.emplace_back(QStringLiteral("Volume available"), byteCount(volume.bytesAvailable()));
    rows.emplace_back(QStringLiteral("Volume case sensitive"), yesNo(!foldsCase(volume.fileSystemType())));
    rows.emplace_back(QStringLiteral("Volume read only"), yesNo(volume.isReadOnly()));
}

// The strings in the entry point into the buffer, so the name is copied to a QString before the
// buffer goes. A successful lookup can still find nothing, which leaves the pointer null. That
// case and a failed lookup both give the number: uid 1234 without an account reads "1234".
QString accountName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Works as accountName does, with the group database and the decimal gid as the fallback.
QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// Opens the item without following a final link and checks that it is the
// item the caller saw; changes then go through this descriptor only.
std::unique_ptr<PinnedItem> pinExpected(const QUrl& url, const std::optional<FileIdentity>& expected)
{
    const QString path = platform::Paths::localPath(url);
    const QString name = platform::Paths::lastComponent(path);
    // Without an expected identity there is nothing to compare, so the edit is refused before the
    // item is opened.
    if (!expected)
        throw StorageError::changedItem(name);
    std::unique_ptr<PinnedItem> item;
    try {
        item = std::make_unique<PinnedItem>(path);
        // The identity is taken from the item already held open, not from its path. A rename after
        // this point can't lead the caller's change to another item.
        if (expected->matches(FileIdentity::of(platform::itemIdentity(*item))))
            return item;
    } catch (const SystemError&) {
    }
    // Reached on a mismatch and also after a swallowed SystemError, so a caller sees one kind of
    // error whether the item is gone, unreadable or replaced.
    throw StorageError::changedItem(name);
}

} // namespace

// Rows are built only after the loop has read every item, so an error in one leaves no partial
// result. An empty list gives four rows with zero totals.
std::vector<PropertyValue> PropertiesService::general(const QList<QUrl>& urls)
{
    int folders = 0;
    std::int64_t size = 0;
    std::int64_t allocated = 0;
    for (const QUrl& url : urls) {
        const shared::ListedItem item = shared::ListedItem::fromUrl(url);
        if (item.isDirectory())
            ++folders;
        size += item.size();
        // Kept apart from the file size because the two differ: a sparse file can take less space
        // than its size, a tiny one more.
        allocated += platform::fileStatus(platform::Paths::localPath(url)).allocatedSize;
    }
    std::vector<PropertyValue> rows;
    rows.emplace_back(QStringLiteral("Selected items"), QString::number(urls.size()));
    rows.emplace_back(QStringLiteral("Folders"), QString::number(folders));
    rows.emplace_back(QStringLiteral("File size"), byteCount(size));
    rows.emplace_back(QStringLiteral("Allocated size"), byteCount(allocated));
    if (urls.size() == 1)
        appendSingleItemRows(rows, urls.front());
    return rows;
}

FileSecurity PropertiesService::security(const QUrl& url)
{
    // Status and ACL are both read from this one pinned item, so they describe the same item even
    // if the path is replaced in between.
    const PinnedItem item(platform::Paths::localPath(url));
    const PinnedItem::Status status = item.status();
    FileSecurity security;
    security.uid = status.uid;
    security.gid = status.gid;
    security.owner = accountName(status.uid);
    security.group = groupName(status.gid);
    // The mask drops the file type and the set-id and sticky bits: 0104755 gives "755". The
    // padding keeps three digits, so 0040 gives "040".
    security.mode = QString::asprintf("%03o", unsigned(status.mode & 0777));
    security.acl = QString::fromUtf8(platform::AclText::read(item));
    return security;
}

void PropertiesService::validateACL(const QString& text)
{
    // Tested first because libacl takes C strings, which end at the first NUL; anything after it
    // would go unchecked.
    if (text.contains(QChar(0)))
        throw CommandFailure(aclTextMessage);
    switch (platform::AclText::check(text.toUtf8())) {
    case platform::AclText::Check::valid:
        return;
    case platform::AclText::Check::unparsable:
        throw CommandFailure(aclTextMessage);
    case platform::AclText::Check::invalid:
        throw CommandFailure(aclValidationMessage);
    }
}

void PropertiesService::setACL(const QString& text, const QUrl& url, const std::optional<FileIdentity>& expected)
{
    // Runs before the item is opened, so bad text gives CommandFailure even when the item is
    // missing or changed.
    validateACL(text);
    const auto item = pinExpected(url, expected);
    platform::AclText::apply(*item, text.toUtf8());
}

void PropertiesService::setOwner(
    std::uint32_t uid, std::uint32_t gid, const QUrl& url, const std::optional<FileIdentity>& expected)
{
    const auto item = pinExpected(url, expected);
    item->setOwner(uid, gid);
}

QFuture<std::vector<PropertyValue>> PropertiesService::applicationInfo(
    const QUrl& url, const platform::CancelToken& cancel)
{
    // The path is worked out now and captured by value with the token, because the work may run
    // after the caller's URL is gone.
    const QString path = platform::Paths::localPath(url);
    // Through a promise, so that the runner's error reaches the caller as
    // the type it was thrown as.
    return QtConcurrent::run(platform::workPool(), [path, cancel](QPromise<std::vector<PropertyValue>>& promise) {
        try {
            const CommandResult result = ProcessService::runBlocking(QStringLiteral("/usr/bin/file"),
                {QStringLiteral("-b"), path}, std::nullopt, std::nullopt, {}, false, std::nullopt, cancel);
            std::vector<PropertyValue> rows;
            rows.emplace_back(QStringLiteral("Executable format"), result.output().trimmed());
            rows.emplace_back(QStringLiteral("This Mac"),
                QStringLiteral("%1, %2 %3")
                    .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion()));
            // The single result is added once both rows exist, so the future holds either the full
            // list or an exception.
            promise.addResult(std::move(rows));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

QFuture<QString> PropertiesService::signature(const QUrl&)
{
    QPromise<QString> promise;
    // The promise must be finished before it goes out of scope, as its destructor cancels an
    // unfinished one. The returned future shares the state and outlives it.
    promise.start();
    promise.setException(std::make_exception_ptr(CommandFailure(noSignatureMessage)));
    promise.finish();
    return promise.future();
}

QString PropertiesService::metadataRowName(const QString& attributeName)
{
    QString name = attributeName;
    // This must precede the removal below, which would otherwise strip the shorter prefix and
    // leave "FS" in the name.
    name.replace(QStringLiteral("kMDItemFS"), QStringLiteral("File "));
    name.remove(QStringLiteral("kMDItem"));
    QString spaced;
    spaced.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A space goes in only between an ASCII lower-case letter and an ASCII capital.
        // "PixelWidth" becomes "Pixel Width", while "ISOSpeed" stays whole because its second S
        // follows a capital. In "File Size" the S follows a space, so no second one is added.
        if (i > 0 && c >= QLatin1Char('A') && c <= QLatin1Char('Z') && name.at(i - 1) >= QLatin1Char('a')
            && name.at(i - 1) <= QLatin1Char('z'))
            spaced += QLatin1Char(' ');
        spaced += c;
    }
    return spaced;
}

} // namespace tarnwick::storage
