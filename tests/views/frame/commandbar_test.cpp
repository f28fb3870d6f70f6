// The command bar over a real window model and real folders: which entries
// each selection shows, where they sit in a wide and a narrow bar, the More
// actions menu of local, archive and server panes, the sort and layout
// menus' settings, acting on the bar's own pane of a split tab, and how it
// looks in light and dark, wide and narrow.

#include "views/windowtesting.h"

#include "support/testsupport.h"
#include "shared/nativelocalization.h"
#include "views/frame/commandbar.h"

#include <QMenu>
#include <QScrollArea>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::test;
using shared::ExplorerAction;
using shared::ToolbarConfiguration;
using shared::ToolbarContext;
using shared::ToolbarEntry;
using views::CommandBar;
using A = ExplorerAction;

namespace {

// Tests build a bar with bar(), change the selection or the settings, and read the bar back
// through controls() and each control's "action" property. What they compare is therefore actions
// and menu titles, in order, and pixel positions only where layout is the subject.
class CommandBarTest : public WindowFixture {
protected:
    // The pane is passed apart from the window, so a test can put a bar over a pane that is not
    // the active one. The bar is shown and the event loop settled before it is returned, because
    // callers read widget geometry and enabled states straight away. The caller owns the bar.
    std::unique_ptr<CommandBar> bar(model::PaneViewModel& on, int width = 900)
    {
        auto made = std::make_unique<CommandBar>(*window, on, *settings);
        made->resize(width, 48);
        made->show();
        settle();
        return made;
    }

    // Lists the actions in the order of controls(). Separators are controls too and carry their
    // own action name, which is why expected lists contain A::separator. Each control must name an
    // action that explorerAction knows, since the result is dereferenced without a check.
    static std::vector<A> shown(const CommandBar& commandBar)
    {
        std::vector<A> actions;
        for (QWidget* control : commandBar.controls())
            actions.push_back(*shared::explorerAction(control->property("action").toString()));
        return actions;
    }

    // Returns the first control for the action, or null when the bar does not show it. Tests that
    // go on to use the pointer for geometry or style assert it first.
    static QWidget* controlOf(const CommandBar& commandBar, A action)
    {
        for (QWidget* control : commandBar.controls())
            if (control->property("action").toString() == shared::rawValue(action))
                return control;
        return nullptr;
    }

    // The menu's items as shown: titles, "-" for a divider.
    static QStringList titles(const QMenu& menu)
    {
        // Dividers keep a place in the list, so the positions and sizes tests compare count them
        // as well as the commands.
        QStringList shownTitles;
        for (QAction* item : menu.actions())
            shownTitles << (item->isSeparator() ? QStringLiteral("-") : item->text());
        return shownTitles;
    }

    // Matches the whole title, including a trailing "…", and looks only at this menu's own items.
    // An entry of a submenu is reached by finding its parent item and calling item() again on that
    // item's menu(). Null means no such title.
    static QAction* item(const QMenu& menu, const QString& title)
    {
        for (QAction* candidate : menu.actions())
            if (candidate->text() == title)
                return candidate;
        return nullptr;
    }

    // Builds the complete selection from names in the fixture's folder, so an empty list clears
    // it. It settles before returning, which lets the bar react before the test reads it.
    void select(model::PaneViewModel& on, const QStringList& names)
    {
        QSet<QUrl> selection;
        for (const QString& name : names)
            selection.insert(url(name));
        on.setSelection(selection);
        settle();
    }

    // Makes entries from the action alone, leaving the display options at their defaults. A test
    // that needs text beside an icon builds its ToolbarEntry with the longer constructor instead.
    static std::vector<ToolbarEntry> entriesOf(std::initializer_list<A> actions)
    {
        std::vector<ToolbarEntry> entries;
        for (A action : actions)
            entries.emplace_back(action);
        return entries;
    }
};

} // namespace

