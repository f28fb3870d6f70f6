#include "model/windowtesting.h"

#include "../../archive/archivefixtures.h"

#include "archive/archiveservice.h"
#include "archive/workfolder.h"
#include "model/archive/archivebrowser.h"
#include "model/archive/archivebrowsersession.h"
#include "model/archive/archiveextraction.h"
#include "model/properties/infopane.h"

using namespace tarnwick;
using namespace tarnwick::model;
using tarnwick::test::readFile;
using tarnwick::test::waitUntil;
using tarnwick::test::writeFile;

namespace {

QStringList leftovers(const QString& prefix)
{
    return QDir(archive::WorkFolder::parentFolder()).entryList({prefix + u'*'}, QDir::AllEntries);
}

QStringList keysOf(const std::vector<ArchiveMember>& members)
{
    QStringList keys;
    for (const ArchiveMember& member : members)
        keys << memberKey(member.path);
    keys.sort();
    return keys;
}

} // namespace

class ArchiveBrowserTest : public tarnwick::test::WindowModelTest {
protected:
    void SetUp() override
    {
        writeFile(file("src/docs/a.txt"), "alpha");
        writeFile(file("src/docs/deep/b.txt"), "beta");
        writeFile(file("src/top.txt"), "top");
        archive::Archives::compress({file("src/docs"), file("src/top.txt")}, file("first.zip"), archive::ArchiveFormat::zip, {});
        writeFile(file("other/only.txt"), "only");
        archive::Archives::compress({file("other/only.txt")}, file("second.zip"), archive::ArchiveFormat::zip, {});
        openWindow(platform::Paths::fileUrl(home()));
        pane = window->activePaneShared();
    }
    void TearDown() override
    {
        browser.reset();
        WindowModelTest::TearDown();
    }

    // Shows the archive in the pane as the pane view does.
    ArchiveBrowser& show(const QString& name, const QString& inner = {})
    {
        browser.reset();
        const QUrl url = platform::Paths::fileUrl(file(name));
        pane->openVirtual(shared::VirtualLocation::archive(url, inner));
        ToolRequest request;
        request.kind = ToolKind::archive;
        request.urls = {url};
        request.directory = platform::Paths::fileUrl(home());
        browser = std::make_unique<ArchiveBrowser>(*window, pane, request);
        browser->attach();
        listed();
        return *browser;
    }
    void listed()
    {
        ASSERT_TRUE(waitUntil([&] { return !session().loading(); }));
    }
    ArchiveBrowserSession& session() { return pane->archiveSession(); }
    void select(const QStringList& paths)
    {
        QSet<QUrl> urls;
        for (const QString& path : paths)
            urls.insert(pane->virtualUrl(path));
        pane->setSelection(urls);
    }

    std::shared_ptr<PaneViewModel> pane;
    std::unique_ptr<ArchiveBrowser> browser;
    // Where previews of encrypted members go.
    tarnwick::test::RuntimeFolder runtime;
};

// A pane that shows a second archive lists it afresh: nothing of the first
// (members, password, history) carries over.
TEST_F(ArchiveBrowserTest, AnotherArchiveStartsTheSessionOver)
{
    show("first.zip");
    session().setPassword("first's password");
    session().setPrefix("docs/");
    ASSERT_EQ(session().history().size(), 2);
    show("second.zip");
    EXPECT_EQ(keysOf(session().entries()), QStringList{"only.txt"});
    EXPECT_EQ(session().password(), "");
    EXPECT_EQ(session().history(), QStringList{""});
    EXPECT_EQ(session().historyIndex(), 0);
}

// A pane view rebuilt while it shows the archive: the browser of the old
// view going away must not take the new one's command hook.
TEST_F(ArchiveBrowserTest, ARebuiltViewKeepsTheCommandHook)
{
    show("first.zip");
    ToolRequest request = browser->request();
    auto newer = std::make_unique<ArchiveBrowser>(*window, pane, request);
    newer->attach();
    browser.reset();
    ASSERT_TRUE(pane->virtualAction);
    select({"docs"});
    pane->virtualAction(QStringLiteral("open"));
    EXPECT_EQ(session().prefix(), "docs/");
}

