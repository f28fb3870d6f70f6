#pragma once
// The command palette's rows for one window: the everyday file commands, the
// further commands of the shortcut catalog, one row per layout and the tools.
// Titles stay English in every interface language: they are what the user
// types against. Main thread; the list is small and built anew on each use.

#include <QString>

#include <functional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

struct PaletteCommand {
    QString title;
    // Bound to the window the list was built for.
    std::function<void()> action;
};

namespace CommandPalette {

// All rows, in the order fixed commands, catalog, layouts, tools.
std::vector<PaletteCommand> commands(MainPageViewModel& window);

// The rows whose title contains the query, case- and accent-insensitive, in
// list order; every row when the query is empty. The query is not trimmed.
std::vector<PaletteCommand> filtered(std::vector<PaletteCommand> rows, const QString& query);

// Closes the window's tool sheet, then runs the command on the next turn of
// the event loop, so that it acts on the window without the palette (a tool
// row thereby replaces the palette with its tool).
void run(MainPageViewModel& window, const PaletteCommand& command);

} // namespace CommandPalette

} // namespace tarnwick::model
