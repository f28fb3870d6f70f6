#include "model/windowtesting.h"

#include "remote/remoteservers.h"

#include "model/transfer/clipboardstaging.h"
#include "model/remote/networkbrowser.h"
#include "model/remote/networkbrowsersession.h"
#include "model/queue/undojournal.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using tarnwick::test::readFile;
using tarnwick::test::waitUntil;
using tarnwick::test::writeFile;

TEST(NetworkBrowserSessionTest, RecordsNavigationLikeABrowserHistory)
{
    tarnwick::test::ensureCoreApplication();
    struct Case {
        QStringList history;
        int index;
        QString path;
        // When set, the index to move to within the history. The path is then not recorded, as the
        // case with "/elsewhere" shows.
        std::optional<int> moveTo;
        QStringList expected;
        int expectedIndex;
    };
    const Case cases[] = {
        {{}, -1, u"/docs"_qs, {}, {u"/docs"_qs}, 0},
        // The current folder again changes nothing.
        {{u"/"_qs, u"/a"_qs}, 1, u"/a"_qs, {}, {u"/"_qs, u"/a"_qs}, 1},
        // A new folder after going back drops the forward entries.
        {{u"/"_qs, u"/a"_qs, u"/b"_qs}, 0, u"/c"_qs, {}, {u"/"_qs, u"/c"_qs}, 1},
        // An older entry is appended again.
        {{u"/"_qs, u"/a"_qs}, 1, u"/"_qs, {}, {u"/"_qs, u"/a"_qs, u"/"_qs}, 2},
        // A move within the history sets only the index.
        {{u"/"_qs, u"/a"_qs, u"/b"_qs}, 2, u"/elsewhere"_qs, 0, {u"/"_qs, u"/a"_qs, u"/b"_qs}, 0},
    };
    for (const Case& c : cases) {
        NetworkBrowserSession session;
        session.setHistory(c.history, c.index);
        // Attached after setHistory(), so that the count covers recordNavigation() alone.
        QSignalSpy changes(&session, &NetworkBrowserSession::changed);
        session.recordNavigation(c.path, c.moveTo);
        EXPECT_EQ(session.history(), c.expected) << c.path.toStdString();
        EXPECT_EQ(session.historyIndex(), c.expectedIndex) << c.path.toStdString();
        // A navigation that alters both the list and the index still reports one change, and one
        // that alters neither reports none.
        EXPECT_EQ(changes.count(), c.history == c.expected && c.index == c.expectedIndex ? 0 : 1);
    }
    NetworkBrowserSession fresh;
    EXPECT_EQ(fresh.share(), u"smb://"_qs);
    EXPECT_EQ(fresh.conflict(), storage::ConflictPolicy::keepBoth);
    EXPECT_EQ(fresh.connection().port, 21);
    EXPECT_EQ(fresh.connection().kind, RemoteProtocol::ftps);
}

// Holds the pane, the environment and the browser that the tests share. The session belongs to the
// pane, so it can be filled and read whether or not a browser exists.
class NetworkBrowserTest : public tarnwick::test::WindowModelTest {
protected:
    // The pane has to show a network location before a browser is attached to it. Fields of the
    // environment that a test wants different must be set before make() passes it on.
    void SetUp() override
    {
        openWindow(platform::Paths::fileUrl(home()));
        pane = window->activePaneShared();
        pane->openVirtual(shared::VirtualLocation::network(std::nullopt, u"/"_qs));
        environment.connections = connections;
        // Records the address instead of mounting anything, and reports success.
        environment.openShare = [this](const QUrl& url) {
            shares.push_back(url);
            return true;
        };
    }
    void TearDown() override
    {
        // The browser was built on the window and the pane, so it goes before the base class takes
        // those down.
        browser.reset();
        WindowModelTest::TearDown();
    }

    // A browser whose providers log in to the test's sshd.
    NetworkBrowser& overSsh()
    {
        auto& ssh = tarnwick::test::RemoteServers::ssh();
        // The connection and password come from the browser, so edits to the form reach the
        // provider. The test server contributes its known-hosts and configuration overrides.
        environment.makeProvider = [&ssh](const RemoteConnection& connection, const QString& password) {
            const remote::RemoteProvider base = ssh.provider();
            return std::make_shared<remote::RemoteProvider>(
                connection, password, base.knownHostsOverride(), base.sshConfigOverride());
        };
        RemoteConnection account = ssh.provider().connection();
        // Starts in this test's own folder, which keeps the listing free of whatever else the
        // server user can reach.
        account.initialPath = server();
        return make(account);
    }
    // Attaches the browser before the account is put into the session. Calling it again replaces
    // the earlier browser.
    NetworkBrowser& make(const RemoteConnection& account)
    {
        browser = std::make_unique<NetworkBrowser>(*window, pane, environment);
        browser->attach();
        browser->session().setConnection(account);
        return *browser;
    }
    // A browser over a plain FTP server's account, the password filled in.
    NetworkBrowser& makeFtp(const tarnwick::test::PyFtpServer& server)
    {
        environment.makeProvider = [](const RemoteConnection& connection, const QString& password) {
            return std::make_shared<remote::RemoteProvider>(connection, password);
        };
        NetworkBrowser& made = make(server.provider().connection());
        // The password is a field of the session, apart from the connection, so it is set after
        // make().
        session().setPassword(QString::fromUtf8(tarnwick::test::PyFtpServer::password));
        return made;
    }
    void connected()
    {
        // A clear-text password raises a question before connecting. The agreeing answer goes in
        // front, so that answers a test queued for later questions keep their order.
        if (remote::RemoteProvider::sendsPasswordInClear(session().connection(), session().password()))
            dialogs->answers.push_front(1);
        browser->connectToServer();
        // A failed ASSERT leaves this helper but not the test that called it, and it requires the
        // helper to return void.
        ASSERT_TRUE(waitUntil([&] { return !session().busy(); }));
        ASSERT_TRUE(session().connected()) << session().message().toStdString();
    }
    // Runs an operation in the window's queue until the test ends the
    // promise, so that the next job waits behind it.
    std::shared_ptr<QPromise<storage::OperationReport>> holdQueue()
    {
        // Shared by the queued action and the test. The operation ends once the test has added a
        // report and called finish(), and until then later jobs stay queued.
        auto gate = std::make_shared<QPromise<storage::OperationReport>>();
        gate->start();
        PendingOperation blocker;
        blocker.title = u"Blocking"_qs;
        blocker.pane = pane;
        // The cancel token is ignored, so cancelling would not end this operation.
        blocker.action = [gate](const platform::CancelToken&) { return gate->future(); };
        window->enqueue(blocker);
        return gate;
    }
    // A job runs several tool sessions, each slow on a loaded machine.
    void finish() { WindowModelTest::finish(60000); }
    // The queue ends its job and refreshes the panes in one go; the
    // refresh lists the server folder after it.
    void idle()
    {
        finish();
        ASSERT_TRUE(waitUntil([&] { return !session().busy(); }, 60000));
    }
    // Keeps the order of the session's items, which the tests compare as well as the names.
    QStringList names() const
    {
        QStringList result;
        for (const RemoteItem& item : session().items())
            result << item.name;
        return result;
    }
    // Expects bare names from the folder now listed and a path without a trailing slash: "/srv"
    // and "b.txt" give "/srv/b.txt". The wait ends when every name has matched a shown row, so a
    // name that is not listed fails here and not in the command that follows.
    void select(const QStringList& entries)
    {
        QSet<QUrl> urls;
        for (const QString& name : entries)
            urls.insert(pane->virtualUrl(session().path() + u'/' + name));
        pane->setSelection(urls);
        ASSERT_TRUE(waitUntil([&] { return pane->selectedItems().size() == std::size_t(entries.size()); }));
    }
    // Asks the current pane each time, so it follows when a test assigns another pane.
    NetworkBrowserSession& session() const { return pane->networkSession(); }
    // The server folder of the test: a local folder the sshd user reaches.
    QString server() const { return temp.file(u"server"_qs); }

