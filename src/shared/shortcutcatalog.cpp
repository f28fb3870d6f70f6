// The built-in command catalog. Chords are written as modifier glyphs before
// the stored key text, several separated by spaces: "⌘t ⌃t" is key "t" with
// command, then key "t" with control; "⌃⇧tab" is "tab" with control and shift.
// ⌘ is command, ⌥ option, ⌃ control, ⇧ shift. A command's first chord is
// the one menus and tooltips show: the desktop's usual key comes first.

#include "shared/shortcutconfiguration.h"

#include "shared/exploreraction.h"

#include <QStringList>

#include <set>

namespace tarnwick::shared {

namespace {

// One command as constant text. definitionOf() decodes it from UTF-8, which the modifier glyphs
// and the ellipses in titles need.
struct CatalogRow {
    const char* id;
    const char* title;
    // Spaces separate chords, so the space bar is written as the word "space". An empty text means
    // the command has no built-in chord.
    const char* chords;
};

// These rows open the catalog in the order written here. Where an id equals the raw value of an
// ExplorerAction, the row stands for that action, and buildCatalog() does not add the action a
// second time.
constexpr CatalogRow builtInRows[] = {
    { "newTab", "New tab", "⌘t ⌃t" },
    { "chooseFolder", "Open folder", "⌘o" },
    { "closeTab", "Close tab", "⌘w ⌃w" },
    { "reopenTab", "Reopen closed tab", "⇧⌘t" },
    { "nextTab", "Next tab", "⌃tab" },
    { "previousTab", "Previous tab", "⌃⇧tab" },
    { "new", "New folder", "⇧⌘n" },
    { "newFile", "New text file", "" },
    { "template", "New from template", "" },
    { "undo", "Undo file operation", "⌘z" },
    { "redo", "Redo file operation", "⇧⌘z" },
    { "cut", "Cut", "⌘x ⌃x" },
    { "copy", "Copy", "⌘c ⌃c" },
    { "paste", "Paste", "⌘v ⌃v" },
    { "moveHere", "Move here", "⌥⌘v" },
    { "selectAll", "Select all", "⌘a ⌃a" },
    { "invert", "Invert selection", "" },
    { "clear", "Clear selection", "escape" },
    { "copyPath", "Copy path", "⇧⌘c" },
    { "duplicate", "Duplicate", "⌘d" },
    { "rename", "Rename", "f2" },
    { "trash", "Move to Trash", "forwarddelete ⌘delete" },
    { "settings", "Settings", "⌘," },
    { "properties", "Properties", "⌥⌘i" },
    { "palette", "Command palette", "⇧⌘p" },
    { "search", "Advanced search", "⌥⌘f" },
    { "git", "Git repository", "⇧⌘g" },
    { "network", "Connect to server", "⌘k" },
    { "back", "Back", "⌥left ⌘[ delete" },
    { "forward", "Forward", "⌥right ⌘]" },
    { "up", "Up one level", "⌥up ⌘up" },
    { "home", "Home", "⇧⌘h" },
    { "address", "Go to path", "⌘l ⌃l" },
    { "filter", "Search folder", "⌘f" },
    { "refresh", "Refresh", "f5 ⌘r" },
    { "detailsLayout", "Details layout", "⌘2" },
    { "iconsLayout", "Icons layout", "⌘1" },
    { "columnsLayout", "Columns layout", "⌘3" },
    { "galleryLayout", "Gallery layout", "⌘4" },
    { "split", "Toggle dual pane", "⇧⌘d" },
    { "verticalSplit", "Arrange panes top and bottom", "" },
    { "horizontalSplit", "Arrange panes side by side", "" },
    { "focusPane", "Focus other pane", "⌥tab" },
    { "onTop", "Keep window on top", "" },
    { "fullScreen", "Toggle full screen", "" },
    { "info", "Toggle details pane", "⌘i" },
    { "hidden", "Show hidden files", "⌘h ⇧⌘." },
    { "quickLook", "Quick Look", "space" },
    { "open", "Open selection", "return ⌘down" },
    { "toolbar", "Customize toolbar", "" },
    { "shortcuts", "Keyboard shortcuts", "" },
    { "operations", "Operations", "" },
    { "archive", "Browse archive", "" },
    { "flatten", "Flatten folder", "" },
    { "shelfAdd", "Add selection to shelf", "" },
};

// Follows the built-in rows in the catalog and is also available by itself through
// parityCommands(). Rows of both tables are appended without comparing ids, so a new row needs an
// id that neither table has.
constexpr CatalogRow parityRows[] = {
    { "toggleSelect", "Toggle selection", "⌥space" },
    { "compressZip", "Create zip archive", "" },
    { "compress7z", "Create 7z archive", "" },
    { "extractHere", "Extract here", "" },
    { "extractSmart", "Extract here (Smart)", "" },
    { "extractChild", "Extract to child folder", "" },
    { "extractTo", "Extract to…", "" },
    { "textEdit", "Edit in TextEdit", "" },
    { "openIDE", "Open in IDE", "" },
    { "repoIDE", "Open repository in IDE", "" },
    { "chooseIDE", "Choose IDE…", "" },
    { "playAll", "Play All", "" },
    { "installFont", "Install font", "" },
    { "installCertificate", "Install certificate", "" },
    { "classicProperties", "Finder Get Info…", "" },
    { "aliasDialog", "Create shortcut", "" },
    { "pasteAliases", "Paste shortcut", "" },
    { "permanentDelete", "Delete selected permanently…", "⇧forwarddelete" },
    { "browseTags", "Browse tagged items…", "" },
    { "removeTags", "Remove tags", "" },
    { "pinFolders", "Pin to sidebar", "" },
    { "unpinFolders", "Unpin", "" },
    { "adaptiveLayout", "Adaptive layout", "" },
    { "increaseSize", "Increase size", "" },
    { "decreaseSize", "Decrease size", "" },
    { "nextLayout", "Next layout", "" },
    { "previousLayout", "Previous layout", "" },
    { "dotfiles", "Show dotfiles", "" },
    { "filterHeader", "Toggle filter header", "" },
    { "enterCompact", "Enter compact overlay", "" },
    { "exitCompact", "Exit compact overlay", "" },
    { "compactOverlay", "Toggle compact overlay", "" },
    { "appBackground", "Set as app background", "" },
    { "slideshow", "Wallpaper slideshow…", "" },
    { "wallpaperSettings", "Lock screen and wallpaper settings…", "" },
    { "diskUtility", "Format drive in Disk Utility…", "" },
    { "storageSettings", "Storage settings…", "" },
    { "settingsFile", "Edit settings file…", "" },
    { "diagnostics", "Open log file", "" },
    { "logFolder", "Show log in folder", "" },
    { "releaseNotes", "Release notes", "" },
    { "help", "Help", "" },
};

// Reads modifier glyphs in any order up to the first other character and takes the rest as the
// key. For "⌃⇧tab", position 0 sets control, position 1 sets shift, and "t" at position 2 ends the
// loop, leaving "tab". Nothing is rejected: a text of glyphs alone gives an empty key.
KeyChord parseChord(const QString& written)
{
    KeyChord chord;
    qsizetype at = 0;
    for (; at < written.size(); ++at) {
        // Each of the four glyphs is a single UTF-16 unit, so comparing one QChar at a time is
        // enough.
        const QChar glyph = written[at];
        if (glyph == u'⌘')
            chord.command = true;
        else if (glyph == u'⌥')
            chord.option = true;
        else if (glyph == u'⌃')
            chord.control = true;
        else if (glyph == u'⇧')
            chord.shift = true;
        else
            break;
    }
    // The key is kept exactly as written, so its spelling and case in the tables are what other
    // chords are compared with.
    chord.key = written.mid(at);
    return chord;
}

ShortcutDefinition definitionOf(const CatalogRow& row)
{
    std::vector<KeyChord> chords;
    // Skipping empty parts makes an empty text yield no chords rather than one chord with an empty
    // key. The written order is kept, so the first chord stays the one shown.
    for (const QString& written : QString::fromUtf8(row.chords).split(u' ', Qt::SkipEmptyParts))
        chords.push_back(parseChord(written));
    return ShortcutDefinition(QString::fromUtf8(row.id), QString::fromUtf8(row.title), std::move(chords));
}

// Joins three sources in a fixed order: the built-in rows, the parity rows, then the explorer
// actions that have no built-in row.
std::vector<ShortcutDefinition> buildCatalog()
{
    std::vector<ShortcutDefinition> rows;
    std::set<QString> builtInIds;
    for (const auto& row : builtInRows) {
        rows.push_back(definitionOf(row));
        builtInIds.insert(rows.back().id);
    }
    // Runs while the static list in catalog() is still being built. parityCommands() must
    // therefore not call catalog(), which would enter that initialisation again.
    for (const auto& row : ShortcutConfiguration::parityCommands())
        rows.push_back(row);
    for (ExplorerAction action : allExplorerActions()) {
        // These three values get no catalog entry.
        if (action == ExplorerAction::sort || action == ExplorerAction::layout || action == ExplorerAction::separator)
            continue;
        // An action with a built-in row keeps that row's title and chords. Any other is listed
        // under its own title without a chord, so a new action appears in the catalog without a
        // row being written for it.
        if (builtInIds.count(rawValue(action)) == 0)
            rows.emplace_back(rawValue(action), title(action), std::vector<KeyChord> {});
    }
    return rows;
}

} // namespace

const std::vector<ShortcutDefinition>& ShortcutConfiguration::parityCommands()
{
    // Built once on first use, safely between threads, and not changed afterwards, so references
    // to the list and its rows stay valid while the program runs.
    static const std::vector<ShortcutDefinition> rows = [] {
        std::vector<ShortcutDefinition> built;
        for (const auto& row : parityRows)
            built.push_back(definitionOf(row));
        return built;
    }();
    return rows;
}

const std::vector<ShortcutDefinition>& ShortcutConfiguration::catalog()
{
    // Later calls return the same list, so a caller may keep pointers to its rows.
    static const std::vector<ShortcutDefinition> rows = buildCatalog();
    return rows;
}

// Written in the tables' notation and read by the same parser, so a reserved chord equals a
// catalog chord with the same modifiers and key. No row above uses one of them: "⇧⌘n" for a new
// folder differs from "⌘n" by its shift.
const QSet<KeyChord>& ShortcutConfiguration::reserved()
{
    // Ctrl+H is free on Linux (no "hide application"): it shows hidden files.
    static const QSet<KeyChord> chords { parseChord(QStringLiteral("⌘q")), parseChord(QStringLiteral("⌘m")),
        parseChord(QStringLiteral("⌘n")) };
    return chords;
}

} // namespace tarnwick::shared
