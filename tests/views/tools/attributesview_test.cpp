// The extended-attributes tool driven as a user does: choosing a row fills
// the editor, the picker follows binary values, the namespace note, saving
// and removing through the buttons; screenshots in both appearances.

#include "views/windowtesting.h"

#include "model/tools/attributeseditor.h"
#include "views/tools/attributesview.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Works on the extended attributes of notes.txt, which the system's setfattr and getfattr write
// and read back, so the view is checked against the file system and not against its own code. The
// attributes are set before the views are built. The light and dark rounds save nothing and leave
// the three attributes as they were; the part after them adds a fourth and removes it again, and
// the last part looks at the layout alone.
class AttributesViewTest : public WindowFixture {
protected:
    void SetUp() override { open({u"notes.txt"_qs}); }
    // A failing command ends only this helper: ASSERT_EQ returns from the function it stands in,
    // and the calling test goes on.
    void setAttribute(const QString& name, const QString& value)
    {
        ASSERT_EQ(runCommand(u"/usr/bin/setfattr"_qs, {u"-n"_qs, name, u"-v"_qs, value, u"--"_qs, file(u"notes.txt"_qs)})
                      .exitCode,
            0);
    }
};

} // namespace

TEST_F(AttributesViewTest, EditsTheFirstItemsAttributes)
{
    setAttribute(u"user.comment"_qs, u"Quarterly figures, second draft"_qs);
    // setfattr reads a value that starts with 0s as Base64, which is how bytes that are no text
    // get into the attribute.
    setAttribute(u"user.checksum"_qs, u"0sAAECAwQFBgc="_qs);
    setAttribute(u"user.xdg.tags"_qs, u"Work,Finance"_qs);
    for (const bool dark : {false, true}) {
        views::AttributesView view(url(u"notes.txt"_qs), dialogs);
        view.setPalette(appearance(dark));
        view.resize(818, 520);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_EQ(view.table()->topLevelItemCount(), 3);
        // Set second but listed first: the rows are in name order, so user.comment is row 1.
        EXPECT_EQ(view.table()->topLevelItem(0)->text(0), u"user.checksum"_qs);
        // The size counts the stored bytes, not the Base64 text: twelve characters, one of them
        // padding, carry 12 / 4 * 3 - 1 = 8 bytes.
        EXPECT_EQ(view.table()->topLevelItem(0)->text(1), u"8"_qs);
        EXPECT_FALSE(view.saveButton()->isEnabled());
        EXPECT_FALSE(view.removeButton()->isEnabled());
        EXPECT_TRUE(view.findChild<QLabel*>(u"namespaceNote"_qs)->text().contains(u"user."_qs));

        view.table()->setCurrentItem(view.table()->topLevelItem(1));
        EXPECT_EQ(view.nameField()->text(), u"user.comment"_qs);
        EXPECT_EQ(view.valueEditor()->toPlainText(), u"Quarterly figures, second draft"_qs);
        EXPECT_EQ(view.encodingPicker()->currentData().toString(), u"UTF-8"_qs);
        saveScreenshot(view, dark ? u"attributes-dark"_qs : u"attributes-light"_qs);

        view.table()->setCurrentItem(view.table()->topLevelItem(0));
        EXPECT_EQ(view.encodingPicker()->currentData().toString(), u"Base64"_qs) << "binary bytes";
        // The 0s is missing here because it is setfattr's notation and no part of the value.
        EXPECT_EQ(view.valueEditor()->toPlainText(), u"AAECAwQFBgc="_qs);
        view.encodingPicker()->setCurrentIndex(0);
        EXPECT_EQ(view.encodingPicker()->currentData().toString(), u"Base64"_qs) << "springs back";
        view.editor().setEncoding(u"UTF-8"_qs);
    }

    views::AttributesView view(url(u"notes.txt"_qs), dialogs);
    view.show();
    QTest::mouseClick(view.newButton(), Qt::LeftButton);
    // Typed without a namespace; after saving, the field reads user.reviewed, and that is the name
    // getfattr is asked for.
    QTest::keyClicks(view.nameField(), u"reviewed"_qs);
    EXPECT_TRUE(view.saveButton()->isEnabled());
    QTest::keyClicks(view.valueEditor(), u"yes"_qs);
    QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    EXPECT_EQ(view.status()->text(), u"Saved."_qs);
    EXPECT_EQ(view.nameField()->text(), u"user.reviewed"_qs);
    // With --only-values the bare value is printed, with no name, quotes or line end, so the
    // output can be compared whole.
    const auto dumped = runCommand(u"/usr/bin/getfattr"_qs, {u"-n"_qs, u"user.reviewed"_qs, u"--only-values"_qs, u"--"_qs,
        file(u"notes.txt"_qs)});
    EXPECT_EQ(dumped.standardOutput, "yes");

    // Queued before the click, so that the answer is ready when the removal asks.
    dialogs->answers.push_back(1);
    QTest::mouseClick(view.removeButton(), Qt::LeftButton);
    // Four attributes after saving, three again after the removal.
    EXPECT_EQ(view.table()->topLevelItemCount(), 3);
    EXPECT_TRUE(view.nameField()->text().isEmpty());

    // The properties sheet's page is narrower: the editor goes below the
    // table there. Side by side, "Save attribute" lay past the page's edge.
    views::AttributesView narrow(url(u"notes.txt"_qs), dialogs);
    narrow.resize(560, 640);
    narrow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow));
    QCoreApplication::processEvents();
    EXPECT_EQ(narrow.findChild<QSplitter*>()->orientation(), Qt::Vertical);
    // The button's right edge, mapped from its own coordinates to the view's, must not lie beyond
    // the view's width.
    EXPECT_LE(narrow.saveButton()->mapTo(&narrow, QPoint(narrow.saveButton()->width(), 0)).x(), narrow.width());
    narrow.resize(818, 640);
    QCoreApplication::processEvents();
    EXPECT_EQ(narrow.findChild<QSplitter*>()->orientation(), Qt::Horizontal);
}
