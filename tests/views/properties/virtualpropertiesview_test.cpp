/*
 * Checks the properties sheet for an item inside an archive, using a real zip made on disk and
 * shown in the window's pane. Each test first calls showArchive(), which packs the files and waits
 * for the listing, and then describe(), which finds the oddly named file in that listing and opens
 * the sheet on one page. The archive browser and the current sheet are held by the fixture, and
 * every describe() replaces the sheet before it.
 */
#include "views/windowtesting.h"

#include "archive/archiveservice.h"
#include "model/archive/archivebrowser.h"
#include "model/archive/archivebrowsersession.h"
#include "model/properties/virtualpropertiessheet.h"
#include "shared/visiblename.h"
#include "views/properties/propertiespages.h"
#include "views/properties/virtualpropertiesview.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::views;
using tarnwick::test::waitUntil;

class VirtualPropertiesViewTest : public tarnwick::test::WindowFixture {
protected:
    // The sheet and the browser were both built on *window, so they go before the base fixture
    // takes its turn.
    void TearDown() override
    {
        view.reset();
        browser.reset();
        WindowFixture::TearDown();
    }

    // The pane shows an archive whose one file has a name with a bidi
    // override in it.
    void showArchive()
    {
        open({});
        tarnwick::test::writeFile(temp.file(u"src/docs/a.txt"_qs), "alpha");
        // The mode is set after the file is written and before it is packed, so that the archive
        // records 640, the value the Security page is expected to show.
        tarnwick::test::writeFile(temp.file(u"src/"_qs + name), "quarterly figures");
        ::chmod(QFile::encodeName(temp.file(u"src/"_qs + name)).constData(), 0640);
        archive::Archives::compress(
            {temp.file(u"src/docs"_qs), temp.file(u"src/"_qs + name)}, file(u"pack.zip"_qs), archive::ArchiveFormat::zip, {});
        const QUrl url = platform::Paths::fileUrl(file(u"pack.zip"_qs));
        paneShared()->openVirtual(shared::VirtualLocation::archive(url, {}));
        model::ToolRequest request;
        request.kind = model::ToolKind::archive;
        request.urls = {url};
        browser = std::make_unique<model::ArchiveBrowser>(*window, paneShared(), request);
        browser->attach();
        // Waits for items as well as for the end of loading, since describe() searches this list.
        // A failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return !pane().archiveSession().loading() && !pane().visibleItems()->empty(); }));
    }
    // Opens the sheet on the given page for the item whose raw name matches. The reference is good
    // until the next describe() or TearDown(), either of which destroys the view.
    VirtualPropertiesView& describe(const QString& page)
    {
        model::ToolRequest request;
        request.kind = model::ToolKind::virtualProperties;
        request.initialPage = page;
        for (const auto& item : *pane().visibleItems())
            if (item.name() == name)
                request.urls.push_back(item.url());
        view = std::make_unique<VirtualPropertiesView>(*window, request);
        view->resize(760, 460);
        view->show();
        // An EXPECT, because an ASSERT returns without a value and cannot be used in a function
        // that returns a reference.
        EXPECT_TRUE(waitUntil([&] { return !view->sheet().busy(); }));
        tarnwick::test::settle();
        return *view;
    }

    // U+202E makes the characters after it run right to left, so this .exe is drawn as
    // "reportexe.txt". The sheet has to show the name in a form that reveals this.
    const QString name = u"report\u202Etxt.exe"_qs;
    std::unique_ptr<model::ArchiveBrowser> browser;
    std::unique_ptr<VirtualPropertiesView> view;
};

TEST_F(VirtualPropertiesViewTest, NamesArePlainVisibleTextAndTheSecurityPageEditsPermissions)
{
    showArchive();
    VirtualPropertiesView& general = describe(u"General"_qs);
    const auto* title = general.findChild<QLabel*>(u"title"_qs);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), shared::visibleName(name));
    // Guards the line above: if visibleName() gave the name back unchanged, the titles would still
    // be equal.
    EXPECT_NE(title->text(), name);
    // Gathers the text of every label and value, so that the check below covers the whole sheet
    // and not just the title: the raw name may appear in none of them.
    QStringList shown;
    for (const QLabel* label : general.findChildren<QLabel*>())
        shown << label->text();
    for (const PropertyValueText* value : general.findChildren<PropertyValueText*>())
        shown << value->toPlainText();
    EXPECT_TRUE(shown.contains(u"/"_qs + shared::visibleName(name))) << "the location row";
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [&](const QString& text) { return text.contains(name); }));
    EXPECT_TRUE(general.findChild<QPushButton*>(u"Rename"_qs));
    EXPECT_TRUE(general.findChild<QPushButton*>(u"Calculate total size"_qs));

    // This destroys the General sheet, so `general` and `title` may not be used from here on.
    VirtualPropertiesView& security = describe(u"Security"_qs);
    auto* field = security.findChild<QLineEdit*>(u"POSIX permissions"_qs);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), u"640"_qs);
    auto* apply = security.findChild<QPushButton*>(u"Apply file permissions"_qs);
    ASSERT_TRUE(apply);
    EXPECT_TRUE(apply->isEnabled());
    // Cleared first, so that the typed digits do not join the 640 already there. 999 has three
    // digits but none of them is octal, and it is refused with a message only when Apply is
    // clicked.
    field->clear();
    QTest::keyClicks(field, u"999"_qs);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(security.findChild<QLabel*>(u"message"_qs)->text(), u"Enter permissions from 000 to 777."_qs);
}

TEST_F(VirtualPropertiesViewTest, Screenshots)
{
    showArchive();
    for (const bool dark : {false, true}) {
        // Set before describe() builds each view, so the sheet is created under the palette it is
        // pictured in.
        QApplication::setPalette(tarnwick::test::appearance(dark));
        const QString look = dark ? u"-dark"_qs : u"-light"_qs;
        tarnwick::test::saveScreenshot(describe(u"General"_qs), u"virtualproperties-general"_qs + look);
        tarnwick::test::saveScreenshot(describe(u"Security"_qs), u"virtualproperties-security"_qs + look);
        tarnwick::test::saveScreenshot(describe(u"Hashes"_qs), u"virtualproperties-hashes"_qs + look);
    }
}
