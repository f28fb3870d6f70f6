/*
 * Checks how cloud provider folders are turned to and from JSON, read from the saved list in the
 * user defaults, and found on disk. Most tests build a home folder inside a temporary folder, fill
 * it with provider folders or a mount table, and compare the names that come back in order. The
 * saved list is shared state: save writes it, and a later call to registered or detected reads it.
 * Where a saved and a detected folder have the same path, the saved one is expected to win.
 */
#include "shared/cloudproviderfolder.h"

#include "platform/userdefaults.h"
#include "shared/cloudstate.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

using namespace tarnwick;
using namespace tarnwick::shared;
using namespace tarnwick::test;

namespace {

class CloudProviderFolderTest : public TempFolderTest {
protected:
    QString home() const { return temp.file("home"); }
    // Without a name this is the storage folder itself. With one, a slash and the name are
    // appended, so entries land directly below the folder that detected scans.
    QString storage(const QString& name = {}) const
    {
        return CloudProviderFolder::cloudStoragePath(home()) + (name.isEmpty() ? QString() : "/" + name);
    }
    // The value must be stored as bytes. The same JSON stored as a QString reads back as no list,
    // which one test relies on.
    static void save(const QByteArray& json)
    {
        platform::UserDefaults::standard().set(CloudProviderFolder::defaultsKey, json);
    }
    // Keeps the order of the input, so comparing the result checks the sorting as well as the
    // contents.
    static QStringList names(const std::vector<CloudProviderFolder>& folders)
    {
        QStringList result;
        for (const auto& folder : folders)
            result.append(folder.name);
        return result;
    }
};

} // namespace