TEST_F(CommandBarTest, TheSelectionChoosesTheContextsList)
{
    open({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("folder/") });
    ToolbarConfiguration configuration;
    // Replaces one context's list in the local configuration only. The bar learns of it when the
    // test passes the configuration to setToolbar, so each round of put calls has to be followed
    // by that call.
    const auto put = [&](ToolbarContext context, std::initializer_list<A> actions) {
        configuration.contexts[platform::titleOf(context)] = entriesOf(actions);
    };
    put(ToolbarContext::always, { A::copy, A::separator, A::separator, A::refresh });
    put(ToolbarContext::browsing, { A::terminal, A::copy });
    put(ToolbarContext::file, { A::quickLook });
    put(ToolbarContext::folder, { A::git });
    put(ToolbarContext::multiple, { A::compress });
    // No case below expects this list. As the comparisons are of whole lists, a download button
    // appearing for a local selection would fail them.
    put(ToolbarContext::cloud, { A::download });
    settings->setToolbar(configuration);
    auto commandBar = bar(pane());

    struct Case {
        QStringList selection;
        ToolbarContext context;
        std::vector<A> actions;
    };
    const Case cases[] = {
        // Copy under both lists shows once, at its first place; both
        // separators stay.
        { {}, ToolbarContext::browsing, { A::copy, A::separator, A::separator, A::refresh, A::terminal } },
        { { QStringLiteral("a.txt") }, ToolbarContext::file,
            { A::copy, A::separator, A::separator, A::refresh, A::quickLook } },
        { { QStringLiteral("folder") }, ToolbarContext::folder,
            { A::copy, A::separator, A::separator, A::refresh, A::git } },
        { { QStringLiteral("a.txt"), QStringLiteral("folder") }, ToolbarContext::multiple,
            { A::copy, A::separator, A::separator, A::refresh, A::compress } },
    };
    // One bar serves all the cases, so each pass also checks that an existing bar follows a change
    // of selection. The message shows the selected names joined by commas and is empty for the
    // browsing case.
    for (const Case& c : cases) {
        select(pane(), c.selection);
        EXPECT_EQ(CommandBar::context(pane()), c.context) << c.selection.join(u',').toStdString();
        EXPECT_EQ(shown(*commandBar), c.actions) << c.selection.join(u',').toStdString();
    }

    // A new configuration redraws the bar.
    put(ToolbarContext::multiple, { A::hashes });
    // The selection is still the last case's a.txt and folder, so the context remains multiple.
    // Its list comes after the one for always, which makes checking the last control enough to see
    // compress replaced by hashes.
    settings->setToolbar(configuration);
    settle();
    EXPECT_EQ(shown(*commandBar).back(), A::hashes);
}

