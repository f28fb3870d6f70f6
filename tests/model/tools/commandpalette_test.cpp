// The command palette's rows over a real window: the whole list in its four
// groups, filtering as the user types, and running a row after the sheet
// closed.

#include "model/windowtesting.h"

#include "model/tools/commandpalette.h"
#include "model/tools/shelfstore.h"

#include <QCoreApplication>

using namespace tarnwick;
using namespace tarnwick::test;
using model::CommandPalette::commands;
using model::CommandPalette::filtered;

namespace {

QStringList titles(const std::vector<model::PaletteCommand>& rows)
{
    QStringList result;
    for (const auto& row : rows)
        result.push_back(row.title);
    return result;
}

class CommandPaletteTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        makeFolder(file(u"Docs"_qs));
        writeFile(file(u"notes.txt"_qs), "notes");
        openWindow(platform::Paths::fileUrl(home()));
        listed(window->activePane());
    }
    void openPalette()
    {
        window->present(model::ToolKind::palette);
        ASSERT_TRUE(window->tool().has_value());
    }
    // Runs the row of that title (the first of them) as a click does.
    void run(const QString& query, int index = 0)
    {
        const auto rows = filtered(commands(*window), query);
        ASSERT_LT(std::size_t(index), rows.size()) << query.toStdString();
        model::CommandPalette::run(*window, rows[std::size_t(index)]);
    }
};

} // namespace

TEST_F(CommandPaletteTest, ListsEveryRowInItsGroupOrder)
{
    const QStringList all = titles(commands(*window));
    ASSERT_EQ(all.size(), 86);
    EXPECT_EQ(all.first(), u"New tab"_qs);
    EXPECT_EQ(all[16], u"Settings…"_qs);
    EXPECT_EQ(all[17], u"Toggle selection"_qs);
    EXPECT_EQ(all[58], u"Help"_qs);
    EXPECT_EQ(all[59], u"Adaptive layout"_qs);
    EXPECT_EQ(all[69], u"Gallery layout"_qs);
    EXPECT_EQ(all[70], u"Operations…"_qs);
    EXPECT_EQ(all.last(), u"File shelf…"_qs);
    // The catalog's layout command and the layout row share a title; both stay.
    EXPECT_EQ(all.count(u"Adaptive layout"_qs), 2);
}

TEST_F(CommandPaletteTest, FiltersByContainmentIgnoringCaseAndAccents)
{
    const std::pair<QString, QStringList> cases[] = {
        {u"trash"_qs, {u"Move to Trash…"_qs, u"Trash…"_qs}},
        {u"TRASH"_qs, {u"Move to Trash…"_qs, u"Trash…"_qs}},
        {u"trásh"_qs, {u"Move to Trash…"_qs, u"Trash…"_qs}},
        {u"zzz-nothing"_qs, {}},
        // Not trimmed: only titles holding "shelf " match.
        {u"shelf "_qs, {}},
        {u"file shelf"_qs, {u"File shelf…"_qs}},
        // Titles are the program's words, found by what the user reads.
        {u"in file manager"_qs, {u"Properties in File Manager…"_qs}},
        {u"finder"_qs, {}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(titles(filtered(commands(*window), query)), expected) << query.toStdString();

    const QStringList layouts = titles(filtered(commands(*window), u"layout"_qs));
    ASSERT_EQ(layouts.size(), 14);
    EXPECT_EQ(layouts.mid(0, 3),
        (QStringList {u"Adaptive layout"_qs, u"Next layout"_qs, u"Previous layout"_qs}));
    EXPECT_EQ(layouts.last(), u"Gallery layout"_qs);
}

TEST_F(CommandPaletteTest, RunningClosesThePaletteBeforeTheCommandActs)
{
    openPalette();
    run(u"File shelf"_qs);
    EXPECT_FALSE(window->tool().has_value()) << "the sheet closes at once";
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->tool().has_value());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::shelf);

    // The two "Adaptive layout" rows each run their own action: the layout
    // row sets the layout itself.
    window->activePane().setLayout(shared::LayoutMode::details);
    openPalette();
    run(u"Adaptive layout"_qs, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->activePane().layout(), shared::LayoutMode::adaptive);

    const std::size_t tabs = window->tabs().size();
    openPalette();
    run(u"new tab"_qs);
    EXPECT_EQ(window->tabs().size(), tabs) << "nothing runs before the event loop turns";
    QCoreApplication::processEvents();
    EXPECT_EQ(window->tabs().size(), tabs + 1);
}

TEST_F(CommandPaletteTest, OpensFromItsShortcutAndMenuCommand)
{
    window->executeShortcut(u"palette"_qs);
    ASSERT_TRUE(window->tool().has_value());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::palette);
    EXPECT_TRUE(window->canExecute(shared::ExplorerAction::palette));
}