TEST_F(CloudProviderFolderTest, JsonFormKeepsTheApplicationOptional)
{
    const CloudProviderFolder withApp(
        "Box", QUrl("file:///data/Box"), QUrl("file:///usr/share/applications/box.desktop"));
    const CloudProviderFolder plain("Box", QUrl("file:///data/Box"));
    // The exact bytes can be compared because the keys come out in alphabetical order without
    // spaces. A missing application leaves its key out instead of writing null.
    EXPECT_EQ(platform::encodeBytes(withApp),
        R"({"application":"file:///usr/share/applications/box.desktop","name":"Box","url":"file:///data/Box"})");
    EXPECT_EQ(platform::encodeBytes(plain), R"({"name":"Box","url":"file:///data/Box"})");
    EXPECT_EQ(platform::decodeBytes<CloudProviderFolder>(platform::encodeBytes(withApp)), withApp);
    EXPECT_EQ(platform::decodeBytes<CloudProviderFolder>(R"({"name":"Box","url":"file:///data/Box","x":1})"), plain);
    EXPECT_NE(withApp, plain);
    EXPECT_EQ(withApp.id(), plain.id());
    EXPECT_EQ(CloudProviderFolder("A", QUrl("file:///data/Box/")).id(), "/data/Box");
    // Both the url and a textual name are required; a fault in either throws rather than falling
    // back to a default.
    EXPECT_THROW(platform::decodeBytes<CloudProviderFolder>(R"({"name":"Box"})"), platform::DecodingError);
    EXPECT_THROW(
        platform::decodeBytes<CloudProviderFolder>(R"({"name":3,"url":"file:///x"})"), platform::DecodingError);
}

TEST_F(CloudProviderFolderTest, RegisteredReadsTheSavedListOrNothing)
{
    EXPECT_TRUE(CloudProviderFolder::registered().empty());
    save(R"([{"name":"B","url":"file:///b"},{"name":"A","url":"file:///a","application":"file:///app"}])");
    const auto saved = CloudProviderFolder::registered();
    ASSERT_EQ(saved.size(), 2u);
    // The saved order is kept, B before A. Sorting by name happens in detected, not here.
    EXPECT_EQ(saved[0], CloudProviderFolder("B", QUrl("file:///b")));
    EXPECT_EQ(saved[1].application, QUrl("file:///app"));

    // One undecodable element empties the whole list; so does a text value.
    save(R"([{"name":"B","url":"file:///b"},{"name":"A"}])");
    EXPECT_TRUE(CloudProviderFolder::registered().empty());
    platform::UserDefaults::standard().set(
        CloudProviderFolder::defaultsKey, QString(R"([{"name":"B","url":"file:///b"}])"));
    EXPECT_TRUE(CloudProviderFolder::registered().empty());
}

TEST_F(CloudProviderFolderTest, NothingFoundGivesAnEmptyList)
{
    EXPECT_TRUE(CloudProviderFolder::detected(QUrl::fromLocalFile(home())).empty());
}

TEST_F(CloudProviderFolderTest, DetectsProviderFoldersSortedByName)
{
    makeFolder(storage("OneDrive-Personal"));
    makeFolder(storage("Dropbox"));
    makeFolder(storage("file10"));
    makeFolder(storage("file2"));
    // From here on come entries that must not be listed: a name with a leading dot, a folder named
    // in the .hidden file, a plain file, and a link that would show Dropbox a second time.
    makeFolder(storage(".hiddenProvider"));
    makeFolder(storage("ListedInHidden"));
    writeFile(storage(".hidden"), "ListedInHidden\n");
    writeFile(storage("notes.txt"), "not a folder");
    ASSERT_TRUE(QFile::link(storage("Dropbox"), storage("LinkToDropbox")));
    makeFolder(CloudProviderFolder::iCloudDrivePath(home()));

    const auto roots = CloudProviderFolder::detected(QUrl::fromLocalFile(home()));
    // Numbers inside names compare by value and case is ignored. Plain character order would put
    // file10 before file2 and OneDrive-Personal before the lower-case names.
    EXPECT_EQ(names(roots), QStringList({"Dropbox", "file2", "file10", "iCloud Drive", "OneDrive-Personal"}));
    for (const auto& root : roots)
        EXPECT_FALSE(root.application);
    EXPECT_EQ(roots[0].url, QUrl::fromLocalFile(storage("Dropbox")));
    EXPECT_EQ(roots[3].url, QUrl::fromLocalFile(CloudProviderFolder::iCloudDrivePath(home())));
}

TEST_F(CloudProviderFolderTest, SavedFoldersReplaceDetectedOnesWithTheSamePath)
{
    makeFolder(storage("Dropbox"));
    makeFolder(storage("Zeta"));
    const QString dropbox = QUrl::fromLocalFile(storage("Dropbox")).toString();
    const QString extra = QUrl::fromLocalFile(temp.file("elsewhere")).toString();
    // The first url ends in a slash and must still match the detected Dropbox folder. The second
    // path is saved twice, and the later entry, Again, replaces Other. This test does not create
    // that folder, yet its saved entry is listed.
    save(QString(R"([{"name":"My box","url":"%1/","application":"file:///app"},)"
                 R"({"name":"Other","url":"%2"},{"name":"Again","url":"%2"}])")
             .arg(dropbox, extra)
             .toUtf8());

    const auto roots = CloudProviderFolder::detected(QUrl::fromLocalFile(home()));
    EXPECT_EQ(names(roots), QStringList({"Again", "My box", "Zeta"}));
    EXPECT_EQ(roots[1].application, QUrl("file:///app"));

    // A damaged saved list leaves the detected roots alone.
    save(R"([{"name":"No url"}])");
    EXPECT_EQ(names(CloudProviderFolder::detected(QUrl::fromLocalFile(home()))), QStringList({"Dropbox", "Zeta"}));
}

TEST_F(CloudProviderFolderTest, FindsTheLinuxClientsFoldersAndRcloneMountsInTheHomeFolder)
{
    makeFolder(home() + "/Nextcloud");
    writeFile(home() + "/ownCloud", "a file, not the client's folder");
    makeFolder(storage("Dropbox"));
    // One rclone mount inside the home folder (its name with an escaped
    // space), one outside it, and a mount of another kind inside it.
    const QString table = temp.file("mountinfo");
    // In each row the mount point is the fifth field and the file system type follows the lone
    // dash. \040 is octal for a space, so that mount becomes "Drive Two". The garbage line must be
    // skipped without losing the other rows.
    writeFile(table,
        ("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "40 22 0:50 / " + QFile::encodeName(home()) + "/Drive\\040Two rw,nosuid - fuse.rclone gdrive: rw\n"
         "41 22 0:51 / /mnt/photos rw - fuse.rclone photos: rw\n"
         "42 22 0:52 / " + QFile::encodeName(home()) + "/usb rw - vfat /dev/sdb1 rw\n"
         "garbage line\n"));
    const auto conventional = CloudProviderFolder::conventional(home(), table);
    // Client folders come first and mounts after them; sorting by name would put Drive Two in
    // front.
    EXPECT_EQ(names(conventional), QStringList({"Nextcloud", "Drive Two"}));
    EXPECT_EQ(conventional.back().id(), home() + "/Drive Two");

    // Items inside them belong to that provider, as in the saved folders.
    writeFile(home() + "/Nextcloud/notes.txt", "x");
    EXPECT_EQ(CloudState::providerName(QUrl::fromLocalFile(home() + "/Nextcloud/notes.txt"),
                  QUrl::fromLocalFile(home())),
        std::optional<QString>("Nextcloud"));
    // No table is passed here, so the mounts in the file written above play no part.
    EXPECT_EQ(names(CloudProviderFolder::detected(QUrl::fromLocalFile(home()))), QStringList({"Dropbox", "Nextcloud"}));

    // A saved folder at the same path keeps its own name and wins.
    const std::vector<CloudProviderFolder> saved{{"Work files", QUrl::fromLocalFile(home() + "/Nextcloud")}};
    EXPECT_EQ(names(CloudProviderFolder::detected(QUrl::fromLocalFile(home()), saved)),
        QStringList({"Dropbox", "Work files"}));
}
