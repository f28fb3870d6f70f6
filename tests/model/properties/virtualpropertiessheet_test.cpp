/*
 * Checks the properties sheet for items without a local path: members of a zip archive and entries
 * on an SSH server. The fixture opens a pane on one of the two sources, turns listed items into a
 * request and starts a sheet on it, waiting for the load before rows are read. Pane and sheet are
 * shared state: describe() replaces the sheet of the step before, and the row helpers read
 * whichever is current. Permission changes run through the window's queue and are then checked at
 * the source, in the zip or on the served file. The sheet's map of staged copies shows when
 * contents were fetched.
 */
#include "model/windowtesting.h"

#include "remote/remoteservers.h"

#include "archive/archiveservice.h"
#include "model/archive/archivebrowser.h"
#include "model/archive/archivebrowsersession.h"
#include "model/remote/networkbrowser.h"
#include "model/remote/networkbrowsersession.h"
#include "model/properties/virtualpropertiessheet.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::model;
using tarnwick::test::waitUntil;
using tarnwick::test::writeFile;

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The struct starts zeroed, so a path that can't be examined gives mode 0 instead of leftover
// memory. The mask keeps the nine permission bits and leaves the set-id and sticky bits out of the
// comparison.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 0777;
}

} // namespace

// The helpers that assert return void, so a failure there ends the helper and is recorded, while
// the calling test carries on.
class VirtualPropertiesSheetTest : public tarnwick::test::WindowModelTest {
protected:
    void SetUp() override
    {
        openWindow(platform::Paths::fileUrl(home()));
        pane = window->activePaneShared();
    }
    // The sheet goes first and the browsers after it. All three were built on the window, so they
    // have to be gone before the base class takes it down.
    void TearDown() override
    {
        sheet.reset();
        archiveBrowser.reset();
        networkBrowser.reset();
        WindowModelTest::TearDown();
    }

    // The pane shows the archive at `name`, its members listed.
    void showArchive(const QString& name)
    {
        const QUrl url = platform::Paths::fileUrl(file(name));
        // The empty second argument stands for the archive's top level, so its first entries are
        // what the pane lists.
        pane->openVirtual(shared::VirtualLocation::archive(url, {}));
        ToolRequest request;
        request.kind = ToolKind::archive;
        request.urls = {url};
        request.directory = platform::Paths::fileUrl(home());
        archiveBrowser = std::make_unique<ArchiveBrowser>(*window, pane, request);
        archiveBrowser->attach();
        // Both conditions count: a list that is not loading may simply not have started, and the
        // tests pick their items from it right afterwards.
        ASSERT_TRUE(waitUntil([&] { return !pane->archiveSession().loading() && !pane->visibleItems()->empty(); }));
    }
    // The pane shows the sshd's view of `folder`.
    void showServer(const QString& folder)
    {
        auto& ssh = tarnwick::test::RemoteServers::ssh();
        pane->openVirtual(shared::VirtualLocation::network(std::nullopt, u"/"_qs));
        RemoteEnvironment environment;
        environment.connections = std::make_shared<tarnwick::test::SavedConnections>();
        // Account and password come from the session, while the known-hosts and configuration
        // files are borrowed from the test server's own provider. Otherwise the connection would
        // depend on the SSH files of whoever runs the tests.
        environment.makeProvider = [&ssh](const RemoteConnection& connection, const QString& password) {
            const remote::RemoteProvider base = ssh.provider();
            return std::make_shared<remote::RemoteProvider>(
                connection, password, base.knownHostsOverride(), base.sshConfigOverride());
        };
        networkBrowser = std::make_unique<NetworkBrowser>(*window, pane, environment);
        networkBrowser->attach();
        RemoteConnection account = ssh.provider().connection();
        // The account is the test server's own; only the folder it opens in is changed.
        account.initialPath = folder;
        pane->networkSession().setConnection(account);
        networkBrowser->connectToServer();
        ASSERT_TRUE(waitUntil([&] { return !pane->networkSession().busy(); }));
        // Not being busy also describes a refused connection, so success is checked separately and
        // the session's message explains a failure.
        ASSERT_TRUE(pane->networkSession().connected()) << pane->networkSession().message().toStdString();
        ASSERT_TRUE(waitUntil([&] { return pane->visibleItems() && !pane->visibleItems()->empty(); }));
    }