    std::shared_ptr<PaneViewModel> pane;
    std::shared_ptr<tarnwick::test::SavedConnections> connections
        = std::make_shared<tarnwick::test::SavedConnections>();
    // Addresses the browser asked to open, in order.
    std::vector<QUrl> shares;
    RemoteEnvironment environment;
    std::unique_ptr<NetworkBrowser> browser;
};

TEST_F(NetworkBrowserTest, ConnectListsTheStartFolderAndSavesTheAccountWithoutItsPassword)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/inside/a.txt"_qs, "a");
    writeFile(server() + u"/top.txt"_qs, "top");
    NetworkBrowser& b = overSsh();
    // A start folder typed without its leading slash is corrected in the form.
    RemoteConnection account = session().connection();
    // Drops the first character, the slash: "/tmp/x" would become "tmp/x". Connecting has to put
    // it back, in the form as well as in the path.
    account.initialPath = server().mid(1);
    session().setConnection(account);
    session().setPassword(u"typed"_qs);
    ASSERT_TRUE(b.canConnect());
    // Every list the pane shows names the entries inside the start folder,
    // never under the folder shown before.
    QStringList elsewhere;
    // Checks every published list while connecting, not just the last one, because a list shown
    // briefly under the wrong folder would be gone by the time the test looks.
    QObject::connect(pane.get(), &PaneViewModel::visibleItemsChanged, pane.get(), [&] {
        for (const auto& item : *pane->visibleItems())
            if (platform::Paths::parentOf(platform::Paths::urlPath(item.url())) != server())
                elsewhere << platform::Paths::urlPath(item.url());
    });
    connected();
    EXPECT_EQ(session().connection().initialPath, server());
    EXPECT_EQ(session().path(), server());
    // The corrected path is recorded once; neither the typed form nor the "/" the pane was opened
    // with appears.
    EXPECT_EQ(session().history(), QStringList{server()});
    EXPECT_EQ(names(), (QStringList{u"inside"_qs, u"top.txt"_qs}));
    ASSERT_TRUE(waitUntil([&] { return pane->visibleItems()->size() == 2; }));
    EXPECT_TRUE(elsewhere.isEmpty()) << elsewhere.join(u", "_qs).toStdString();
    ASSERT_EQ(connections->saved.size(), 1u);
    EXPECT_EQ(connections->saved.front().id, account.id);
    // A password was typed, but the test never asked to remember it, so the saved account comes
    // without one.
    EXPECT_FALSE(connections->passwords.contains(account.id));
    EXPECT_TRUE(b.canForget());
    // Forgetting removes the saved account and leaves the form filled in, so the user can still
    // connect with it.
    b.forgetSaved();
    EXPECT_TRUE(connections->saved.empty());
    EXPECT_EQ(session().connection().host, account.host);
}

// Needs no server: the test writes the path and items into the session itself, and so controls
// exactly what changes between two publications.
TEST_F(NetworkBrowserTest, RowsAreOrderedAgainOnlyForOtherEntriesAndKeepTheirSelection)
{
    const auto entry = [](const QString& name, bool directory, std::int64_t size) {
        RemoteItem item;
        item.name = name;
        item.directory = directory;
        item.size = size;
        return item;
    };
    std::vector<RemoteItem> items{
        entry(u"b.txt"_qs, false, 2), entry(u"a.txt"_qs, false, 1), entry(u"sub"_qs, true, 0)};
    // The path comes first because the rows' addresses are made from it together with the item
    // names.
    session().setPath(u"/srv"_qs);
    session().setItems(items);
    ASSERT_TRUE(waitUntil([&] { return pane->visibleItems()->size() == 3; }));
    pane->setSelection({pane->virtualUrl(u"/srv/b.txt"_qs)});
    ASSERT_EQ(pane->selectedItems().size(), 1u);
    // This is a pointer to the list, so the later comparison asks whether the very same list is
    // still shown, not whether an equal one is.
    const auto shown = pane->visibleItems();
    QSignalSpy published(pane.get(), &PaneViewModel::visibleItemsChanged);

    // A refresh that lists the same entries, and what a job changes around
    // its listing, leave the rows and the selection as they are.
    session().setItems(items);
    // Every setter up to the query and sort below repeats a value or touches the status alone. If
    // one of them published, the rows would be rebuilt during each ordinary refresh.
    session().setBusy(true);
    session().setMessage(u"Operation completed."_qs);
    session().setBusy(false);
    session().setPath(u"/srv"_qs);
    pane->setQuery(QString());
    pane->setSort(pane->sort());
    pane->setAscending(pane->ascending());
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(pane->visibleItems(), shown);
    EXPECT_EQ(pane->selection(), QSet<QUrl>{pane->virtualUrl(u"/srv/b.txt"_qs)});

    // A changed entry is shown, the selected one as it is now.
    items[0].size = 20;
    // The name is the same and the size goes from 2 to 20. That is one publication, and the
    // selected item has to carry the new size because the selection holds addresses, not copies of
    // the old rows.
    session().setItems(items);
    ASSERT_EQ(published.count(), 1);
    ASSERT_EQ(pane->selectedItems().size(), 1u);
    EXPECT_EQ(pane->selectedItems().front().size(), 20);

    // Another folder with the same names is shown with its own paths.
    session().setPath(u"/other"_qs);
    // Names and sizes are equal to before, so a check of the items alone would leave rows pointing
    // into "/srv".
    ASSERT_EQ(published.count(), 2);
    for (const auto& item : *pane->visibleItems())
        EXPECT_EQ(platform::Paths::parentOf(platform::Paths::urlPath(item.url())), u"/other"_qs);
}

TEST_F(NetworkBrowserTest, ARefreshListingTheSameEntriesKeepsTheRowsAndTheSelection)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a.txt"_qs, "a");
    writeFile(server() + u"/b.txt"_qs, "b");
    NetworkBrowser& b = overSsh();
    connected();
    ASSERT_TRUE(waitUntil([&] { return pane->visibleItems()->size() == 2; }));
    select({u"b.txt"_qs});
    // Both the selection and the list pointer are kept, to show after two refreshes that neither
    // was replaced.
    const QSet<QUrl> chosen = pane->selection();
    const auto shown = pane->visibleItems();
    QSignalSpy published(pane.get(), &PaneViewModel::visibleItemsChanged);
    // The refresh command, and the window's refresh after every job.
    b.handleCommand(u"refresh"_qs);
    idle();
    // Follows a different route from the command: the window refreshes its panes, and the pane's
    // browser lists the server folder again.
    window->refreshAll();
    idle();
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(pane->visibleItems(), shown);
    EXPECT_EQ(pane->selection(), chosen);

    // A new entry is shown; the selection stays, and leaves with its entry.
    writeFile(server() + u"/c.txt"_qs, "c");
    b.handleCommand(u"refresh"_qs);
    idle();
    // The two refreshes above published nothing, so this single publication belongs to the new
    // entry.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(pane->visibleItems()->size(), 3u);
    EXPECT_EQ(pane->selection(), chosen);
    // Removes the selected file behind the browser's back. Its address no longer has a row after
    // the refresh, so it must leave the selection too.
    ASSERT_TRUE(QFile::remove(server() + u"/b.txt"_qs));
    b.handleCommand(u"refresh"_qs);
    idle();
    EXPECT_EQ(pane->visibleItems()->size(), 2u);
    EXPECT_TRUE(pane->selection().isEmpty());
}

