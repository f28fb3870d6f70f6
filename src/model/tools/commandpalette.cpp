/*
 * Builds the palette's rows as pairs of a title and an action, narrows them by a query and runs
 * the chosen one. Four helpers append their rows in turn, then commands() translates the titles in
 * one pass, so that filtering matches the text on display. Actions hold the window weakly and look
 * up things such as the active pane only when they run. run() clears the window's tool first and
 * posts the action to the event loop.
 */
#include "model/tools/commandpalette.h"

#include "shared/nativelocalization.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/tools/shelfstore.h"
#include "platform/json.h"
#include "platform/textmatching.h"
#include "shared/shortcutconfiguration.h"
#include "shared/sorting.h"

#include <QMetaObject>
#include <QPointer>

namespace tarnwick::model {

namespace {

using Window = MainPageViewModel;

// Each action holds the window weakly: a row run late (its turn of the event
// loop comes after the window closed) does nothing.
PaletteCommand row(Window& window, const QString& title, void (*act)(Window&))
{
    return {title, [window = QPointer(&window), act] {
                if (window)
                    act(*window);
            }};
}

void addFixed(Window& window, std::vector<PaletteCommand>& rows)
{
    // Lambdas without captures convert to plain function pointers, which lets the table hold them
    // and leaves the window to row(). A new entry must not capture anything. The titles contain a
    // non-ASCII ellipsis, hence the conversion from UTF-8 below.
    const std::pair<const char*, void (*)(Window&)> fixed[] = {
        {"New tab", [](Window& w) { w.newTab(std::nullopt, std::nullopt); }},
        {"Open folder…", [](Window& w) { w.chooseFolder(); }},
        {"New folder…", [](Window& w) { w.create(true); }},
        {"New text file…", [](Window& w) { w.create(false); }},
        {"Copy", [](Window& w) { w.copy(false); }},
        {"Cut", [](Window& w) { w.copy(true); }},
        {"Paste", [](Window& w) { w.paste(false, std::nullopt); }},
        {"Rename…", [](Window& w) { w.rename(); }},
        {"Duplicate", [](Window& w) { w.duplicate(); }},
        {"Move to Trash…", [](Window& w) { w.trash(); }},
        {"Undo", [](Window& w) { w.undo(); }},
        {"Redo", [](Window& w) { w.redo(); }},
        {"Quick Look", [](Window& w) { w.quickLook(); }},
        {"Toggle dual pane", [](Window& w) { w.toggleSplit(); }},
        {"Open in Terminal", [](Window& w) { w.terminal(std::nullopt); }},
        {"Add selection to shelf", [](Window& w) { w.addSelectionToShelf(); }},
        {"Settings…", [](Window& w) { w.setShowSettings(true); }},
    };
    for (const auto& [title, act] : fixed)
        rows.push_back(row(window, QString::fromUtf8(title), act));
}

void addCatalog(Window& window, std::vector<PaletteCommand>& rows)
{
    // As if the command's chord was pressed.
    for (const auto& definition : shared::ShortcutConfiguration::parityCommands())
        rows.push_back({definition.title, [window = QPointer(&window), id = definition.id] {
                            if (window)
                                window->executeShortcut(id);
                        }});
}

void addLayouts(Window& window, std::vector<PaletteCommand>& rows)
{
    // The titles are converted with an explicit length, so the code does not count on a
    // terminating NUL.
    for (const auto& [layout, title] : platform::EnumTitles<shared::LayoutMode>::entries)
        rows.push_back({QString::fromUtf8(title.data(), qsizetype(title.size())) + QStringLiteral(" layout"),
            [window = QPointer(&window), mode = layout] {
                // The pane is looked up when the row runs, so the layout goes to whichever pane is
                // active then, not to the one active when the list was built.
                if (window)
                    window->activePane().setLayout(mode);
            }});
}

void addTools(Window& window, std::vector<PaletteCommand>& rows)
{
    // The array sets both which tools get a row and their order; a tool kind that is not listed
    // here has no row in this group.
    const ToolKind tools[] = {ToolKind::operations, ToolKind::toolbar, ToolKind::properties, ToolKind::cloud,
        ToolKind::compress, ToolKind::archive, ToolKind::rename, ToolKind::tags, ToolKind::hashes,
        ToolKind::permissions, ToolKind::attributes, ToolKind::git, ToolKind::network, ToolKind::trash,
        ToolKind::search, ToolKind::shelf};
    for (const ToolKind kind : tools)
        rows.push_back({toolTitle(kind) + QChar(0x2026), [window = QPointer(&window), kind] {
                            if (window)
                                window->present(kind);
                        }});
}

} // namespace

namespace CommandPalette {

std::vector<PaletteCommand> commands(MainPageViewModel& window)
{
    std::vector<PaletteCommand> rows;
    // A capacity hint to spare reallocations, not a limit on the number of rows.
    rows.reserve(96);
    addFixed(window, rows);
    addCatalog(window, rows);
    addLayouts(window, rows);
    addTools(window, rows);
    // Shown and matched in the words the rest of the program uses: the string
    // table gives this system's names to commands named after another one.
    for (PaletteCommand& row : rows)
        row.title = shared::NativeLocalization::text(row.title);
    return rows;
}

// Works on its own copy of the rows, so a caller can keep the full list and filter it again as the
// query changes. Erasing keeps the remaining rows in order.
std::vector<PaletteCommand> filtered(std::vector<PaletteCommand> rows, const QString& query)
{
    if (query.isEmpty())
        return rows;
    std::erase_if(rows, [&](const PaletteCommand& command) {
        return !platform::TextMatching::localizedStandardContains(command.title, query);
    });
    return rows;
}

void run(MainPageViewModel& window, const PaletteCommand& command)
{
    window.setTool(std::nullopt);
    // The posted call holds a copy of the action, so the list of rows may be gone by the time it
    // runs. The window is its context object: if the window is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(&window, command.action, Qt::QueuedConnection);
}

} // namespace CommandPalette

} // namespace tarnwick::model