TEST_F(ArchiveBrowserTest, FoldersOpenAndTheHistoryStaysInBounds)
{
    auto& b = show("first.zip");
    select({"docs"});
    b.handleCommand("open");
    EXPECT_EQ(session().prefix(), "docs/");
    select({"docs/deep"});
    b.handleCommand("open");
    EXPECT_EQ(session().prefix(), "docs/deep/");
    b.handleCommand("back");
    EXPECT_EQ(session().prefix(), "docs/");
    EXPECT_TRUE(session().selected().isEmpty());
    EXPECT_TRUE(pane->selection().isEmpty());
    b.handleCommand("forward");
    b.handleCommand("forward");
    EXPECT_EQ(session().prefix(), "docs/deep/");
    b.handleCommand("download");
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts.front().title, "Action unavailable");
}

TEST_F(ArchiveBrowserTest, APreviewReplacesTheOneBefore)
{
    auto& b = show("first.zip");
    select({"top.txt"});
    b.handleCommand("quickLook");
    ASSERT_TRUE(waitUntil([&] { return session().preview().has_value() && !session().loading(); }));
    EXPECT_EQ(readFile(platform::Paths::localPath(*session().preview())), "top");
    session().setPrefix("docs/");
    select({"docs/a.txt"});
    b.handleCommand("open");
    ASSERT_TRUE(waitUntil([&] { return session().preview().has_value() && !session().loading(); }));
    EXPECT_EQ(readFile(platform::Paths::localPath(*session().preview())), "alpha");
    EXPECT_EQ(leftovers(archive::WorkFolder::previewPrefix).size(), 1);
    session().shutdown();
    EXPECT_EQ(leftovers(archive::WorkFolder::previewPrefix), QStringList());
    EXPECT_FALSE(session().error());
}

// What the preview of an encrypted member decrypts stays in memory: its work
// folder lies in the session's runtime folder, none in the cache.
TEST_F(ArchiveBrowserTest, AnEncryptedMembersPreviewStaysInMemory)
{
    tarnwick::test::runTool("/usr/bin/7zz", {"a", "-tzip", "-bd", "-ppw", file("sealed.zip"), "top.txt"}, file("src"));
    auto& b = show("sealed.zip");
    session().setPassword("pw");
    select({"top.txt"});
    b.handleCommand("quickLook");
    ASSERT_TRUE(waitUntil([&] { return session().preview().has_value() && !session().loading(); }));
    const QString previewed = platform::Paths::localPath(*session().preview());
    EXPECT_TRUE(previewed.startsWith(runtime.path() + "/")) << previewed.toStdString();
    EXPECT_EQ(readFile(previewed), "top");
    EXPECT_EQ(leftovers(archive::WorkFolder::previewPrefix), QStringList());
    session().shutdown();
    EXPECT_EQ(QDir(archive::WorkFolder::parentFolder(archive::WorkFolder::Place::memory))
                  .entryList({QLatin1String(archive::WorkFolder::previewPrefix) + u'*'}, QDir::AllEntries),
        QStringList());
}

// A preview belongs to the folder it was opened in: entering another folder,
// going up or stepping back hides it, also one still being extracted.
TEST_F(ArchiveBrowserTest, AnotherFolderHidesThePreview)
{
    auto& b = show("first.zip");
    const auto previewed = [&] { return session().preview().has_value() && !session().loading(); };
    select({"top.txt"});
    b.handleCommand("quickLook");
    ASSERT_TRUE(waitUntil(previewed));
    select({"docs"});
    b.handleCommand("open");
    EXPECT_FALSE(session().preview());

    select({"docs/a.txt"});
    b.handleCommand("open");
    ASSERT_TRUE(waitUntil(previewed));
    b.handleCommand("up");
    EXPECT_FALSE(session().preview());

    // Left at once, whether the extraction still runs or has just ended:
    // nothing is shown.
    b.handleCommand("back");
    ASSERT_EQ(session().prefix(), "docs/");
    select({"docs/a.txt"});
    b.handleCommand("open");
    b.handleCommand("forward");
    ASSERT_TRUE(waitUntil([&] { return !session().loading(); }));
    EXPECT_FALSE(session().preview());
    EXPECT_FALSE(session().error());
}

