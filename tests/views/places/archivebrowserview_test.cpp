/*
 * Drives the archive browser and the extraction dialog with real zip files, which each fixture
 * writes into the test's folder before any view exists. The browser tests open an archive as a
 * virtual location of the pane, build an explorer pane over it and then steer the archive session
 * directly to reach its states. Session and pane outlive the view, so whatever a test changes in
 * them carries over to the next view of the same test. The dialog tests pass a tool request to the
 * dialog, call extract() and let the window's queue do the work before they look at the disk.
 */
#include "views/windowtesting.h"

#include "archive/archiveservice.h"
#include "model/archive/archivebrowser.h"
#include "model/archive/archivebrowsersession.h"
#include "model/archive/archiveextraction.h"
#include "shared/virtuallocation.h"
#include "views/places/archivebrowserview.h"
#include "views/dialogs/dialogs.h"
#include "views/frame/explorerpane.h"
#include "views/dialogs/extractarchiveview.h"
#include "views/files/picturelayouts.h"
#include "views/preview/quicklookview.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::views;
using tarnwick::test::waitUntil;

// Sets up Holiday.zip in the pane's folder, with two folders and two loose files. The view is
// built by showArchive and not by SetUp, so a test can choose the folder inside the archive first.
class ArchiveBrowserViewTest : public tarnwick::test::WindowFixture {
protected:
    void SetUp() override
    {
        open({QStringLiteral("readme.txt")});
        const QString source = temp.file("source");
        tarnwick::test::writeFile(source + "/docs/guide.txt", "guide");
        tarnwick::test::writeFile(source + "/notes.txt", "notes");
        // A legal file name that a rich text label would take for an image tag.
        tarnwick::test::writeFile(source + "/<img src=x>.txt", "name");
        // A flat 320 x 200 picture with a 120 x 80 block in its middle, which makes a wrong scale
        // or crop easy to see in the screenshots.
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(QColor(0x3d, 0x8b, 0xd9));
        for (int y = 60; y < 140; ++y)
            for (int x = 100; x < 220; ++x)
                picture.setPixelColor(x, y, QColor(0xf2, 0xb1, 0x34));
        tarnwick::test::makeFolder(source + "/photos");
        ASSERT_TRUE(picture.save(source + "/photos/sunset.png"));
        // Comes last, because the archive holds what is on disk at this moment.
        archive::Archives::compress({source + "/docs", source + "/photos", source + "/notes.txt",
                                        source + "/<img src=x>.txt"},
            file("Holiday.zip"), archive::ArchiveFormat::zip, {});
    }

    ExplorerPane& showArchive(const QString& inner = {})
    {
        // The pane is sent to the archive before the view is built, so the view starts out on
        // archive content. Assigning a new view destroys an earlier one after the new one exists;
        // call view.reset() first where two views on one pane would matter.
        paneShared()->openVirtual(shared::VirtualLocation::archive(url("Holiday.zip"), inner));
        view = std::make_unique<ExplorerPane>(*settings, *window, paneShared(), WindowActions{});
        view->resize(900, 520);
        view->show();
        // A session that has not begun loading also reports that it is not loading. Entries are
        // required as well for that reason, and then the visible items, which the pane derives
        // from them.
        EXPECT_TRUE(waitUntil([&] {
            return !pane().archiveSession().loading() && !pane().archiveSession().entries().empty()
                && pane().visibleItems() && !pane().visibleItems()->empty();
        }));
        tarnwick::test::settle();
        return *view;
    }
    // Looked up on each call, because leaving the archive destroys the widget. The result is null
    // after that.
    ArchiveBrowserView* browserView() const { return view->findChild<ArchiveBrowserView*>(); }

    std::unique_ptr<ExplorerPane> view;
};

TEST_F(ArchiveBrowserViewTest, ThePaneShowsTheArchiveAndItsTextsAsPlainText)
{
    auto& shown = showArchive();
    EXPECT_EQ(shown.content(), ExplorerPane::Content::archive);
    ArchiveBrowserView* browser = browserView();
    ASSERT_NE(browser, nullptr);
    // The browser takes over the pane's own file area instead of making a second one.
    EXPECT_TRUE(browser->isAncestorOf(view->findChild<QWidget*>(QStringLiteral("fileArea"))));
    EXPECT_FALSE(browser->errorRow()->isVisible());

    // The message is set by hand, so no damaged archive is needed. It must appear letter for
    // letter, with no image tag acted on.
    pane().archiveSession().setError(QStringLiteral("<img src=x> is damaged."));
    auto* text = browser->findChild<QLabel*>(QStringLiteral("archiveErrorText"));
    ASSERT_TRUE(browser->errorRow()->isVisible());
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<img src=x> is damaged."));

    // Leaving for a folder gives the file area back to the pane.
    pane().navigate(platform::Paths::fileUrl(folder()));
    ASSERT_TRUE(waitUntil([&] { return shown.content() == ExplorerPane::Content::files; }));
    // The browser is removed with a deferred delete, which waits for the event loop. Delivering it
    // here makes the null check below certain, and shows that the file area was moved out first: a
    // child would have been destroyed along with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(browserView(), nullptr);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("fileArea"))->isVisible());
}

