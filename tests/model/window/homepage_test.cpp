// The Home page's decisions over real folders and the real stores: which
// cards show and stay collapsed across a restart, folders that do not exist
// left out, the drives' capacity as the system reports it, and the recent
// files a window opened.

#include "model/windowtesting.h"

#include "model/window/homepage.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"

#include <QSignalSpy>
#include <QStorageInfo>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Opens the window on the Home page. Each test reads the page through page(), against real folders
// and the fixture's stores.
class HomePageTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        // The volumes are set before the window opens, so its first list already has the root. A
        // test that changes them later has to call refreshVolumes().
        volumes = {fileUrl(u"/"_qs)};
        restart();
    }
    // A new process over the same stores.
    void restart() { openWindow(std::nullopt); }
    // Builds a fresh page over the current window each time, so after restart() a call reads the
    // new window. The object is made directly in the caller's variable, as a QObject cannot be
    // copied.
    HomePage page() { return HomePage(*window, window->activePane(), *settings); }
};

} // namespace

// Starts from the default cards, changes three preferences, and then separates two things: whether
// a card is shown and whether it is expanded.
TEST_F(HomePageTest, ShowsTheCardsThePreferencesLeaveOnAndKeepsThemCollapsedAcrossARestart)
{
    EXPECT_EQ(page().cards(), (QStringList{u"Quick access"_qs, u"Drives"_qs, u"Network"_qs, u"Tags"_qs,
                                  u"Recent files"_qs}));
    auto preferences = settings->preferences();
    preferences.showQuickAccess = false;
    preferences.showNetwork = false;
    preferences.showRecentFolders = true;
    settings->setPreferences(preferences);
    EXPECT_EQ(page().cards(), (QStringList{u"Drives"_qs, u"Tags"_qs, u"Recent files"_qs, u"Recent folders"_qs}));

    // One flag per card, shared by every pane's page, kept while the card is
    // switched off.
    HomePage first = page();
    // A second page over the same stores shows that the flag is shared: collapsing through the
    // first must reach this one and make it emit changed.
    HomePage second = page();
    QSignalSpy changed(&second, &HomePage::changed);
    first.toggleExpanded(u"Quick access"_qs);
    EXPECT_FALSE(second.expanded(u"Quick access"_qs));
    EXPECT_TRUE(second.expanded(u"Drives"_qs));
    // At least one signal, since how often a page announces a change is not part of the rule.
    EXPECT_GE(changed.count(), 1);

    restart();
    // Quick access is switched off at this point, yet its collapsed flag came back from the store.
    // Recent folders was never toggled and so is still expanded.
    EXPECT_FALSE(page().expanded(u"Quick access"_qs));
    EXPECT_TRUE(page().expanded(u"Recent folders"_qs));
}

// Both lists are stored with missing folders in them. The page filters what it shows and limits
// its length.
TEST_F(HomePageTest, LeavesOutFoldersThatDoNotExist)
{
    std::vector<shared::Favorite> favorites;
    for (int n = 0; n < 12; ++n) {
        const QString path = file(u"fav"_qs + QString::number(n));
        // fav1 is the gap: it is stored as a favourite but has no folder on disk.
        if (n != 1)
            makeFolder(path);
        favorites.emplace_back(u"F"_qs + QString::number(n), path, u"folder"_qs);
    }
    // Another missing folder at the very front, so the list must also start correctly when its
    // first entry is dropped.
    favorites.insert(favorites.begin(), shared::Favorite(u"Movies"_qs, file(u"Movies"_qs), u"film"_qs));
    settings->setFavorites(favorites);
    QStringList shown;
    for (const auto& favorite : page().quickAccess())
        shown.append(favorite.name);
    // Eleven of the stored folders exist and nine are shown: F0 and F2 to F9. F10 and F11 exist as
    // well but fall beyond the card's length.
    EXPECT_EQ(shown, (QStringList{u"F0"_qs, u"F2"_qs, u"F3"_qs, u"F4"_qs, u"F5"_qs, u"F6"_qs, u"F7"_qs, u"F8"_qs,
                         u"F9"_qs}));

    QStringList recent;
    for (int n = 0; n < 9; ++n)
        recent.append(file(u"fav"_qs + QString::number(n)));
    settings->setRecentFolders(recent);
    // Of nine stored paths, eight exist and six are shown. fav1 is missing, and fav7 and fav8 come
    // too late.
    EXPECT_EQ(page().recentFolders(), (QStringList{recent[0], recent[2], recent[3], recent[4], recent[5], recent[6]}));
    page().clearRecentFolders();
    EXPECT_TRUE(settings->recentFolders().isEmpty());
}