TEST_F(NetworkBrowserTest, AFailedConnectKeepsTheFormAndSavesNothing)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    NetworkBrowser& b = overSsh();
    RemoteConnection account = session().connection();
    // Host and login are the working ones and the start folder alone is wrong, so the attempt
    // fails on the folder.
    account.initialPath = server() + u"/missing"_qs;
    session().setConnection(account);
    b.connectToServer();
    ASSERT_TRUE(waitUntil([&] { return !session().busy(); }));
    EXPECT_FALSE(session().connected());
    EXPECT_FALSE(session().message().isEmpty());
    // An account is not saved before its start folder could be listed.
    EXPECT_TRUE(connections->saved.empty());

    // An empty host never starts.
    account.host.clear();
    session().setConnection(account);
    EXPECT_FALSE(b.canConnect());
}

// The history grows as follows. Connecting records the start folder at index 0, navigating adds
// a/b at 1, and "up" adds a at 2. "back" and "forward" move the index to 1 and 2 without adding
// anything, and opening b adds a/b again at 3, which makes four entries.
TEST_F(NetworkBrowserTest, CommandsMoveThroughFoldersAndTheirHistory)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a/b/deep.txt"_qs, "d");
    NetworkBrowser& b = overSsh();
    // Not connected: every word is dropped, the unknown one too.
    b.handleCommand(u"no such word"_qs);
    b.handleCommand(u"disconnect"_qs);
    // An unknown word raises an alert once connected, as the end of this test shows, so the empty
    // list proves that the word was dropped earlier.
    EXPECT_TRUE(dialogs->alerts.empty());
    connected();
    b.handleCommand(u"navigate:"_qs + server() + u"/a/b"_qs);
    idle();
    EXPECT_EQ(names(), QStringList{u"deep.txt"_qs});
    b.handleCommand(u"up"_qs);
    idle();
    EXPECT_EQ(session().path(), server() + u"/a"_qs);
    EXPECT_EQ(session().address(), server() + u"/a"_qs);
    b.handleCommand(u"back"_qs);
    idle();
    EXPECT_EQ(session().path(), server() + u"/a/b"_qs);
    EXPECT_EQ(session().historyIndex(), 1);
    b.handleCommand(u"forward"_qs);
    idle();
    EXPECT_EQ(session().path(), server() + u"/a"_qs);
    b.handleCommand(u"forward"_qs); // at the last entry
    // Checked without waiting: at the end of the history no listing may even begin.
    EXPECT_FALSE(session().busy());
    select({u"b"_qs});
    b.handleCommand(u"open"_qs);
    idle();
    EXPECT_EQ(session().path(), server() + u"/a/b"_qs);
    EXPECT_EQ(session().history().size(), 4);
    b.handleCommand(u"navigate:"_qs + server() + u"/gone"_qs);
    idle();
    // A folder that cannot be listed leaves the user where they were, with the reason in the
    // message.
    EXPECT_EQ(session().path(), server() + u"/a/b"_qs);
    EXPECT_FALSE(session().message().isEmpty());
    b.handleCommand(u"something else"_qs);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts.front().title, u"Action unavailable"_qs);
    // Disconnecting needs no wait; the state and the items are cleared by the time the call
    // returns.
    b.handleCommand(u"disconnect"_qs);
    EXPECT_FALSE(session().connected());
    EXPECT_TRUE(session().items().empty());
}

TEST_F(NetworkBrowserTest, ARenameJobIsQueuedUnderTheServersNameAndUndoesThroughTheJournal)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/old.txt"_qs, "kept");
    NetworkBrowser& b = overSsh();
    connected();
    // Takes the place of the name editor and commits the new name at once, so the rename job is
    // queued before handleCommand() returns.
    window->beginInlineRename = [](PaneViewModel&, const shared::ListedItem&, const QString&,
                                    std::function<void(QString)> commit) { commit(u"new.txt"_qs); };
    select({u"old.txt"_qs});
    b.handleCommand(u"rename"_qs);
    EXPECT_TRUE(session().busy());
    ASSERT_FALSE(window->queue().operationRecords().empty());
    EXPECT_EQ(window->queue().operationRecords().back().title, u"Remote operation on 127.0.0.1"_qs);
    idle();
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs);
    EXPECT_EQ(readFile(server() + u"/new.txt"_qs), "kept");
    EXPECT_EQ(names(), QStringList{u"new.txt"_qs});
    // The steps of the job belong to the window's journal and not to the session's own stack,
    // which is why the window's undo can revert it below.
    EXPECT_TRUE(session().undoStack().empty());
    ASSERT_EQ(journal->undo().size(), 1u);

    window->undo();
    finish();
    EXPECT_EQ(readFile(server() + u"/old.txt"_qs), "kept");
    EXPECT_FALSE(QFileInfo::exists(server() + u"/new.txt"_qs));
    // The window's refresh lists the server folder again.
    ASSERT_TRUE(waitUntil([&] { return names() == QStringList{u"old.txt"_qs}; }));
}

TEST_F(NetworkBrowserTest, AJobWaitingBehindAnotherCanBeCancelledAndABusySessionQueuesNothing)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    tarnwick::test::makeFolder(server());
    NetworkBrowser& b = overSsh();
    connected();
    // Another operation of the window runs until the test lets it end.
    const auto gate = holdQueue();
    // Two names are prepared because the second command prompts too, although its answer is then
    // not used.
    dialogs->names = {u"made"_qs, u"second"_qs};
    b.handleCommand(u"new"_qs);
    EXPECT_TRUE(session().busy());
    EXPECT_EQ(window->queuedCount(), 1);
    ASSERT_TRUE(session().jobID());
    // A second command still asks, then queues nothing.
    b.handleCommand(u"new"_qs);
    EXPECT_EQ(dialogs->prompts.size(), 2u);
    EXPECT_EQ(window->queuedCount(), 1);
    // The job has not started, so cancelling settles it at once: the session is free and the
    // record ends without any wait.
    b.cancel();
    EXPECT_FALSE(session().busy());
    EXPECT_EQ(session().message(), u"Cancelled before starting."_qs);
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Cancelled"_qs);
    // Lets the blocking operation end. The queue is now free to run whatever is left, and the
    // missing folder below shows that the cancelled job was not among it.
    gate->addResult(storage::OperationReport{});
    gate->finish();
    // The window's refresh lists the folder once more.
    idle();
    EXPECT_FALSE(QFileInfo::exists(server() + u"/made"_qs));

    // Repeats the command with a free queue, which shows that the cancelled job left the session
    // usable.
    dialogs->names = {u"made"_qs};
    b.handleCommand(u"new"_qs);
    idle();
    EXPECT_TRUE(QFileInfo(server() + u"/made"_qs).isDir());
    // A name the server path rules refuse fails inside its job.
    dialogs->names = {u".."_qs};
    b.handleCommand(u"new"_qs);
    idle();
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Failed"_qs);
}

