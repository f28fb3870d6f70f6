// A cut pasted from a server into a local folder, and local files cut into a
// server folder, with the program killed at each instant a change is made,
// one after another: afterwards every item is whole in one place or both
// (never half-made under a final name, never lost), and the next start
// sweeps what was staged.

#include "model/windowtesting.h"
#include "remote/remoteservers.h"

#include "model/transfer/clipboardstaging.h"
#include "model/remote/networkbrowser.h"
#include "model/remote/networkbrowsersession.h"
#include "platform/intentjournal.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "shared/transferfingerprint.h"
#include "shared/virtuallocation.h"

#include <QDir>
#include <QDirIterator>

#include <csignal>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

int killAt = 0;
int reached = 0;

void killOnReach(const char*)
{
    if (++reached == killAt)
        ::raise(SIGKILL);
}

QByteArray digest(const QString& path)
{
    return shared::TransferFingerprint::digest(path);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The whole copies of `name` below `folder` at any depth, under a name that
// ends with it (a recovery entry "<UUID>-name", a Trash entry "name" or
// "name.2").
int wholeCopies(const QString& folder, const QString& name, const QByteArray& expected)
{
    int found = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString own = it.fileName();
        if ((own == name || own.endsWith(u'-' + name) || own.startsWith(name + u'.')) && digest(path) == expected)
            ++found;
    }
    return found;
}

class ServerPasteKillTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        REQUIRE_SERVER(RemoteServers::ssh());
        originals = temp.file(u"originals"_qs);
        writeFile(originals + u"/big.bin"_qs, QByteArray(3 << 20, 'b'));
        writeFile(originals + u"/dir/inner.txt"_qs, "inner");
        for (const QString& name : names)
            expected[name] = digest(originals + u'/' + name);
    }

    // Runs the child once, killed at the point of this count (0: never).
    bool run(const QString& direction, int instant)
    {
        const QString childTemp = temp.file(u"child"_qs);
        makeFolder(childTemp);
        const CommandOutput child = runCommand(QCoreApplication::applicationFilePath(),
            {u"--gtest_filter=ServerPasteKillChild.Run"_qs}, 120000,
            sshChildEnvironment(RemoteServers::ssh())
                + Environment{{u"TEST_KILL_PASTE"_qs, direction}, {u"TEST_KILL_AT"_qs, QString::number(instant)},
                    {u"TEST_SERVER"_qs, served()}, {u"TEST_LOCAL"_qs, local()}, {u"TMPDIR"_qs, childTemp}});
        EXPECT_TRUE(child.exitCode == 0 || !child.standardOutput.contains("FAILED"))
            << child.standardOutput.toStdString();
        return child.exitCode == 0;
    }

    // The child's own home, as its next start would find it: intent journal
    // and staging folders settled there.
    void startAgainInChildsHome()
    {
        // A child that ended normally removed its own folder.
        const QStringList homes = entries(temp.file(u"child"_qs));
        if (homes.isEmpty())
            return;
        ASSERT_EQ(homes.size(), 1) << homes.join(u' ').toStdString();
        const QString home = temp.file(u"child/"_qs) + homes.front() + u"/home"_qs;
        const std::pair<const char*, QString> variables[] = {{"HOME", home}, {"XDG_CONFIG_HOME", home + u"/.config"_qs},
            {"XDG_DATA_HOME", home + u"/.local/share"_qs}, {"XDG_CACHE_HOME", home + u"/.cache"_qs},
            {"XDG_STATE_HOME", home + u"/.local/state"_qs}};
        std::vector<std::pair<const char*, QByteArray>> saved;
        for (const auto& [name, value] : variables) {
            saved.emplace_back(name, qgetenv(name));
            qputenv(name, platform::Paths::encode(value));
        }
        platform::IntentJournal::reconcile();
        model::ClipboardStaging::cleanExpired({});
        EXPECT_EQ(entries(model::ClipboardStaging::root()), QStringList()) << "nothing staged outlives its process";
        trash = home + u"/.local/share/Trash"_qs;
        for (const auto& [name, value] : saved)
            qputenv(name, value);
    }

    void reset()
    {
        for (const QString& folder : {served(), local(), temp.file(u"child"_qs)})
            QDir(folder).removeRecursively();
        makeFolder(served());
        makeFolder(local());
    }

    // Each item is whole wherever it is; it left its source only once it
    // was whole at the destination, and its source went into `removedInto`
    // (checked while the child's folders still exist); a completed paste
    // moved it.
    void checkMoved(const QString& source, const QString& destination, const std::optional<QString>& removedInto,
        bool completed)
    {
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const bool there = QFileInfo::exists(source + u'/' + name);
            if (there) {
                EXPECT_EQ(digest(source + u'/' + name), expected[name]);
            }
            const bool arrived = QFileInfo::exists(destination + u'/' + name);
            if (arrived) {
                EXPECT_EQ(digest(destination + u'/' + name), expected[name]);
            }
            if (!there) {
                EXPECT_TRUE(arrived);
            }
            if (!there && removedInto) {
                EXPECT_EQ(wholeCopies(*removedInto, name, expected[name]), 1);
            }
            if (completed) {
                EXPECT_TRUE(arrived && !there);
            }
        }
    }

    // The paste killed at its first instant, then its second, and so on
    // until it completes; `check` looks at what each left.
    void killAtEachInstant(const QString& direction, const QString& source, const std::function<void(bool)>& check)
    {
        bool completed = false;
        int instant = 1;
        for (; instant < 40 && !completed; ++instant) {
            SCOPED_TRACE(instant);
            reset();
            for (const QString& name : names)
                ASSERT_EQ(runCommand(u"/bin/cp"_qs, {u"-a"_qs, originals + u'/' + name, source}).exitCode, 0);
            completed = run(direction, instant);
            ASSERT_NO_FATAL_FAILURE(startAgainInChildsHome());
            check(completed);
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(instant, 2) << "the child was killed at several instants";
    }

    QString served() const { return temp.file(u"served"_qs); }
    QString local() const { return temp.file(u"local"_qs); }

    const QStringList names{u"big.bin"_qs, u"dir"_qs};
    QString originals;
    QString trash;
    std::map<QString, QByteArray> expected;
};

} // namespace

