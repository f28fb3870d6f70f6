#pragma once
// The actions a command-bar button, a context menu or a shortcut can run.
//
// ExplorerAction is stored by its raw value, the case name ("rotateLeft"),
// which is also its id and the shortcut command identifier under which it
// can carry a chord. title() is the English label (the localization key),
// symbol() the name of the bundled symbol image drawn on the button. The one
// table below lists the actions in declaration order, which is the order of
// allExplorerActions() and of platform::allCases<ExplorerAction>().
//
// Plain constants; any thread.

#include "platform/json.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::shared {

enum class ExplorerAction {
    rotateLeft,
    rotateRight,
    wallpaper,
    mediaMetadata,
    new_,
    cut,
    copy,
    paste,
    rename,
    trash,
    duplicate,
    properties,
    quickLook,
    share,
    openWith,
    alias,
    compress,
    bulkRename,
    tags,
    hashes,
    attributes,
    permissions,
    search,
    palette,
    shelf,
    git,
    network,
    sort,
    layout,
    split,
    info,
    refresh,
    terminal,
    hidden,
    undo,
    redo,
    download,
    cloud,
    separator,
};

struct ExplorerActionRow {
    ExplorerAction action;
    std::string_view rawValue;
    std::string_view title;
    std::string_view symbol;
};

inline constexpr std::array<ExplorerActionRow, 39> explorerActionTable { {
    { ExplorerAction::rotateLeft, "rotateLeft", "Rotate left", "rotate.left" },
    { ExplorerAction::rotateRight, "rotateRight", "Rotate right", "rotate.right" },
    { ExplorerAction::wallpaper, "wallpaper", "Set as wallpaper", "desktopcomputer" },
    { ExplorerAction::mediaMetadata, "mediaMetadata", "Edit media metadata", "slider.horizontal.3" },
    { ExplorerAction::new_, "new", "New", "plus.circle" },
    { ExplorerAction::cut, "cut", "Cut", "scissors" },
    { ExplorerAction::copy, "copy", "Copy", "square.on.square" },
    { ExplorerAction::paste, "paste", "Paste", "document.on.clipboard" },
    { ExplorerAction::rename, "rename", "Rename", "character.cursor.ibeam" },
    { ExplorerAction::trash, "trash", "Move to Trash", "trash" },
    { ExplorerAction::duplicate, "duplicate", "Duplicate", "plus.square.on.square" },
    { ExplorerAction::properties, "properties", "Properties", "sidebar.right" },
    { ExplorerAction::quickLook, "quickLook", "Quick Look", "eye" },
    { ExplorerAction::share, "share", "Share", "square.and.arrow.up" },
    { ExplorerAction::openWith, "openWith", "Open with", "app" },
    { ExplorerAction::alias, "alias", "Make alias", "arrow.turn.up.right" },
    { ExplorerAction::compress, "compress", "Compress", "archivebox" },
    { ExplorerAction::bulkRename, "bulkRename", "Bulk rename", "character.cursor.ibeam" },
    { ExplorerAction::tags, "tags", "Tags", "tag" },
    { ExplorerAction::hashes, "hashes", "Hashes", "number" },
    { ExplorerAction::attributes, "attributes", "Extended attributes", "list.bullet.rectangle" },
    { ExplorerAction::permissions, "permissions", "Permissions", "lock.shield" },
    { ExplorerAction::search, "search", "Advanced search", "magnifyingglass" },
    { ExplorerAction::palette, "palette", "Command palette", "command" },
    { ExplorerAction::shelf, "shelf", "File shelf", "tray.full" },
    { ExplorerAction::git, "git", "Git repository", "point.3.connected.trianglepath.dotted" },
    { ExplorerAction::network, "network", "Connect to server", "network" },
    { ExplorerAction::sort, "sort", "Sort", "arrow.up.arrow.down" },
    { ExplorerAction::layout, "layout", "Layout", "square.grid.2x2" },
    { ExplorerAction::split, "split", "Dual pane", "rectangle.split.2x1" },
    { ExplorerAction::info, "info", "Details pane", "sidebar.right" },
    { ExplorerAction::refresh, "refresh", "Refresh", "arrow.clockwise" },
    { ExplorerAction::terminal, "terminal", "Terminal", "terminal" },
    { ExplorerAction::hidden, "hidden", "Hidden files", "eye.slash" },
    { ExplorerAction::undo, "undo", "Undo", "arrow.uturn.backward" },
    { ExplorerAction::redo, "redo", "Redo", "arrow.uturn.forward" },
    { ExplorerAction::download, "download", "Download", "icloud.and.arrow.down" },
    { ExplorerAction::cloud, "cloud", "Cloud status", "icloud" },
    { ExplorerAction::separator, "separator", "Separator", "line.diagonal" },
} };

// The raw value, the action's id and its stored form.
QString rawValue(ExplorerAction action);
QString id(ExplorerAction action);
// The English label; a localization key.
QString title(ExplorerAction action);
// title() in the chosen interface language.
QString localizedTitle(ExplorerAction action);
QString symbol(ExplorerAction action);
// The action with this raw value (exact match), if any.
std::optional<ExplorerAction> explorerAction(const QString& rawValue);
// Every action in declaration order.
std::vector<ExplorerAction> allExplorerActions();

} // namespace tarnwick::shared

// JSON coding (and enumFromTitle/allCases) by raw value, built from the table.
template <> struct tarnwick::platform::EnumTitles<tarnwick::shared::ExplorerAction> {
    static constexpr auto entries = [] {
        std::array<std::pair<tarnwick::shared::ExplorerAction, std::string_view>,
            tarnwick::shared::explorerActionTable.size()>
            rows {};
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = { tarnwick::shared::explorerActionTable[i].action,
                tarnwick::shared::explorerActionTable[i].rawValue };
        return rows;
    }();
};
