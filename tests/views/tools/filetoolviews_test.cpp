// The compress, bulk rename and tags, hashes and permissions forms: their
// controls follow the tool's state, strangers' names show as plain text, and
// screenshots in both appearances.

#include "views/windowtesting.h"

#include "model/tools/bulkrenametool.h"
#include "model/tools/compresstool.h"
#include "model/tools/metadatatool.h"
#include "views/dialogs/dialogs.h"
#include "views/tools/bulkrenameview.h"
#include "views/tools/compressview.h"
#include "views/tools/metadatatoolview.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QMenu>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Drives three tool forms the same way: request() makes a request for the named files the window's
// tool and returns it for the view's constructor. Each test goes through its forms once per
// appearance with new views, so what the light round typed or picked is gone in the dark one.
// Where a step sets a control from code and the form listens for the user's own action, the
// matching signal is emitted by hand. name() builds the picture names, such as "compress-dark".
class FileToolViewsTest : public test::WindowFixture {
protected:
    // Besides returning the request it changes the window, which holds it as its tool from then
    // on. The urls keep the order of the names, and the rows of the rename preview follow that
    // order.
    model::ToolRequest request(model::ToolKind kind, const QStringList& names)
    {
        model::ToolRequest r;
        r.id = QUuid::createUuid();
        r.kind = kind;
        for (const QString& name : names)
            r.urls.push_back(url(name));
        r.directory = platform::Paths::fileUrl(folder());
        window->setTool(r);
        return r;
    }
    static QString name(bool dark, const char* what)
    {
        return QString::fromLatin1(what) + (dark ? u"-dark"_qs : u"-light"_qs);
    }
};

} // namespace

TEST_F(FileToolViewsTest, CompressFormFollowsTheFormat)
{
    // U+202E makes the text after it read from right to left, so the second name would be
    // displayed as "atxt.png" and pass for a picture.
    open({u"Report.final.pdf"_qs, u"a\u202Egnp.txt"_qs});
    for (const bool dark : {false, true}) {
        CompressView view(*window, request(model::ToolKind::compress, {u"Report.final.pdf"_qs, u"a\u202Egnp.txt"_qs}));
        view.setPalette(test::appearance(dark));
        view.resize(560, 620);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // With two items the form proposes a general name and not one taken from the first file.
        EXPECT_EQ(view.nameField()->text(), u"Archive"_qs);
        EXPECT_TRUE(view.levelPicker()->isVisible());
        EXPECT_FALSE(view.dictionaryPicker()->isEnabled());
        const auto labels = view.findChildren<QLabel*>();
        // Both conditions count: the mark is spelled out as [U+202E], and the plain text format
        // keeps markup in a file name from being rendered.
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text() == u"a[U+202E]gnp.txt"_qs && label->textFormat() == Qt::PlainText;
        })) << "a stranger's name is shown as plain, visible text";
        test::saveScreenshot(view, name(dark, "compress"));

        view.formatPicker()->setCurrentIndex(1);
        // QComboBox emits activated for a user's choice but not for setCurrentIndex(), so the test
        // sends it after moving the index.
        emit view.formatPicker()->activated(1);
        EXPECT_EQ(view.tool().format(), archive::ArchiveFormat::sevenZip);
        EXPECT_TRUE(view.dictionaryPicker()->isEnabled());
        view.formatPicker()->setCurrentIndex(3);
        emit view.formatPicker()->activated(3);
        // Hidden, not just disabled: this format has no use for the level, whereas the dictionary
        // picker was visible but greyed out at the start.
        EXPECT_FALSE(view.levelPicker()->isVisible());

        QTest::keyClicks(view.nameField(), u"/"_qs);
        // A slash separates folders and cannot be part of a file name, so one anywhere in the
        // field turns "Create" off.
        EXPECT_FALSE(view.createButton()->isEnabled());
    }
}