TEST_F(HomePageTest, DrivesCarryTheCapacityTheSystemReports)
{
    // The second volume is a path that does not exist, so there is no file system to ask for its
    // size.
    volumes = {fileUrl(u"/"_qs), fileUrl(temp.file(u"not mounted here"_qs))};
    window->refreshVolumes();
    const auto drives = page().drives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_TRUE(drives[0].startup);
    const QStorageInfo root(u"/"_qs);
    ASSERT_TRUE(drives[0].total.has_value());
    // The total is stable enough to compare exactly. Free space can change between two readings,
    // so it is only checked against the total.
    EXPECT_EQ(*drives[0].total, root.bytesTotal());
    EXPECT_LE(*drives[0].available, *drives[0].total);
    EXPECT_FALSE(drives[1].total.has_value());
    EXPECT_TRUE(page().networkVolumes().empty());

    // The whole type name counts: fuse.sshfs is a network file system, while plain fuse says
    // nothing about what lies behind it.
    for (const auto& [type, network] : std::vector<std::pair<QByteArray, bool>>{
             {"nfs4", true}, {"cifs", true}, {"fuse.sshfs", true}, {"ext4", false}, {"tmpfs", false}, {"fuse", false}})
        EXPECT_EQ(HomePage::isNetworkFileSystem(type), network) << type.toStdString();
}

// Opens three files through the window, deletes one, and checks that the page drops it while the
// store had recorded it.
TEST_F(HomePageTest, ListsTheFilesTheWindowOpenedThatStillExist)
{
    makeFolder(temp.file(u"home/.local/share"_qs));
    for (const QString& name : {u"kept.txt"_qs, u"gone.txt"_qs}) {
        writeFile(file(name), "x");
        window->open(shared::ListedItem::fromUrl(fileUrl(file(name))));
    }
    // A name that is not UTF-8 is still found, not taken for its replacement-marked twin.
    const QString odd = file(platform::Paths::decode(QByteArray("odd\xff.txt")));
    // Plain open() takes the bytes from encode() as they are, so the byte 0xff reaches the file
    // system unchanged.
    const int fd = ::open(platform::Paths::encode(odd).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    window->open(shared::ListedItem::fromUrl(fileUrl(odd)));
    // The openings are recorded in the background. gone.txt may only be removed once all three are
    // in the list, or its absence later would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return platform::RecentDocuments::list().size() == 3; }));
    QFile::remove(file(u"gone.txt"_qs));

    HomePage shown = page();
    shown.loadRecentFiles();
    auto recent = shown.recentFiles();
    // Sorted by encoded address, because the test is about which files are listed and not about
    // their order.
    std::sort(recent.begin(), recent.end(), [](const QUrl& a, const QUrl& b) { return a.toEncoded() < b.toEncoded(); });
    EXPECT_EQ(recent, (std::vector<QUrl>{fileUrl(file(u"kept.txt"_qs)), fileUrl(odd)}));
    shown.copyPath(fileUrl(odd));
    EXPECT_EQ(pasteboard->text, odd);
    shown.copyPath(fileUrl(file(u"kept.txt"_qs)));
    EXPECT_EQ(pasteboard->text, file(u"kept.txt"_qs));

    // The openings made while preparing the list are still recorded here and would spoil the
    // comparison.
    desktop->opened.clear();
    shown.openRecentFile(fileUrl(file(u"kept.txt"_qs)));
    EXPECT_EQ(desktop->opened, std::vector<QUrl>{fileUrl(file(u"kept.txt"_qs))});
    // The opening is noted off the main thread: wait for it before clearing.
    ASSERT_TRUE(waitUntil([] { return readFile(platform::RecentDocuments::filePath()).contains("count=\"2\""); }));
    // Clearing must empty both the page's own list and the stored one, which are checked
    // separately.
    shown.clearRecentFiles();
    EXPECT_TRUE(shown.recentFiles().empty());
    EXPECT_TRUE(platform::RecentDocuments::list().empty());
}
