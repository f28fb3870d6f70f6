#pragma once
// The data and the edits behind the properties pages of local items: the
// general facts of one item or a selection, metadata read from the file's
// content, owner, group, mode and ACL, the hidden and locked flags, and the
// executable facts of an item.
//
// On Linux: general facts come from statx and QStorageInfo; metadata from
// exiv2 (images), TagLib (audio), our PDF reader (PDF) and QImageReader; ACLs are
// POSIX ACLs in libacl's long text form (platform/acl.h); hidden is a name
// starting with "." or listed in the folder's ".hidden" file; locked is the
// immutable inode flag. There are no bundles and no code signatures.
//
// Every change (owner, ACL, flags) acts on one descriptor opened without
// following a final link, after its device and inode were compared with the
// expected identity where one is asked for; no path is checked and then
// used again.
//
// Stateless; the plain calls block the caller's thread (callers run them off
// the main thread); applicationInfo and signature return futures.

#include "platform/cancel.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::storage {

// One labelled row of a properties page. Every row gets a fresh identity, so
// two rows with equal texts are still different rows.
struct PropertyValue {
    PropertyValue(QString name, QString value);

    QUuid id;
    QString name;
    QString value;
};

// Ownership and access of one item.
struct FileSecurity {
    QString owner; // account name, or the decimal uid when it has none
    QString group; // group name, or the decimal gid
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    QString mode; // the nine permission bits as "%03o"
    QString acl; // see platform/acl.h; "!#acl 1\n" without extended entries

    bool operator==(const FileSecurity&) const = default;
};

class PropertiesService {
public:
    PropertiesService() = delete;

    static const QString aclTextMessage; // "Invalid macOS ACL text. Preserve the !#acl 1 header and use valid entries."
    static const QString aclValidationMessage; // "The ACL failed validation."
    static const QString linkFlagsMessage; // "Edit the target's attributes instead of a symbolic link."
    static const QString dotNameHiddenMessage; // "Names that begin with a period are always hidden."
    // "Names with a line break can't be hidden: the folder's list of hidden items can't hold them."
    static const QString lineBreakHiddenMessage;
    static const QString noSignatureMessage; // "Code signatures do not exist on this system."

    // "Selected items", "Folders", "File size", "Allocated size"; for exactly
    // one URL followed by the item's own rows (name, path, kind, content
    // type, dates, volume, access, hidden, locked, volume facts). Throws the
    // platform's error when an item can't be read; no rows then.
    static std::vector<PropertyValue> general(const QList<QUrl>& urls);

    // Rows read from the file's content, named like "Pixel Width" or
    // "File Size", sorted by their attribute names. Never fails: an item
    // that can't be read, or a reader that fails, gives fewer rows.
    static std::vector<PropertyValue> metadata(const QUrl& url);

    // Owner, group, mode and ACL of the item itself (a link's own). Throws
    // SystemError with the path.
    static FileSecurity security(const QUrl& url);

    // Throws CommandFailure(aclTextMessage) for text that holds a NUL, lacks
    // the header or can't be parsed, CommandFailure(aclValidationMessage) for
    // a list libacl rejects.
    static void validateACL(const QString& text);

    // Validates the text, then sets it on the item. No expected identity, a
    // missing item or another device or inode throws
    // StorageError::changedItem(<name>) and changes nothing. A refused change
    // throws SystemError with the path.
    static void setACL(const QString& text, const QUrl& url, const std::optional<FileIdentity>& expected);

    // The same identity guard, then changes owner and group of the item
    // itself (a link's own, never its target).
    static void setOwner(
        std::uint32_t uid, std::uint32_t gid, const QUrl& url, const std::optional<FileIdentity>& expected);

    // Clears the immutable flag, sets hidden (edits the folder's ".hidden"),
    // then sets immutable as asked. With an expected identity, another item
    // in its place throws StorageError::changedItem(<name>) first. When one step fails, hidden and immutable
    // are put back as they were (failures of that ignored) and the step's
    // error is thrown. A link throws CommandFailure(linkFlagsMessage); asking
    // a name that begins with "." not to be hidden throws
    // CommandFailure(dotNameHiddenMessage) before anything changes.
    static void setFlags(
        bool hidden, bool locked, const QUrl& url, const std::optional<FileIdentity>& expected = std::nullopt);

    // "Executable format" (what /usr/bin/file -b says of the item, trimmed,
    // whatever its exit status) and "This Mac" (the system's name and
    // version). Linux has no bundles, so no bundle rows precede them. The
    // future throws the runner's error (launch failure, cancellation,
    // overflow).
    static QFuture<std::vector<PropertyValue>> applicationInfo(
        const QUrl& url, const platform::CancelToken& cancel = {});

    // Code signatures do not exist on Linux: the future always throws
    // CommandFailure(noSignatureMessage).
    static QFuture<QString> signature(const QUrl& url);

    // Row name of a metadata attribute name: "kMDItemFS" becomes "File ",
    // "kMDItem" goes, and a space separates a lower-case letter from a
    // following capital ("kMDItemFSSize" gives "File Size").
    static QString metadataRowName(const QString& attributeName);
};

} // namespace tarnwick::storage
