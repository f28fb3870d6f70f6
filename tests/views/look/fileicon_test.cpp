// Item pictures: thumbnails of real files made by the helper, the cases that
// keep the system icon, the shared in-memory cache, and pictures of a row of
// icons, light and dark.

#include "media/mediafixtures.h"
#include "media/thumbnailcache.h"
#include "platform/paths.h"
#include "views/look/fileicon.h"
#include "views/look/look.h"
#include "views/viewtesting.h"

#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Starts each test with thumbnails and caching switched on and the shared memory cache empty. That
// cache outlives a test, so without the clearing a picture left by one test could answer an icon
// in the next at once and spoil the counts.
class FileIconTest : public test::ViewTest {
protected:
    void SetUp() override
    {
        setPreferences(true, true);
        media::ThumbnailCache::shared().removeAllObjects();
    }
    // Look holds its source statically, so it is replaced here; otherwise these preferences would
    // carry over into later tests.
    void TearDown() override { Look::setSource({}); }

    // The two flags are captured by value, so each call replaces the whole answer. An icon that
    // already exists is told of the change with preferencesChanged().
    static void setPreferences(bool show, bool cache)
    {
        Look::setSource([show, cache] {
            Look::Values values;
            values.preferences.showThumbnails = show;
            values.preferences.cacheThumbnails = cache;
            return values;
        });
    }

    shared::ListedItem item(const QString& name)
    {
        return shared::ListedItem::fromUrl(platform::Paths::fileUrl(temp.file(name)));
    }

    // Shows the icons and waits until every one that should get a thumbnail
    // has one.
    static void showAndWait(QWidget& window, const std::vector<FileIcon*>& icons)
    {
        window.show();
        // The wait asks only that no icon is loading, so one that never asks for a thumbnail does
        // not hold it up. A timeout is recorded as a failure, but the caller goes on to its own
        // checks.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return std::none_of(icons.begin(), icons.end(), [](FileIcon* icon) { return icon->loading(); });
        }, 20000));
    }

    test::TempFolder temp;
};

TEST_F(FileIconTest, FilesShowTheirThumbnailsAndOtherItemsTheirSystemIcon)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    test::writePicture(temp.file("Lake.jpg"), 1600, 1200, "JPEG");
    test::writePicture(temp.file("Evening.png"), 900, 1200, "PNG", QColor(200, 90, 60));
    test::writeSvg(temp.file("Logo.svg"));
    test::writePdf(temp.file("Report.pdf"));
    test::writeSongWithCover(temp.file("Song.mp3"), QColor(150, 40, 170));
    test::writeVideo(temp.file("Clip.mp4"));
    test::writeFile(temp.file("Notes.txt"), "words\n");
    test::makeFolder(temp.file("Projects"));
    // The link's target is relative, so it resolves inside the temporary folder. The link is
    // expected to show a thumbnail like the picture it points to.
    ASSERT_EQ(::symlink("Lake.jpg", QFile::encodeName(temp.file("Lake link.jpg")).constData()), 0);

    struct Case {
        const char* name;
        bool thumbnail;
    } cases[] = {
        { "Lake.jpg", true }, { "Evening.png", true }, { "Logo.svg", true }, { "Report.pdf", true },
        { "Song.mp3", true }, { "Clip.mp4", true }, { "Notes.txt", false }, { "Projects", false },
        { "Lake link.jpg", true },
    };
    // Nothing clears the shared cache between the two passes, so the dark pass may be answered
    // from memory.
    for (bool dark : { false, true }) {
        QWidget window;
        window.setPalette(test::appearance(dark));
        window.setAutoFillBackground(true);
        // The layout hands the icons and labels to the window, which deletes them at the end of
        // each pass; the vector only borrows the icons.
        auto* grid = new QGridLayout(&window);
        std::vector<FileIcon*> icons;
        int column = 0;
        for (const Case& c : cases) {
            auto* icon = new FileIcon(item(QString::fromUtf8(c.name)), 96);
            auto* label = new QLabel(QString::fromUtf8(c.name));
            label->setAlignment(Qt::AlignCenter);
            grid->addWidget(icon, 0, column, Qt::AlignCenter);
            // The column moves on only after the label is placed, which keeps each name under its
            // own icon.
            grid->addWidget(label, 1, column++);
            icons.push_back(icon);
        }
        showAndWait(window, icons);
        // The icons were added in the order of the cases, so one index serves both lists.
        for (size_t i = 0; i < icons.size(); ++i)
            EXPECT_EQ(icons[i]->thumbnail().has_value(), cases[i].thumbnail) << cases[i].name;
        test::saveScreenshot(window, dark ? QStringLiteral("file-icons-dark") : QStringLiteral("file-icons-light"));
    }
}

