// The window's media commands on real pictures through the sandboxed
// metadata helper: a quarter turn of the selected pictures as one queued,
// undoable operation that goes on past a file it cannot turn, waits its turn
// behind a running operation, and leaves everything but pictures alone; a
// metadata update queued the same way; and the wallpaper command, which
// looks only at the first selected item (GLib's key-file backend in the
// test's own folder stands for the desktop's settings).

#include "model/windowtesting.h"

#include "media/mediaservice.h"
#include "model/pane/paneviewmodel.h"
#include "platform/sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Four quadrants of their own colour (red, green / blue, yellow), to tell
// a turn's direction.
void writeQuadrants(const QString& path, int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 40 by 20 pixels the right half starts at x 20 and the lower half at y 10.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            image.setPixel(x, y,
                bottom ? (right ? qRgb(255, 255, 0) : qRgb(0, 0, 255)) : (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)));
        }
    // The high quality keeps a JPEG's quadrants near their pure colours, which corner() depends
    // on. A failed save ends only this helper.
    ASSERT_TRUE(image.save(path, format, 95)) << path.toStdString();
}

// The nearest of the four colours at a corner's inside.
QString corner(const QString& path, bool right, bool bottom)
{
    const QImage image(path);
    // Looks two pixels in from the edges, at x 2 or 37 and y 2 or 17 in a 40 by 20 picture, to
    // stay off the border itself.
    const QColor c = image.pixelColor(right ? image.width() - 3 : 2, bottom ? image.height() - 3 : 2);
    // Yellow has to be tested first, as it would also pass for red or green. Thresholds stand in
    // for equality because JPEG shifts the values a little.
    if (c.red() > 128 && c.green() > 128)
        return QStringLiteral("yellow");
    if (c.red() > 128)
        return QStringLiteral("red");
    return c.green() > 128 ? QStringLiteral("green") : QStringLiteral("blue");
}

class MediaCommandsTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        // A skip during set-up also keeps the test body from running, so no test meets a window
        // that was not opened.
        if (!platform::Sandbox::available())
            GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
        makeFolder(home());
        openWindow(fileUrl(home()));
    }

    PaneViewModel& pane() { return window->activePane(); }
    // Lists the folder again and selects these items by name.
    void pick(const QStringList& names)
    {
        pane().refresh();
        // The refresh finishes later, and until then the list may be absent or lack files just
        // written. Selection therefore waits until each given name is shown; a name that never
        // appears runs into the time limit.
        ASSERT_TRUE(waitUntil([&] {
            if (pane().loading() || !pane().visibleItems())
                return false;
            int shown = 0;
            for (const auto& item : *pane().visibleItems())
                shown += names.contains(item.name());
            return shown == names.size();
        }));
        select(pane(), names);
    }
    // Needs at least one record, since back() on an empty list is undefined.
    const OperationRecord& last() const { return window->queue().operationRecords().back(); }
    std::size_t records() const { return window->queue().operationRecords().size(); }
};

} // namespace

