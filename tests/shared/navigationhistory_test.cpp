/*
 * Exercises a back/forward history of optional URLs with a current index, and the favorite record
 * with its JSON form. A history starts with one entry. visit() cuts off what lies after the index
 * and appends, while back() and forward() just move the index. Favorites are compared by id as
 * well as by full value.
 */
#include "shared/favorite.h"
#include "shared/navigationhistory.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::shared;

namespace {

const QUrl a = QUrl::fromLocalFile("/a");
const QUrl b = QUrl::fromLocalFile("/b");
const QUrl c = QUrl::fromLocalFile("/c");
const QUrl d = QUrl::fromLocalFile("/d");

} // namespace

TEST(NavigationHistory, StartsAtItsInitialLocation)
{
    const NavigationHistory home;
    // The default history still holds one entry, an empty optional, so current() is nullopt while
    // the list has size 1.
    EXPECT_EQ(home.current(), std::nullopt);
    EXPECT_EQ(home.locations().size(), 1u);

    const NavigationHistory history(a);
    EXPECT_EQ(history.current(), a);
    EXPECT_EQ(history.index(), 0);
    EXPECT_FALSE(history.canGoBack());
    EXPECT_FALSE(history.canGoForward());
}

TEST(NavigationHistory, VisitingAfterGoingBackDropsTheForwardPart)
{
    NavigationHistory history(a);
    history.visit(b);
    history.visit(c);
    // Three entries with index 2 become index 0 after two steps back. The list itself keeps b and
    // c until the next visit.
    history.back();
    history.back();
    EXPECT_EQ(history.current(), a);
    EXPECT_TRUE(history.canGoForward());
    history.back(); // at the first entry: nothing
    EXPECT_EQ(history.index(), 0);

    history.visit(d);
    // With the index at 0, visiting d discards b and c before appending, which leaves two entries
    // and index 1.
    EXPECT_EQ(history.locations(), (std::vector<std::optional<QUrl>>{a, d}));
    EXPECT_EQ(history.current(), d);
    EXPECT_FALSE(history.canGoForward());
    history.forward(); // at the last entry: nothing
    EXPECT_EQ(history.index(), 1);
}

TEST(NavigationHistory, RevisitsOnlyRecordChanges)
{
    NavigationHistory history(a);
    history.visit(b);
    history.back();
    // A full copy is compared, so a changed index or a lost forward entry would both show up.
    const NavigationHistory before = history;
    history.visit(a); // showing the result of back() keeps the history
    EXPECT_EQ(history, before);
    EXPECT_TRUE(history.canGoForward());

    history.forward();
    history.visit(std::nullopt); // the home page is an entry of its own
    history.visit(std::nullopt);
    history.visit(a); // an earlier entry is not removed
    // The repeated nullopt equals the current entry and adds nothing. The final a differs from the
    // current nullopt, so it is appended although it equals entry 0.
    EXPECT_EQ(history.locations(), (std::vector<std::optional<QUrl>>{a, b, std::nullopt, a}));
    EXPECT_EQ(history.index(), 3);
}

TEST(Favorite, IsIdentifiedByItsPath)
{
    const Favorite work("Work", QUrl::fromLocalFile("/home/u/Work/"), "folder");
    // The trailing slash is dropped, so both spellings of a folder give one id.
    EXPECT_EQ(work.path, "/home/u/Work");
    EXPECT_EQ(work.url(), QUrl::fromLocalFile("/home/u/Work"));
    const Favorite renamed("Job", QUrl::fromLocalFile("/home/u/Work"), "folder");
    EXPECT_EQ(renamed.id(), work.id());
    // Equality also covers the name, unlike id().
    EXPECT_NE(renamed, work);
    EXPECT_EQ(Favorite("A", QUrl::fromLocalFile("/x y/ü"), "star").path, QString::fromUtf8("/x y/ü"));
}

TEST(Favorite, JsonFormNeedsAllThreeTexts)
{
    const Favorite work("Work", QString("/home/u/Work"), "folder");
    EXPECT_EQ(platform::encodeBytes(work), R"({"name":"Work","path":"/home/u/Work","symbol":"folder"})");
    EXPECT_EQ(
        platform::decodeBytes<Favorite>(R"({"name":"Work","path":"/home/u/Work","symbol":"folder","x":0})"), work);
    // In turn: a missing symbol, a number as symbol, a null path, and an array in place of the
    // object. Unknown keys, like x above, are tolerated.
    for (const char* json : {R"({"name":"Work","path":"/home/u/Work"})", R"({"name":"W","path":"/w","symbol":1})",
             R"({"name":"W","path":null,"symbol":"s"})", R"(["Work"])"})
        EXPECT_THROW(platform::decodeBytes<Favorite>(json), platform::DecodingError) << json;
}
