/*
 * Tests the server browser from its connection form to files moved on a real server. The form is
 * filled through its widgets or through the network session, and both must agree. Tests that need
 * a listing connect to an SSH server run by the test support, whose folders are also local paths,
 * so results can be read straight from disk. The shared remote environment is global: SetUp keeps
 * a copy and points it at the test's own accounts, and TearDown puts it back after the view is
 * gone. The remaining steps follow the order of use: show the form, connect, wait until the
 * session is idle and the pane has ordered its items, then act.
 */
#include "views/windowtesting.h"

#include "remote/remoteservers.h"

#include "model/transfer/clipboardstaging.h"
#include "model/remote/networkbrowser.h"
#include "model/remote/networkbrowsersession.h"
#include "shared/virtuallocation.h"
#include "shared/visiblename.h"
#include "views/frame/explorerpane.h"
#include "views/files/filedrag.h"
#include "views/preview/filepreview.h"
#include "views/preview/infopaneview.h"
#include "views/files/filetable.h"
#include "views/places/networkbrowserview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::views;
using tarnwick::test::waitUntil;

class NetworkBrowserViewTest : public tarnwick::test::WindowFixture {
protected:
    void SetUp() override
    {
        open({QStringLiteral("local.txt")});
        // A copy and not a reference, since tests replace members of the shared environment such
        // as openShare and makeProvider.
        saved = model::RemoteEnvironment::shared();
        // Saved accounts now come from the fixture's own store, so a test neither reads nor
        // changes those of the person running it.
        model::RemoteEnvironment::shared().connections = panes.connections;
    }
    void TearDown() override
    {
        // The view refers to the settings, window and pane of the base fixture, so it has to go
        // before they are torn down.
        view.reset();
        model::RemoteEnvironment::shared() = saved;
        WindowFixture::TearDown();
    }

    // Opens the server location without an address, which leads to the form. It can be called
    // again within a test and then replaces the view.
    ExplorerPane& showServer()
    {
        paneShared()->openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
        view = std::make_unique<ExplorerPane>(*settings, *window, paneShared(), WindowActions{});
        view->resize(760, 620);
        view->show();
        tarnwick::test::settle();
        return *view;
    }
    // Dereferences the lookup, so call it only while the pane shows a server. After leaving for a
    // folder there is no such widget.
    NetworkBrowserView& browser() const { return *view->findChild<NetworkBrowserView*>(); }
    model::NetworkBrowserSession& session() const { return pane().networkSession(); }
    // Connects the form to the test's sshd at `folder`.
    void connectOverSsh(const QString& folder)
    {
        auto& ssh = tarnwick::test::RemoteServers::ssh();
        // The provider takes the account and password the form hands over, but the known hosts and
        // SSH configuration of the test server. The user's own SSH files therefore play no part in
        // the connection.
        model::RemoteEnvironment::shared().makeProvider
            = [&ssh](const model::RemoteConnection& connection, const QString& password) {
                  const remote::RemoteProvider base = ssh.provider();
                  return std::make_shared<remote::RemoteProvider>(
                      connection, password, base.knownHostsOverride(), base.sshConfigOverride());
              };
        showServer();
        model::RemoteConnection account = ssh.provider().connection();
        // The start folder, so the first listing is the test's folder and not the account's home.
        account.initialPath = folder;
        session().setConnection(account);
        QTest::mouseClick(browser().connectButton(), Qt::LeftButton);
        // Idle can also mean refused, so the connection is checked separately and its message is
        // printed on failure.
        ASSERT_TRUE(waitUntil([&] { return !session().busy(); }));
        ASSERT_TRUE(session().connected()) << session().message().toStdString();
        // The listing arrives before the pane has sorted it. Rows looked up earlier could still
        // move.
        ASSERT_TRUE(waitUntil([&] { return pane().visibleItems() && !pane().ordering(); }));
        tarnwick::test::settle();
    }

    model::RemoteEnvironment saved;
    std::unique_ptr<ExplorerPane> view;
};

TEST_F(NetworkBrowserViewTest, MountShareOpensTheTypedShare)
{
    std::vector<QUrl> opened;
    // Replaces the step that would hand the address to the desktop, so nothing is mounted and the
    // test sees the exact URL.
    model::RemoteEnvironment::shared().openShare = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    showServer();
    auto* share = browser().findChild<QLineEdit*>(QStringLiteral("serverShare"));
    auto* mount = browser().findChild<QPushButton*>(QStringLiteral("serverMount"));
    ASSERT_TRUE(share && mount);
    // The field starts with the scheme; the user types the rest.
    EXPECT_EQ(share->text(), u"smb://"_qs);
    QTest::keyClicks(share, QStringLiteral("server/share"));
    QTest::mouseClick(mount, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("smb://server/share"))});
}

