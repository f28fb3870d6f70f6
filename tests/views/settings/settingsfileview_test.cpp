// The settings file tool on real settings: it opens on the live document,
// Apply writes exactly the editor's bytes and only then applies them, a
// text that does not read or check reaches neither the file nor the
// settings, Import only fills the editor, Export writes the text as it
// stands; screenshots in both appearances.

#include "views/editortesting.h"

#include "model/settings/settingsdocument.h"
#include "views/settings/settingsfileview.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;
using model::SettingsDocument;
using views::SettingsFileView;

namespace {

class SettingsFileViewTest : public EditorTest {
protected:
    std::unique_ptr<SettingsFileView> open(bool dark = false)
    {
        auto view = std::make_unique<SettingsFileView>(settings, panels(u"Tarnwick-settings.json"_qs));
        view->setPalette(appearance(dark));
        view->resize(720, 560);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

} // namespace

TEST_F(SettingsFileViewTest, OpensOnTheLiveDocumentAndAppliesExactlyTheEditorsBytes)
{
    for (const bool dark : {false, true}) {
        auto view = open(dark);
        EXPECT_EQ(view->text().toUtf8(), SettingsDocument::of(settings).text());
        EXPECT_TRUE(view->text().contains(u"\"schemaVersion\": 1"_qs));
        saveScreenshot(*view, dark ? u"settingsfile-dark"_qs : u"settingsfile-light"_qs);
    }

    auto view = open();
    // The user's own formatting is what lands in the file.
    QString edited = view->text();
    edited.replace(u"\"compactRows\": false"_qs, u"\"compactRows\":   true"_qs);
    view->setText(edited);
    QTest::mouseClick(view->applyButton(), Qt::LeftButton);
    EXPECT_EQ(view->message(), u"Settings saved."_qs);
    EXPECT_EQ(view->statusLine()->text(), u"Settings saved."_qs);
    EXPECT_EQ(readFile(SettingsDocument::location()), edited.toUtf8());
    EXPECT_EQ(permissionBits(SettingsDocument::location()), 0600);
    EXPECT_TRUE(settings.compactRows());

    // Reload re-encodes the live settings and keeps the message.
    view->loadCurrent();
    EXPECT_TRUE(view->text().contains(u"\"compactRows\": true"_qs));
    EXPECT_EQ(view->message(), u"Settings saved."_qs);
}

TEST_F(SettingsFileViewTest, ADocumentThatDoesNotReadOrCheckChangesNothing)
{
    auto view = open();
    const QByteArray live = SettingsDocument::of(settings).text();
    struct Case {
        const char* name;
        QString text;
        QString message; // empty: any decoder's description
    };
    const std::vector<Case> cases{
        {"no JSON", u"{ not json"_qs, {}},
        {"a missing key", QString::fromUtf8(live).replace(u"\"idePath\""_qs, u"\"somethingElse\""_qs), {}},
        {"schema version 2", QString::fromUtf8(live).replace(u"\"schemaVersion\": 1"_qs, u"\"schemaVersion\": 2"_qs),
            SettingsDocument::invalidMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setText(c.text);
        view->apply();
        if (c.message.isEmpty())
            EXPECT_FALSE(view->message().isEmpty());
        else
            EXPECT_EQ(view->message(), c.message);
        EXPECT_NE(view->message(), u"Settings saved."_qs);
        EXPECT_FALSE(QFile::exists(SettingsDocument::location()));
        EXPECT_EQ(SettingsDocument::of(settings).text(), live);
        EXPECT_EQ(view->text(), c.text) << "Apply never changes the text";
    }
}

TEST_F(SettingsFileViewTest, ImportFillsTheEditorAndExportWritesTheTextAsItStands)
{
    auto view = open();
    const QString live = view->text();
    QString other = live;
    other.replace(u"\"restoreTabs\": true"_qs, u"\"restoreTabs\": false"_qs);
    openPath = writeDocument(u"incoming.json"_qs, other.toUtf8());
    view->importFile();
    EXPECT_EQ(view->text(), other);
    EXPECT_TRUE(settings.restoreTabs()) << "nothing applied before Apply";

    openPath = writeDocument(u"latin1.json"_qs, "{\"name\": \"caf\xe9\"}");
    view->importFile();
    EXPECT_TRUE(view->message().contains(u"UTF-8"_qs));
    EXPECT_EQ(view->text(), other);

    view->setText(u"{ half edited"_qs);
    savePath = temp.file(u"out/Tarnwick-settings.json"_qs);
    makeFolder(temp.file(u"out"_qs));
    view->exportFile();
    EXPECT_EQ(readFile(*savePath), "{ half edited");

    // Cancelled panels change nothing.
    openPath.reset();
    savePath.reset();
    const QString message = view->message();
    view->importFile();
    view->exportFile();
    EXPECT_EQ(view->text(), u"{ half edited"_qs);
    EXPECT_EQ(view->message(), message);
}
