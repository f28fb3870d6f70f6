#pragma once
// The tag attributes of an item, read without following a final symbolic
// link.
//
// The tags live in the attribute tagsAttribute as a binary property list: an
// array of texts, each "name" or "name\n<colour digit>". Where that attribute
// is absent, the freedesktop attribute xdgTagsAttribute (comma-separated
// names, no colours) is read instead, so tags set by other file managers
// show too.
//
// Blocking (one attribute listing, at most two reads); safe from any thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform::TagAttribute {

inline constexpr char tagsAttribute[] = "user.com.apple.metadata:_kMDItemUserTags";
inline constexpr char xdgTagsAttribute[] = "user.xdg.tags";
inline constexpr char catalogAttribute[] = "user.com.pelmo.tarnwick.tags";
inline constexpr char finderInfoAttribute[] = "user.com.apple.FinderInfo";

// The tag entries stored in tagsAttribute, unchanged and in stored order;
// nullopt when the item has no such attribute. Throws SystemError when the
// attributes cannot be read and Bplist::FormatError when the value is no
// binary property list holding an array of texts.
std::optional<QStringList> readTagEntries(const QString& path);

// The name of one entry: the text before the first line feed.
QString tagName(const QString& entry);
QStringList tagNames(const QStringList& entries);

// The names of a user.xdg.tags value: comma-separated, blanks around each
// name dropped, empty names skipped.
QStringList parseXdgTags(const QByteArray& value);

// The item's tag names: those of tagsAttribute, else those of
// xdgTagsAttribute, else none. Never throws: an unreadable or damaged
// attribute gives no names.
QStringList readTagNames(const QString& path);

// The same when the caller already listed the item's attribute names (one
// llistxattr for several attributes); skips the reads for absent names.
QStringList readTagNames(const QString& path, const QList<QByteArray>& attributeNames);

// The custom-icon flag of a Finder-information value: bit 0x04 of byte 8
// (the big-endian Finder flags word holds it as 0x0400). Values shorter than
// 10 bytes carry no flag.
bool customIconFlag(const QByteArray& finderInfo);

// What a listing shows of an item's attributes, read with one attribute
// listing and no further read when neither attribute exists. Never throws.
struct ListingAttributes {
    QStringList tagNames;
    bool hasCustomIcon = false;
};
ListingAttributes readListingAttributes(const QString& path);
// The same for the entry `name` of the open folder `folderFd` (path names
// the same entry): the listing looks the name up in the folder alone where
// the kernel can (Linux 6.13), else by path.
ListingAttributes readListingAttributesAt(int folderFd, const QByteArray& name, const QString& path);

} // namespace tarnwick::platform::TagAttribute