    // A sheet for the pane's items of these names, started on `page`.
    VirtualPropertiesSheet& describe(const QStringList& names, const QString& page = u"General"_qs)
    {
        ToolRequest request;
        request.kind = ToolKind::virtualProperties;
        request.initialPage = page;
        for (const shared::ListedItem& item : *pane->visibleItems())
            if (names.contains(item.name()))
                request.urls.push_back(item.url());
        sheet = std::make_unique<VirtualPropertiesSheet>(*window, pane, request);
        sheet->start();
        loaded();
        return *sheet;
    }
    // Waits for the current sheet. It is not to be confused with the sheet's own loaded(), which
    // gives the staged copies by item.
    void loaded()
    {
        ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }));
    }
    // Changes the page and waits, so the rows can be read on return. A test that needs the loading
    // state itself has to call setPage directly.
    void open(const QString& page)
    {
        sheet->setPage(page);
        loaded();
    }
    // Plain pairs let a test compare a whole page, order included, in one expectation.
    Rows rows() const
    {
        Rows result;
        for (const storage::PropertyValue& row : sheet->rows())
            result.emplace_back(row.name, row.value);
        return result;
    }
    QStringList labels() const
    {
        QStringList result;
        for (const auto& row : rows())
            result << row.first;
        return result;
    }
    // Returns the first row with this label, so for several items it speaks of the first one that
    // has it. A missing label gives an empty string, the same as an empty value.
    QString value(const QString& label) const
    {
        for (const auto& row : rows())
            if (row.first == label)
                return row.second;
        return {};
    }

    std::shared_ptr<PaneViewModel> pane;
    std::unique_ptr<ArchiveBrowser> archiveBrowser;
    std::unique_ptr<NetworkBrowser> networkBrowser;
    std::unique_ptr<VirtualPropertiesSheet> sheet;
};

TEST_F(VirtualPropertiesSheetTest, ArchiveMembersShowListedFactsAndStageOnlyForContents)
{
    writeFile(file("src/docs/a.txt"), "alpha");
    writeFile(file("src/docs/b.txt"), "beta");
    writeFile(file("src/top.txt"), "top");
    ::chmod(QFile::encodeName(file("src/top.txt")).constData(), 0750);
    archive::Archives::compress({file("src/docs"), file("src/top.txt")}, file("pack.zip"), archive::ArchiveFormat::zip, {});
    showArchive("pack.zip");

    VirtualPropertiesSheet& both = describe({u"docs"_qs, u"top.txt"_qs});
    EXPECT_EQ(both.title(), shared::NativeLocalization::plural(u"NativeItemCount"_qs, 2));
    EXPECT_EQ(both.pages(), VirtualPropertiesSheet::standardPages());
    EXPECT_EQ(labels().mid(0, 5), (QStringList{u"File"_qs, u"Name"_qs, u"Location"_qs, u"Kind"_qs, u"Size"_qs}));
    // A "File" row opens the block of each item, so two of them mean that both items are
    // described.
    EXPECT_EQ(labels().count(u"File"_qs), 2);
    // The folder is listed first, so this and the next values are those of docs and not of
    // top.txt.
    EXPECT_EQ(value(u"Location"_qs), u"/docs"_qs);
    EXPECT_EQ(value(u"Size"_qs), u"—"_qs) << "a folder never measured";
    EXPECT_EQ(value(u"Kind"_qs), shared::NativeLocalization::text(u"Folder"_qs));

    // The folder's total is its contents', from a staged copy.
    both.calculateTotalSize();
    loaded();
    // "alpha" and "beta" make 5 + 4 = 9 bytes. The 3 bytes of top.txt belong to the second block,
    // which value() doesn't reach here.
    EXPECT_EQ(value(u"Total size"_qs), shared::FileDisplayFormat::size(9));
    // One entry for each selected item: the folder counts as a single staged copy, whatever it
    // contains.
    EXPECT_EQ(both.loaded().size(), 2);

    // Hashes of a folder stage nothing.
    VirtualPropertiesSheet& folder = describe({u"docs"_qs}, u"Hashes"_qs);
    EXPECT_EQ(rows(), (Rows{{u"docs"_qs, u"Choose a file to calculate hashes."_qs}}));
    EXPECT_TRUE(folder.loaded().isEmpty());

    VirtualPropertiesSheet& one = describe({u"top.txt"_qs}, u"Security"_qs);
    EXPECT_EQ(one.title(), u"top.txt"_qs);
    // These facts come from the archive's listing. Mode 750 was set before packing, so it can't be
    // confused with a default, and the empty map below shows that nothing was extracted to learn
    // it.
    EXPECT_EQ(rows(), (Rows{{u"Encrypted"_qs, u"No"_qs}, {u"Symbolic link"_qs, u"No"_qs},
                          {u"POSIX permissions"_qs, u"750"_qs}}));
    EXPECT_EQ(one.permissions, u"750"_qs);
    EXPECT_TRUE(one.canApplyPermissions());
    EXPECT_TRUE(one.loaded().isEmpty());

    // A staged copy serves every later page.
    open(u"Hashes"_qs);
    // A hash needs the bytes themselves, so this page is the first to stage a copy.
    EXPECT_EQ(value(u"SHA-256"_qs), sha256("top"));
    ASSERT_EQ(one.loaded().size(), 1);
    // The URL is kept because the number of copies alone would not reveal that the member had been
    // extracted again; an unchanged URL does.
    const QUrl copy = one.loaded().begin().value();
    open(u"Details"_qs);
    EXPECT_FALSE(rows().empty());
    open(u"Hashes"_qs);
    EXPECT_EQ(one.loaded().size(), 1);
    EXPECT_EQ(one.loaded().begin().value(), copy);
    EXPECT_EQ(value(u"SHA-256"_qs), sha256("top"));
}