// The details pane describes a selected member where it lies in the archive.
TEST_F(ArchiveBrowserTest, TheDetailsOfAMemberSayWhereInTheArchiveItLies)
{
    show("first.zip", "docs/deep/");
    select({"docs/deep/b.txt"});
    InfoPane info(*pane);
    // The pane orders what it shows off the main thread.
    ASSERT_TRUE(waitUntil([&] { return info.item().has_value(); }));
    const auto item = info.item();
    EXPECT_EQ(item->name(), "b.txt");
    EXPECT_EQ(InfoPane::location(*item), "/docs/deep");
    EXPECT_EQ(InfoPane::location(shared::ListedItem::fromUrl(platform::Paths::fileUrl(file("first.zip")))), home());
}

// Some archives list a folder after its contents; the pane still shows the
// folder's own date. A file stored twice shows once, as the copy that
// extraction keeps: the last.
TEST_F(ArchiveBrowserTest, AFolderListedAfterItsContentsKeepsItsOwnDateAndAFileStoredTwiceItsLast)
{
    show("first.zip");
    const QDateTime inside = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime own = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    const QDateTime later = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    session().setEntries({{"docs/a.txt", 5, false, false, false, inside}, {"docs/", 0, true, false, false, own},
        {"notes/b.txt", 5, false, false, false, inside}, {"twice.txt", 3, false, false, false, inside},
        {"docs/c.txt", 1, false, false, false, later}, {"twice.txt", 9, false, false, false, later}});
    const auto items = pane->virtualItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name(), "docs");
    EXPECT_EQ(items[0].modified(), own) << "a member deeper down must not take the folder's date";
    EXPECT_EQ(items[1].name(), "notes");
    EXPECT_FALSE(items[1].modified()) << "only implied: no date of its own";
    EXPECT_EQ(items[2].name(), "twice.txt");
    EXPECT_EQ(items[2].size(), 9);
    EXPECT_EQ(items[2].modified(), later);
}

// A large archive hands over its first rows while it is still being read;
// a listing that fails half-way takes back what it showed and says why.
TEST_F(ArchiveBrowserTest, RowsComeInBatchesAndGoWhenTheListingFails)
{
    quint32 seed = 1;
    for (int i = 0; i < 400; ++i) {
        QByteArray data(512, Qt::Uninitialized);
        for (char& c : data)
            c = char((seed = seed * 1664525u + 1013904223u) >> 24);
        writeFile(file(QStringLiteral("many/f%1.bin").arg(i, 3, 10, QLatin1Char('0'))), data);
    }
    archive::Archives::compress({file("many")}, file("many.tar.gz"), archive::ArchiveFormat::gzip, {});
    std::vector<std::size_t> batches;
    const auto all = archive::Archives::list(file("many.tar.gz"), {}, {},
        [&](const std::vector<ArchiveMember>& soFar) { batches.push_back(soFar.size()); });
    ASSERT_FALSE(batches.empty());
    EXPECT_GE(batches.front(), 256u);
    EXPECT_LT(batches.back(), all.size());
    show("many.tar.gz");
    EXPECT_EQ(session().entries().size(), 401u);
    EXPECT_FALSE(session().error());

    const QByteArray whole = readFile(file("many.tar.gz"));
    writeFile(file("cut.tar.gz"), whole.left(whole.size() * 4 / 5));
    show("cut.tar.gz");
    EXPECT_TRUE(session().entries().empty());
    EXPECT_TRUE(session().error());
}

