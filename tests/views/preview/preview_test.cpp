// The preview window over real files (a photo, a document, text, a movie and
// a 3D model), its space key, and the file preview of local and virtual
// items; pictures of the window, light and dark.

#include "archive/archiveservice.h"
#include "media/mediafixtures.h"
#include "model/transfer/clipboardstaging.h"
#include "model/panetesting.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/preview/filepreview.h"
#include "views/preview/mediaplayback.h"
#include "views/preview/previewcontroller.h"
#include "views/preview/quicklookview.h"
#include "views/viewtesting.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QSlider>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Covers three layers: PreviewController with its window and keys, QuickLookView for a single
// item, and FilePreview, which first gets a local copy of virtual items. In the controller a movie
// is shown by a MediaPlayback and other kinds by a QuickLookView, so player() and look() tell
// which of the two is in place.
class PreviewTest : public test::ViewTest {
protected:
    QUrl url(const char* name) const { return platform::Paths::fileUrl(temp.file(QString::fromUtf8(name))); }

    // Null before the first show() and also while a movie is on, because the window then holds the
    // player's widgets and no QuickLookView.
    static QuickLookView* look(PreviewController& controller)
    {
        return controller.window() ? controller.window()->findChild<QuickLookView*>() : nullptr;
    }

    // Returns void because ASSERT_TRUE can only leave a function without a result.
    static void waitLoaded(QuickLookView* view)
    {
        ASSERT_TRUE(view);
        EXPECT_TRUE(QTest::qWaitFor([view] { return !view->loading(); }, 20000));
    }

    static QKeyEvent space(Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        return QKeyEvent(QEvent::KeyPress, Qt::Key_Space, modifiers, QStringLiteral(" "), repeat);
    }

    test::TempFolder temp;
};

TEST_F(PreviewTest, TheWindowStepsThroughTheItemsAndShowsEachByItsKind)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    test::writePicture(temp.file("Lake.jpg"), 1600, 1200, "JPEG");
    test::writePdf(temp.file("Report.pdf"));
    test::writeFile(temp.file("notes.txt"), "Shopping\n- bread\n- milk\n");
    test::writeVideo(temp.file("clip.mp4"));
    // A solid without a single facet: the file is taken by its kind and ends up as a placeholder.
    test::writeFile(temp.file("teapot.stl"), "solid teapot\nendsolid teapot\n");

    PreviewController controller;
    std::vector<QUrl> opened;
    controller.show({ url("Lake.jpg"), url("Report.pdf"), url("notes.txt"), url("clip.mp4"), url("teapot.stl") },
        [&](const QUrl& u) { opened.push_back(u); });
    ASSERT_TRUE(controller.window());
    EXPECT_EQ(controller.window()->windowTitle(), shared::NativeLocalization::text(QStringLiteral("Quick Look")));
    EXPECT_EQ(controller.window()->size(), QSize(780, 580));
    const auto labels = controller.window()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QStringLiteral("1 / 5"); }));
    const auto buttons = controller.window()->findChildren<QToolButton*>();
    // Two holds only while no movie is shown, since a movie brings a play button of its own. The
    // pointers are therefore taken here, at the first item, and used again after the movie has
    // come up.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons[0]->isEnabled()); // previous, at the first item
    EXPECT_TRUE(buttons[1]->isEnabled());

    struct Step {
        int index;
        QuickLookView::Kind kind;
        const char* screenshot;
    } steps[] = {
        { 0, QuickLookView::Kind::picture, "preview-photo" },
        { 1, QuickLookView::Kind::picture, "preview-document" },
        { 2, QuickLookView::Kind::text, nullptr },
        { 4, QuickLookView::Kind::placeholder, "preview-model" },
    };
    // Index 3, the movie, is left out because it has no QuickLookView to wait for; it is reached
    // below with the previous button.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.index);
        controller.select(step.index);
        EXPECT_FALSE(controller.player());
        QuickLookView* view = look(controller);
        waitLoaded(view);
        EXPECT_EQ(view->kind(), step.kind);
        if (step.kind == QuickLookView::Kind::picture) {
            // The longer side is compared, so the check suits an upright page as well as the wide
            // photo, whose 1600 pixels come down to 1024.
            EXPECT_EQ(std::max(view->picture().width(), view->picture().height()), step.index == 0 ? 1024 : 1024);
        }
        if (step.screenshot)
            for (bool dark : { false, true }) {
                controller.window()->setPalette(test::appearance(dark));
                test::saveScreenshot(*controller.window(),
                    QString::fromLatin1(step.screenshot) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            }
    }
    EXPECT_FALSE(buttons[1]->isEnabled()); // next, at the last item

    // The movie plays in the player; out-of-range steps are ignored.
    buttons[0]->click();
    // One step back from index 4, where the loop ended.
    EXPECT_EQ(controller.index(), 3);
    ASSERT_TRUE(controller.player());
    EXPECT_FALSE(look(controller));
    // Ignored means not clamped either: clamping would have led to index 4 for 9 and to index 0
    // for -1.
    controller.select(9);
    controller.select(-1);
    EXPECT_EQ(controller.index(), 3);

    const auto open = controller.window()->findChildren<QPushButton*>();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0]->text(), QStringLiteral("Open"));
    open[0]->click();
    // The callback given to show() receives the item that is current at the click, not the first
    // of the list.
    EXPECT_EQ(opened, std::vector<QUrl> { url("clip.mp4") });

    // Another list starts over at its first item, in the same panel.
    QWidget* panel = controller.window();
    // Replacing the list also ends the movie. With a single item there is nothing to step to, so
    // both step buttons are hidden and not just disabled.
    controller.show({ url("notes.txt") });
    EXPECT_EQ(controller.window(), panel);
    EXPECT_EQ(controller.index(), 0);
    EXPECT_FALSE(controller.player());
    for (QToolButton* button : controller.window()->findChildren<QToolButton*>())
        EXPECT_FALSE(button->isVisibleTo(controller.window()));
}