TEST_F(FileToolViewsTest, BulkRenamePreviewFollowsEveryKeystroke)
{
    open({u"a.txt"_qs, u"b.jpg"_qs, u"c"_qs});
    for (const bool dark : {false, true}) {
        BulkRenameView view(*window, request(model::ToolKind::rename, {u"a.txt"_qs, u"b.jpg"_qs, u"c"_qs}));
        view.setPalette(test::appearance(dark));
        view.resize(560, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Fetched once and read again after each change, so the preview has to update this same
        // model and not replace it.
        const auto* model = view.table()->model();
        ASSERT_EQ(model->rowCount(), 3);
        // Column 1 holds the new name. b.jpg is the second item, so it gets the number 2 and keeps
        // its own extension.
        EXPECT_EQ(model->index(1, 1).data().toString(), u"File (2).jpg"_qs);
        EXPECT_FALSE(view.replacementField()->isVisible());
        test::saveScreenshot(view, name(dark, "bulkrename"));

        view.patternPicker()->setCurrentIndex(1);
        emit view.patternPicker()->activated(1);
        // The second pattern replaces text, so it needs a replacement and no start number.
        EXPECT_TRUE(view.replacementField()->isVisible());
        EXPECT_FALSE(view.startField()->isVisible());
        // In this pattern the base field holds the text to look for, so the proposed name has to
        // go first.
        view.baseField()->clear();
        QTest::keyClicks(view.baseField(), u"b"_qs);
        QTest::keyClicks(view.replacementField(), u"B"_qs);
        // The "b" in b.jpg becomes "B", while a.txt has no "b" and keeps its name.
        EXPECT_EQ(model->index(1, 1).data().toString(), u"B.jpg"_qs);
        EXPECT_EQ(model->index(0, 1).data().toString(), u"a.txt"_qs);
    }

    // Tab leaves the preview for the buttons: it went from cell to cell, so
    // the keyboard never reached Rename.
    BulkRenameView view(*window, request(model::ToolKind::rename, {u"a.txt"_qs, u"b.jpg"_qs, u"c"_qs}));
    view.show();
    view.activateWindow();
    // Being exposed is not enough here: QApplication::focusWidget() reports a widget only while
    // one of the application's windows is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.table()->setFocus();
    QTest::keyClick(view.table(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view.findChild<QPushButton*>(u"rename"_qs));
    // Return in a field is Rename; it did nothing.
    QSignalSpy renamed(view.findChild<QPushButton*>(u"rename"_qs), &QPushButton::clicked);
    QTest::keyClick(view.baseField(), Qt::Key_Return);
    EXPECT_EQ(renamed.count(), 1);
}

TEST_F(FileToolViewsTest, MetadataPagesShowTheirControls)
{
    open({u"a.txt"_qs, u"b.txt"_qs});
    // Stored before the views are built, so that the saved tags button has an entry in its menu.
    settings->setNamedTags({shared::NamedTag(QUuid::createUuid(), u"Work"_qs, 4)});
    for (const bool dark : {false, true}) {
        MetadataToolView tags(*window, request(model::ToolKind::tags, {u"a.txt"_qs, u"b.txt"_qs}), settings.get());
        tags.setPalette(test::appearance(dark));
        tags.resize(520, 320);
        tags.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tags));
        ASSERT_NE(tags.savedTagsButton(), nullptr);
        // Triggers the entry directly, so no menu pops up and waits for a choice.
        tags.savedTagsButton()->menu()->actions().front()->trigger();
        EXPECT_EQ(tags.valueField()->text(), u"Work"_qs);
        test::saveScreenshot(tags, name(dark, "tags"));

        // This request replaces the tags request as the window's tool, while the tags view stays
        // open until the round ends.
        MetadataToolView permissions(
            *window, request(model::ToolKind::permissions, {u"a.txt"_qs}), settings.get());
        permissions.setPalette(test::appearance(dark));
        permissions.resize(520, 320);
        permissions.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&permissions));
        permissions.valueField()->setText(u"9"_qs);
        // setText() does not emit textEdited, which QLineEdit keeps for the user's typing.
        emit permissions.valueField()->textEdited(u"9"_qs);
        permissions.applyButton()->click();
        // "9" breaks the rule twice: it is one digit and not three, and octal digits end at 7.
        ASSERT_TRUE(test::waitUntil([&] { return permissions.failureLine()->isVisible(); }));
        EXPECT_EQ(permissions.failureLine()->text(), u"Enter three octal digits, for example 644 or 755."_qs);
        test::saveScreenshot(permissions, name(dark, "permissions"));

        MetadataToolView hashes(*window, request(model::ToolKind::hashes, {u"a.txt"_qs}), settings.get());
        hashes.setPalette(test::appearance(dark));
        hashes.resize(640, 360);
        hashes.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&hashes));
        // The hashes are worked out after the form is shown. The copy button becoming enabled is
        // the sign that they are ready; read sooner, the report could be incomplete.
        ASSERT_TRUE(test::waitUntil([&] { return hashes.copyButton()->isEnabled(); }));
        EXPECT_TRUE(hashes.report()->toPlainText().startsWith(u"MD5\n"_qs));
        hashes.copyButton()->click();
        EXPECT_EQ(pasteboard->text, hashes.report()->toPlainText());
        test::saveScreenshot(hashes, name(dark, "hashes"));
    }
}
