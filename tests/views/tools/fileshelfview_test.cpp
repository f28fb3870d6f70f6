// The file shelf tool: its rows and buttons as the shelf and the window
// change, and "Copy here" through the window's queue; screenshots in both
// appearances.

#include "views/windowtesting.h"

#include "model/tools/shelfstore.h"
#include "views/tools/fileshelfview.h"

#include <QListWidget>
#include <QPushButton>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Fills a shelf from the pane's selection through the view's own button, then copies two of its
// three items into Target through the window's queue. The shelf belongs to the fixture and
// outlives the views, so what the light round adds is what the dark round and the copy start from.
class FileShelfViewTest : public WindowFixture {
protected:
    std::unique_ptr<model::ShelfStore> shelf;
    void SetUp() override
    {
        open({u"Quarterly report.pdf"_qs, u"notes.txt"_qs, u"Photos/"_qs, u"Target/"_qs});
        shelf = std::make_unique<model::ShelfStore>(*defaults);
        model::ShelfStore::setShared(shelf.get());
    }
    // setShared() was given a plain pointer, so it is cleared before the fixture's members, and
    // the shelf with them, are destroyed.
    void TearDown() override { model::ShelfStore::setShared(nullptr); }
    // Selects the rows of these names; the shelf keeps the pane's order.
    static void choose(views::FileShelfView& view, const QStringList& names)
    {
        // Each row is set one way or the other, so rows not named lose their selection. The four
        // blanks after the name keep it from matching a longer one: "notes" would not select
        // notes.txt.
        for (int i = 0; i < view.list()->count(); ++i) {
            auto* row = view.list()->item(i);
            row->setSelected(std::any_of(names.begin(), names.end(),
                [&](const QString& name) { return row->text().startsWith(name + u"    "_qs); }));
        }
    }
};

} // namespace

TEST_F(FileShelfViewTest, CollectsAndCopiesThroughTheQueue)
{
    const QUrl target = url(u"Target"_qs);
    for (const bool dark : {false, true}) {
        views::FileShelfView view(*window, *shelf, target);
        view.setPalette(appearance(dark));
        view.resize(818, 420);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Only the light round starts with an empty shelf; in the dark one the three items are
        // already there.
        if (!dark) {
            EXPECT_EQ(view.list()->count(), 0);
            EXPECT_FALSE(view.addButton()->isEnabled());
            EXPECT_FALSE(view.copyButton()->isEnabled());
            pane().setSelection({url(u"Quarterly report.pdf"_qs), url(u"notes.txt"_qs), url(u"Photos"_qs)});
            view.reload();
            EXPECT_TRUE(view.addButton()->isEnabled());
            QTest::mouseClick(view.addButton(), Qt::LeftButton);
        }
        ASSERT_EQ(view.list()->count(), 3);
        choose(view, {u"Quarterly report.pdf"_qs, u"notes.txt"_qs});
        ASSERT_EQ(view.list()->selectedItems().size(), 2);
        EXPECT_TRUE(view.copyButton()->isEnabled());
        saveScreenshot(view, dark ? u"fileshelf-dark"_qs : u"fileshelf-light"_qs);
    }

    views::FileShelfView view(*window, *shelf, target);
    view.show();
    choose(view, {u"Quarterly report.pdf"_qs, u"notes.txt"_qs});
    // Gives the window a tool, so that finding none after the click shows that "Copy here" closed
    // it.
    window->present(model::ToolKind::shelf);
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_FALSE(window->tool());
    // The click only queues the copy; Target is complete once the queue has finished.
    finishQueue();
    // Photos was not selected and must be missing. That notes.txt still exists at its source tells
    // a copy from a move.
    EXPECT_EQ(entriesOf(file(u"Target"_qs)), (QStringList {u"Quarterly report.pdf"_qs, u"notes.txt"_qs}));
    EXPECT_TRUE(QFileInfo::exists(file(u"notes.txt"_qs)));
}