TEST_F(PreviewTest, SpacePausesAndResumesAMovieOrClosesThePanelAndEscapeClosesIt)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    test::writeVideo(temp.file("clip.mp4"));
    test::writeFile(temp.file("notes.txt"), "text\n");
    PreviewController controller;
    EXPECT_FALSE(controller.handleKey(space())); // no panel yet

    controller.show({ url("clip.mp4"), url("notes.txt") });
    QApplication::setActiveWindow(controller.window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.window()));
    MediaPlayback* player = controller.player();
    ASSERT_TRUE(player);
    // The panel starts a movie by itself, whereas a bare MediaPlayback stays stopped until play().
    EXPECT_EQ(player->state(), MediaPlayback::State::playing);

    EXPECT_TRUE(controller.handleKey(space()));
    EXPECT_EQ(player->state(), MediaPlayback::State::paused);
    // The repeat still returns true, so it goes no further; if it toggled, holding the key would
    // switch between playing and paused all the time.
    EXPECT_TRUE(controller.handleKey(space(Qt::NoModifier, true))); // held down: swallowed, no toggle
    EXPECT_EQ(player->state(), MediaPlayback::State::paused);
    EXPECT_TRUE(controller.handleKey(space()));
    EXPECT_EQ(player->state(), MediaPlayback::State::playing);
    for (Qt::KeyboardModifier held : { Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier })
        EXPECT_FALSE(controller.handleKey(space(held)));
    // The keypad flag only tells where the key sits, so it counts as a plain space, unlike the
    // four modifiers above.
    EXPECT_TRUE(controller.handleKey(space(Qt::KeypadModifier)));
    EXPECT_EQ(player->state(), MediaPlayback::State::paused);

    // On a non-movie item space closes the panel; then space is not ours.
    controller.select(1);
    // The player taken above is no longer the controller's, so that pointer is not used after this
    // step.
    EXPECT_FALSE(controller.player());
    EXPECT_TRUE(controller.handleKey(space()));
    // Closing only hides the window. The controller keeps it together with the list and the index,
    // which is why window() can still be asked here and the two items are still there below.
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_FALSE(controller.handleKey(space()));
    EXPECT_EQ(controller.urls().size(), 2u);
    EXPECT_EQ(controller.index(), 1);

    // Escape closes it too, and a movie stops playing.
    controller.show({ url("clip.mp4") });
    QApplication::setActiveWindow(controller.window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.window()));
    ASSERT_TRUE(controller.player());
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(controller.handleKey(escape));
    EXPECT_FALSE(controller.window()->isVisible());
    // Both outcomes are accepted: the player may be released on closing or kept, as long as it is
    // not playing.
    EXPECT_TRUE(!controller.player() || controller.player()->state() != MediaPlayback::State::playing);
    EXPECT_FALSE(controller.handleKey(escape));
}

