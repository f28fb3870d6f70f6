// The command bar editor on real settings and real files: reordering by
// synthesized drags, the Icon and Label boxes, "Apply" through validated(),
// damaged and hostile imports, export and import round trip, atomic export,
// and how it looks in light and dark.

#include "views/editortesting.h"

#include "views/settings/toolbarcustomizationview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::test;
using shared::ExplorerAction;
using shared::ToolbarConfiguration;
using shared::ToolbarContext;
using shared::ToolbarEntry;
using views::ToolbarCustomizationView;
using A = ExplorerAction;

namespace {

// Works the command bar editor through its real buttons, boxes and drop events, and compares two
// states: draft(), the working copy being edited, and settings.toolbar(), which is stored. Edits,
// resets and imports may change only the first; Apply moves it to the second once validated()
// agrees. A test stores a configuration, builds the editor from it, acts on the rows and then
// reads both. Rows can be replaced after an edit, so events are processed and the rows fetched
// anew before the next step.
class ToolbarEditorTest : public EditorTest {
protected:
    // The editor takes its working copy from settings, so a test has to store its configuration
    // before calling this. The callback counts how often the editor asks to be closed, which tells
    // an accepted Apply from a refused one.
    std::unique_ptr<ToolbarCustomizationView> editor()
    {
        auto view = std::make_unique<ToolbarCustomizationView>(
            settings, [this] { ++dismissed; }, panels(QStringLiteral("Tarnwick-toolbar.json")));
        view->resize(900, 640);
        return view;
    }

    // Finds the row by the action's raw value and presses its Add button, so the entry is made by
    // the editor and lands in the context on show. An action without a row is reported as a
    // failure, but the test goes on.
    static void addAction(ToolbarCustomizationView& view, A action)
    {
        for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("availableRow")))
            if (row->property("action").toString() == shared::rawValue(action)) {
                row->findChild<QPushButton*>(QStringLiteral("add"))->click();
                QCoreApplication::processEvents();
                // Leaves the loop right after the click, as the remaining pointers were collected
                // before the editor changed.
                return;
            }
        ADD_FAILURE() << "no row for " << shared::rawValue(action).toStdString();
    }

    // Reads the working copy and not the widgets, in the order of the context on show. Whether the
    // rows agree has to be checked separately.
    static std::vector<A> actionsShown(const ToolbarCustomizationView& view)
    {
        std::vector<A> actions;
        for (const auto& entry : view.draft().entries(view.context()))
            actions.push_back(entry.action);
        return actions;
    }

    // Replaces the whole stored configuration by one that holds a single context. Other contexts
    // have no list at all afterwards, which is not the same as an empty list.
    void storeContext(ToolbarContext context, std::vector<ToolbarEntry> entries)
    {
        ToolbarConfiguration configuration;
        configuration.contexts[platform::titleOf(context)] = std::move(entries);
        settings.setToolbar(configuration);
    }

    static void showContext(ToolbarCustomizationView& view, ToolbarContext context)
    {
        auto* picker = view.findChild<QComboBox*>(QStringLiteral("contextPicker"));
        // The enum value serves as the index, so the picker must offer the contexts in the order
        // of the enum.
        picker->setCurrentIndex(int(context));
        QCoreApplication::processEvents();
    }

    // A drop on the row at `target` as the window system delivers it: enter,
    // then drop; whether each was taken.
    static std::pair<bool, bool> dropOn(ToolbarCustomizationView& view, int target, const QMimeData& data)
    {
        // at() needs a valid row, so target must be below the number of rows on show.
        QWidget* row = view.entryRows().at(target);
        const QPoint at = row->rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &enter);
        // The drop is sent even if entering was refused, which a window system would not do. This
        // way the drop handler has to refuse bad data by itself as well.
        QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &drop);
        QCoreApplication::processEvents();
        return { enter.isAccepted(), drop.isAccepted() };
    }
};

} // namespace