TEST_F(ArchiveBrowserViewTest, Screenshots)
{
    // The icon grid is the program's, not the table standing in for it.
    PictureLayouts::install();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(tarnwick::test::appearance(dark));
        const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        showArchive("photos/");
        // "open" acts on the selection, so the picture has to be selected before the action is
        // sent.
        pane().setSelection({pane().virtualUrl("photos/sunset.png")});
        pane().virtualAction(QStringLiteral("open"));
        // Both conditions count: the preview can be set while the session is still loading.
        ASSERT_TRUE(waitUntil([&] { return pane().archiveSession().preview() && !pane().archiveSession().loading(); }));
        // The picture comes from the sandboxed helper; the shot is taken either way.
        waitUntil([&] { return !browserView()->preview()->picture().isNull(); }, 5000);
        tarnwick::test::settle();
        tarnwick::test::saveScreenshot(*view, "archivebrowser-details-preview" + look);

        pane().virtualAction(QStringLiteral("up"));
        pane().setLayout(shared::LayoutMode::icons);
        tarnwick::test::settle();
        tarnwick::test::saveScreenshot(*view, "archivebrowser-icons" + look);

        // Error and loading are set together, so that one shot shows both rows.
        pane().archiveSession().setError(QStringLiteral("Passphrase required for this entry"));
        pane().archiveSession().setLoading(true);
        tarnwick::test::settle();
        tarnwick::test::saveScreenshot(*view, "archivebrowser-error-loading" + look);
        // The second round uses the same pane and session. Without these resets it would start
        // with an error and in the icon layout, and its first shot would differ from the light one
        // in more than colour.
        pane().archiveSession().setLoading(false);
        pane().archiveSession().setError(std::nullopt);
        pane().setLayout(shared::LayoutMode::details);
        view.reset();
    }
}

class ExtractArchiveViewTest : public tarnwick::test::WindowFixture {
protected:
    // Opens a folder with one file and an empty target, zips the file and describes its
    // extraction. It calls open(), so a test needs it just once. `choose` decides whether the
    // dialog offers a destination at all.
    model::ToolRequest request(bool choose)
    {
        open({QStringLiteral("readme.txt"), QStringLiteral("target/")});
        archive::Archives::compress({file("readme.txt")}, file("Readme.zip"), archive::ArchiveFormat::zip, {});
        model::ToolRequest r;
        r.kind = model::ToolKind::extract;
        r.urls = {url("Readme.zip")};
        r.directory = platform::Paths::fileUrl(folder());
        r.archivePassword = QStringLiteral("typed before");
        r.chooseExtractionDestination = choose;
        return r;
    }
};

TEST_F(ExtractArchiveViewTest, RefusesAMissingFolderAndQueuesOtherwise)
{
    // Declared before the dialog, whose callback holds a reference to it. It counts how often the
    // dialog asks to be closed.
    int dismissed = 0;
    ExtractArchiveView dialog(*window, request(true), [&] { ++dismissed; });
    EXPECT_EQ(dialog.destinationField()->text(), folder());
    EXPECT_EQ(dialog.passwordField()->text(), "typed before");
    EXPECT_EQ(dialog.recentButton(), nullptr);
    // A missing folder is refused inside the dialog: the error shows, nothing is dismissed and the
    // user can correct the path. An empty path is stopped earlier, by disabling the button.
    dialog.destinationField()->setText(file("missing"));
    dialog.extract();
    EXPECT_EQ(dialog.errorLabel()->text(), "Couldn’t open this location");
    EXPECT_EQ(dismissed, 0);
    dialog.destinationField()->clear();
    EXPECT_FALSE(dialog.extractButton()->isEnabled());
    dialog.destinationField()->setText(file("target"));
    dialog.passwordField()->clear();
    dialog.extract();
    EXPECT_EQ(dismissed, 1);
    // extract() queues the job and closes the dialog at once, so the files exist only after the
    // queue has run.
    finishQueue();
    // The contents go into a folder named after the archive: Readme.zip extracted to target gives
    // target/Readme.
    EXPECT_TRUE(QFile::exists(file("target/Readme/readme.txt")));
}

TEST_F(ExtractArchiveViewTest, WithoutAChoiceOnlyThePasswordIsAsked)
{
    ExtractArchiveView dialog(*window, request(false), [] {});
    EXPECT_EQ(dialog.destinationField(), nullptr);
    // isVisibleTo asks whether the box would show if the dialog did. The dialog is never shown
    // here, so isVisible would be false in any case and prove nothing.
    EXPECT_FALSE(dialog.openAfterwards()->isVisibleTo(&dialog));
}

TEST_F(ExtractArchiveViewTest, Screenshots)
{
    const auto r = request(true);
    // Remembered before the dialogs are built, because a dialog without recent folders has no
    // recent button. The ampersand in the second path would mark a shortcut key if it reached a
    // menu unescaped.
    for (const QString& path : {QStringLiteral("/home/me/Downloads/Holiday photos"), QStringLiteral("/srv/media/Ben & Jerry")})
        model::ArchiveExtraction::remember(*defaults, path);
    for (const bool dark : {false, true}) {
        QApplication::setPalette(tarnwick::test::appearance(dark));
        ExtractArchiveView dialog(*window, r, [] {});
        ASSERT_NE(dialog.recentButton(), nullptr);
        // A missing folder makes extract() stop with its error, so the shot includes the error
        // text.
        dialog.destinationField()->setText(file("missing"));
        dialog.extract();
        dialog.resize(520, 400);
        dialog.show();
        tarnwick::test::settle();
        tarnwick::test::saveScreenshot(dialog, dark ? "extractdialog-dark" : "extractdialog-light");
    }
}
