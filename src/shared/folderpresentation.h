#pragma once
// Three small records of the user's settings, with their stored JSON forms:
// - FolderPresentation: the layout, sorting and grouping remembered for one
//   folder (all of them together under the user default
//   "folderPresentations", keyed by folder);
// - ExplorerTheme: a named theme of accent colour, background colour,
//   appearance and compact rows, the content of an exported theme file;
// - FolderLibrary: a named list of folders a pane lists as one (the user
//   default "libraries", and embedded whole in pane snapshots).
//
// Decoders accept any values of the right JSON types; the features that
// import or edit these records decide what they accept. Plain values; any
// thread.

#include "platform/json.h"
#include "shared/sorting.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarnwick::shared {

// What a missing grouping field of a stored presentation or pane snapshot
// means to the pane that applies it. Those fields came later than the rest,
// so older stored forms lack them.
GroupField appliedGroup(const std::optional<GroupField>& group);
bool appliedGroupAscending(const std::optional<bool>& groupAscending);
GroupDateUnit appliedGroupDateUnit(const std::optional<GroupDateUnit>& groupDateUnit);

class FolderPresentation {
public:
    // The argument order differs from the field order; every field is set.
    FolderPresentation(LayoutMode layout, SortField sort, bool ascending, GroupField group, bool groupAscending,
        GroupDateUnit groupDateUnit);

    // The grouping fields lack a value only in a decoded presentation whose
    // JSON had no such keys; see appliedGroup() and its siblings.
    const std::optional<GroupField>& group() const { return m_group; }
    const std::optional<bool>& groupAscending() const { return m_groupAscending; }
    const std::optional<GroupDateUnit>& groupDateUnit() const { return m_groupDateUnit; }
    LayoutMode layout() const { return m_layout; }
    SortField sort() const { return m_sort; }
    bool ascending() const { return m_ascending; }

    static FolderPresentation fromJson(const platform::Json& json);
    platform::Json toJson() const;

private:
    FolderPresentation() = default;

    std::optional<GroupField> m_group;
    std::optional<bool> m_groupAscending;
    std::optional<GroupDateUnit> m_groupDateUnit;
    LayoutMode m_layout = LayoutMode::adaptive;
    SortField m_sort = SortField::name;
    bool m_ascending = true;
};

struct ExplorerTheme {
    QString name;
    QString accent; // hexadecimal colour text, as the "accentHex" preference
    QString background; // hexadecimal colour text, empty for none
    QString appearance; // "System", "Light" or "Dark"; other texts kept as they are
    bool compactRows = false;

    ExplorerTheme(QString name, QString accent, QString background, QString appearance, bool compactRows);

    static ExplorerTheme fromJson(const platform::Json& json);
    platform::Json toJson() const;
};

// Identity is id() alone: lists of libraries tell entries apart by it. The
// record defines no other equality.
class FolderLibrary {
public:
    // A new library with a fresh random identifier.
    FolderLibrary(QString name, std::vector<QUrl> folders);

    const QUuid& id() const { return m_id; }
    QString name;
    std::vector<QUrl> folders; // in the user's order

    static FolderLibrary fromJson(const platform::Json& json);
    platform::Json toJson() const;

private:
    FolderLibrary(QUuid id, QString name, std::vector<QUrl> folders);

    QUuid m_id;
};

} // namespace tarnwick::shared