TEST_F(ToolbarEditorTest, DraggingARowPutsItAfterTheTargetGoingDownAndBeforeItGoingUp)
{
    // Row indexes before the drag, and the order wanted after it.
    struct Case {
        int from;
        int onto;
        std::vector<A> expected;
    };
    // The side depends on the direction. Going down, 0 onto 2 takes out cut, leaving copy, paste,
    // trash, and puts it after paste. Going up, 3 onto 1 puts trash before copy. If a drop went
    // before the target both ways, 0 onto 3 could not reach the last place.
    const Case cases[] = {
        { 0, 2, { A::copy, A::paste, A::cut, A::trash } }, // A onto C: B, C, A, D
        { 3, 1, { A::cut, A::trash, A::copy, A::paste } }, // D onto B: A, D, B, C
        { 1, 1, { A::cut, A::copy, A::paste, A::trash } }, // onto itself
        { 0, 3, { A::copy, A::paste, A::trash, A::cut } }, // onto the last row
    };
    for (const Case& c : cases) {
        // Stored anew for each case, so that each starts from the same order and none builds on
        // the drag before it.
        storeContext(ToolbarContext::always,
            { ToolbarEntry(A::cut), ToolbarEntry(A::copy), ToolbarEntry(A::paste), ToolbarEntry(A::trash) });
        auto view = editor();
        // A drag carries the entry's id and not its index, so the id is taken from the working
        // copy before anything moves.
        const QUuid moved = view->draft().entries(ToolbarContext::always).at(std::size_t(c.from)).id;
        // The caller owns the drag data here and must keep it until both events are delivered,
        // since they only point to it.
        std::unique_ptr<QMimeData> data(ToolbarCustomizationView::dragData(moved));
        const auto [entered, dropped] = dropOn(*view, c.onto, *data);
        // Dropping a row on itself counts as taken too; it just leaves the order as it was.
        EXPECT_TRUE(entered && dropped) << c.from << " onto " << c.onto;
        EXPECT_EQ(actionsShown(*view), c.expected) << c.from << " onto " << c.onto;
        // Four rows after each drag: moving takes the entry out and puts it back, neither losing
        // nor doubling it.
        EXPECT_EQ(view->entryRows().size(), 4);
        EXPECT_EQ(view->entryRows().at(0)->property("entryId").toUuid(),
            view->draft().entries(ToolbarContext::always).front().id)
            << "the rows follow the new order";
        EXPECT_EQ(settings.toolbar().entries(ToolbarContext::always).front().action, A::cut)
            << "nothing is stored before Apply";
    }
}

TEST_F(ToolbarEditorTest, ADropOfForeignTextIsRefusedAndChangesNothing)
{
    ToolbarConfiguration configuration;
    configuration.contexts[platform::titleOf(ToolbarContext::always)] = { ToolbarEntry(A::cut), ToolbarEntry(A::copy) };
    // Lives in another context than the one on show. Its id is well formed and known to the
    // configuration, but no row of the current list has it.
    const ToolbarEntry elsewhere(A::paste);
    configuration.contexts[platform::titleOf(ToolbarContext::file)] = { elsewhere };
    settings.setToolbar(configuration);
    auto view = editor();
    const auto before = view->draft();

    QMimeData notAnId;
    // The raw value of an action that is in the list, to show that only an id is accepted and not
    // a name.
    notAnId.setText(QStringLiteral("cut"));
    std::unique_ptr<QMimeData> otherContext(ToolbarCustomizationView::dragData(elsewhere.id));
    QMimeData files;
    // A drag from a file manager carries URLs instead of an entry's id.
    files.setUrls({ QUrl::fromLocalFile(QStringLiteral("/etc/hostname")) });
    for (const QMimeData* data : std::initializer_list<const QMimeData*> { &notAnId, otherContext.get(), &files }) {
        const auto [entered, dropped] = dropOn(*view, 0, *data);
        EXPECT_FALSE(entered);
        EXPECT_FALSE(dropped);
        // Compared after each drop, so a change is blamed on the data that caused it.
        EXPECT_EQ(view->draft(), before);
    }
}