TEST_F(NetworkBrowserTest, DroppedFilesSettleATakenNameByThePanesPolicy)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    tarnwick::test::makeFolder(server());
    writeFile(file("one.txt"), "1");
    writeFile(file("two.txt"), "2");
    NetworkBrowser& b = overSsh();
    // Without a connection the drop is refused through its return value, before any job exists.
    EXPECT_FALSE(b.drop({platform::Paths::fileUrl(file("one.txt"))})); // not connected
    connected();

    const std::vector<QUrl> urls{platform::Paths::fileUrl(file("one.txt")), platform::Paths::fileUrl(file("two.txt"))};
    // The expected contents on the server after the drop: of two.txt itself, and of the copy named
    // "two (2).txt". An empty keptBeside means that no such copy may exist.
    struct Case {
        storage::ConflictPolicy policy;
        QByteArray two;
        QByteArray keptBeside;
    };
    const Case cases[] = {
        {storage::ConflictPolicy::keepBoth, "taken", "2"},
        {storage::ConflictPolicy::skip, "taken", {}},
        {storage::ConflictPolicy::replace, "2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.policy));
        // Every policy starts from a folder holding nothing but the taken name. Emptying it also
        // removes leftovers of the case before, while the connection stays open.
        QDir(server()).removeRecursively();
        writeFile(server() + u"/two.txt"_qs, "taken");
        // The policy of the moment of the drop holds.
        session().setConflict(c.policy);
        // The drop waits behind a job the test holds, so that it is still
        // under way when the second drop comes: on its own a small drop may
        // be done before drop() returns.
        const auto gate = holdQueue();
        ASSERT_TRUE(b.drop(urls));
        // Changed while the drop is still waiting. The skip and replace cases would come out as
        // keepBoth if the job read the policy when it ran.
        session().setConflict(storage::ConflictPolicy::keepBoth);
        EXPECT_FALSE(b.drop(urls)); // busy
        gate->addResult(storage::OperationReport {});
        gate->finish();
        idle();
        EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs);
        EXPECT_EQ(readFile(server() + u"/one.txt"_qs), "1");
        EXPECT_EQ(readFile(server() + u"/two.txt"_qs), c.two);
        EXPECT_EQ(QFileInfo::exists(server() + u"/two (2).txt"_qs), !c.keptBeside.isEmpty());
        if (!c.keptBeside.isEmpty()) {
            EXPECT_EQ(readFile(server() + u"/two (2).txt"_qs), c.keptBeside);
        }
        // Dropping copies, so the local source stays whichever way the conflict was settled.
        EXPECT_EQ(readFile(file("two.txt")), "2");

        // One undo takes the whole drop back; a replaced file returns.
        window->undo();
        idle();
        EXPECT_EQ(readFile(server() + u"/two.txt"_qs), "taken");
        EXPECT_FALSE(QFileInfo::exists(server() + u"/one.txt"_qs));
        EXPECT_FALSE(QFileInfo::exists(server() + u"/two (2).txt"_qs));
    }
}

TEST_F(NetworkBrowserTest, PastedFilesKeepBothWhateverThePanesPolicy)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    tarnwick::test::makeFolder(server());
    writeFile(file("one.txt"), "1");
    writeFile(file("two.txt"), "2");
    writeFile(server() + u"/two.txt"_qs, "taken");
    NetworkBrowser& b = overSsh();
    // Pasting before connecting still returns a future; the refusal arrives as its exception, with
    // the text checked below.
    auto refused = pane->virtualPaste({platform::Paths::fileUrl(file("one.txt"))}, std::nullopt, PasteCheck{});
    ASSERT_TRUE(waitUntil([&] { return refused.isFinished(); }));
    EXPECT_EQ(tarnwick::test::failureOf([&] { refused.waitForFinished(); }), u"Connect to the server first."_qs);
    (void)b;
    connected();

    // Set to replace on purpose: a paste that followed the pane's policy would overwrite "taken".
    session().setConflict(storage::ConflictPolicy::replace);
    const std::vector<QUrl> urls{platform::Paths::fileUrl(file("one.txt")), platform::Paths::fileUrl(file("two.txt")),
        platform::Paths::fileUrl(file("missing.txt"))};
    auto pasted = pane->virtualPaste(urls, std::nullopt, PasteCheck{true, {}});
    ASSERT_TRUE(waitUntil([&] { return pasted.isFinished(); }, 60000));
    const storage::OperationReport report = pasted.result();
    // The missing third ends the paste with its error.
    EXPECT_EQ(report.completed, (std::vector<QUrl>{urls[0], urls[1]}));
    EXPECT_EQ(report.errors.size(), 1);
    // One step for each of the two files that arrived. The failure on the third does not discard
    // what is needed to take those back.
    ASSERT_EQ(report.undo.size(), 2u);
    EXPECT_EQ(readFile(server() + u"/two.txt"_qs), "taken");
    EXPECT_EQ(readFile(server() + u"/two (2).txt"_qs), "2");
    // The paste ran outside the queue, whose end of a job refreshes the panes.
    window->refreshAll();
    ASSERT_TRUE(waitUntil([&] { return names().contains(u"two (2).txt"_qs); }));

    // The test started this paste itself, outside the queue, so it also files the steps that the
    // window's undo is to use.
    journal->file(report.undo);
    window->undo();
    finish();
    EXPECT_EQ(readFile(server() + u"/two.txt"_qs), "taken");
    EXPECT_FALSE(QFileInfo::exists(server() + u"/one.txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(server() + u"/two (2).txt"_qs));
}

TEST_F(NetworkBrowserTest, DeleteMovesItemsIntoRecoveryAndUndoBringsThemBackAfterARestart)
{
    auto& ssh = tarnwick::test::RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    writeFile(server() + u"/folder/inner.txt"_qs, "inner");
    writeFile(server() + u"/a.txt"_qs, "alpha");
    writeFile(server() + u"/kept.txt"_qs, "k");
    NetworkBrowser& b = overSsh();
    connected();
    select({u"folder"_qs, u"a.txt"_qs});
    // Answers are button positions: 0 is "Cancel" for the first command and 1 is "Move to
    // recovery" for the second.
    dialogs->answers = {0, 1};
    b.handleCommand(u"trash"_qs);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions.back().question.message, u"Move 2 remote items to recovery?"_qs);
    EXPECT_EQ(dialogs->questions.back().question.buttons, (QStringList{u"Cancel"_qs, u"Move to recovery"_qs}));
    EXPECT_EQ(dialogs->questions.back().question.defaultButton, 0);
    EXPECT_FALSE(session().busy()); // "Cancel" queues nothing
    b.handleCommand(u"trash"_qs);
    idle();
    EXPECT_FALSE(QFileInfo::exists(server() + u"/folder"_qs));
    EXPECT_FALSE(QFileInfo::exists(server() + u"/a.txt"_qs));
    // Hidden entries are listed as well, so the count of two would reveal any extra file left in
    // the recovery folder.
    const QStringList recovered
        = QDir(server() + u"/.Tarnwick-Recovery"_qs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(recovered.size(), 2);
    ASSERT_EQ(journal->undo().size(), 1u);
    // Both items share a single remote step that holds two inner steps, so one undo restores them
    // together.
    ASSERT_EQ(journal->undo().back().size(), 1u);
    const auto* remote = journal->undo().back().front().as<storage::UndoStep::Remote>();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->steps.size(), 2u);
    // Copied now, because the pointer leads into the journal, which is loaded anew when the window
    // is opened again.
    const QUuid token = remote->token;

    // As after a restart: the journal is read again and no provider lives.
    browser.reset();
    openWindow(platform::Paths::fileUrl(home()));
    // The registry outlives the window within this process, so the provider has to be taken out by
    // hand to resemble a new run.
    storage::RemoteUndoRegistry::shared().removeProvider(token);
    ASSERT_EQ(journal->undo().size(), 1u);
    // With no provider for the token the undo cannot run. Its group must stay in the journal, or
    // connecting later would have nothing left to undo.
    window->undo();
    finish();
    EXPECT_FALSE(QFileInfo::exists(server() + u"/a.txt"_qs));
    ASSERT_EQ(journal->undo().size(), 1u);

    // Connecting to the same account again makes the old steps work.
    pane = window->activePaneShared();
    // The reopened window has a pane of its own, which must show a network location before
    // overSsh() attaches a new browser to it.
    pane->openVirtual(shared::VirtualLocation::network(std::nullopt, u"/"_qs));
    overSsh();
    connected();
    // The same group as in the failed attempt. Connecting to the account has made a provider
    // available for the token stored with it.
    window->undo();
    finish();
    EXPECT_EQ(readFile(server() + u"/a.txt"_qs), "alpha");
    EXPECT_EQ(readFile(server() + u"/folder/inner.txt"_qs), "inner");
    EXPECT_EQ(readFile(server() + u"/kept.txt"_qs), "k");
    EXPECT_TRUE(journal->undo().empty());
}

