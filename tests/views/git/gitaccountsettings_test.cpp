// Runs on a private session bus: ctest starts this program under
// dbus-run-session, and the tests start a real keyring daemon on it.

#include "views/git/gitaccountsettings.h"
#include "views/viewtesting.h"

#include "git/githubcredentials.h"
#include "platform/keychain.h"
#include "platform/userdefaults.h"
#include "support/keyringdaemon.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <stdexcept>

using namespace tarnwick;
using namespace tarnwick::test;
namespace Credentials = git::GitHubCredentials;
using views::GitAccountSettings;

namespace {

// One keyring daemon serves the whole suite, while each test gets its own defaults file in a
// temporary folder. Without a session bus no daemon is started and the tests skip themselves.
class GitAccountSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            keyring = new KeyringDaemon;
    }
    static void TearDownTestSuite()
    {
        delete keyring;
        keyring = nullptr;
    }
    void SetUp() override
    {
        if (!keyring)
            GTEST_SKIP() << "needs a session bus of its own";
        ASSERT_TRUE(keyring->ready()) << keyring->output().toStdString();
        // The daemon outlives a single test, so an account stored by an earlier one would still be
        // found.
        Credentials::remove(defaults);
    }
    static QPushButton* button(QWidget& view, const QString& title)
    {
        for (auto* candidate : view.findChildren<QPushButton*>())
            if (candidate->text() == title)
                return candidate;
        // Throwing lets callers use the result without a null check; the test framework reports
        // the exception as a failure.
        throw std::runtime_error("no button " + title.toStdString());
    }
    static QLineEdit* token(QWidget& view)
    {
        // The token field is recognised by its password echo mode, not by a name or its position.
        for (auto* field : view.findChildren<QLineEdit*>())
            if (field->echoMode() == QLineEdit::Password)
                return field;
        return nullptr;
    }

    static KeyringDaemon* keyring;
    TempFolder temp;
    // Must stay below temp, because members are initialised in order and this one takes its path
    // from there.
    platform::UserDefaults defaults{temp.file(u"defaults.json"_qs)};
};

KeyringDaemon* GitAccountSettingsTest::keyring = nullptr;

TEST_F(GitAccountSettingsTest, SavesAndRemovesTheAccount)
{
    // Stored before the section is built, which then picks the account up by itself.
    Credentials::save(u"ann"_qs, u"tok"_qs, defaults);
    GitAccountSettings section(defaults);
    section.show();
    EXPECT_EQ(section.saved(), u"ann"_qs);
    EXPECT_EQ(section.username(), u"ann"_qs);
    EXPECT_TRUE(section.findChild<QLineEdit*>()->text() == u"ann"_qs);
    EXPECT_TRUE(token(section)->text().isEmpty());
    EXPECT_TRUE(button(section, u"Remove saved credentials"_qs)->isEnabled());
    // The keyring's own name on this desktop, not the other system's.
    EXPECT_FALSE(button(section, u"Save to Keyring"_qs)->isEnabled());

    // A trailing blank is refused, and nothing is stored.
    section.setUsername(u"bob "_qs);
    section.setToken(u"new"_qs);
    EXPECT_TRUE(button(section, u"Save to Keyring"_qs)->isEnabled());
    section.save();
    EXPECT_EQ(section.message(), Credentials::invalidMessage);
    // Name and token share one keyring entry, split by a line break. The old pair is still there,
    // so the refused save wrote nothing.
    EXPECT_EQ(*platform::Keychain::find(Credentials::service, Credentials::host()), "ann\ntok");
    // The refused token stays in the field, so only the name has to be corrected for the second
    // try.
    EXPECT_TRUE(section.holdsToken());

    section.setUsername(u"bob"_qs);
    section.save();
    EXPECT_EQ(section.saved(), u"bob"_qs);
    EXPECT_FALSE(section.holdsToken());
    EXPECT_EQ(section.message(), u"Saved. The token will be used for GitHub HTTPS operations."_qs);
    EXPECT_EQ(*platform::Keychain::find(Credentials::service, Credentials::host()), "bob\nnew");
    // The token may go to the keyring only, never to the plain defaults file.
    EXPECT_FALSE(defaults.contains(u"token"_qs));

    // A token typed and left is gone when the section shows again.
    section.setToken(u"typed"_qs);
    section.hide();
    section.show();
    EXPECT_FALSE(section.holdsToken());

    section.remove();
    EXPECT_TRUE(section.saved().isEmpty());
    EXPECT_TRUE(section.message().isEmpty());
    // Removing forgets the stored account but leaves the typed name, which is why a new token
    // alone enables saving again below.
    EXPECT_EQ(section.username(), u"bob"_qs);
    EXPECT_FALSE(button(section, u"Remove saved credentials"_qs)->isEnabled());
    EXPECT_FALSE(Credentials::username(defaults).size());
    section.setToken(u"again"_qs);
    EXPECT_TRUE(button(section, u"Save to Keyring"_qs)->isEnabled());
}

// Without search text the page decides. With search text the keywords decide: token and github
// bring the section up even on General, thumbnail does not.
TEST(GitAccountSettingsPlacement, ShowsOnTheDeveloperPageOrForItsKeywords)
{
    EXPECT_TRUE(GitAccountSettings::shown({}, u"Developer tools"_qs));
    EXPECT_FALSE(GitAccountSettings::shown({}, u"General"_qs));
    EXPECT_TRUE(GitAccountSettings::shown(u"token"_qs, u"General"_qs));
    EXPECT_TRUE(GitAccountSettings::shown(u"github"_qs, u"General"_qs));
    EXPECT_FALSE(GitAccountSettings::shown(u"thumbnail"_qs, u"General"_qs));
}

} // namespace