TEST_F(ToolbarEditorTest, EditingRowsFollowsTheCheckboxAndMoveRules)
{
    // An empty list for one context and no entry for the others: the editor has to cope with both.
    storeContext(ToolbarContext::always, {});
    auto view = editor();
    showContext(*view, ToolbarContext::file);
    EXPECT_TRUE(view->entryRows().isEmpty());
    // Merely looking at a context must not add an empty list for it, or the working copy would
    // differ from the stored one without an edit.
    EXPECT_FALSE(view->draft().contexts.contains(QStringLiteral("Single file")));

    addAction(*view, A::copy);
    addAction(*view, A::copy);
    addAction(*view, A::separator);
    const auto entries = view->draft().entries(ToolbarContext::file);
    ASSERT_EQ(entries.size(), 3u) << "the first Add creates the list; the same action may come twice";
    // Two entries with the same action need ids of their own, as dragging tells rows apart by id
    // alone.
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_TRUE(entries[0].showIcon && !entries[0].showLabel) << "a new entry shows its icon only";

    const auto rows = view->entryRows();
    // The first row cannot go up and the last cannot go down, so their buttons are off and a move
    // beyond the ends cannot be asked for.
    EXPECT_FALSE(rows[0]->findChild<QToolButton*>(QStringLiteral("moveUp"))->isEnabled());
    EXPECT_TRUE(rows[0]->findChild<QToolButton*>(QStringLiteral("moveDown"))->isEnabled());
    EXPECT_FALSE(rows[2]->findChild<QToolButton*>(QStringLiteral("moveDown"))->isEnabled());
    EXPECT_EQ(rows[2]->findChild<QCheckBox*>(), nullptr) << "a separator has no boxes";

    // Unchecking the only shown part shows the other.
    rows[0]->findChild<QCheckBox*>(QStringLiteral("icon"))->click();
    QCoreApplication::processEvents();
    auto first = view->draft().entries(ToolbarContext::file)[0];
    // An entry must show something. It began with the icon only, so clearing the icon switches the
    // label on, and clearing the label next brings the icon back.
    EXPECT_TRUE(!first.showIcon && first.showLabel);
    view->entryRows()[0]->findChild<QCheckBox*>(QStringLiteral("label"))->click();
    QCoreApplication::processEvents();
    first = view->draft().entries(ToolbarContext::file)[0];
    EXPECT_TRUE(first.showIcon && !first.showLabel);
    view->entryRows()[0]->findChild<QCheckBox*>(QStringLiteral("label"))->click();
    QCoreApplication::processEvents();
    first = view->draft().entries(ToolbarContext::file)[0];
    // Checking a box while the other part is shown simply adds it, so both are on now.
    EXPECT_TRUE(first.showIcon && first.showLabel);

    // From copy, copy, separator the last row moves up one place, giving copy, separator, copy.
    // Removing row 1 then takes out the separator and leaves the two copies.
    view->entryRows()[2]->findChild<QToolButton*>(QStringLiteral("moveUp"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(actionsShown(*view), (std::vector<A> { A::copy, A::separator, A::copy }));
    view->entryRows()[1]->findChild<QToolButton*>(QStringLiteral("remove"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(actionsShown(*view), (std::vector<A> { A::copy, A::copy }));

    // Goes to the context that was stored empty and back again; the two entries must survive
    // although nothing has been applied.
    showContext(*view, ToolbarContext::always);
    EXPECT_TRUE(view->entryRows().isEmpty()) << "each context shows its own list";
    showContext(*view, ToolbarContext::file);
    EXPECT_EQ(view->entryRows().size(), 2) << "switching contexts keeps the working copy";
}

TEST_F(ToolbarEditorTest, ApplyStoresOnlyWhatValidatedAccepts)
{
    // Kept for comparison: a refused Apply and a reset must both leave the settings equal to this.
    const ToolbarConfiguration stored = settings.toolbar();
    auto view = editor();
    // Adds enough entries to one context for validated() to refuse the list. The editor itself
    // does not stop the adding; the check comes with Apply.
    for (int i = 0; i < 61; ++i)
        addAction(*view, A::refresh);
    click(*view, QStringLiteral("apply"));
    EXPECT_TRUE(view->message().startsWith(QStringLiteral("The data couldn’t be read"))) << view->message().toStdString();
    EXPECT_EQ(settings.toolbar(), stored);
    // A refused Apply keeps the editor open, so the user can correct the list instead of losing
    // it.
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(view->draft().entries(ToolbarContext::always).size(), stored.entries(ToolbarContext::always).size() + 61)
        << "the working copy stays intact";

    // Brings the working copy back to a state that can be applied, dropping the 61 entries, while
    // the settings still hold the old one.
    click(*view, QStringLiteral("resetAll"));
    EXPECT_EQ(settings.toolbar(), stored) << "Reset all stores nothing";
    showContext(*view, ToolbarContext::folder);
    addAction(*view, A::terminal);
    click(*view, QStringLiteral("apply"));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(settings.toolbar().entries(ToolbarContext::folder).front().action, A::terminal);
    EXPECT_NO_THROW(settings.toolbar().validated());
    // Validating what was stored changes nothing more, so the settings hold the form that
    // validated() returns.
    EXPECT_EQ(settings.toolbar(), settings.toolbar().validated());
}

TEST_F(ToolbarEditorTest, ADamagedOrHostileImportIsRefusedAndChangesNothing)
{
    const ToolbarConfiguration stored = settings.toolbar();
    auto view = editor();
    // Makes the working copy differ from the stored one, so an import that wrongly fell back to
    // the settings would be noticed.
    addAction(*view, A::git);
    const auto before = view->draft();

    QByteArray many = "{\"contexts\":{\"Always visible\":[";
    // Each entry is well formed and has an id of its own, so their number is the only thing wrong
    // with this file.
    for (int i = 0; i < 100000; ++i) {
        // The comma goes before each entry but the first, which keeps the JSON valid.
        if (i)
            many += ',';
        many += "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()
            + "\",\"action\":\"copy\",\"showIcon\":true,\"showLabel\":false}";
    }
    many += "]}}";
    // Ten thousand lists inside one another, to see that nesting ends in a message and not in an
    // exhausted stack. The second form hides the same depth where a context's entries belong.
    const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
    const QByteArray deepInside = "{\"contexts\":{\"Always visible\":" + deep + "}}";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The cases fail at different depths: text that is no JSON, JSON of the wrong shape, then the
    // right shape with an action or context that does not exist, and last sheer size and nesting.
    const Case cases[] = {
        { "not JSON", "contexts: none" },
        { "empty", "" },
        { "a list", "[]" },
        { "contexts of the wrong type", "{\"contexts\":[1,2]}" },
        { "an entry of the wrong type",
            "{\"contexts\":{\"Always visible\":[{\"id\":7,\"action\":\"copy\",\"showIcon\":true,\"showLabel\":false}]}}" },
        { "an unknown action",
            "{\"contexts\":{\"Always visible\":[{\"id\":\"6F1C0B8E-3C1B-4E41-9E07-0D0C34B0C4A1\",\"action\":\"format\","
              "\"showIcon\":true,\"showLabel\":false}]}}" },
        { "an unknown context", "{\"contexts\":{\"Sometimes\":[]}}" },
        { "100,000 entries", many },
        { "nested 10,000 deep", deep },
        { "nested 10,000 deep inside", deepInside },
    };
    for (const Case& c : cases) {
        // What the open panel will answer. The file is rewritten for each case, while the view
        // stays the same throughout.
        openPath = writeDocument(QStringLiteral("import.json"), c.bytes);
        click(*view, QStringLiteral("import"));
        EXPECT_FALSE(view->message().isEmpty()) << c.name;
        EXPECT_EQ(view->draft(), before) << c.name;
    }
    // This file is not created, so the failure comes from reading and not from the content; the
    // message has to name the file.
    openPath = temp.file(QStringLiteral("missing.json"));
    click(*view, QStringLiteral("import"));
    EXPECT_TRUE(view->message().contains(QStringLiteral("missing.json"))) << view->message().toStdString();
    EXPECT_EQ(view->draft(), before);

    // A good import after a failed one keeps the failure's message.
    const QString failure = view->message();
    // Written with the app's own encoder, so a refusal could not be blamed on the format.
    openPath = writeDocument(QStringLiteral("good.json"), platform::encodeBytes(ToolbarConfiguration::standard()));
    click(*view, QStringLiteral("import"));
    EXPECT_EQ(view->message(), failure);
    // The standard list has 14 entries here. The import replaces the working copy instead of
    // adding to it, so the entry added above is gone.
    EXPECT_EQ(view->draft().entries(ToolbarContext::always).size(), 14u);
    EXPECT_EQ(settings.toolbar(), stored) << "importing stores nothing";
}

TEST_F(ToolbarEditorTest, ExportThenImportGivesBackTheWorkingCopy)
{
    auto view = editor();
    showContext(*view, ToolbarContext::multiple);
    // Two commands with a separator between them, and a label box changed below, so that order,
    // kinds and both flags have to survive the trip.
    addAction(*view, A::compress);
    addAction(*view, A::separator);
    addAction(*view, A::hashes);
    view->entryRows()[0]->findChild<QCheckBox*>(QStringLiteral("label"))->click();
    const auto exported = view->draft();

    // What the save panel will answer.
    savePath = temp.file(QStringLiteral("Tarnwick-toolbar.json"));
    click(*view, QStringLiteral("export"));
    EXPECT_TRUE(view->message().isEmpty()) << view->message().toStdString();
    const QByteArray written = readFile(*savePath);
    // Two spaces of indent and contexts as the first key: the file is meant to be readable and
    // editable by hand.
    EXPECT_TRUE(written.startsWith("{\n  \"contexts\": {")) << "pretty-printed: " << written.left(40).toStdString();

    click(*view, QStringLiteral("resetAll"));
    // Without a difference here the import could do nothing and the last check would still pass.
    ASSERT_NE(view->draft(), exported);
    openPath = savePath;
    click(*view, QStringLiteral("import"));
    EXPECT_EQ(view->draft(), exported);
}

TEST_F(ToolbarEditorTest, AFailedExportLeavesTheEarlierFileIntact)
{
    // A volume of 64 KB is quickly filled without touching the real disk. Mounting may not be
    // permitted on the machine, so the test is then skipped and not failed.
    TmpfsMount small(temp.file(QStringLiteral("small")), "size=64k,mode=0755");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    const QString target = small.path() + QStringLiteral("/Tarnwick-toolbar.json");
    // Written while there is still room, as this is the file that must survive.
    writeFile(target, "earlier");
    // No new copy fits beside the earlier one.
    fillVolume(small.path());
    auto view = editor();
    savePath = target;
    click(*view, QStringLiteral("export"));
    EXPECT_TRUE(view->message().contains(QStringLiteral("Tarnwick-toolbar.json"))) << view->message().toStdString();
    // The old bytes are still there, so the export did not open the target for writing and cut it
    // short before knowing that the new content fits.
    EXPECT_EQ(readFile(target), QByteArray("earlier"));
    EXPECT_EQ(entriesOf(small.path()), (QStringList { QStringLiteral("Tarnwick-toolbar.json"), QStringLiteral("filler") }))
        << "no half-written file is left behind";

    // A working copy that validated() refuses is not written either.
    for (int i = 0; i < 61; ++i)
        addAction(*view, A::copy);
    // Back on the ordinary temporary folder, where there is room, so only validated() can stop
    // this export.
    savePath = temp.file(QStringLiteral("refused.json"));
    click(*view, QStringLiteral("export"));
    // The check comes before the file is created, so not even an empty one appears.
    EXPECT_FALSE(QFile::exists(*savePath));
    EXPECT_TRUE(view->message().startsWith(QStringLiteral("The data couldn’t be read")));
}

TEST_F(ToolbarEditorTest, Screenshots)
{
    for (const bool dark : { false, true }) {
        QApplication::setPalette(appearance(dark));
        // A new editor for each tone, built after the palette is set, so the pictures show it as
        // it opens in that tone.
        auto view = editor();
        showContext(*view, ToolbarContext::always);
        // Shows the first entry's label too, so the picture has a row that differs from the
        // icon-only default.
        view->entryRows()[0]->findChild<QCheckBox*>(QStringLiteral("label"))->click();
        view->show();
        QCoreApplication::processEvents();
        saveScreenshot(*view, dark ? QStringLiteral("toolbareditor-dark") : QStringLiteral("toolbareditor-light"));
    }
    // Back to light, since the palette is shared with the tests that run afterwards.
    QApplication::setPalette(appearance(false));
}