TEST_F(PreviewTest, AMovieHasItsControlsAndFitsThePanel)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    test::writeVideo(temp.file("clip.mp4"));
    PreviewController controller;
    controller.show({ url("clip.mp4") });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    MediaPlayback* player = controller.player();
    ASSERT_TRUE(player);
    // The controls are found by their object names, so renaming one of them in the view breaks
    // this test.
    auto* play = controller.window()->findChild<QToolButton*>(QStringLiteral("play"));
    auto* position = controller.window()->findChild<QSlider*>(QStringLiteral("position"));
    auto* time = controller.window()->findChild<QLabel*>(QStringLiteral("time"));
    ASSERT_TRUE(play && position && time);
    // The slider has no range until the length is known, which happens some time after show().
    ASSERT_TRUE(QTest::qWaitFor([&] { return position->maximum() > 0; }, 5000)) << "the slider spans the movie";
    EXPECT_TRUE(time->text().contains(QStringLiteral(" / "))) << time->text().toStdString();
    // The movie is already playing, so the first click pauses it.
    play->click();
    EXPECT_EQ(player->state(), MediaPlayback::State::paused);
    play->click();
    EXPECT_EQ(player->state(), MediaPlayback::State::playing);
    for (bool dark : { false, true }) {
        controller.window()->setPalette(test::appearance(dark));
        test::saveScreenshot(
            *controller.window(), dark ? QStringLiteral("preview-movie-dark") : QStringLiteral("preview-movie-light"));
    }

    // Picture and controls stay inside the panel, however small it is made.
    controller.window()->resize(480, 360);
    // The layout applies the new size through events; without this the old geometry would be read
    // below.
    QCoreApplication::processEvents();
    // The cast gives both entries the same type, which the braced list needs.
    for (QWidget* part : { player->videoWidget(), static_cast<QWidget*>(position) }) {
        ASSERT_TRUE(part);
        // The parts may sit at different depths, so their corners are mapped into window
        // coordinates before they are compared with the window's rectangle.
        const QRect shown(part->mapTo(controller.window(), QPoint()), part->size());
        EXPECT_TRUE(controller.window()->rect().contains(shown)) << part->metaObject()->className();
    }
}

TEST_F(PreviewTest, ASongPlaysFromItsPlayButton)
{
    test::writeSongWithCover(temp.file("Song.mp3"), QColor(150, 40, 170));
    // The view is used on its own here: it keeps the player of a song itself, and no controller is
    // involved.
    QuickLookView view(url("Song.mp3"));
    waitLoaded(&view);
    EXPECT_EQ(view.kind(), QuickLookView::Kind::audio);
    MediaPlayback* player = view.audioPlayer();
    ASSERT_TRUE(player);
    auto* play = view.findChild<QToolButton*>(QStringLiteral("play"));
    ASSERT_TRUE(play);
    // Unlike a movie in the panel, a song waits for this click, so the first one plays and the
    // second one pauses.
    play->click();
    EXPECT_EQ(player->state(), MediaPlayback::State::playing);
    play->click();
    EXPECT_EQ(player->state(), MediaPlayback::State::paused);
    // Setting the same file again must keep the player, or a repeated update would throw away the
    // position of the song.
    view.setUrl(url("Song.mp3"));
    EXPECT_EQ(view.audioPlayer(), player) << "the same file is not loaded again";
}