TEST_F(FileIconTest, SmallIconsFoldersAndSwitchedOffThumbnailsAskForNothing)
{
    test::writePicture(temp.file("a.png"), 300, 200, "PNG");
    test::makeFolder(temp.file("Folder"));
    // Each row has a different reason to ask for nothing: too small a size, a folder even at a
    // large size, and thumbnails switched off. Further down a size of 64 does get a thumbnail, so
    // the limit lies above 30 and no higher than 64.
    struct Case {
        const char* name;
        double size;
        bool show;
    } cases[] = { { "a.png", 30, true }, { "Folder", 96, true }, { "a.png", 96, false } };
    for (const Case& c : cases) {
        setPreferences(c.show, true);
        FileIcon icon(item(QString::fromUtf8(c.name)), c.size);
        icon.show();
        // Checked straight after show() with no events run, which is enough: a request shows as
        // loading at once, as the hidden icon below proves.
        EXPECT_FALSE(icon.loading()) << c.name << " " << c.size;
        EXPECT_FALSE(icon.thumbnail());
    }

    // A thumbnail made once serves a second icon from memory; switching
    // thumbnails off restarts the task and leaves the system icon.
    setPreferences(true, true);
    FileIcon first(item("a.png"), 96);
    showAndWait(first, { &first });
    ASSERT_TRUE(first.thumbnail());
    // The count of one also shows that the three icons above stored nothing.
    EXPECT_EQ(media::ThumbnailCache::shared().count(), 1);
    FileIcon second(item("a.png"), 64);
    second.show();
    // There is no wait here: the picture made for size 96 must answer size 64 during show()
    // itself.
    EXPECT_FALSE(second.loading());
    EXPECT_TRUE(second.thumbnail());
    setPreferences(false, true);
    second.preferencesChanged();
    EXPECT_FALSE(second.thumbnail());

    // With caching off every store empties the cache instead.
    setPreferences(true, false);
    FileIcon third(item("a.png"), 80);
    showAndWait(third, { &third });
    EXPECT_TRUE(third.thumbnail());
    // The entry left by the first icon goes too, so the count falls from 1 to 0 although the third
    // icon has its picture.
    EXPECT_EQ(media::ThumbnailCache::shared().count(), 0);

    // An icon hidden before its answer drops the request.
    test::writePicture(temp.file("b.png"), 300, 200, "PNG");
    // A new file name is needed, since a.png already has a thumbnail that could answer before the
    // icon is hidden.
    FileIcon hidden(item("b.png"), 96);
    hidden.show();
    EXPECT_TRUE(hidden.loading());
    hidden.hide();
    EXPECT_FALSE(hidden.loading());
    const QByteArray uri = media::ThumbnailStore::uriOf(temp.file("b.png"));
    // This is where a finished thumbnail of b.png would be stored. The wait below ends when that
    // file appears or when no request is waiting.
    const QString stored = media::ThumbnailStore().pathFor(uri, media::ThumbnailSize::xLarge);
    // Its making may have begun; then it ends in the shared cache only.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(stored) || media::Thumbnailer::shared().waiting() == 0; }, 10000));
    // Delivers an answer that is still queued; without this the next check could pass merely
    // because the answer had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(hidden.thumbnail());
}

} // namespace