TEST_F(NetworkBrowserViewTest, TheFormFollowsTheProtocolAndNeverShowsThePassword)
{
    showServer();
    EXPECT_EQ(view->content(), ExplorerPane::Content::server);
    NetworkBrowserView& form = browser();
    EXPECT_TRUE(form.showsForm());
    EXPECT_FALSE(form.savedMenu()->isVisible());
    // There is no host yet. Typing one further down is what enables the button.
    EXPECT_FALSE(form.connectButton()->isEnabled());
    EXPECT_FALSE(form.reviewButton()->isVisible());
    EXPECT_EQ(form.passwordField()->placeholderText(), u"Password"_qs);
    // A filled field hides its placeholder: a visible label still names it.
    const std::pair<QWidget*, QString> labelled[] = {{form.protocolField(), u"Protocol"_qs},
        {form.findChild<QLineEdit*>(u"serverName"_qs), u"Name"_qs}, {form.hostField(), u"Server"_qs},
        {form.portField(), u"Port"_qs}, {form.userField(), u"Username"_qs}, {form.passwordField(), u"Password"_qs},
        {form.startField(), u"Start folder"_qs}};
    for (const auto& [field, name] : labelled) {
        const auto labels = form.findChildren<QLabel*>();
        // Goes by the buddy link and not by position, since that link is also what ties a label to
        // its field for keyboard shortcuts and screen readers.
        const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == field; });
        ASSERT_NE(label, labels.end()) << name.toStdString();
        EXPECT_EQ((*label)->text(), name);
        EXPECT_TRUE((*label)->isVisible()) << name.toStdString();
    }

    QTest::keyClicks(form.hostField(), u"files.example"_qs);
    EXPECT_EQ(session().connection().host, u"files.example"_qs);
    EXPECT_TRUE(form.connectButton()->isEnabled());
    // The angle brackets show that the text reaches the session unchanged.
    QTest::keyClicks(form.passwordField(), u"s3cret <b>"_qs);
    EXPECT_EQ(session().password(), u"s3cret <b>"_qs);
    EXPECT_EQ(form.passwordField()->echoMode(), QLineEdit::Password);
    // Covers the labels of the whole pane, not just the form, as a password could also slip into a
    // status or error text.
    for (const QLabel* label : view->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(u"s3cret"_qs)) << label->objectName().toStdString();

    // The picker sets the protocol's port; a typed port stays until then.
    form.protocolField()->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it itself.
    emit form.protocolField()->activated(2);
    EXPECT_EQ(session().connection().kind, model::RemoteProtocol::sftp);
    EXPECT_EQ(form.portField()->value(), 22);
    EXPECT_TRUE(form.reviewButton()->isVisible());
    EXPECT_EQ(form.passwordField()->placeholderText(), u"Password / key passphrase (optional)"_qs);
    // The typed port 2222 reaches the session, but the next choice of protocol replaces it with
    // that protocol's own, here 21.
    form.portField()->setValue(2222);
    EXPECT_EQ(session().connection().port, 2222);
    form.protocolField()->setCurrentIndex(0);
    emit form.protocolField()->activated(0);
    EXPECT_EQ(session().connection().port, 21);
    EXPECT_FALSE(form.reviewButton()->isVisible());

    // Saved accounts are listed by name, else by host, with user, host and
    // port, as visible text.
    model::RemoteConnection unnamed;
    // The name holds a right-to-left override, which would make the end of the text read
    // backwards. The menu has to show it in visible form, so its text must differ from the raw
    // host.
    unnamed.host = u"host\u202Eexe.txt"_qs;
    model::RemoteConnection named;
    named.name = u"Work & play"_qs;
    named.host = u"work.example"_qs;
    named.username = u"ann"_qs;
    named.port = 2121;
    // The list is assigned directly. The session's message is changed next, and after that the
    // form must show both the saved menu and the message.
    panes.connections->saved = {unnamed, named};
    session().setMessage(u"<b>Not bold</b>"_qs);
    EXPECT_TRUE(form.savedMenu()->isVisible());
    // The menu is filled when it is about to open, so the signal is sent before its actions are
    // read.
    emit form.savedMenu()->menu()->aboutToShow();
    const auto actions = form.savedMenu()->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), shared::visibleName(unnamed.host + u":21"_qs));
    EXPECT_NE(actions[0]->text(), unnamed.host + u":21"_qs);
    // A single ampersand in menu text marks a shortcut key and disappears, so the one in the name
    // must come out doubled.
    EXPECT_EQ(actions[1]->text(), u"Work && play (ann@work.example:2121)"_qs);
    EXPECT_EQ(form.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.messageLabel()->text(), u"<b>Not bold</b>"_qs);
    EXPECT_FALSE(form.forgetButton()->isEnabled());
    actions[1]->trigger();
    EXPECT_EQ(form.hostField()->text(), u"work.example"_qs);
    EXPECT_TRUE(form.forgetButton()->isEnabled());
    // The password typed earlier belonged to another account. Choosing a saved one must not carry
    // it over to that host.
    EXPECT_TRUE(form.passwordField()->text().isEmpty());
    EXPECT_FALSE(form.rememberBox()->isChecked());
}

