/*
 * Keeps an item's tags in three user attributes: a property list of tag texts, a catalog of
 * NamedTag records and a comma-separated list of plain names. The public calls pin the item first
 * and do their reading and writing through that pin. Changes made by save, apply and replace all
 * end in savePinned, which writes the three attributes in a fixed order and puts the old values
 * back when a later write fails.
 */
#include "storage/findertags.h"

#include "storage/tagindex.h"

#include "platform/bplist.h"
#include "platform/error.h"
#include "platform/inodeflags.h"
#include "platform/itemidentity.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/tagattribute.h"
#include "platform/textmatching.h"
#include "platform/xattr.h"
#include "storage/extendedattributes.h"
#include "storage/processservice.h"
#include "storage/storagerecords.h"

#include <algorithm>
#include <memory>
#include <cerrno>

namespace tarnwick::storage {

using platform::SystemError;
using shared::NamedTag;
namespace Bplist = platform::Bplist;
namespace TagAttribute = platform::TagAttribute;
namespace Xattr = platform::Xattr;

const QString NativeTags::invalidMetadataMessage = QStringLiteral("Invalid tag metadata.");
const QString NativeTags::invalidReplacementMessage = QStringLiteral("Invalid tag name or color.");
const QString NativeTags::restoreFailedPrefix
    = QStringLiteral("Tag update failed and original metadata could not be restored: ");

namespace {

const QByteArray tagsName(TagAttribute::tagsAttribute);
const QByteArray catalogName(TagAttribute::catalogAttribute);
const QByteArray xdgName(TagAttribute::xdgTagsAttribute);

bool matches(const QString& a, const QString& b)
{
    return platform::TextMatching::localizedCaseInsensitiveEquals(a, b);
}

// One attribute's value before a save, to put back when a later write fails.
struct Saved {
    QByteArray name;
    // nullopt means the attribute was absent, so restoring removes it; an empty value is set back
    // as empty.
    std::optional<QByteArray> value;
};

void restore(const platform::PinnedItem& item, const std::vector<Saved>& saved)
{
    for (const Saved& attribute : saved) {
        if (attribute.value) {
            Xattr::set(item, attribute.name, *attribute.value);
        } else {
            try {
                Xattr::remove(item, attribute.name);
            } catch (const SystemError& error) {
                // Already being absent is the wanted result. Other errors pass through and end the
                // restore, leaving the remaining attributes as they are.
                if (error.code() != ENODATA)
                    throw;
            }
        }
    }
}

// Sets an attribute; an empty value with removeWhenEmpty removes it instead.
void store(const platform::PinnedItem& item, const QByteArray& name, const QByteArray& value, bool removeWhenEmpty)
{
    if (!removeWhenEmpty || !value.isEmpty()) {
        Xattr::set(item, name, value);
        return;
    }
    // Borrows the restore of an absent attribute: it removes this one and accepts that it may be
    // missing.
    restore(item, {{name, std::nullopt}});
}

// The item itself, held for the whole read or change so that another item
// put in its place meanwhile is never touched. User attributes don't exist
// on links: a link is refused as the system refuses it.
std::unique_ptr<platform::PinnedItem> pin(const QUrl& url)
{
    const QString path = platform::Paths::localPath(url);
    auto item = std::make_unique<platform::PinnedItem>(path);
    if (item->isSymbolicLink())
        throw SystemError(EPERM, path);
    return item;
}

// The property list wins whenever it exists, even if it holds no tags; the plain names are read
// only in its absence. A list that does not decode to strings throws instead of falling back to
// them.
QStringList readPinned(const platform::PinnedItem& item)
{
    // Read by name: an unrelated attribute, however it is named, never
    // matters here.
    if (const auto value = Xattr::get(item, tagsName)) {
        const auto entries = Bplist::decode(*value).toStringList();
        if (!entries)
            throw CommandFailure(NativeTags::invalidMetadataMessage);
        return *entries;
    }
    if (const auto xdg = Xattr::get(item, xdgName))
        return TagAttribute::parseXdgTags(*xdg);
    return {};
}

void savePinned(const QStringList& tags, const std::vector<NamedTag>& records, const platform::PinnedItem& item)
{
    Bplist::PlistArray array;
    array.reserve(std::size_t(tags.size()));
    for (const QString& tag : tags)
        array.emplace_back(tag);
    const QByteArray tagsValue = Bplist::encode(Bplist::PlistValue(std::move(array)));

    // All three old values are read before the first write, so a failing read leaves the item
    // untouched. The order here must match the order of the writes below, because the restore
    // takes entries from the front.
    const std::vector<Saved> before{{tagsName, Xattr::get(item, tagsName)}, {catalogName, Xattr::get(item, catalogName)},
        {xdgName, Xattr::get(item, xdgName)}};

    Xattr::set(item, tagsName, tagsValue);
    // Counts finished writes. If the catalog write fails it is 1 and only the tag list is
    // restored; if the plain names fail it is 2 and the catalog is restored as well. The first
    // write stands outside the try since nothing precedes it that would need undoing.
    std::size_t written = 1;
    try {
        store(item, catalogName, platform::encodeBytes(records), false);
        ++written;
        store(item, xdgName, TagAttribute::tagNames(tags).join(QLatin1Char(',')).toUtf8(), true);
    } catch (const platform::Error&) {
        try {
            restore(item, std::vector<Saved>(before.begin(), before.begin() + qsizetype(written)));
        } catch (const platform::Error& restoreError) {
            throw CommandFailure(NativeTags::restoreFailedPrefix + restoreError.localizedDescription());
        }
        // After a successful restore the caller gets the error of the failed write; a failed
        // restore throws its own message above instead.
        throw;
    }
    // The tag browser finds it without a walk.
    if (!tags.isEmpty())
        TagIndex::note(item.path());
}

// A missing catalog is an empty one; a malformed catalog throws.
std::vector<NamedTag> managedPinned(const platform::PinnedItem& item)
{
    const auto value = Xattr::get(item, catalogName);
    if (!value)
        return {};
    return NativeTags::catalogFromBytes(*value);
}

} // namespace

QString NativeTags::tagText(const NamedTag& tag)
{
    // A tag named Work with color 4 becomes "Work", a line feed and "4".
    return tag.name + QLatin1Char('\n') + QString::number(tag.color);
}

QStringList NativeTags::read(const QUrl& url)
{
    return readPinned(*pin(url));
}

std::vector<NamedTag> NativeTags::catalogFromBytes(const QByteArray& value)
{
    // The size is checked before decoding, so an oversized value is never parsed.
    if (value.size() > maximumCatalogBytes)
        throw CommandFailure(invalidMetadataMessage);
    auto records = platform::decodeBytes<std::vector<NamedTag>>(value);
    if (!NamedTag::valid(records))
        throw CommandFailure(invalidMetadataMessage);
    return records;
}

std::vector<NamedTag> NativeTags::managed(const QUrl& url)
{
    return managedPinned(*pin(url));
}

void NativeTags::save(const QStringList& tags, const std::vector<NamedTag>& records, const QUrl& url)
{
    savePinned(tags, records, *pin(url));
}

// Gives every item the same set of names, replacing the tags it had. Items are changed one after
// another: a cancel or an error stops the loop, and items already saved keep their new tags.
void NativeTags::apply(const QStringList& names, const std::vector<NamedTag>& catalog, const QList<QUrl>& urls,
    const platform::CancelToken& cancel, const std::optional<FileIdentity>& expected)
{
    QStringList sorted = names;
    sorted.removeDuplicates();
    std::sort(sorted.begin(), sorted.end(), ExtendedAttributes::codePointLess);

    // Only catalog entries whose name is among the chosen ones are stored, in catalog order and
    // the same for each item.
    std::vector<NamedTag> picked;
    for (const NamedTag& entry : catalog) {
        if (std::any_of(sorted.begin(), sorted.end(), [&](const QString& name) { return matches(entry.name, name); }))
            picked.push_back(entry);
    }

    for (const QUrl& url : urls) {
        cancel.check();
        const auto item = pin(url);
        // The identity is taken from the pinned item, so the item checked is the one written. Only
        // the first URL is compared.
        if (expected && url == urls.front()
            && !expected->matches(FileIdentity::of(platform::itemIdentity(*item))))
            throw StorageError::changedItem(
                platform::Paths::lastComponent(platform::Paths::trimmed(platform::Paths::localPath(url))));
        const QStringList current = readPinned(*item);
        QStringList tags;
        for (const QString& name : sorted) {
            const auto entry = std::find_if(
                catalog.begin(), catalog.end(), [&](const NamedTag& tag) { return matches(tag.name, name); });
            // The catalog's spelling and color win: "work" is stored as "Work" with its color if
            // the catalog holds "Work".
            if (entry != catalog.end()) {
                tags.append(tagText(*entry));
                continue;
            }
            // Without a catalog entry, a tag the item already has under exactly this name keeps
            // its full text, color included; otherwise the bare name is stored.
            const auto kept = std::find_if(
                current.begin(), current.end(), [&](const QString& tag) { return TagAttribute::tagName(tag) == name; });
            tags.append(kept != current.end() ? *kept : name);
        }
        savePinned(tags, picked, *item);
    }
}

void NativeTags::replace(const NamedTag& old, const std::optional<NamedTag>& replacement, const QUrl& url)
{
    const auto item = pin(url);
    const QStringList current = readPinned(*item);
    const auto carriesOld = [&](const QString& tag) { return matches(TagAttribute::tagName(tag), old.name); };
    // An item without the old tag is left unwritten, its catalog included.
    if (std::none_of(current.begin(), current.end(), carriesOld))
        return;

    QStringList tags;
    for (const QString& tag : current) {
        if (!carriesOld(tag))
            tags.append(tag);
    }
    if (replacement) {
        if (!replacement->isValid())
            throw CommandFailure(invalidReplacementMessage);
        // Drops a tag that already bears the new name, so that renaming Work to Home on an item
        // with both leaves one Home, placed last.
        tags.removeIf([&](const QString& tag) { return matches(TagAttribute::tagName(tag), replacement->name); });
        tags.append(tagText(*replacement));
    }

    const QString replacementName = replacement ? replacement->name : QString();
    std::vector<NamedTag> records;
    for (const NamedTag& entry : managedPinned(*item)) {
        if (entry.id == old.id)
            continue;
        const bool stillTagged = std::any_of(tags.begin(), tags.end(),
            [&](const QString& tag) { return matches(entry.name, TagAttribute::tagName(tag)); });
        // Records survive only while a remaining tag uses their name. Those named like the old tag
        // or the replacement go as well, whatever their id, so the record added after the loop is
        // the only one for its name.
        if (!stillTagged || matches(entry.name, old.name) || matches(entry.name, replacementName))
            continue;
        records.push_back(entry);
    }
    if (replacement)
        records.push_back(*replacement);
    savePinned(tags, records, *item);
}

} // namespace tarnwick::storage