TEST_F(NetworkBrowserTest, AServerThatStopsShowsWhyAndTheFormCanReconnect)
{
    const QString root = temp.file(u"ftp"_qs);
    writeFile(root + u"/here.txt"_qs, "x");
    auto server = std::make_unique<tarnwick::test::PyFtpServer>(root, tarnwick::test::PyFtpServer::Options{});
    REQUIRE_SERVER(*server);
    NetworkBrowser& b = makeFtp(*server);
    connected();
    EXPECT_EQ(names(), QStringList{u"here.txt"_qs});
    // The session still counts as connected here, so the refresh starts and then fails against a
    // closed server.
    server->stop();
    b.handleCommand(u"refresh"_qs);
    idle();
    EXPECT_FALSE(session().message().isEmpty());
    EXPECT_FALSE(session().busy());
    // A failed refresh keeps the last listing instead of showing an empty folder.
    EXPECT_EQ(names(), QStringList{u"here.txt"_qs});
    b.handleCommand(u"disconnect"_qs);
    EXPECT_TRUE(b.canConnect());
}

// A password over plain FTP crosses the network readable: nothing reaches
// the server until the user agrees.
TEST_F(NetworkBrowserTest, APasswordGoesOverPlainFtpOnlyOnceTheUserAgrees)
{
    const QString root = temp.file(u"ftp"_qs);
    writeFile(root + u"/here.txt"_qs, "x");
    const QString log = temp.file(u"commands"_qs);
    // The server writes the commands it receives to this file, which makes it possible to tell
    // whether anything was sent.
    tarnwick::test::PyFtpServer server(root, {.logCommands = log});
    REQUIRE_SERVER(server);
    NetworkBrowser& b = makeFtp(server);
    // Position 0 declines. The question comes before the session turns busy, so the checks below
    // need no wait.
    dialogs->answers = {0};
    b.connectToServer();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions.front().question.informative, remote::RemoteProvider::plainPasswordWarning);
    EXPECT_FALSE(session().busy());
    EXPECT_FALSE(session().connected());
    // The log file does not even exist: no command came in, not just no password.
    EXPECT_FALSE(QFileInfo::exists(log));
    // The helper puts the agreeing answer in place itself, which accounts for the second question.
    connected();
    EXPECT_EQ(dialogs->questions.size(), 2u);
    EXPECT_EQ(names(), QStringList{u"here.txt"_qs});
}

TEST_F(NetworkBrowserTest, AServerJobCountsItsItemsInTheStatusAndListsTheFolderOnceAfterItsLastChange)
{
    const QString root = temp.file(u"ftp"_qs);
    writeFile(root + u"/a.txt"_qs, "a");
    writeFile(root + u"/b.txt"_qs, "b");
    writeFile(root + u"/kept.txt"_qs, "k");
    const QString log = temp.file(u"commands"_qs);
    tarnwick::test::PyFtpServer server(root, {.logCommands = log});
    REQUIRE_SERVER(server);
    // Only the job and the window's refresh after it list the folder.
    environment.refreshInterval = std::chrono::hours(1);
    // The hour-long refresh interval is already in the environment, so no timed listing can add to
    // the count at the end.
    NetworkBrowser& b = makeFtp(server);
    connected();
    select({u"a.txt"_qs, u"b.txt"_qs});
    dialogs->answers = {1};
    b.handleCommand(u"trash"_qs);
    idle();
    // The recovery folder appears in the listing because the items were moved into it below the
    // folder on show.
    EXPECT_EQ(names(), (QStringList{u".Tarnwick-Recovery"_qs, u"kept.txt"_qs}));
    EXPECT_EQ(window->statusMessage(), u"2 item(s) completed"_qs);
    const QStringList commands = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    // RNTO names the target of an FTP rename, so the last one marks the final move. From "RNTO,
    // MLSD" the part kept is "MLSD", which gives one listing. Either listing command counts, since
    // clients may use MLSD or LIST.
    const QStringList afterLastMove = commands.mid(commands.lastIndexOf(u"RNTO"_qs) + 1);
    EXPECT_EQ(afterLastMove.count(u"MLSD"_qs) + afterLastMove.count(u"LIST"_qs), 1) << commands.join(u' ').toStdString();
}

TEST_F(NetworkBrowserTest, ShareAddressesOpenAsTheirMountSchemes)
{
    // An empty account is enough, as mounting a share needs no connection of the browser.
    NetworkBrowser& b = make(RemoteConnection{});
    const QStringList accepted{
        u"smb://server/share"_qs, u"afp://server/share"_qs, u"https://server/files"_qs, u"http://server/files"_qs};
    for (const QString& address : accepted) {
        session().setShare(address);
        b.mountShare();
    }
    // The web addresses turn into WebDAV schemes that keep the encryption of the original: https
    // becomes davs and http becomes dav. The other two pass unchanged.
    EXPECT_EQ(shares,
        (std::vector<QUrl>{QUrl(u"smb://server/share"_qs), QUrl(u"afp://server/share"_qs),
            QUrl(u"davs://server/files"_qs), QUrl(u"dav://server/files"_qs)}));
    // One scheme that is not offered, one address without a scheme, and one in capitals, as the
    // scheme is matched by its exact case.
    for (const QString& address : {u"ftp://server"_qs, u"server/share"_qs, u"SMB://server"_qs}) {
        // Cleared in each round, since the text left by the round before would satisfy the check.
        session().setMessage({});
        session().setShare(address);
        b.mountShare();
        EXPECT_EQ(session().message(), u"Enter an SMB, AFP, or WebDAV address."_qs) << address.toStdString();
    }
    EXPECT_EQ(shares.size(), 4u);
}

TEST_F(NetworkBrowserTest, AReviewedHostIsTrustedOnlyWhenTheUserSaysSo)
{
    auto& ssh = tarnwick::test::RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    // Uses the program's real host key service in place of a scripted one, so the keys come from
    // the running server and land in the known-hosts file.
    environment.hostKeys = RemoteEnvironment::shared().hostKeys;
    NetworkBrowser& b = make(ssh.provider().connection());
    const QString knownHosts = remote::SSHHostService::knownHosts();
    // Declining has to come first: the file must still be missing after it, and accepting is what
    // creates it.
    for (const int answer : {0, 1}) {
        dialogs->answers = {answer};
        // A known text in advance shows that declining leaves the message alone, while accepting
        // replaces it.
        session().setMessage(u"earlier"_qs);
        b.reviewHost();
        EXPECT_TRUE(session().busy());
        ASSERT_TRUE(waitUntil([&] { return !session().busy(); }));
        ASSERT_FALSE(dialogs->questions.empty()) << session().message().toStdString();
        EXPECT_EQ(dialogs->questions.back().question.message, u"Trust this SSH server?"_qs);
        EXPECT_TRUE(dialogs->questions.back().question.informative.contains(u"SHA256:"_qs));
        EXPECT_EQ(session().message(), answer ? u"Verified host keys saved for Vostrel."_qs : u"earlier"_qs);
        EXPECT_EQ(QFileInfo::exists(knownHosts), answer == 1);
    }
    // The server's port is part of the stored entry, so finding it ties the saved keys to this
    // server.
    EXPECT_TRUE(readFile(knownHosts).contains(QByteArray::number(ssh.port())));
}

