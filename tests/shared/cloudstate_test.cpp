/*
 * Checks how the cloud state of an item is decided. A provider is named from the item's path, and
 * the item's flags and status are then classified into one availability with a detail text; read
 * joins both steps for a URL. Classification and naming are tested with tables of plain inputs,
 * while the read test needs a temporary home and the saved folders in the user defaults. Further
 * tests cover the texts, the JSON names and the hash of a state.
 */
#include "shared/cloudstate.h"

#include "platform/userdefaults.h"
#include "shared/cloudproviderfolder.h"
#include "support/testsupport.h"

using namespace tarnwick;
using namespace tarnwick::shared;
using namespace tarnwick::test;

namespace {

using A = CloudAvailability;
// Asked from the code under test, so the expected details follow its wording. It is appended for
// providers other than iCloud.
const QString sentence = CloudState::providerSentence();
const QString current = CloudState::statusCurrent;
const QString downloaded = CloudState::statusDownloaded;
const QString notDownloaded = CloudState::statusNotDownloaded;

} // namespace

// The rows fix the order of the rules: an item that is neither in iCloud nor with a provider is
// local, then come error text, conflict, download, upload, and last the status with the uploaded
// flag. The arguments of classify are the iCloud flag, provider, dataless flag, status, uploading,
// downloading, uploaded, conflict and error text. An empty uploaded value means unknown, which is
// not the same as false.
TEST(CloudState, ClassifiesByTheFirstRuleThatApplies)
{
    const std::optional<QString> dropbox = QString("Dropbox");
    // The first row passes a status, both transfers, a conflict and an error, and still gives
    // local, since nothing ties the item to a cloud.
    const struct {
        const char* what;
        CloudState state;
        // With status current, uploaded true gives uploaded, false gives pending and unknown gives
        // downloaded. With no status, true gives only providerLocal, as nothing confirms a
        // download.
        A availability;
        // The iCloud flag outranks a named provider: the "waiting" row passes Dropbox and expects
        // iCloud Drive.
        std::optional<QString> provider;
        // An error shows its own text alone, so "Boom" comes without the provider sentence even
        // for Dropbox.
        QString detail;
    } cases[] = {
        {"local", CloudState::classify(false, std::nullopt, true, notDownloaded, true, true, false, true, QString("e")),
            A::local, std::nullopt, ""},
        {"provider on disk",
            CloudState::classify(false, dropbox, false, std::nullopt, false, false, std::nullopt, false, std::nullopt),
            A::providerLocal, dropbox, "Available locally" + sentence},
        {"provider dataless",
            CloudState::classify(false, dropbox, true, std::nullopt, false, false, std::nullopt, false, std::nullopt),
            A::onlineOnly, dropbox, "Online only" + sentence},
        {"provider with current status",
            CloudState::classify(false, dropbox, false, current, false, false, true, false, std::nullopt),
            A::providerLocal, dropbox, "Available locally" + sentence},
        {"provider error",
            CloudState::classify(false, dropbox, true, std::nullopt, false, false, std::nullopt, true, QString("Boom")),
            A::error, dropbox, "Boom"},
        {"synced", CloudState::classify(true, std::nullopt, false, current, false, false, true, false, std::nullopt),
            A::uploaded, QString("iCloud Drive"), "Synced"},
        {"waiting", CloudState::classify(true, dropbox, false, current, false, false, false, false, std::nullopt),
            A::pending, QString("iCloud Drive"), "Waiting to sync"},
        {"downloaded",
            CloudState::classify(true, std::nullopt, false, downloaded, false, false, true, false, std::nullopt),
            A::downloaded, QString("iCloud Drive"), "Downloaded"},
        {"downloaded, upload unknown",
            CloudState::classify(true, std::nullopt, false, current, false, false, std::nullopt, false, std::nullopt),
            A::downloaded, QString("iCloud Drive"), "Downloaded"},
        {"no status, uploaded",
            CloudState::classify(true, std::nullopt, false, std::nullopt, false, false, true, false, std::nullopt),
            A::providerLocal, QString("iCloud Drive"), "Available locally"},
        {"no status, not uploaded",
            CloudState::classify(true, std::nullopt, false, std::nullopt, false, false, false, false, std::nullopt),
            A::pending, QString("iCloud Drive"), "Waiting to sync"},
        {"not downloaded",
            CloudState::classify(true, std::nullopt, false, notDownloaded, false, false, true, false, std::nullopt),
            A::onlineOnly, QString("iCloud Drive"), "Online only"},
        {"conflict beats download",
            CloudState::classify(true, std::nullopt, false, current, false, true, true, true, std::nullopt),
            A::conflict, QString("iCloud Drive"), "Sync conflict"},
        {"download beats upload",
            CloudState::classify(true, std::nullopt, true, std::nullopt, true, true, std::nullopt, false, std::nullopt),
            A::downloading, QString("iCloud Drive"), "Downloading"},
        {"uploading",
            CloudState::classify(
                true, std::nullopt, true, std::nullopt, true, false, std::nullopt, false, std::nullopt),
            A::uploading, QString("iCloud Drive"), "Uploading"},
        {"error",
            CloudState::classify(true, std::nullopt, false, current, false, true, true, true, QString("No network")),
            A::error, QString("iCloud Drive"), "No network"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.availability, c.availability) << c.what;
        EXPECT_EQ(c.state.provider, c.provider) << c.what;
        EXPECT_EQ(c.state.detail, c.detail) << c.what;
        // Comparing an empty optional with a text gives false, so the local row expects isICloud
        // to be false as well.
        EXPECT_EQ(c.state.isICloud, c.provider == "iCloud Drive") << c.what;
    }
    // Refers to the local row by position, so that row must stay first. Equality here shows that
    // the ignored inputs leave no trace in the state.
    EXPECT_EQ(cases[0].state, CloudState::local());
}

