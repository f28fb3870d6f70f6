#pragma once
// The tags of local items and, beside them, the item's tag catalog (which
// saved tags it carries, with their colours).
//
// Three user attributes are kept in step (see platform/tagattribute.h):
// - the tags, a binary property list holding an array of texts, each the tag
//   name or the name, a line feed and the label colour number;
// - the catalog, a compact JSON array of NamedTag records;
// - "user.xdg.tags", the names joined by commas, which other Linux file
//   managers read. Where the property list is absent, tags are read from it,
//   without colours.
// Every attribute is read and written by its own name on the item itself,
// never through a final symbolic link.
//
// Stateless; blocking; runs on the caller's thread. Two writers on one item
// at once are not coordinated: the later save wins.

#include "platform/cancel.h"
#include "shared/namedtag.h"
#include "storage/storagerecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::storage {

class NativeTags {
public:
    NativeTags() = delete;

    static const QString invalidMetadataMessage; // "Invalid tag metadata."
    static const QString invalidReplacementMessage; // "Invalid tag name or color."
    // Followed by the restore error's description.
    static const QString restoreFailedPrefix; // "Tag update failed and original metadata could not be restored: "

    // Largest catalog value that is read.
    static constexpr qsizetype maximumCatalogBytes = 1024 * 1024;

    // The tag texts as stored (name, line feed, colour), in stored order; the
    // names of "user.xdg.tags" when the property list is absent; empty when
    // neither is there. Throws Bplist::FormatError for a value that is no
    // property list, CommandFailure(invalidMetadataMessage) for one that is no
    // array of texts, SystemError when the attribute can't be read.
    static QStringList read(const QUrl& url);

    // The item's catalog; empty when it has none. Throws
    // CommandFailure(invalidMetadataMessage) for a value over 1 MiB or a list
    // that fails NamedTag::valid, DecodingError for one that is no JSON array
    // of NamedTag, SystemError when the attribute can't be read.
    static std::vector<shared::NamedTag> managed(const QUrl& url);
    // The same checks on a catalog value already read.
    static std::vector<shared::NamedTag> catalogFromBytes(const QByteArray& value);

    // Gives every item exactly these tag names: a catalog entry that matches
    // a name (case-insensitively, in the user's locale) lends its spelling
    // and colour, an existing tag text with exactly the name keeps its
    // colour, any other name is written bare; the names are sorted and
    // without duplicates. The catalog entries that match a name are written
    // as the item's catalog. Items are done in order; the token is checked
    // before each (throws Cancelled); the first failure ends the call and
    // earlier items keep their new tags. Each item is held open (never
    // through a final link; a link is refused) from its read to its write.
    // With an expected identity, another item in the first one's place
    // throws StorageError::changedItem(<name>) before anything changes.
    static void apply(const QStringList& names, const std::vector<shared::NamedTag>& catalog, const QList<QUrl>& urls,
        const platform::CancelToken& cancel = {}, const std::optional<FileIdentity>& expected = std::nullopt);

    // Renames or recolours the tag `old` on one item, or removes it when
    // replacement is absent. An item that doesn't carry the tag is left
    // untouched, whatever the replacement. An invalid replacement throws
    // CommandFailure(invalidReplacementMessage) before anything is written.
    static void replace(
        const shared::NamedTag& old, const std::optional<shared::NamedTag>& replacement, const QUrl& url);

    // Writes the tag texts, the catalog and "user.xdg.tags". When a later
    // write fails, the attributes written before it are put back as they
    // were (a missing one is removed again) and that failure is thrown; when
    // putting them back fails too, CommandFailure(restoreFailedPrefix + its
    // description) is thrown.
    static void save(const QStringList& tags, const std::vector<shared::NamedTag>& records, const QUrl& url);

    // The tag text of a saved tag: its name, a line feed, its colour number.
    static QString tagText(const shared::NamedTag& tag);
};

} // namespace tarnwick::storage