TEST_F(CommandBarTest, ButtonsFollowTheirEntryAndTheWindowsRules)
{
    open({ QStringLiteral("a.txt") });
    ToolbarConfiguration configuration;
    // The two entries differ in how they are built: copy has both flags set and must show text
    // beside its icon, while rename comes from its action alone and must show the icon only.
    configuration.contexts[platform::titleOf(ToolbarContext::always)]
        = { ToolbarEntry(QUuid::createUuid(), A::copy, true, true), ToolbarEntry(A::rename) };
    settings->setToolbar(configuration);
    auto commandBar = bar(pane());
    auto* copy = qobject_cast<QToolButton*>(controlOf(*commandBar, A::copy));
    auto* rename = qobject_cast<QToolButton*>(controlOf(*commandBar, A::rename));
    ASSERT_TRUE(copy && rename);
    EXPECT_EQ(copy->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_FALSE(copy->icon().isNull());
    EXPECT_EQ(rename->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(rename->toolTip(), QStringLiteral("Rename")) << "an icon-only button keeps its title as tooltip";
    EXPECT_EQ(rename->accessibleName(), QStringLiteral("Rename"));
    EXPECT_FALSE(copy->isEnabled()) << "nothing selected";

    // The two button pointers were taken before this selection and are used again after it. The
    // bar must therefore keep its buttons when the list of actions stays the same and update only
    // their enabled state.
    select(pane(), { QStringLiteral("a.txt") });
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(rename->isEnabled());
    copy->click();
    EXPECT_EQ(pasteboard->fileUrls(), (std::vector<QUrl> { url(QStringLiteral("a.txt")) }));
}

TEST_F(CommandBarTest, SortAndWhatFollowsItSitAtTheRightEndOfAWideBar)
{
    open({ QStringLiteral("a.txt") });
    settings->setToolbar(ToolbarConfiguration::standard());
    auto wide = bar(pane(), 1100);
    const auto controls = wide->controls();
    QWidget* properties = controlOf(*wide, A::properties);
    QWidget* sort = controlOf(*wide, A::sort);
    QWidget* info = controlOf(*wide, A::info);
    ASSERT_TRUE(properties && sort && info);
    const QWidget* row = sort->parentWidget();
    // QRect::right() is the last pixel inside the rectangle. In a row 1100 wide a control flush
    // with the end has right() 1099, and the check accepts 1098 as well, the same one-pixel
    // tolerance as at the left end.
    EXPECT_LE(controls.front()->geometry().left(), 1);
    EXPECT_GE(info->geometry().right(), row->width() - 2);
    // Compares sort with the control just before it in controls(), so the standard list must not
    // begin with sort.
    EXPECT_GT(sort->geometry().left() - controls[controls.indexOf(sort) - 1]->geometry().right(), 100)
        << "a flexible space before sort";

    auto narrow = bar(pane(), 320);
    auto* scroll = narrow->findChild<QScrollArea*>(QStringLiteral("commandRow"));
    const auto narrowControls = narrow->controls();
    QWidget* narrowSort = controlOf(*narrow, A::sort);
    // Since right() is inclusive, one is subtracted to count the free pixels between the two
    // controls. With the previous control ending at pixel 99 and sort starting at 130, the gap is
    // 130 - 99 - 1 = 30, which is the expected 24 + 2 * 3.
    const int gap = narrowSort->geometry().left() - narrowControls[narrowControls.indexOf(narrowSort) - 1]->geometry().right() - 1;
    EXPECT_EQ(gap, 24 + 2 * 3) << "the space shrinks to 24 between two 3-point gaps";
    EXPECT_GT(scroll->widget()->width(), scroll->viewport()->width()) << "the row scrolls";

    // Without sort the entries are centred.
    ToolbarConfiguration centred;
    centred.contexts[platform::titleOf(ToolbarContext::always)] = entriesOf({ A::copy, A::paste });
    settings->setToolbar(centred);
    settle();
    // The controls are fetched again because the new configuration replaced the earlier list. The
    // two margins are then compared: the left one is the first control's offset, the right one is
    // what remains after the second control's last pixel. A difference of up to two pixels allows
    // for rounding.
    const auto two = wide->controls();
    ASSERT_EQ(two.size(), 2);
    const int left = two[0]->geometry().left();
    const int right = two[1]->parentWidget()->width() - two[1]->geometry().right() - 1;
    EXPECT_NEAR(left, right, 2);
}

TEST_F(CommandBarTest, ActingInTheInactivePaneOfASplitTabActsOnThatPane)
{
    open({ QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    window->toggleSplit();
    settle();
    const auto second = window->currentTab().secondary;
    ASSERT_TRUE(second);
    // The new pane may still be loading the location it opened with. That load is finished first,
    // so the wait after navigate sees only the listing of the fixture's folder, recognised by its
    // two items.
    ASSERT_TRUE(waitUntil([&] { return !second->loading(); }));
    second->navigate(platform::Paths::fileUrl(folder()));
    ASSERT_TRUE(waitUntil([&] { return !second->loading() && second->visibleItems()->size() == 2; }));
    // The primary pane is made active and each pane gets a different selection. The pasteboard
    // then tells which pane the click acted on: a.txt for the active pane, b.txt for the bar's
    // own.
    window->setActivePaneID(window->currentTab().primary->id());
    select(*window->currentTab().primary, { QStringLiteral("a.txt") });
    select(*second, { QStringLiteral("b.txt") });

    ToolbarConfiguration configuration;
    configuration.contexts[platform::titleOf(ToolbarContext::always)] = entriesOf({ A::copy });
    settings->setToolbar(configuration);
    auto commandBar = bar(*second);
    qobject_cast<QToolButton*>(controlOf(*commandBar, A::copy))->click();
    EXPECT_EQ(window->activePaneID(), second->id());
    EXPECT_EQ(pasteboard->fileUrls(), (std::vector<QUrl> { url(QStringLiteral("b.txt")) }));
}

TEST_F(CommandBarTest, MoreActionsOffersEveryActionAndTheLocationsOwnCommands)
{
    open({ QStringLiteral("a.txt") });
    auto commandBar = bar(pane());
    QMenu local;
    commandBar->fillMore(local);
    QStringList localTitles = titles(local);
    // Thirty-five actions are followed by a divider and two window commands, 38 items in all, so
    // mid(35) is exactly that tail. A new action in the menu changes both numbers.
    ASSERT_EQ(localTitles.size(), 35 + 3);
    EXPECT_EQ(localTitles.front(), QStringLiteral("Rotate left"));
    EXPECT_EQ(localTitles.mid(35), (QStringList { QStringLiteral("-"), QStringLiteral("Operations…"),
                                       QStringLiteral("Customize toolbar…") }));
    EXPECT_FALSE(item(local, QStringLiteral("Copy"))->isEnabled());

    item(local, QStringLiteral("Customize toolbar…"))->trigger();
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::toolbar);
    // Closes the tool that the trigger opened, so the rest of the test runs without it.
    window->setTool(std::nullopt);

    // A server pane: its four commands, then a divider.
    QStringList words;
    pane().openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
    // Stands in for whatever would carry out a pane's commands and records the words sent. It
    // stays in place for the archive part below, so the final comparison of words also shows that
    // the server part sent none.
    pane().virtualAction = [&](const QString& word) { words << word; };
    settle();
    QMenu server;
    commandBar->fillMore(server);
    EXPECT_EQ(titles(server).mid(0, 5), (QStringList { QStringLiteral("Upload files…"), QStringLiteral("Download files…"),
                                            QStringLiteral("Conflicts"), QStringLiteral("Disconnect"), QStringLiteral("-") }));
    EXPECT_FALSE(item(server, QStringLiteral("Upload files…"))->isEnabled()) << "not connected";
    EXPECT_FALSE(item(server, QStringLiteral("Disconnect"))->isEnabled());
    EXPECT_FALSE(item(server, QStringLiteral("Download files…"))->isEnabled()) << "nothing selected";
    QMenu* conflicts = item(server, QStringLiteral("Conflicts"))->menu();
    ASSERT_NE(conflicts, nullptr);
    item(*conflicts, QStringLiteral("Skip"))->trigger();
    EXPECT_EQ(pane().networkSession().conflict(), storage::ConflictPolicy::skip);
    // The split comes after the first pane's choice was changed to skip. A second pane that copied
    // or shared that choice would show skip here instead of keepBoth.
    window->toggleSplit();
    settle();
    EXPECT_EQ(window->currentTab().secondary->networkSession().conflict(), storage::ConflictPolicy::keepBoth)
        << "each pane keeps its own choice";

    // An archive pane: its three commands, then a divider.
    const QString archive = temp.file(QStringLiteral("box.zip"));
    // Needs the zip program on the machine running the test. The -j option stores a.txt without
    // its folder path, so it sits at the archive's root.
    ASSERT_EQ(runCommand(QStringLiteral("zip"), { QStringLiteral("-j"), archive, file(QStringLiteral("a.txt")) }).exitCode, 0);
    pane().openVirtual(shared::VirtualLocation::archive(platform::Paths::fileUrl(archive), QString()));
    settle();
    QMenu inArchive;
    commandBar->fillMore(inArchive);
    EXPECT_EQ(titles(inArchive).mid(0, 4), (QStringList { QStringLiteral("Extract all…"),
                                              QStringLiteral("Extract selected…"), QStringLiteral("Add files…"), QStringLiteral("-") }));
    EXPECT_FALSE(item(inArchive, QStringLiteral("Extract selected…"))->isEnabled());
    item(inArchive, QStringLiteral("Extract all…"))->trigger();
    item(inArchive, QStringLiteral("Add files…"))->trigger();
    EXPECT_EQ(words, (QStringList { QStringLiteral("extractAll"), QStringLiteral("addFiles") }));

    QMenu creation;
    commandBar->fillNew(creation);
    EXPECT_FALSE(item(creation, QStringLiteral("New from template…"))->isEnabled());
}

TEST_F(CommandBarTest, SortAndLayoutMenusChangeThePaneAndTheSettings)
{
    open({ QStringLiteral("a.txt") });
    auto commandBar = bar(pane());
    QMenu sort;
    commandBar->fillSort(sort);
    QMenu* sortBy = item(sort, QStringLiteral("Sort by"))->menu();
    // Ten counts dividers too, as titles() returns them.
    EXPECT_EQ(titles(*sortBy).size(), 10);
    item(*sortBy, QStringLiteral("Size"))->trigger();
    EXPECT_EQ(pane().sort(), shared::SortField::size);
    // Folders first is switched on so that the command has something to undo. The menu was filled
    // before this change, so its action has to work on the settings as they are when it is
    // triggered.
    settings->setFoldersFirst(true);
    item(sort, shared::NativeLocalization::text(QStringLiteral("SortFilesAndFoldersTogether")))->trigger();
    EXPECT_FALSE(settings->foldersFirst());
    EXPECT_FALSE(settings->filesFirst());

    settings->setVisibleColumns({ QStringLiteral("kind"), QStringLiteral("size"), QStringLiteral("modified") });
    // The flag says whether this pass switches the column on. The menu is filled anew each time so
    // its check marks show the current settings. The list goes from kind, size, modified to size,
    // modified, and then to size, modified, kind.
    for (const bool on : { false, true }) {
        QMenu layout;
        commandBar->fillLayout(layout);
        QMenu* columns = item(layout, QStringLiteral("Columns"))->menu();
        QAction* kind = item(*columns, QStringLiteral("Kind"));
        EXPECT_EQ(kind->isChecked(), !on);
        kind->trigger();
    }
    EXPECT_EQ(settings->visibleColumns(),
        (QStringList { QStringLiteral("size"), QStringLiteral("modified"), QStringLiteral("kind") }))
        << "a column switched off and on again comes last";
}

TEST_F(CommandBarTest, Screenshots)
{
    open({ QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    settings->setToolbar(ToolbarConfiguration::standard());
    select(pane(), { QStringLiteral("a.txt") });
    for (const bool dark : { false, true }) {
        QApplication::setPalette(appearance(dark));
        for (const int width : { 1000, 420 }) {
            // The frame owns the bar, so both go away at the end of each pass. It leaves 8 pixels
            // on every side: a bar 420 wide and 48 high gives an image 436 by 64.
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto* commandBar = new CommandBar(*window, pane(), *settings, &frame);
            commandBar->setGeometry(8, 8, width, 48);
            frame.resize(width + 16, 64);
            frame.show();
            settle();
            saveScreenshot(frame,
                QStringLiteral("commandbar-%1-%2").arg(dark ? u"dark"_qs : u"light"_qs).arg(width));
        }
    }
    // The palette belongs to the whole application, so without this a later test in the same
    // process would start in dark.
    QApplication::setPalette(appearance(false));
}