TEST(CloudState, DerivedValuesAndTexts)
{
    EXPECT_FALSE(CloudState::local().isCloud());
    EXPECT_TRUE(CloudState::local().canPreview());
    EXPECT_TRUE(CloudState::local().detail.isEmpty());
    // Walking the enum's cases means a value added later is checked too. It must then be
    // previewable and have a label and a symbol, unless the conditions below are changed with it.
    for (A availability : platform::allCases<A>()) {
        CloudState state{QString("P"), availability, false, {}};
        EXPECT_EQ(state.canPreview(), availability != A::onlineOnly && availability != A::downloading);
        EXPECT_EQ(label(availability).isEmpty(), availability == A::local);
        EXPECT_EQ(symbol(availability).isEmpty(), availability == A::local);
    }
    EXPECT_EQ(symbol(A::uploaded), "checkmark.icloud");
    EXPECT_EQ(platform::enumFromTitle<A>(QString("providerLocal")), A::providerLocal);
    // Names match by exact case. An unknown name gives an empty result here, while decode throws
    // for it.
    EXPECT_FALSE(platform::enumFromTitle<A>(QString("ProviderLocal")));
    EXPECT_EQ(platform::encode(A::onlineOnly), "onlineOnly");
    EXPECT_THROW(platform::decode<A>(platform::Json("Local")), platform::DecodingError);
}

TEST(CloudState, HashFollowsEquality)
{
    const CloudState a{QString("P"), A::error, false, "x"};
    const CloudState same{QString("P"), A::error, false, "x"};
    const CloudState noProvider{std::nullopt, A::error, false, "x"};
    EXPECT_EQ(a, same);
    EXPECT_EQ(qHash(a), qHash(same));
    EXPECT_NE(a, noProvider);
    // Hashes of unequal values may collide in general; this pair is compared to show that the
    // provider takes part in the hash.
    EXPECT_NE(qHash(a), qHash(noProvider));
}

TEST(CloudStateProvider, NamesTheProviderByPath)
{
    const QString home = "/home/u";
    // Inner lies within Outer, so a path below team matches both and the longer folder must win.
    // Nowhere has no local path and must not match anything.
    const std::vector<CloudProviderFolder> saved{
        {"Outer", QUrl("file:///data/sync")},
        {"Inner", QUrl("file:///data/sync/team/")},
        {"Nowhere", QUrl("https://example.org")},
    };
    // A match has to end at a path separator: /data/synced begins with the letters of /data/sync
    // but is not inside it. Below CloudStorage the first path component is the name, so
    // Dropbox-Me/x/y gives Dropbox-Me. With just the trailing slash that component is empty and
    // the general name steps in; without the slash there is no provider.
    const struct {
        const char* path;
        std::optional<QString> provider;
    } cases[] = {
        {"/data/sync", QString("Outer")},
        {"/data/sync/a.txt", QString("Outer")},
        {"/data/synced/a.txt", std::nullopt},
        {"/data/sync/team", QString("Inner")},
        {"/data/sync/team/deep/b", QString("Inner")},
        {"/home/u/Library/CloudStorage/Dropbox-Me/x/y", QString("Dropbox-Me")},
        {"/home/u/Library/CloudStorage/", QString("Cloud provider")},
        {"/home/u/Library/CloudStorage", std::nullopt},
        {"/home/u/Library/Mobile Documents/com~apple~Numbers/a", QString("iCloud Drive")},
        {"/home/u/Documents/a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudState::providerName(c.path, home, saved), c.provider) << c.path;
}

TEST(CloudStateProvider, EqualLengthSavedFoldersKeepTheirOrder)
{
    // Without the trailing slash both urls are the same path, so length cannot decide and the
    // earlier entry wins. Ordering the folders by length with an unstable sort could break this.
    const std::vector<CloudProviderFolder> saved{{"First", QUrl("file:///a/b")}, {"Second", QUrl("file:///a/b/")}};
    EXPECT_EQ(CloudState::providerName("/a/b/c", "/h", saved), "First");
}

class CloudStateReadTest : public TempFolderTest { };

// read takes neither a home nor a saved list, so this test depends on the fixture making the
// temporary home the current one.
TEST_F(CloudStateReadTest, ReadsTheSavedFoldersAndHomeOfTheMoment)
{
    const QString home = temp.file("home");
    const QUrl plain = QUrl::fromLocalFile(temp.file("plain.txt"));
    EXPECT_EQ(CloudState::read(plain), CloudState::local());

    // The test does not create this file. The provider comes from the path alone, and without a
    // dataless flag the item counts as available locally.
    const QUrl inCloudStorage = QUrl::fromLocalFile(home + "/Library/CloudStorage/Dropbox/report.pdf");
    const CloudState dropbox = CloudState::read(inCloudStorage);
    EXPECT_EQ(dropbox.provider, "Dropbox");
    EXPECT_EQ(dropbox.availability, A::providerLocal);
    EXPECT_FALSE(dropbox.isICloud);
    EXPECT_EQ(dropbox.detail, "Available locally" + sentence);

    // Saved after the first reads, so the same plain url must now change from local to Work sync;
    // a list cached earlier would fail here. toEncoded gives ASCII with percent escapes, which
    // fits into the JSON string as it is.
    platform::UserDefaults::standard().set(CloudProviderFolder::defaultsKey,
        QByteArray(R"([{"name":"Work sync","url":")" + QUrl::fromLocalFile(temp.path()).toEncoded() + R"("}])"));
    EXPECT_EQ(CloudState::read(plain).provider, "Work sync");
    EXPECT_EQ(CloudState::providerName(plain, QUrl::fromLocalFile(home)), "Work sync");
}