TEST_F(NetworkBrowserViewTest, AConnectedServerFolderShowsInThePanesFileArea)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    const QString server = temp.file(u"server"_qs);
    tarnwick::test::writeFile(server + u"/report.txt"_qs, "r");
    tarnwick::test::makeFolder(server + u"/photos"_qs);
    connectOverSsh(server);
    EXPECT_FALSE(browser().showsForm());
    // As with archives, the pane's own file area is moved into the browser, and it has to come
    // back when the pane leaves the server.
    EXPECT_TRUE(browser().isAncestorOf(view->findChild<QWidget*>(QStringLiteral("fileArea"))));
    EXPECT_EQ(pane().visibleItems()->size(), 2u);
    EXPECT_FALSE(browser().workingBar()->isVisible());

    // Disconnecting shows the form again and gives the file area back.
    pane().virtualAction(u"disconnect"_qs);
    EXPECT_TRUE(browser().showsForm());
    pane().navigate(platform::Paths::fileUrl(folder()));
    // Removes the browser at once instead of at the next turn of the event loop, so the lookup
    // below cannot find a widget that is about to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tarnwick::test::settle();
    EXPECT_EQ(view->content(), ExplorerPane::Content::files);
    EXPECT_FALSE(view->findChild<NetworkBrowserView*>());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("fileArea"))->isVisible());
}

TEST_F(NetworkBrowserViewTest, TheInformationPaneDescribesASelectedServerItemFromItsListing)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    const QString server = temp.file(u"server"_qs);
    tarnwick::test::writeFile(server + u"/report.txt"_qs, "12345");
    connectOverSsh(server);
    pane().setSelection({pane().virtualUrl(server + u"/report.txt"_qs)});
    InfoPaneView info(*window, pane());
    info.resize(260, 600);
    info.show();
    // Collects the labels afresh each time, because the pane fills in its rows while the test
    // waits.
    const auto texts = [&] {
        QStringList all;
        for (QLabel* label : info.findChildren<QLabel*>())
            all << label->text();
        return all;
    };
    ASSERT_TRUE(waitUntil([&] { return texts().contains(u"Kind"_qs); }));
    tarnwick::test::settle();
    // The selected item is described by its listing alone; a preview would need the file's
    // contents.
    EXPECT_FALSE(info.findChild<FilePreview*>());
    EXPECT_FALSE(texts().contains(u"The item is no longer available."_qs)) << texts().join(u" | ").toStdString();
    EXPECT_TRUE(texts().contains(u"report.txt"_qs));
    EXPECT_TRUE(texts().contains(u"Size"_qs));
    EXPECT_TRUE(texts().contains(server)) << "the folder on the server";
}