TEST_F(ArchiveBrowserTest, EditsAreQueuedListedAgainAndUndone)
{
    auto& b = show("first.zip");
    const QByteArray original = readFile(file("first.zip"));
    dialogs->names.push_back(QStringLiteral("made"));
    b.handleCommand("new");
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().title, "Updating archive");
    EXPECT_EQ(window->queue().operationRecords().back().state, "Completed");
    EXPECT_TRUE(keysOf(session().entries()).contains("made"));
    window->undo();
    finish();
    EXPECT_EQ(readFile(file("first.zip")), original);

    // Dropped files go into the folder shown; not while the queue is busy.
    writeFile(file("dropped.txt"), "d");
    session().setPrefix("docs/");
    EXPECT_FALSE(b.drop({}));
    ASSERT_TRUE(b.drop({platform::Paths::fileUrl(file("dropped.txt"))}));
    EXPECT_FALSE(b.drop({platform::Paths::fileUrl(file("dropped.txt"))}));
    finish();
    EXPECT_TRUE(keysOf(session().entries()).contains("docs/dropped.txt"));

    // A paste aimed at the archive's top level adds there.
    const auto report = b.paste({platform::Paths::fileUrl(file("dropped.txt"))}, pane->virtualUrl("/"), false);
    ASSERT_TRUE(waitUntil([&] { return report.isFinished(); }));
    EXPECT_TRUE(keysOf(session().entries()).contains("dropped.txt"));
    EXPECT_EQ(leftovers(archive::WorkFolder::editPrefix), QStringList());
}

// Dialogs whose item panel answers with the items given.
class ChoosingDialogs : public tarnwick::test::ScriptedDialogs {
public:
    std::vector<QUrl> items;
    void chooseItems(const QString&, std::function<void(std::optional<std::vector<QUrl>>)> answer) override
    {
        answer(items);
    }
};

class ArchiveAddingTest : public ArchiveBrowserTest {
protected:
    void SetUp() override
    {
        dialogs = chooser;
        ArchiveBrowserTest::SetUp();
    }
    std::shared_ptr<ChoosingDialogs> chooser = std::make_shared<ChoosingDialogs>();
};

// "Add to archive…" adds every file and folder chosen at once in its panel.
TEST_F(ArchiveAddingTest, AddingTakesEveryChosenItem)
{
    auto& b = show("first.zip");
    writeFile(file("more/one.txt"), "1");
    writeFile(file("more/two/three.txt"), "3");
    chooser->items = {platform::Paths::fileUrl(file("more/one.txt")), platform::Paths::fileUrl(file("more/two"))};
    b.handleCommand("addFiles");
    finish();
    const auto keys = keysOf(session().entries());
    EXPECT_TRUE(keys.contains("one.txt"));
    EXPECT_TRUE(keys.contains("two/three.txt"));
}

// The rename acts on the member whose name the inline editor shows, also
// when several are selected.
TEST_F(ArchiveBrowserTest, RenameActsOnTheMemberBeingEdited)
{
    // Two names whose set order differs from the order the pane shows them.
    QStringList names;
    for (int i = 0; names.isEmpty() && i < 50; ++i) {
        const QString a = QStringLiteral("a%1.txt").arg(i);
        const QString b = QStringLiteral("b%1.txt").arg(i);
        if (*QSet<QString>{a, b}.begin() == b)
            names = {a, b};
    }
    ASSERT_EQ(names.size(), 2);
    for (const QString& name : names)
        writeFile(file("pair/" + name), name.toUtf8());
    archive::Archives::compress({file("pair/" + names[0]), file("pair/" + names[1])}, file("pair.zip"),
        archive::ArchiveFormat::zip, {});
    auto& b = show("pair.zip");
    std::optional<QString> edited;
    window->beginInlineRename = [&](PaneViewModel&, const shared::ListedItem& item, const QString&,
                                    std::function<void(QString)> commit) {
        edited = item.name();
        commit(QStringLiteral("renamed.txt"));
    };
    select(names);
    ASSERT_EQ(pane->selectedItems().front().name(), names[0]);
    b.handleCommand("rename");
    finish();
    ASSERT_EQ(edited, names[0]);
    EXPECT_EQ(keysOf(session().entries()), (QStringList{names[1], "renamed.txt"}));
}