TEST_F(PreviewTest, ASongOrMovieThatCannotBePlayedShowsAsAFileWithoutAPreview)
{
    // The names promise a song and a movie but the content is neither, so the change to a
    // placeholder can only follow the failed attempt to read them.
    test::writeFile(temp.file("broken.mp3"), QByteArray(4096, 'x'));
    test::writeFile(temp.file("broken.mp4"), QByteArray(4096, 'x'));
    QuickLookView view(url("broken.mp3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.kind() == QuickLookView::Kind::placeholder; }, 20000));
    EXPECT_FALSE(view.audioPlayer());

    PreviewController controller;
    controller.show({ url("broken.mp4") });
    // The controller drops the failed player by itself and puts a QuickLookView in its place;
    // nothing in the test asks for that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.player(); }, 20000));
    QuickLookView* shown = look(controller);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind(), QuickLookView::Kind::placeholder);
}

TEST_F(PreviewTest, TheFilePreviewShowsLocalFilesAtOnceAndOnlyTheNewestVirtualItem)
{
    test::writePicture(temp.file("a.png"), 200, 100, "PNG");
    test::writeFile(temp.file("model.USDZ"), "not really a model");
    test::writeFile(temp.file("second.txt"), "second\n");
    int materialized = 0;
    std::vector<std::pair<QString, FilePreview::Answer>> pending;
    // Stands in for a download: true promises that the answer will be called later, false that it
    // never will. The answers are kept in pending, so the test decides when and in which order
    // they arrive.
    const FilePreview::Materializer materializer = [&](const shared::ListedItem& item, FilePreview::Answer answer) {
        if (item.name() == QStringLiteral("orphan.txt"))
            return false; // no session knows it
        ++materialized;
        pending.emplace_back(item.name(), std::move(answer));
        return true;
    };
    const auto local = [&](const char* name) { return shared::ListedItem::fromUrl(url(name)); };
    // The address serves only as an identity; nothing connects to it, because the materializer
    // above just stores the request.
    const auto remote = [](const char* name) {
        return shared::ListedItem::virtualItem(QUrl(QStringLiteral("sftp://host/files/") + QString::fromUtf8(name)),
            QString::fromUtf8(name), false, 10, std::nullopt, false);
    };

    FilePreview preview(local("a.png"), materializer);
    EXPECT_EQ(preview.url(), url("a.png"));
    // A local file is shown from its own URL without going through the materializer.
    EXPECT_EQ(materialized, 0);
    preview.setItem(local("model.USDZ"));
    ASSERT_TRUE(preview.look());
    // The kind is already settled when setItem() returns, and the suffix in capitals makes no
    // difference.
    EXPECT_EQ(preview.look()->kind(), QuickLookView::Kind::placeholder);

    // Two remote files in quick succession: the first answer comes last and
    // is dropped.
    preview.setItem(remote("first.txt"));
    // Neither a URL nor an error is the waiting state. The local file shown before must be cleared
    // too, or it would pass for the new item.
    EXPECT_FALSE(preview.url());
    EXPECT_FALSE(preview.error());
    preview.setItem(remote("second.txt"));
    // The newer request does not withdraw the older one. Both answers can still come, so the
    // preview itself has to tell which one is current.
    ASSERT_EQ(pending.size(), 2u);
    // An answer carries either a URL, the local copy, or a string, the reason for the failure.
    pending[1].second(url("second.txt"));
    pending[0].second(url("a.png"));
    EXPECT_EQ(preview.url(), url("second.txt"));
    ASSERT_TRUE(preview.look());
    EXPECT_EQ(preview.look()->kind(), QuickLookView::Kind::text);

    // A failed download shows its reason; an item no session knows, too.
    preview.setItem(remote("third.txt"));
    pending.back().second(QStringLiteral("The connection was closed."));
    EXPECT_EQ(preview.error(), QStringLiteral("The connection was closed."));
    EXPECT_FALSE(preview.url());
    preview.setItem(remote("orphan.txt"));
    // The refusal is known at once, so the error is there without an answer. Nothing was added to
    // pending for this item.
    EXPECT_EQ(preview.error(), QStringLiteral("The item is no longer available."));

    // An answer after the preview is gone changes nothing.
    auto late = std::make_unique<FilePreview>(remote("fourth.txt"), materializer);
    // The stored answer outlives the preview it was made for, so calling it must not reach into
    // the destroyed object.
    late.reset();
    pending.back().second(url("a.png"));
}

// A member selected in an archive pane is extracted into a staging folder
// and the copy shown (the details pane and the gallery use this).
TEST_F(PreviewTest, AnArchiveMemberIsPreviewedFromAStagedCopy)
{
    test::writeFile(temp.file("src/docs/notes.txt"), "inside the archive\n");
    // The folder itself is packed, so the member is named "docs/notes.txt", which is why the pane
    // opens the archive at "docs/".
    archive::Archives::compress({temp.file("src/docs")}, temp.file("box.zip"), archive::ArchiveFormat::zip, {});
    test::PaneFixture fixture;
    auto pane = fixture.pane(platform::Paths::fileUrl(temp.path()));
    pane->openVirtual(shared::VirtualLocation::archive(url("box.zip"), QStringLiteral("docs/")));
    // The session gets its listing directly, so the one item below "docs/" is there without
    // waiting for a load.
    pane->archiveSession().setEntries(archive::Archives::list(temp.file("box.zip"), {}));
    const auto items = pane->virtualItems();
    ASSERT_EQ(items.size(), 1u);

    // The materializer is made from the pane, which is declared earlier and so outlives the
    // preview.
    FilePreview preview(items.front(), FilePreview::of(*pane));
    // An error ends the wait as well, so a failed extraction is reported with its reason and not
    // as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.url() || preview.error(); }, 20000));
    ASSERT_TRUE(preview.url()) << preview.error()->toStdString();
    const QString copy = platform::Paths::localPath(*preview.url());
    // With the slash added, a sibling folder whose name merely begins like the staging root does
    // not pass.
    EXPECT_TRUE(copy.startsWith(model::ClipboardStaging::root() + u'/')) << copy.toStdString();
    EXPECT_EQ(test::readFile(copy), "inside the archive\n");
}

} // namespace