TEST_F(VirtualPropertiesSheetTest, PermissionsRebuildTheArchiveThroughTheQueueAndRefuseTextsOutOfRange)
{
    // Texts are read as octal with an optional plus sign and leading zeros, from 0 to 777. "7" is
    // 007, rights for others alone; "778" fails on a digit that octal lacks; "1000" is well formed
    // but is 512, one above the limit of 511. Blanks are refused anywhere.
    const struct {
        const char16_t* text;
        std::optional<quint16> bits;
    } texts[] = {{u"644", 0644}, {u"+644", 0644}, {u"0644", 0644}, {u"7", 07}, {u"777", 0777}, {u"", std::nullopt},
        {u"8", std::nullopt}, {u"778", std::nullopt}, {u"1000", std::nullopt}, {u"-1", std::nullopt},
        {u" 644", std::nullopt}, {u"6 4", std::nullopt}};
    for (const auto& [text, bits] : texts)
        EXPECT_EQ(VirtualPropertiesSheet::parsePermissions(QString::fromUtf16(text)), bits)
            << QString::fromUtf16(text).toStdString();

    writeFile(file("src/top.txt"), "top");
    archive::Archives::compress({file("src/top.txt")}, file("pack.zip"), archive::ArchiveFormat::zip, {});
    showArchive("pack.zip");
    VirtualPropertiesSheet& one = describe({u"top.txt"_qs}, u"Security"_qs);
    one.permissions = u"778"_qs;
    // A text out of range is answered by the message alone, before a job is made.
    one.applyPermissions();
    EXPECT_EQ(one.message(), VirtualPropertiesSheet::permissionsRangeMessage);
    EXPECT_TRUE(window->queue().operationRecords().empty()) << "nothing queued";

    one.permissions = u"0600"_qs;
    one.applyPermissions();
    finish();
    EXPECT_EQ(one.message(), VirtualPropertiesSheet::permissionsUpdatedMessage);
    ASSERT_EQ(window->queue().operationRecords().size(), 1u);
    EXPECT_EQ(window->queue().operationRecords().front().title, u"Updating permissions"_qs);
    // Lists the archive file anew rather than asking the pane, so the check concerns what was
    // written. A single member also shows that the rebuild replaced the entry and did not add a
    // second one.
    const auto members
        = archive::Archives::list(file("pack.zip"), {});
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.front().posixPermissions, std::optional<std::uint16_t>(0600));
}

TEST_F(VirtualPropertiesSheetTest, RenameHandsTheItemsToThePanesOwnRenameAndClosesTheSheet)
{
    writeFile(file("src/top.txt"), "top");
    archive::Archives::compress({file("src/top.txt")}, file("pack.zip"), archive::ArchiveFormat::zip, {});
    showArchive("pack.zip");
    ToolRequest request;
    request.kind = ToolKind::virtualProperties;
    // A tool has to be set first, or the check that it was closed would pass without any effect of
    // the rename.
    window->setTool(request);
    describe({u"top.txt"_qs});
    QStringList commands;
    // Stands in for the pane's action handler: the command word is written down and no rename is
    // carried out.
    pane->virtualAction = [&](const QString& word) { commands << word; };
    sheet->rename();
    EXPECT_EQ(commands, QStringList{u"rename"_qs});
    EXPECT_FALSE(window->tool());
    // The pane's rename works on its selection, so the sheet must have selected its own items
    // before handing over.
    ASSERT_EQ(pane->selectedItems().size(), 1u);
    EXPECT_EQ(pane->selectedItems().front().name(), u"top.txt"_qs);
}

