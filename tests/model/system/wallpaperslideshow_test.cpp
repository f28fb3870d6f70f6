// The wallpaper slideshow over user defaults of the test's own and a
// recording wallpaper call: the order of the pictures, the limits of the
// interval, failures that stop it, the list's edits and the resume at the
// next launch.

#include "model/system/wallpaperslideshow.h"

#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using model::WallpaperSlideshow;

namespace {

// The defaults and both lists belong to the fixture, so a second slideshow made in a test stands
// for a later launch over the same stored state.
class WallpaperSlideshowTest : public TempFolderTest {
protected:
    WallpaperSlideshowTest()
        : defaults(temp.file(QStringLiteral("defaults.json")))
    {
    }

    // The callback records a path before it looks at refuse, so a refused picture still turns up
    // in shown. No value means success; a string is the failure text that error() hands back.
    std::unique_ptr<WallpaperSlideshow> make()
    {
        return std::make_unique<WallpaperSlideshow>(defaults, [this](const QString& path) -> std::optional<QString> {
            shown << path;
            if (refuse.contains(path))
                return QStringLiteral("refused ") + path;
            return std::nullopt;
        });
    }

    platform::UserDefaults defaults;
    QStringList shown;
    QStringList refuse;
};

TEST_F(WallpaperSlideshowTest, ShowsThePicturesInTurnFromTheFirstAtStart)
{
    auto slideshow = make();
    // The paths go in as C, A, B and are shown sorted: start() shows A at once, then three calls
    // of advance() give B, C and A again. Calling advance() directly spares the test the 10
    // seconds between ticks.
    slideshow->addPaths({u"/p/C.png"_qs, u"/p/A.png"_qs, u"/p/B.png"_qs});
    slideshow->start();
    EXPECT_TRUE(slideshow->running());
    EXPECT_EQ(shown, QStringList{u"/p/A.png"_qs});
    EXPECT_EQ(slideshow->timerPeriod(), 10000);
    for (int tick = 0; tick < 3; ++tick)
        slideshow->advance();
    EXPECT_EQ(shown, (QStringList{u"/p/A.png"_qs, u"/p/B.png"_qs, u"/p/C.png"_qs, u"/p/A.png"_qs}));
    EXPECT_EQ(defaults.boolean(u"slideshowEnabled"_qs), true);
}

TEST_F(WallpaperSlideshowTest, TheIntervalIsLimitedWhenItStarts)
{
    // Low and unusable values already read as 10, while the upper limit comes in with start():
    // 100000 reads as 100000, then becomes 86400, the seconds in a day, and that is written back
    // to the defaults.
    const struct {
        QVariant stored;
        double read;
        double started;
    } cases[] = {
        {QVariant(), 10, 10},
        {3.0, 10, 10},
        {-5.0, 10, 10},
        {std::nan(""), 10, 10},
        {60.5, 60.5, 60.5},
        {100000.0, 100000, 86400},
    };
    for (const auto& c : cases) {
        // An invalid QVariant means no stored value. The key has to be removed for that, since
        // start() in a previous row writes one.
        if (c.stored.isValid())
            defaults.set(u"slideshowInterval"_qs, c.stored);
        else
            defaults.remove(u"slideshowInterval"_qs);
        auto slideshow = make();
        EXPECT_EQ(slideshow->interval(), c.read) << c.stored.toString().toStdString();
        slideshow->addPaths({u"/p/a.png"_qs});
        slideshow->start();
        EXPECT_EQ(slideshow->interval(), c.started);
        EXPECT_EQ(slideshow->timerPeriod(), int(c.started * 1000));
        EXPECT_EQ(defaults.number(u"slideshowInterval"_qs), c.started);
        slideshow->stop();
    }
}

TEST_F(WallpaperSlideshowTest, ARefusedPictureStopsItUntilTheNextSuccess)
{
    auto slideshow = make();
    slideshow->addPaths({u"/p/a.png"_qs, u"/p/b.png"_qs, u"/p/c.png"_qs});
    refuse << u"/p/b.png"_qs;
    slideshow->start();
    // start() showed a.png and this tick is refused b.png. The failure also clears the stored
    // flag, so a next launch would not resume.
    slideshow->advance();
    EXPECT_FALSE(slideshow->running());
    EXPECT_EQ(slideshow->timerPeriod(), 0);
    EXPECT_EQ(slideshow->error(), u"refused /p/b.png"_qs);
    EXPECT_EQ(defaults.boolean(u"slideshowEnabled"_qs), false);
    // The count moved on past the refused one.
    slideshow->start();
    EXPECT_EQ(shown.last(), u"/p/c.png"_qs);
    EXPECT_TRUE(slideshow->running());
    EXPECT_TRUE(slideshow->error().isEmpty());

    // A first picture that is refused leaves it stopped.
    auto other = make();
    refuse << u"/p/a.png"_qs;
    // No paths were added to this one: it takes the list from the defaults and begins at a.png,
    // not where the first slideshow stood.
    other->start();
    EXPECT_FALSE(other->running());
    EXPECT_EQ(other->timerPeriod(), 0);
}

TEST_F(WallpaperSlideshowTest, TheListIsSortedWithoutDuplicatesAndEditsStopIt)
{
    auto slideshow = make();
    // Case counts and capitals sort first, B (0x42) before a (0x61), so b.png and B.png stay two
    // entries.
    slideshow->addPaths({u"/p/b.png"_qs, u"/p/B.png"_qs, u"/p/e\u0301.png"_qs});
    slideshow->start();
    slideshow->addPaths({u"/p/a.png"_qs, u"/p/b.png"_qs});
    EXPECT_FALSE(slideshow->running());
    EXPECT_EQ(slideshow->paths(), (QStringList{u"/p/B.png"_qs, u"/p/a.png"_qs, u"/p/b.png"_qs, u"/p/e\u0301.png"_qs}));
    slideshow->start();
    slideshow->removePath(u"/p/a.png"_qs);
    EXPECT_FALSE(slideshow->running());
    EXPECT_EQ(slideshow->paths(), (QStringList{u"/p/B.png"_qs, u"/p/b.png"_qs, u"/p/e\u0301.png"_qs}));
    EXPECT_EQ(make()->paths(), slideshow->paths());
    // An empty list never starts.
    // A copy: each removal replaces the list paths() refers to.
    const QStringList all = slideshow->paths();
    for (const QString& path : all)
        slideshow->removePath(path);
    slideshow->start();
    EXPECT_FALSE(slideshow->running());
}

TEST_F(WallpaperSlideshowTest, ARunningSlideshowResumesAtTheNextLaunchFromTheFirstPicture)
{
    {
        // Leaving the block destroys the slideshow without stop(), so slideshowEnabled stays true.
        // The position is not kept: b.png was showing, yet the relaunch begins at a.png.
        auto slideshow = make();
        slideshow->addPaths({u"/p/a.png"_qs, u"/p/b.png"_qs});
        slideshow->start();
        slideshow->advance();
        // Quitting does not stop it.
    }
    shown.clear();
    auto relaunched = make();
    relaunched->resumeIfEnabled();
    EXPECT_TRUE(relaunched->running());
    EXPECT_EQ(shown, QStringList{u"/p/a.png"_qs});
    // Resuming while it runs must not show the picture a second time.
    relaunched->resumeIfEnabled();
    EXPECT_EQ(shown.size(), 1);
    relaunched->stop();
    auto stopped = make();
    stopped->resumeIfEnabled();
    EXPECT_FALSE(stopped->running());
}

} // namespace