TEST_F(ServerPasteKillTest, ACutFromAServerKilledAtAnyInstantKeepsEveryItemWhole)
{
    killAtEachInstant(u"fromServer"_qs, served(), [&](bool completed) {
        checkMoved(served(), local(), served() + u"/.Tarnwick-Recovery"_qs, completed);
        EXPECT_EQ(entries(local()).filter(QRegularExpression(u"^\\."_qs)), QStringList()) << "nothing half-made";
    });
}

TEST_F(ServerPasteKillTest, LocalFilesCutIntoAServerKilledAtAnyInstantKeepEveryItemWhole)
{
    killAtEachInstant(u"toServer"_qs, local(), [&](bool completed) {
        checkMoved(local(), served(), completed ? std::nullopt : std::optional(trash + u"/files"_qs), completed);
        for (const QString& name : entries(served()))
            EXPECT_TRUE(names.contains(name) || name.startsWith(u".Tarnwick-")) << name.toStdString();
    });
}

// The program's side: a window with a server pane pastes as a user would.
class ServerPasteKillChild : public WindowModelTest { };

TEST_F(ServerPasteKillChild, Run)
{
    const QString direction = qEnvironmentVariable("TEST_KILL_PASTE");
    if (direction.isEmpty())
        GTEST_SKIP() << "runs only as the child of a kill test";
    const QString served = qEnvironmentVariable("TEST_SERVER");
    const QString local = qEnvironmentVariable("TEST_LOCAL");
    openWindow(platform::Paths::fileUrl(local));
    const QUuid localTab = window->selectedTab();
    window->newTab(platform::Paths::fileUrl(home()));
    const auto pane = window->activePaneShared();
    pane->openVirtual(shared::VirtualLocation::network(std::nullopt, u"/"_qs));
    model::RemoteEnvironment environment;
    environment.makeProvider = [](const model::RemoteConnection& connection, const QString& password) {
        const remote::RemoteProvider base = sshProviderFromEnvironment();
        return std::make_shared<remote::RemoteProvider>(
            connection, password, base.knownHostsOverride(), base.sshConfigOverride());
    };
    model::NetworkBrowser browser(*window, pane, environment);
    browser.attach();
    model::RemoteConnection account = sshProviderFromEnvironment().connection();
    account.initialPath = served;
    browser.session().setConnection(account);
    browser.connectToServer();
    ASSERT_TRUE(waitUntil([&] { return !browser.session().busy(); }, 60000));
    ASSERT_TRUE(browser.session().connected()) << browser.session().message().toStdString();

    killAt = qEnvironmentVariableIntValue("TEST_KILL_AT");
    platform::TestHooks::install(killOnReach);
    if (direction == u"fromServer") {
        QSet<QUrl> selection;
        for (const QString& name : {u"big.bin"_qs, u"dir"_qs})
            selection.insert(pane->virtualUrl(served + u'/' + name));
        pane->setSelection(selection);
        ASSERT_TRUE(waitUntil([&] { return pane->selectedItems().size() == 2; }));
        browser.handleCommand(u"cut"_qs);
        finish(60000);
        window->selectTab(localTab);
        window->paste(false);
    } else {
        pasteboard->writeUrls(
            {platform::Paths::fileUrl(local + u"/big.bin"_qs), platform::Paths::fileUrl(local + u"/dir"_qs)}, true);
        window->paste(false);
    }
    finish(120000);
    ASSERT_FALSE(window->queue().operationRecords().empty());
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs)
        << window->queue().operationRecords().back().detail.toStdString();
}