TEST_F(NetworkBrowserViewTest, DeletingTheSelectedItemLeavesTheOthersListed)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    const QString server = temp.file(u"server"_qs);
    // Each file contains its own name, so a recovered file can be recognised by its contents even
    // if it was stored under another name.
    for (const QString& name : {u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs})
        tarnwick::test::writeFile(server + u'/' + name, name.toUtf8());
    // Chosen before connecting, because the table looked up below exists for the details layout.
    pane().setLayout(shared::LayoutMode::details);
    connectOverSsh(server);
    auto* table = view->findChild<FileTable*>();
    ASSERT_TRUE(table && table->isVisible());
    PaneItemModel& rows = table->itemModel();
    const int b = rows.rowOf(pane().virtualUrl(server + u"/b.txt"_qs));
    ASSERT_GE(b, 0);
    // A real click, so the selection starts in the table and has to travel to the pane and the
    // session. Setting it on the pane would leave out that direction.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
        table->visualRect(rows.index(b, int(FileColumn::name))).center());
    ASSERT_EQ(session().selected(), QSet<QString>{u"b.txt"_qs});

    // The removed row takes the view's selection with it while the job
    // lists the folder again.
    dialogs->answers = {1};
    pane().virtualAction(u"trash"_qs);
    finishQueue();
    // The queue finishing is not the end: the session may still be listing the folder again.
    ASSERT_TRUE(waitUntil([&] { return !session().busy(); }));
    tarnwick::test::settle();
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs);
    EXPECT_FALSE(QFileInfo::exists(server + u"/b.txt"_qs));
    QStringList recovered;
    // Deleting on the server moves the item into this recovery folder inside the listed one.
    // Subdirectories are searched so that the test does not depend on how the folder is arranged.
    for (QDirIterator it(server + u"/.Tarnwick-Recovery"_qs, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        recovered << QString::fromUtf8(tarnwick::test::readFile(it.next()));
    EXPECT_EQ(recovered, QStringList{u"b.txt"_qs});
    QStringList shown;
    for (int row = 0; row < rows.rowCount(); ++row)
        shown << rows.index(row, int(FileColumn::name)).data().toString();
    // The recovery folder sits beside these two files but must not show up as a row.
    EXPECT_EQ(shown, (QStringList{u"a.txt"_qs, u"c.txt"_qs}));
    EXPECT_TRUE(pane().selection().isEmpty());
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
}

TEST_F(NetworkBrowserViewTest, Screenshots)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    const QString server = temp.file(u"server"_qs);
    tarnwick::test::writeFile(server + u"/Quarterly report.pdf"_qs, QByteArray(120000, 'p'));
    tarnwick::test::writeFile(server + u"/notes\u202Etxt.exe"_qs, "n");
    tarnwick::test::makeFolder(server + u"/photos"_qs);
    tarnwick::test::makeFolder(server + u"/backups"_qs);
    for (const bool dark : {false, true}) {
        QApplication::setPalette(tarnwick::test::appearance(dark));
        const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        view.reset();
        // The first round leaves the session connected. Dropping its provider brings the form back
        // for the second round, and the old view is destroyed first so that it does not react to
        // this.
        pane().networkSession().setProvider(nullptr);
        model::RemoteConnection account;
        account.name = u"Studio"_qs;
        account.host = u"files.example.org"_qs;
        account.username = u"maria"_qs;
        panes.connections->saved = {account};
        showServer();
        // These values are set on the session and not typed, as the shot needs just the finished
        // form.
        session().setConnection(account);
        session().setPassword(u"hidden"_qs);
        session().setMessage(u"Connection refused by files.example.org:21"_qs);
        tarnwick::test::settle();
        tarnwick::test::saveScreenshot(*view, "serverbrowser-form" + look);

        session().setMessage({});
        // Builds a new view through showServer, and replaces the account shown in the form with
        // the test server's.
        connectOverSsh(server);
        tarnwick::test::saveScreenshot(*view, "serverbrowser-listing" + look);
        // Set by hand, because a real operation could be over before the shot is taken.
        session().setBusy(true);
        tarnwick::test::settle();
        tarnwick::test::saveScreenshot(*view, "serverbrowser-working" + look);
        session().setBusy(false);
    }
}

// Items dragged out of an archive have no files on disk yet. They must be unpacked to the staging
// folder when they are dropped, not while the pointer passes over.
TEST_F(NetworkBrowserViewTest, PromisedItemsAreStagedOnlyWhenDroppedOntoTheServer)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    const QString server = temp.file(u"server"_qs);
    tarnwick::test::makeFolder(server);
    tarnwick::test::writeFile(temp.file(u"src/a.txt"_qs), "alpha");
    ASSERT_EQ(tarnwick::test::runCommand(u"/usr/bin/bsdtar"_qs,
                  {u"-cf"_qs, temp.file(u"box.tar"_qs), u"-C"_qs, temp.file(u"src"_qs), u"a.txt"_qs})
                  .exitCode,
        0);
    connectOverSsh(server);
    auto archivePane = std::make_shared<model::PaneViewModel>(std::nullopt, panes.environment());
    archivePane->openVirtual(shared::VirtualLocation::archive(platform::Paths::fileUrl(temp.file(u"box.tar"_qs)), {}));
    // The entry is filled in by hand, with the five bytes of "alpha" as its size, so the test need
    // not wait for the archive to be listed. The tar file itself is real, since the drop has to
    // extract from it.
    archivePane->archiveSession().setEntries({{u"a.txt"_qs, 5, false}});
    const auto item = shared::ListedItem::virtualItem(
        archivePane->virtualUrl(u"a.txt"_qs), u"a.txt"_qs, false, 5, std::nullopt, false);
    // The test sends the events itself and so owns the data, which must stay alive until the drop
    // has been handled.
    std::unique_ptr<QMimeData> data(FileDrag::dragData({item}, *archivePane));
    ASSERT_NE(data, nullptr);

    const QPointF at = QPointF(browser().rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&browser(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Checked between the two events, the one moment when staging too early would show.
    EXPECT_FALSE(QFileInfo::exists(model::ClipboardStaging::root())) << "passing over stages nothing";

    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&browser(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Unpacking and upload both run after the drop returns. The file can appear before the upload
    // is complete, so the session must be idle too before its contents are read.
    ASSERT_TRUE(waitUntil([&] { return !session().busy() && QFileInfo::exists(server + u"/a.txt"_qs); }));
    EXPECT_EQ(tarnwick::test::readFile(server + u"/a.txt"_qs), "alpha");
}