// A first connection to a host that no known-hosts file names asks about
// its fingerprints (Cancel the default) before anything else; its keys are
// trusted only when the user says so, and a host known since connects
// without asking.
TEST_F(NetworkBrowserTest, AFirstConnectionAsksAboutTheHostKey)
{
    auto& ssh = tarnwick::test::RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    tarnwick::test::makeFolder(server());
    environment.hostKeys = RemoteEnvironment::shared().hostKeys;
    // The program's own known-hosts file, which knows no host yet.
    environment.makeProvider = [&ssh](const RemoteConnection& connection, const QString& password) {
        // No known-hosts override is passed, unlike in overSsh(), where the host is known
        // beforehand and no question would come up.
        return std::make_shared<remote::RemoteProvider>(
            connection, password, std::nullopt, ssh.provider().sshConfigOverride());
    };
    RemoteConnection account = ssh.provider().connection();
    account.initialPath = server();
    NetworkBrowser& b = make(account);
    const QString knownHosts = remote::SSHHostService::knownHosts();

    dialogs->answers = {0};
    b.connectToServer();
    ASSERT_TRUE(waitUntil([&] { return !session().busy(); }, 60000));
    ASSERT_EQ(dialogs->questions.size(), 1u) << session().message().toStdString();
    // Copied, because the second connection adds another question to the list.
    const Question asked = dialogs->questions.back().question;
    EXPECT_EQ(asked.message, u"Trust this SSH server?"_qs);
    EXPECT_TRUE(asked.informative.contains(u"SHA256:"_qs)) << asked.informative.toStdString();
    EXPECT_TRUE(asked.informative.contains(u"127.0.0.1:"_qs + QString::number(ssh.port())));
    EXPECT_EQ(asked.buttons, (QStringList{u"Cancel"_qs, u"Trust verified fingerprints"_qs}));
    EXPECT_EQ(asked.defaultButton, 0);
    EXPECT_EQ(asked.cancelButton, 0);
    EXPECT_FALSE(session().connected());
    // Declining is the user's choice and not a failure, so no error text appears.
    EXPECT_EQ(session().message(), QString());
    EXPECT_FALSE(QFileInfo::exists(knownHosts));

    // The same browser and form as before: a declined question leaves nothing behind that would
    // hinder another attempt.
    dialogs->answers = {1};
    connected();
    EXPECT_EQ(dialogs->questions.size(), 2u);
    EXPECT_TRUE(readFile(knownHosts).contains(QByteArray::number(ssh.port())));

    b.handleCommand(u"disconnect"_qs);
    connected();
    // Still two questions, so the third attempt found the host in the file and did not ask.
    EXPECT_EQ(dialogs->questions.size(), 2u);
}

// Saved connections whose keyring answers each save only when the test
// finishes it, as a keyring that asks the user first.
class WaitingKeyring final : public LaterConnectionDirectory {
public:
    std::vector<RemoteConnection> connections() const override { return saved; }
    QString password(const QUuid&) const override { return {}; }
    // Reading a password is answered immediately, so that saving is the one thing that waits.
    QFuture<QString> passwordLater(const QUuid&) const override { return QtFuture::makeReadyFuture(QString()); }
    void save(const RemoteConnection& connection, const std::optional<QString>& password) override
    {
        // Takes the same route as saveLater(), so a save made this way is counted and held back
        // too.
        saveLater(connection, password);
    }
    QFuture<void> saveLater(const RemoteConnection& connection, const std::optional<QString>&) override
    {
        // The account is recorded at once and just the answer is withheld.
        saved.push_back(connection);
        auto answer = std::make_shared<QPromise<void>>();
        answer->start();
        // Has to be kept: destroying a QPromise that has not finished cancels its future, which
        // the browser would see as an answer.
        pending.push_back(answer);
        return answer->future();
    }
    void remove(const RemoteConnection&) override { }

    std::vector<RemoteConnection> saved;
    std::vector<std::shared_ptr<QPromise<void>>> pending;
};

// A keyring that asks the user holds up neither the connection nor the
// window: the account is connected and listed at once, and a keyring that
// then refuses the password tells so.
TEST_F(NetworkBrowserTest, ConnectingNeverWaitsForTheKeyring)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a.txt"_qs, "a");
    auto keyring = std::make_shared<WaitingKeyring>();
    environment.connections = keyring;
    overSsh();
    session().setPassword(u"kept"_qs);
    session().setRemember(true);
    // Returns with the save still unanswered, which is the point of the test: the connection does
    // not depend on the keyring.
    connected();
    EXPECT_EQ(names(), QStringList{u"a.txt"_qs});
    ASSERT_EQ(keyring->pending.size(), 1u);
    EXPECT_EQ(keyring->saved.size(), 1u);
    EXPECT_EQ(session().message(), QString());
    // The exception alone does not complete the future; finish() below does that and lets the
    // browser hear of the refusal.
    keyring->pending.front()->setException(
        std::make_exception_ptr(platform::CommandFailure(u"Could not save the password in Keychain (1)."_qs)));
    keyring->pending.front()->finish();
    EXPECT_TRUE(waitUntil([&] { return !session().message().isEmpty(); }));
    EXPECT_EQ(session().message(), u"Could not save the password in Keychain (1)."_qs);
    // The refusal concerns the saved password and leaves the open connection alone.
    EXPECT_TRUE(session().connected());
}