TEST_F(MediaCommandsTest, ATurnTakesOnlyThePicturesAndOneUndoBringsThemAllBack)
{
    writeQuadrants(file(u"a.png"_qs), 40, 20, "PNG");
    writeQuadrants(file(u"b.jpg"_qs), 40, 20, "JPEG");
    writeFile(file(u"notes.txt"_qs), "text");
    // A link and a folder with picture names show that the name alone does not decide: of the five
    // selected items only a.png and b.jpg are turned.
    ASSERT_TRUE(QFile::link(file(u"a.png"_qs), file(u"link.png"_qs)));
    makeFolder(file(u"album.png"_qs));
    // The bytes are kept, not the pixels, because turning a picture back could give the same image
    // in a differently encoded file.
    const QByteArray png = readFile(file(u"a.png"_qs));
    const QByteArray jpeg = readFile(file(u"b.jpg"_qs));

    pick({u"a.png"_qs, u"album.png"_qs, u"b.jpg"_qs, u"link.png"_qs, u"notes.txt"_qs});
    window->rotateImages(true);
    finish(30000);
    ASSERT_EQ(records(), 1u);
    EXPECT_EQ(last().title, u"Rotating right"_qs);
    EXPECT_EQ(last().state, u"Completed"_qs) << last().detail.toStdString();
    for (const QString name : {u"a.png"_qs, u"b.jpg"_qs}) {
        // A quarter turn swaps the sides, 40 by 20 becoming 20 by 40.
        EXPECT_EQ(QImage(file(name)).size(), QSize(20, 40)) << name.toStdString();
        // Clockwise: the top-left corner goes top right.
        EXPECT_EQ(corner(file(name), true, false), u"red"_qs) << name.toStdString();
        // The bottom-left blue climbs to the top left; a turn the other way would have put green
        // there.
        EXPECT_EQ(corner(file(name), false, false), u"blue"_qs) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(file(u"link.png"_qs)).isSymLink());
    EXPECT_EQ(readFile(file(u"notes.txt"_qs)), "text");
    EXPECT_TRUE(QFileInfo(file(u"album.png"_qs)).isDir());

    // Counter-clockwise turns it back; undoing that and the first turn
    // brings back the very bytes of both originals.
    pick({u"a.png"_qs});
    window->rotateImages(false);
    finish(30000);
    EXPECT_EQ(last().title, u"Rotating left"_qs);
    EXPECT_EQ(corner(file(u"a.png"_qs), false, false), u"red"_qs);
    // The undos run newest first: this one takes back the left turn of a.png, the next the right
    // turn of both files. Each has to finish before the next begins.
    window->undo();
    finish(30000);
    window->undo();
    finish(30000);
    EXPECT_EQ(readFile(file(u"a.png"_qs)), png);
    EXPECT_EQ(readFile(file(u"b.jpg"_qs)), jpeg);
}

TEST_F(MediaCommandsTest, AFileThatCannotBeTurnedAddsOneLineAndTheOthersStayUndoable)
{
    writeQuadrants(file(u"a.png"_qs), 40, 20, "PNG");
    writeFile(file(u"b.jpg"_qs), "not a picture");
    writeQuadrants(file(u"c.png"_qs), 40, 20, "PNG");
    const QByteArray before = readFile(file(u"a.png"_qs));
    pick({u"a.png"_qs, u"b.jpg"_qs, u"c.png"_qs});
    window->rotateImages(false);
    finish(30000);
    EXPECT_EQ(last().state, u"Completed with errors"_qs);
    const QStringList lines = last().detail.split(u'\n');
    // One bad file adds one line: the detail has two, and the second names b.jpg.
    ASSERT_EQ(lines.size(), 2) << last().detail.toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"b.jpg: "_qs)) << lines[1].toStdString();
    EXPECT_EQ(readFile(file(u"b.jpg"_qs)), "not a picture");
    EXPECT_EQ(QImage(file(u"a.png"_qs)).size(), QSize(20, 40));
    EXPECT_EQ(QImage(file(u"c.png"_qs)).size(), QSize(20, 40));
    // The undo covers the two files that were turned although the operation ended with errors, so
    // c.png is 40 by 20 again.
    window->undo();
    finish(30000);
    EXPECT_EQ(readFile(file(u"a.png"_qs)), before);
    EXPECT_EQ(QImage(file(u"c.png"_qs)).size(), QSize(40, 20));
}