TEST_F(VirtualPropertiesSheetTest, ServerItemsAskTheServerForSecurityAndDownloadOnceForContents)
{
    REQUIRE_SERVER(tarnwick::test::RemoteServers::ssh());
    const QString server = temp.file(u"server"_qs);
    writeFile(server + u"/report.txt"_qs, "quarterly");
    writeFile(server + u"/gone.txt"_qs, "g");
    ::chmod(QFile::encodeName(server + u"/report.txt"_qs).constData(), 0640);
    showServer(server);
    const RemoteConnection account = pane->networkSession().connection();

    VirtualPropertiesSheet& report = describe({u"report.txt"_qs}, u"Security"_qs);
    // These rows describe the account and not the item, so they are the same on the Security page
    // of any entry. They are kept apart because they are also what remains for a vanished entry
    // below.
    const Rows trust{{u"Protocol"_qs, u"SFTP (SSH keys)"_qs}, {u"Server"_qs, account.host},
        {u"User"_qs, account.username}, {u"Trust"_qs, u"SSH known-host verification"_qs}};
    // The test process created the file, so its user and its effective group are the ones the
    // server should report.
    Rows expected{{u"POSIX permissions"_qs, u"640"_qs}, {u"Owner"_qs, tarnwick::test::currentUserName()},
        {u"Group"_qs, QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name)}};
    expected.insert(expected.end(), trust.begin(), trust.end());
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(report.permissions, u"640"_qs);

    open(u"General"_qs);
    // For a server item the location is the full path on the server, starting folder included.
    EXPECT_EQ(value(u"Location"_qs), server + u"/report.txt"_qs);
    EXPECT_FALSE(value(u"Modified"_qs).isEmpty());

    open(u"Hashes"_qs);
    EXPECT_EQ(value(u"SHA-256"_qs), sha256("quarterly"));
    ASSERT_EQ(report.loaded().size(), 1);
    const QUrl copy = report.loaded().begin().value();
    // Leaves the page and comes back, which would download a second time if the copy were not
    // kept.
    open(u"Details"_qs);
    open(u"Hashes"_qs);
    EXPECT_EQ(report.loaded().begin().value(), copy) << "downloaded once";

    // The change goes to the server itself.
    report.permissions = u"600"_qs;
    report.applyPermissions();
    finish();
    EXPECT_EQ(report.message(), VirtualPropertiesSheet::permissionsUpdatedMessage);
    // The test server serves this machine's own files, so the result can be read from the disk
    // without asking the server again.
    EXPECT_EQ(modeOf(server + u"/report.txt"_qs), mode_t(0600));

    // An entry gone from the server's fresh listing keeps only the account's rows.
    describe({u"gone.txt"_qs}, u"Security"_qs);
    // Deleted only after describe(), which needs the name in the pane's listing to build its
    // request. The pane still lists the entry; just the server knows that it is gone.
    QFile::remove(server + u"/gone.txt"_qs);
    // Choosing the page already shown loads it again, and this second load is the one that misses
    // the entry.
    open(u"Security"_qs);
    EXPECT_EQ(rows(), trust);

    // "Cancel" leaves an empty page and no message. The server's sessions
    // are stopped meanwhile: a quick download could otherwise end the whole
    // load before setPage returns.
    VirtualPropertiesSheet& cancelled = describe({u"report.txt"_qs}, u"General"_qs);
    const QList<qint64> serving = tarnwick::test::descendants(tarnwick::test::RemoteServers::ssh().pid());
    // SIGSTOP can't be caught or ignored, so the sessions stay connected but answer nothing, and
    // the download stays open for as long as the test needs.
    tarnwick::test::signalAll(serving, SIGSTOP);
    // Resumes the processes on leaving the scope, which comes before TearDown, so closing the
    // connection doesn't wait for a stopped server.
    const auto resume = qScopeGuard([&] { tarnwick::test::signalAll(serving, SIGCONT); });
    // Called directly, because open() would wait for a load that can't end while the server is
    // stopped.
    cancelled.setPage(u"Signatures"_qs);
    EXPECT_TRUE(cancelled.busy());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.busy());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(cancelled.message().isEmpty());
}