TEST_F(NetworkBrowserTest, ServerItemsCopiedAndCutArriveWholeInALocalFolderAndOneUndoTakesACutBack)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a.txt"_qs, "alpha");
    writeFile(server() + u"/dir/inner.txt"_qs, "inner");
    NetworkBrowser& b = overSsh();
    connected();
    // Kept so that the test can come back to the server's tab after opening tabs on the local
    // folder.
    const QUuid serverTab = window->selectedTab();

    select({u"a.txt"_qs, u"dir"_qs});
    b.handleCommand(u"copy"_qs);
    finish();
    // The pasteboard holds local addresses of downloaded copies and not server addresses, so the
    // paste into a local folder reads ordinary files.
    ASSERT_EQ(pasteboard->urls.size(), 2u);
    for (const QUrl& staged : pasteboard->urls)
        EXPECT_TRUE(platform::Paths::localPath(staged).startsWith(model::ClipboardStaging::root() + u'/'));
    const QString dest = file("dest");
    tarnwick::test::makeFolder(dest);
    window->newTab(platform::Paths::fileUrl(dest));
    window->paste(false);
    finish();
    EXPECT_EQ(readFile(dest + u"/a.txt"_qs), "alpha");
    EXPECT_EQ(readFile(dest + u"/dir/inner.txt"_qs), "inner");
    EXPECT_EQ(readFile(server() + u"/a.txt"_qs), "alpha");
    // Clears the result of the copy, so that what is found after the cut can only come from the
    // cut.
    QDir(dest).removeRecursively();
    tarnwick::test::makeFolder(dest);
    // A name taken in the destination keeps both.
    writeFile(dest + u"/a.txt"_qs, "mine");

    window->selectTab(serverTab);
    select({u"a.txt"_qs, u"dir"_qs});
    b.handleCommand(u"cut"_qs);
    finish();
    // The folders are noted before the paste, because afterwards the test needs them to check that
    // the staged copies were removed.
    std::vector<QString> cutStaging;
    for (const QUrl& staged : pasteboard->urls)
        cutStaging.push_back(platform::Paths::parentOf(platform::Paths::localPath(staged)));
    // Earlier pastes may have filed groups of their own, so the test looks at the difference and
    // not the total.
    const auto undoBefore = journal->undo().size();
    window->newTab(platform::Paths::fileUrl(dest));
    window->paste(false);
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().title, u"Moving files"_qs);
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs)
        << window->queue().operationRecords().back().detail.toStdString();
    EXPECT_EQ(readFile(dest + u"/a.txt"_qs), "mine");
    EXPECT_EQ(readFile(dest + u"/a (2).txt"_qs), "alpha");
    EXPECT_EQ(readFile(dest + u"/dir/inner.txt"_qs), "inner");
    EXPECT_FALSE(QFileInfo::exists(server() + u"/a.txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(server() + u"/dir"_qs));
    // The staged copies of a consumed cut are gone.
    ASSERT_EQ(cutStaging.size(), 2u);
    for (const QString& folder : cutStaging)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();

    // The move consists of a local copy and a removal on the server, yet it adds one group.
    // Undoing half of it would leave the files in both places or in neither.
    ASSERT_EQ(journal->undo().size(), undoBefore + 1);
    window->undo();
    finish();
    EXPECT_EQ(readFile(server() + u"/a.txt"_qs), "alpha");
    EXPECT_EQ(readFile(server() + u"/dir/inner.txt"_qs), "inner");
    EXPECT_FALSE(QFileInfo::exists(dest + u"/a (2).txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(dest + u"/dir"_qs));
    // The file that was there before the paste is touched neither by the move nor by its undo.
    EXPECT_EQ(readFile(dest + u"/a.txt"_qs), "mine");
}

TEST_F(NetworkBrowserTest, ACutIsRemovedFromTheServerOnlyWhenItStillMatchesAndNeverIntoItsOwnFolder)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a.txt"_qs, "alpha");
    writeFile(server() + u"/dir/inner.txt"_qs, "inner");
    NetworkBrowser& b = overSsh();
    connected();
    const QUuid serverTab = window->selectedTab();

    // Pasted into the folder that holds it: neither copied nor removed.
    select({u"a.txt"_qs});
    b.handleCommand(u"cut"_qs);
    finish();
    b.handleCommand(u"paste"_qs);
    finish();
    EXPECT_EQ(readFile(server() + u"/a.txt"_qs), "alpha");
    // Hidden entries count too, so neither a second copy nor a recovery folder may have appeared.
    EXPECT_EQ(QDir(server()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{u"a.txt"_qs, u"dir"_qs}));

    // A folder pasted into itself is refused.
    select({u"dir"_qs});
    b.handleCommand(u"cut"_qs);
    finish();
    // Names the cut folder itself as the target, where a plain paste would go to the folder on
    // show.
    ASSERT_NO_FATAL_FAILURE(window->paste(false, pane->virtualUrl(server() + u"/dir"_qs)));
    finish();
    EXPECT_EQ(
        window->queue().operationRecords().back().detail, u"A folder cannot be copied or moved inside itself."_qs);
    EXPECT_EQ(readFile(server() + u"/dir/inner.txt"_qs), "inner");

    // Changed on the server after the cut: the copy arrives, the source stays.
    select({u"a.txt"_qs});
    b.handleCommand(u"cut"_qs);
    finish();
    // Comes between the cut, which already staged "alpha", and the paste. The new text is 7 bytes
    // long against 5, so the difference does not rest on the time stamp.
    writeFile(server() + u"/a.txt"_qs, "changed");
    const QString dest = file("dest");
    tarnwick::test::makeFolder(dest);
    window->newTab(platform::Paths::fileUrl(dest));
    window->paste(false);
    finish();
    // The copy succeeded but the removal was refused, and the record has to show that the move is
    // incomplete.
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed with errors"_qs);
    EXPECT_EQ(readFile(dest + u"/a.txt"_qs), "alpha");
    EXPECT_EQ(readFile(server() + u"/a.txt"_qs), "changed");
    (void)serverTab;
}

TEST_F(NetworkBrowserTest, LocalFilesCutIntoTheServerLeaveOnlyOnceVerifiedAndOneUndoRevertsBoth)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    tarnwick::test::makeFolder(server());
    writeFile(server() + u"/one.txt"_qs, "taken");
    writeFile(file("one.txt"), "1");
    writeFile(file("folder/two.txt"), "2");
    overSsh();
    connected();
    const std::vector<QUrl> sources{
        platform::Paths::fileUrl(file("one.txt")), platform::Paths::fileUrl(file("folder"))};
    // The second argument marks the addresses as cut, which is why the queue shows a move below.
    pasteboard->writeUrls(sources, true);
    window->paste(false);
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().title, u"Moving files"_qs);
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs)
        << window->queue().operationRecords().back().detail.toStdString();
    // The taken name keeps its contents and the incoming file gets a numbered name. The local
    // originals may go because everything has arrived.
    EXPECT_EQ(readFile(server() + u"/one.txt"_qs), "taken");
    EXPECT_EQ(readFile(server() + u"/one (2).txt"_qs), "1");
    EXPECT_EQ(readFile(server() + u"/folder/two.txt"_qs), "2");
    EXPECT_FALSE(QFileInfo::exists(file("one.txt")));
    EXPECT_FALSE(QFileInfo::exists(file("folder")));

    // One undo has to bring the local files back and also remove the copies from the server.
    window->undo();
    finish();
    EXPECT_EQ(readFile(file("one.txt")), "1");
    EXPECT_EQ(readFile(file("folder/two.txt")), "2");
    EXPECT_EQ(readFile(server() + u"/one.txt"_qs), "taken");
    EXPECT_FALSE(QFileInfo::exists(server() + u"/one (2).txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(server() + u"/folder"_qs));
}

TEST_F(NetworkBrowserTest, ServerEntriesGiveReferencesOnlyWhileConnectedAndWhenTheirNameIsAPath)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a.txt"_qs, "alpha");
    overSsh();
    // Describes the row by hand, with the 5 bytes of "alpha", so that a reference can be requested
    // before anything has been listed.
    const shared::ListedItem plain = shared::ListedItem::virtualItem(
        pane->virtualUrl(server() + u"/a.txt"_qs), u"a.txt"_qs, false, 5, std::nullopt, false);
    EXPECT_FALSE(pane->reference(plain)); // not connected
    connected();
    const auto reference = pane->reference(plain);
    ASSERT_TRUE(reference && reference->remoteOrigin());
    EXPECT_EQ(reference->remoteOrigin()->folder, server());
    EXPECT_EQ(reference->remoteOrigin()->entry.name, u"a.txt"_qs);
    // A server entry has no local file behind it, so its origin identifies it instead.
    EXPECT_FALSE(reference->localIdentity);
    // The parent folder, a name with a line break and an empty name: none of them may become part
    // of a server path, even while connected.
    for (const QString& name : {u".."_qs, u"line\nbreak"_qs, u""_qs}) {
        const shared::ListedItem refused = shared::ListedItem::virtualItem(
            pane->virtualUrl(server() + u'/' + name), name, false, 0, std::nullopt, false);
        EXPECT_FALSE(pane->reference(refused)) << name.toStdString();
    }

    // Renamed on the server since it was listed: nothing is copied.
    QFile::rename(server() + u"/a.txt"_qs, server() + u"/A.txt"_qs);
    tarnwick::test::makeFolder(file("out"));
    // The reference was taken before the rename and still describes a.txt, so copying must notice
    // that the entry is gone.
    auto copied = reference->materialize(platform::Paths::fileUrl(file("out")));
    ASSERT_TRUE(waitUntil([&] { return copied.isFinished(); }, 60000));
    EXPECT_EQ(tarnwick::test::failureOf([&] { copied.waitForFinished(); }),
        u"‘a.txt’ was replaced since this operation. Undo left the replacement untouched."_qs);
    // Counts hidden files as well, so a partial download would be noticed.
    EXPECT_EQ(QDir(file("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(NetworkBrowserTest, OpenWithDownloadsAServerItemIntoAPrivateFolderFirst)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    // Starts like an option and contains shell syntax. It stays one harmless argument only if it
    // is passed on whole and never read by a shell.
    writeFile(server() + u"/-rf $(x).txt"_qs, "text");
    // Together with the defaults list below this makes "viewer" the application for text files in
    // the test's home folder, so openWith() finds one without asking.
    writeFile(temp.file(u"home/.local/share/applications/viewer.desktop"_qs),
        "[Desktop Entry]\nType=Application\nName=viewer\nExec=run %F\nMimeType=text/plain;\n");
    writeFile(temp.file(u"home/.config/mimeapps.list"_qs), "[Default Applications]\ntext/plain=viewer.desktop\n");
    overSsh();
    connected();
    select({u"-rf $(x).txt"_qs});
    window->openWith();
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().title, u"Copying files"_qs);
    // The download is a queue job and the start follows it, so the end of the queue does not yet
    // mean that the application was started.
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    const QStringList arguments = launcher->started.back().arguments;
    ASSERT_FALSE(arguments.isEmpty());
    const QString copy = platform::Paths::localPath(QUrl(arguments.back()));
    EXPECT_TRUE(copy.startsWith(model::ClipboardStaging::root() + u'/')) << copy.toStdString();
    EXPECT_EQ(readFile(copy), "text");
    // Compares the full set, so access for group or others would fail the test. Qt reports the
    // owner's rights twice, as Owner and as User, when the current user owns the folder.
    EXPECT_TRUE(QFileInfo(platform::Paths::parentOf(copy)).permissions()
        == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ExeUser));
}

TEST_F(NetworkBrowserTest, APreviewIsAPrivateCopyThatGoesWhenThePreviewGoes)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    writeFile(server() + u"/a.txt"_qs, "alpha");
    writeFile(server() + u"/b.txt"_qs, "beta");
    NetworkBrowser& b = overSsh();
    connected();
    // Opens one server file and gives the path of its local copy, or an empty string when no
    // preview came up.
    const auto previewed = [&](const QString& name) {
        select({name});
        b.handleCommand(u"open"_qs);
        idle();
        return session().preview() ? platform::Paths::localPath(*session().preview()) : QString();
    };
    const QString first = previewed(u"a.txt"_qs);
    EXPECT_EQ(readFile(first), "alpha");
    const QString folder = platform::Paths::parentOf(first);
    EXPECT_EQ(platform::Paths::parentOf(folder), model::ClipboardStaging::root());
    struct stat status {};
    // lstat() does not follow links, so a symbolic link in place of the folder would fail the
    // directory check.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask includes the set-id and sticky bits, so the mode has to be exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());

    // Another preview takes the place of the first, in a folder of its own.
    const QString second = previewed(u"b.txt"_qs);
    EXPECT_EQ(readFile(second), "beta");
    EXPECT_NE(platform::Paths::parentOf(second), folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The same file previewed again gets a new folder, so the name does not follow from the file.
    EXPECT_NE(platform::Paths::parentOf(previewed(u"a.txt"_qs)), folder) << "a name nobody can guess";

    // Ends the preview together with the connection; no folder may remain below the staging root.
    b.handleCommand(u"disconnect"_qs);
    EXPECT_FALSE(session().preview());
    EXPECT_TRUE(QDir(model::ClipboardStaging::root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// Dialogs whose item panel answers with the items given.
class ChoosingDialogs : public tarnwick::test::ScriptedDialogs {
public:
    std::vector<QUrl> items;
    void chooseItems(const QString&, std::function<void(std::optional<std::vector<QUrl>>)> answer) override
    {
        // Answers before the call returns, so the upload is queued by the time handleCommand()
        // comes back.
        answer(items);
    }
};

class NetworkBrowserUploadTest : public NetworkBrowserTest {
protected:
    void SetUp() override
    {
        // Has to precede the base SetUp(), which opens the window; the window is then opened with
        // these dialogs.
        dialogs = chooser;
        NetworkBrowserTest::SetUp();
    }
    // Kept under its own type, because the base's dialogs member does not give access to the items
    // to choose.
    std::shared_ptr<ChoosingDialogs> chooser = std::make_shared<ChoosingDialogs>();
};

TEST_F(NetworkBrowserUploadTest, UploadSendsEveryChosenFileAndFolder)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    tarnwick::test::makeFolder(server());
    writeFile(file(u"up/a.txt"_qs), "alpha");
    writeFile(file(u"up/folder/inner.txt"_qs), "inner");
    NetworkBrowser& b = overSsh();
    connected();
    // One file and one folder, as the upload has to accept both and send the folder with its
    // contents.
    chooser->items = {platform::Paths::fileUrl(file(u"up/a.txt"_qs)), platform::Paths::fileUrl(file(u"up/folder"_qs))};
    b.handleCommand(u"upload"_qs);
    idle();
    EXPECT_EQ(readFile(server() + u"/a.txt"_qs), "alpha");
    EXPECT_EQ(readFile(server() + u"/folder/inner.txt"_qs), "inner");
}

TEST_F(NetworkBrowserTest, ADownloadShowsEachItemAndItsBytesInTheQueue)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    // 8 << 20 is 8388608 bytes, large enough beside the one-byte file to show that progress is
    // shared out by item and not by size.
    writeFile(server() + u"/big.bin"_qs, QByteArray(8 << 20, 'b'));
    writeFile(server() + u"/small.txt"_qs, "s");
    NetworkBrowser& b = overSsh();
    connected();
    select({u"big.bin"_qs, u"small.txt"_qs});
    const QString into = temp.file(u"downloads"_qs);
    QDir().mkpath(into);
    dialogs->choices.push_back(platform::Paths::fileUrl(into));
    std::vector<std::pair<QString, double>> shown;
    // Records every state the queue announces. Looking at the end alone would miss the first item,
    // whose title is soon replaced by the second's.
    QObject::connect(&window->queue(), &OperationQueue::changed, [&] {
        if (window->operationTitle())
            shown.emplace_back(*window->operationTitle(), window->operationProgress());
    });
    b.download();
    idle();
    const QString title = u"Remote operation on "_qs + session().connection().host;
    // True when some recorded state had this item in its title and exactly this progress. With two
    // items the steps are 1/2 and 2/2; both are exact as floating-point values, so comparing with
    // == holds.
    const auto heard = [&](const QString& detail, double progress) {
        return std::any_of(shown.begin(), shown.end(),
            [&](const auto& entry) { return entry.first == title + u" · "_qs + detail && entry.second == progress; });
    };
    // Each item is half of the job: the first ends at one half, the second at the whole.
    EXPECT_TRUE(heard(u"big.bin"_qs, 0.5));
    EXPECT_TRUE(heard(u"small.txt"_qs, 1.0));
    EXPECT_EQ(QFileInfo(into + u"/big.bin"_qs).size(), 8 << 20);
}