TEST_F(MediaCommandsTest, NothingIsQueuedWithoutAPictureAndATurnWaitsForTheRunningOperation)
{
    writeFile(file(u"notes.txt"_qs), "text");
    writeFile(file(u"clip.mp4"_qs), "movie");
    makeFolder(file(u"folder"_qs));
    pick({u"notes.txt"_qs, u"clip.mp4"_qs, u"folder"_qs});
    window->rotateImages(true);
    // Events run for a moment, so that an operation queued late would still show in the count.
    settle();
    EXPECT_EQ(records(), 0u);
    EXPECT_TRUE(dialogs->alerts.empty());

    writeQuadrants(file(u"a.png"_qs), 40, 20, "PNG");
    pick({u"a.png"_qs});
    hold();
    window->rotateImages(true);
    // Only the turn is counted here, as the held operation is already running.
    EXPECT_EQ(window->queuedCount(), 1);
    EXPECT_EQ(last().title, u"Rotating right"_qs);
    EXPECT_EQ(last().state, u"Queued"_qs);
    // Gives a turn that started too early time to change the file before its size is checked.
    settle();
    EXPECT_EQ(QImage(file(u"a.png"_qs)).size(), QSize(40, 20)) << "not before the running one ends";
    release();
    finish(30000);
    EXPECT_EQ(last().state, u"Completed"_qs) << last().detail.toStdString();
    EXPECT_EQ(QImage(file(u"a.png"_qs)).size(), QSize(20, 40));
}

TEST_F(MediaCommandsTest, SavedFieldsAreQueuedAsOneUndoableUpdate)
{
    writeQuadrants(file(u"photo.jpg"_qs), 32, 32, "JPEG");
    const QByteArray before = readFile(file(u"photo.jpg"_qs));
    media::MediaFields fields;
    // Letters outside ASCII have to survive the way into the file and back.
    fields.title = u"Harbour \u00e9t\u00e9"_qs;
    fields.keywords = u"sea, sky"_qs;
    window->saveMediaMetadata(fileUrl(file(u"photo.jpg"_qs)), fields);
    finish(30000);
    EXPECT_EQ(last().title, u"Updating media metadata"_qs);
    EXPECT_EQ(last().state, u"Completed"_qs) << last().detail.toStdString();
    // The fields are read from the file again, so the check covers what was written and not what
    // the window holds.
    const media::MediaFields read = media::MediaService::fields(file(u"photo.jpg"_qs));
    EXPECT_EQ(read.title, fields.title);
    EXPECT_EQ(read.keywords, fields.keywords);
    window->undo();
    finish(30000);
    EXPECT_EQ(readFile(file(u"photo.jpg"_qs)), before);
}

TEST_F(MediaCommandsTest, TheWallpaperIsTheFirstSelectedItemWhenItIsAPicture)
{
    if (!QFileInfo(u"/usr/bin/gsettings"_qs).isExecutable())
        GTEST_SKIP() << "no gsettings";
    // Set before the first reading, and inherited by each gsettings process started below, so the
    // values before and after come from the same place.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    const auto wallpaper = [] {
        return QString::fromUtf8(runCommand(u"/usr/bin/gsettings"_qs,
            {u"get"_qs, u"org.gnome.desktop.background"_qs, u"picture-uri"_qs})
                                     .standardOutput)
            .trimmed();
    };
    // The value found beforehand is the reference, so the test needs no assumption about the
    // desktop's default.
    const QString unset = wallpaper();
    writeQuadrants(file(u"b.png"_qs), 8, 8, "PNG");
    makeFolder(file(u"a folder"_qs));
    // The picture is selected too, but second; the command must not go on to it when the first
    // item is a folder.
    pick({u"a folder"_qs, u"b.png"_qs});
    window->setWallpaper();
    settle();
    EXPECT_EQ(wallpaper(), unset) << "a folder first: nothing";

    pick({u"b.png"_qs});
    window->setWallpaper();
    // gsettings prints a string within single quotes, and they stay after trimming, so the
    // expected text has them around the encoded URL.
    const QString expected = u'\'' + QString::fromUtf8(fileUrl(file(u"b.png"_qs)).toEncoded()) + u'\'';
    // No operation is recorded for this command, so there is none to wait for; the setting itself
    // is polled.
    EXPECT_TRUE(waitUntil([&] { return wallpaper() == expected; })) << wallpaper().toStdString();
    EXPECT_TRUE(dialogs->alerts.empty());
    EXPECT_EQ(records(), 0u) << "nothing is queued";
    qunsetenv("GSETTINGS_BACKEND");
}