TEST_F(ArchiveBrowserTest, AListingThatFailsShowsItsErrorAndTheOldMembersStay)
{
    writeFile(file("secret/s.txt"), "s");
    archive::Archives::compress({file("secret/s.txt")}, file("secret.zip"), archive::ArchiveFormat::zip, "pw");
    auto& b = show("secret.zip");
    ASSERT_EQ(keysOf(session().entries()), QStringList{"s.txt"});
    select({"s.txt"});
    b.handleCommand("open");
    ASSERT_TRUE(waitUntil([&] { return session().error().has_value() && !session().loading(); }));
    EXPECT_FALSE(session().preview());
    session().setPassword("pw");
    b.handleCommand("open");
    ASSERT_TRUE(waitUntil([&] { return session().preview().has_value() && !session().loading(); }));
    // Only a listing clears the error.
    EXPECT_TRUE(session().error());
    b.handleCommand("refresh");
    listed();
    EXPECT_FALSE(session().error());
}

class ArchiveExtractionTest : public ArchiveBrowserTest {
protected:
    ToolRequest request(const std::vector<QString>& names)
    {
        ToolRequest r;
        r.kind = ToolKind::extract;
        for (const QString& name : names)
            r.urls.push_back(platform::Paths::fileUrl(file(name)));
        r.directory = platform::Paths::fileUrl(home());
        return r;
    }
};

TEST_F(ArchiveExtractionTest, DestinationsAreCheckedAndRemembered)
{
    const QString out = qEnvironmentVariable("HOME") + "/out";
    tarnwick::test::makeFolder(out);
    for (const QString& bad : {QStringLiteral("out"), QStringLiteral("~out"), file("first.zip"), file("missing")})
        EXPECT_EQ(ArchiveExtraction::start(*window, request({"first.zip"}), bad, {}, true),
            QStringLiteral("Couldn’t open this location"));
    EXPECT_TRUE(window->queue().operationRecords().empty());

    for (int i = 0; i < 10; ++i)
        ArchiveExtraction::remember(*defaults, QStringLiteral("/old/%1").arg(i));
    auto r = request({"first.zip"});
    r.archiveSelection = {"docs/a.txt"};
    EXPECT_EQ(ArchiveExtraction::start(*window, r, QStringLiteral("~/out"), {}, true), std::nullopt);
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().title, "Extracting");
    EXPECT_EQ(tarnwick::test::entriesOf(out + "/first/docs"), QStringList{"a.txt"});
    const QStringList recent = ArchiveExtraction::recentDestinations(*defaults);
    EXPECT_EQ(recent.size(), 10);
    EXPECT_EQ(recent.front(), out);
    EXPECT_FALSE(recent.contains("/old/0"));
    EXPECT_EQ(pane->history().current(), platform::Paths::fileUrl(out));

    // A failing archive is one error line; the others are extracted and
    // the list stays as it was.
    writeFile(file("broken.zip"), "not an archive");
    r = request({"second.zip", "broken.zip"});
    r.chooseExtractionDestination = false;
    ArchiveExtraction::remember(*defaults, QStringLiteral("/old/5"));
    ArchiveExtraction::start(*window, r, out, {}, true);
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().state, "Completed with errors");
    EXPECT_TRUE(QFile::exists(out + "/second/only.txt"));
    EXPECT_EQ(ArchiveExtraction::recentDestinations(*defaults).front(), "/old/5");
}
