// The window's file commands on real files: a folder made from the
// selection, aliases, deleting for good (also refused, as an unprivileged
// user), pins, tag removal, compression, extraction requests, layout steps,
// and what they hand to other programs, recorded by the test's launcher:
// names from disk reach every program as exact bytes and never as options.

#include "model/windowtesting.h"

#include "archive/archiveservice.h"
#include "model/pane/paneviewmodel.h"
#include "platform/appfolders.h"
#include "storage/findertags.h"
#include "storage/metadataservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Names the environment variable that carries the shared folder from
// EveryItemThatCouldNotBeDeletedIsReported to ChildIsRefusedSomeItems, which runs in a second
// process. Without it the child test skips, so an ordinary run of all tests does not fail on it.
const char childVariable[] = "WINDOW_COMMANDS_CHILD";

// Names that a shell or an option parser would take for something else.
const QByteArray hostileNames[] = {
    "-rf --all",
    "it's \"quoted\"",
    "$(touch pwned) `touch pwned`",
    "line\nbreak",
    "caf\xe9 latin-1",
};

// Fixture for commands that run against real files while their dialogs and program launches are
// only recorded. A test puts the replies into dialogs->names, choices or answers first, then calls
// the command, and then waits with finish() for a queued job or with waitUntil() for a launch or
// an alert.
class WindowCommandsTest : public WindowModelTest {
protected:
    void SetUp() override { openWindow(fileUrl(home())); }
    // The test's applications are the user's defaults for their types, so
    // that they come first whatever the system has installed.
    void install(const QString& name, const QByteArray& types)
    {
        // The entry runs the command true, which does nothing, so even a real launch would have no
        // effect. The tests look at the path of the desktop entry and not at what it runs.
        writeFile(applications(name),
            "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=true %F\nMimeType=" + types + "\n");
        // A MimeType list ends in a semicolon, so "text/plain;" splits into "text/plain" and an
        // empty part. Without the check the empty part would add the line "=viewer.desktop" to the
        // defaults.
        for (const QByteArray& type : types.split(';'))
            if (!type.isEmpty())
                choices += type + '=' + name.toUtf8() + '\n';
        // The file is written anew at each call from the text collected so far. After installing
        // editor.desktop and then fonts.desktop it therefore holds the defaults of both.
        writeFile(temp.file(u"home/.config/mimeapps.list"_qs), choices);
    }
    // Begins with the group header, under which install() adds one line for each type. It must
    // last as long as the test, because a second install() writes the earlier lines again.
    QByteArray choices = "[Default Applications]\n";
    QString applications(const QString& name) const { return temp.file(u"home/.local/share/applications/"_qs + name); }

    // Asks the window at each call instead of keeping a reference, since a test may open another
    // window midway or change what is active.
    PaneViewModel& pane() { return window->activePane(); }

    // Lists the pane again and selects these items (by their names).
    void select(const QStringList& names)
    {
        // The tests write files behind the pane's back, so its list has to be read again before
        // the new names can be found in it.
        pane().refresh();
        // The end of loading is not enough: the names asked for must be in the list as well, or
        // the selection would silently lack some of them. With no names the condition holds as
        // soon as any list is there, so select({}) just clears the selection.
        EXPECT_TRUE(waitUntil([&] {
            if (pane().loading() || !pane().visibleItems())
                return false;
            QStringList shown;
            for (const auto& item : *pane().visibleItems())
                shown << item.name();
            return std::all_of(names.begin(), names.end(), [&](const QString& name) { return shown.contains(name); });
        })) <<
            [&] {
                // Built only when the wait has failed: the names that did show up, joined by a
                // bar, to compare with those asked for.
                QStringList shown;
                if (pane().visibleItems())
                    for (const auto& item : *pane().visibleItems())
                        shown << item.name();
                return shown.join(u'|').toStdString();
            }();
        // The URLs come from the listed items and are not made from the names, so they equal the
        // pane's own even for names that are not UTF-8. Names are compared in their decoded form,
        // which is why callers pass Paths::decode() of raw bytes.
        QSet<QUrl> urls;
        for (const auto& item : *pane().visibleItems())
            if (names.contains(item.name()))
                urls.insert(item.url());
        pane().setSelection(urls);
    }
    // Turns raw bytes into the text form of a path that the model uses. create() encodes it again
    // to get the same bytes back, so the two belong together.
    QString named(const QByteArray& bytes) const { return file(platform::Paths::decode(bytes)); }
    // A file or folder under its exact bytes (QFile would replace those
    // that are not UTF-8).
    static void create(const QString& path, bool folder = false)
    {
        const QByteArray bytes = platform::Paths::encode(path);
        if (folder) {
            // A failed assertion leaves only this helper and not the test that called it, so the
            // test goes on and fails at its next check.
            ASSERT_EQ(::mkdir(bytes.constData(), 0755), 0) << bytes.constData();
            return;
        }
        // O_EXCL makes a name that already exists an error, so two test names that became the same
        // file would be noticed instead of sharing it.
        const int fd = ::open(bytes.constData(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << bytes.constData();
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    // Reads the newest record, so at least one job must have been recorded before; back() has no
    // meaning on an empty list. The same holds for lastState().
    QString lastDetail() const { return window->queue().operationRecords().back().detail; }
    QString lastState() const { return window->queue().operationRecords().back().state; }
    std::size_t recordCount() const { return window->queue().operationRecords().size(); }
    // Gives the absolute path that a symbolic link points to, and an empty string for anything
    // that is not a link. Comparing it with a path thus also proves that a link was made.
    static QString linkTarget(const QString& path) { return QFile::symLinkTarget(path); }
};

TEST_F(WindowCommandsTest, ANewFolderTakesTheSelectionAndOneUndoRevertsBoth)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.txt"_qs), "b");
    writeFile(file(u"stay.txt"_qs), "s");
    select({u"a.txt"_qs, u"b.txt"_qs});
    dialogs->names = {u"Reports"_qs};
    window->createFolderWithSelection();
    // A recorded prompt is the title, the suggested name and the button, joined by bars. The
    // middle part is empty here because no name is suggested for a new folder.
    EXPECT_EQ(dialogs->prompts.back(), u"New folder with selection…||Create"_qs);
    finish();
    EXPECT_EQ(lastState(), u"Completed"_qs) << lastDetail().toStdString();
    EXPECT_EQ(entriesOf(file(u"Reports"_qs)), (QStringList{u"a.txt"_qs, u"b.txt"_qs}));
    // The two files are gone from the outer folder, so they were moved and not copied, and the
    // file outside the selection stayed.
    EXPECT_EQ(entriesOf(home()), (QStringList{u"Reports"_qs, u"stay.txt"_qs}));

    // A single undo has to move both files back and remove the folder too: Reports must be missing
    // from the list below, not merely empty.
    window->undo();
    finish();
    EXPECT_EQ(entriesOf(home()), (QStringList{u"a.txt"_qs, u"b.txt"_qs, u"stay.txt"_qs}));

    // A taken name fails the job and moves nothing.
    makeFolder(file(u"Taken"_qs));
    // The undo put a.txt back on disk, so it has to be listed and selected afresh before the
    // command can use it.
    select({u"a.txt"_qs});
    dialogs->names = {u"Taken"_qs};
    window->createFolderWithSelection();
    finish();
    EXPECT_EQ(lastState(), u"Failed"_qs);
    EXPECT_TRUE(QFileInfo::exists(file(u"a.txt"_qs)));
    EXPECT_TRUE(entriesOf(file(u"Taken"_qs)).isEmpty());
}

TEST_F(WindowCommandsTest, CommandsThatChangeFilesDoNothingWhileAJobRuns)
{
    writeFile(file(u"a.txt"_qs), "a");
    select({u"a.txt"_qs});
    // The future of this job completes only when held.finish() is called, which keeps the queue
    // busy for as long as the test needs.
    HeldWork<storage::OperationReport> held;
    window->enqueue({QUuid::createUuid(), u"Copying files"_qs, window->activePaneShared(), false, {}, {},
        [&](const platform::CancelToken&) { return held.future(); }});
    ASSERT_TRUE(window->operationTitle());
    // Names are at hand, and a file is put on the pasteboard further down, so that a command which
    // wrongly went ahead would not stop merely for want of input.
    dialogs->names = {u"x"_qs, u"y"_qs};
    window->createFolderWithSelection();
    window->makeAlias();
    window->createAliasFromDialog();
    window->deletePermanently();
    window->removeSelectionTags();
    window->quickCompress(archive::ArchiveFormat::zip);
    pasteboard->writeUrls({fileUrl(file(u"a.txt"_qs))}, false);
    window->pasteAliases();
    // The commands must give up before they ask: a prompt would let the user type a name for
    // something that cannot run. The queue count shows that they were not put off until later
    // either.
    EXPECT_TRUE(dialogs->prompts.empty());
    EXPECT_TRUE(dialogs->questions.empty());
    EXPECT_EQ(window->queuedCount(), 0);
    for (const char* command : {"alias", "aliasDialog", "pasteAliases", "permanentDelete", "removeTags", "compressZip"})
        EXPECT_FALSE(window->canRun(QString::fromLatin1(command))) << command;
    held.finish({});
    finish();
    // With the held job ended the same kind of command is available again, so the refusals above
    // came from the running job and not from the selection.
    select({u"a.txt"_qs});
    EXPECT_TRUE(window->canRun(u"permanentDelete"_qs));
}

TEST_F(WindowCommandsTest, AliasesOfTheFirstSelectedItemOfAChosenItemAndOfThePasteboard)
{
    writeFile(file(u"report.pdf"_qs), "r");
    writeFile(file(u"second.txt"_qs), "s");
    select({u"report.pdf"_qs, u"second.txt"_qs});
    dialogs->names = {u"report.pdf alias"_qs};
    window->makeAlias();
    EXPECT_EQ(dialogs->prompts.back(), u"Create alias|report.pdf alias|Create"_qs);
    finish();
    EXPECT_EQ(linkTarget(file(u"report.pdf alias"_qs)), file(u"report.pdf"_qs));
    EXPECT_FALSE(QFileInfo::exists(file(u"second.txt alias"_qs)));

    // From the panel, under the confirmed name; cancelling leaves no record.
    const auto before = recordCount();
    // An empty choice stands for a cancelled panel. It must end the command before a job is
    // recorded, hence the comparison of record counts.
    dialogs->choices = {std::nullopt};
    window->createAliasFromDialog();
    EXPECT_EQ(recordCount(), before);
    dialogs->choices = {fileUrl(file(u"second.txt"_qs))};
    dialogs->names = {u"chosen"_qs};
    window->createAliasFromDialog();
    // The suggestion follows the item chosen in the panel and not the selection, which still
    // starts with report.pdf. The link then gets the confirmed name "chosen" instead of the
    // suggestion.
    EXPECT_EQ(dialogs->prompts.back(), u"Create alias|second.txt alias|Create"_qs);
    finish();
    EXPECT_EQ(linkTarget(file(u"chosen"_qs)), file(u"second.txt"_qs));

    // Pasted: taken names get " 2"; a staged copy refuses the whole paste.
    makeFolder(file(u"elsewhere"_qs));
    // Both default names are taken in the target folder, so each link has to find its own free
    // name: "second.txt alias" becomes "second.txt alias 2".
    writeFile(file(u"elsewhere/second.txt alias"_qs), "taken");
    writeFile(file(u"elsewhere/report.pdf alias"_qs), "taken");
    pane().navigate(fileUrl(file(u"elsewhere"_qs)));
    pasteboard->writeUrls({fileUrl(file(u"report.pdf"_qs)), fileUrl(file(u"second.txt"_qs))}, false);
    window->pasteAliases();
    finish();
    EXPECT_EQ(lastState(), u"Completed"_qs) << lastDetail().toStdString();
    EXPECT_EQ(linkTarget(file(u"elsewhere/report.pdf alias 2"_qs)), file(u"report.pdf"_qs));
    EXPECT_EQ(linkTarget(file(u"elsewhere/second.txt alias 2"_qs)), file(u"second.txt"_qs));

    // A path below the Clipboard folder of the caches counts as a staged copy. It is put second on
    // the pasteboard, after a file that could be linked, so a check made item by item would
    // already have created "report.pdf alias 3" before refusing.
    const QString staged = platform::AppFolders::caches() + u"/Clipboard/6B1F3A0E-0000-4000-8000-000000000001/x.txt"_qs;
    writeFile(staged, "x");
    pasteboard->writeUrls({fileUrl(file(u"report.pdf"_qs)), fileUrl(staged)}, false);
    const auto records = recordCount();
    window->pasteAliases();
    EXPECT_EQ(recordCount(), records);
    ASSERT_FALSE(dialogs->alerts.empty());
    EXPECT_EQ(
        dialogs->alerts.back().message, u"Paste the files into a permanent folder before creating aliases to them."_qs);
    EXPECT_FALSE(QFileInfo::exists(file(u"elsewhere/report.pdf alias 3"_qs)));
}

TEST_F(WindowCommandsTest, DeletingPermanentlyAsksWithCancelFirstAndRecordsNoUndo)
{
    writeFile(file(u"gone/inner.txt"_qs), "g");
    writeFile(file(u"also.txt"_qs), "a");
    select({u"gone"_qs, u"also.txt"_qs});
    const auto before = recordCount();
    // An answer is the index of the button pressed: 0 is Cancel and 1 is the button that deletes.
    dialogs->answers = {0};
    window->deletePermanently();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    // A reference into the list of recorded questions. It is used only before the second call
    // below, which adds a question and may move the stored ones.
    const Question& asked = dialogs->questions.front().question;
    EXPECT_EQ(asked.message, u"Delete permanently"_qs);
    EXPECT_EQ(asked.buttons, (QStringList{u"Cancel"_qs, u"Delete permanently"_qs}));
    EXPECT_EQ(asked.defaultButton, 0);
    EXPECT_TRUE(asked.informative.endsWith(u"\nThis cannot be undone."_qs)) << asked.informative.toStdString();
    EXPECT_EQ(recordCount(), before);
    EXPECT_TRUE(QFileInfo::exists(file(u"also.txt"_qs)));

    // Counted before the deletion and compared after it: no new undo group may appear, as the
    // files cannot be brought back. The look into the Trash folder shows that they were not moved
    // there instead.
    const auto undoGroups = window->journal().undo().size();
    dialogs->answers = {1};
    window->deletePermanently();
    finish();
    EXPECT_EQ(lastState(), u"Completed"_qs);
    EXPECT_EQ(entriesOf(home()), QStringList());
    EXPECT_EQ(window->journal().undo().size(), undoGroups);
    EXPECT_TRUE(entriesOf(temp.file(u"home/.local/share/Trash/files"_qs)).isEmpty());
}

TEST_F(WindowCommandsTest, ChildIsRefusedSomeItems)
{
    // The folder comes from the parent test, which prepares owners and permissions that this
    // unprivileged process could not set up itself.
    const QString folder = qEnvironmentVariable(childVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by EveryItemThatCouldNotBeDeletedIsReported";
    pane().navigate(fileUrl(folder));
    QStringList names{u"locked/root.txt"_qs, u"mine.txt"_qs};
    pane().refresh();
    // Three items are expected: the folders locked and other, and the file mine.txt. Selecting
    // before all of them are listed would leave one out of the deletion.
    ASSERT_TRUE(
        waitUntil([&] { return !pane().loading() && pane().visibleItems() && pane().visibleItems()->size() == 3; }));
    QSet<QUrl> all;
    for (const auto& item : *pane().visibleItems())
        all.insert(item.url());
    pane().setSelection(all);
    dialogs->answers = {1};
    window->deletePermanently();
    finish();
    EXPECT_EQ(lastState(), u"Completed with errors"_qs);
    // Each refused folder must have exactly one line in the detail. filter() keeps the lines that
    // contain the text, so a size of 1 rules out both a missing and a repeated report.
    const QStringList lines = lastDetail().split(u'\n');
    EXPECT_EQ(lines.filter(u"locked: "_qs).size(), 1) << lastDetail().toStdString();
    EXPECT_EQ(lines.filter(u"other: "_qs).size(), 1) << lastDetail().toStdString();
    // The two refusals must not stop the rest: the user's own file is deleted in the same job.
    EXPECT_FALSE(QFileInfo::exists(folder + u"/mine.txt"_qs));
}

TEST_F(WindowCommandsTest, EveryItemThatCouldNotBeDeletedIsReported)
{
    // A folder the user may change, holding its own file, a folder of root's
    // with a file in it, and a file of root's in a folder the user may not
    // write: two refusals and one deletion.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString shared = temp.file(u"shared"_qs);
    writeFile(shared + u"/locked/root.txt"_qs, "r");
    writeFile(shared + u"/other/root.txt"_qs, "r");
    writeFile(shared + u"/mine.txt"_qs, "m");
    // Giving files to another user needs root, so this test has to run with that right. Only the
    // shared folder and mine.txt change hands. Removing an entry takes write permission on the
    // folder that holds it, so mine.txt can go, while root.txt in a folder still owned by root
    // cannot, and neither can that folder while it is not empty.
    for (const QString& path : {shared, shared + u"/mine.txt"_qs})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const auto child = runTestsAsNobody(
        u"WindowCommandsTest.ChildIsRefusedSomeItems"_qs, {{QString::fromUtf8(childVariable), shared}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // The exit code alone proves too little, since a skipped test also ends with 0. A skip would
    // be summed up as 0 passed tests and not match this text.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_TRUE(QFileInfo::exists(shared + u"/locked/root.txt"_qs));
    EXPECT_TRUE(QFileInfo::exists(shared + u"/other/root.txt"_qs));
}

TEST_F(WindowCommandsTest, PinsTakeSelectedFoldersOrThePanesFolderOnce)
{
    makeFolder(file(u"Alpha"_qs));
    makeFolder(file(u"Beta"_qs));
    writeFile(file(u"note.txt"_qs), "n");
    // A copy of the list as it was at the start. Its length is where added() begins, which is
    // right only while new pins go to the end and none of the first ones is removed.
    const auto standard = settings->favorites();
    auto added
        = [&] { return std::vector(settings->favorites().begin() + standard.size(), settings->favorites().end()); };

    select({u"Alpha"_qs, u"note.txt"_qs});
    window->pinSelection(false);
    EXPECT_TRUE(added().empty()) << "a file in the selection pins nothing";

    // The second identical call must not add anything: two folders pinned twice still give two
    // entries. They are named here in reverse, but the selection is a set, so the order of the
    // pins has to come from the pane.
    select({u"Beta"_qs, u"Alpha"_qs});
    window->pinSelection(false);
    window->pinSelection(false);
    ASSERT_EQ(added().size(), 2u);
    EXPECT_EQ(added()[0], shared::Favorite(u"Alpha"_qs, file(u"Alpha"_qs), u"folder"_qs)) << "in the pane's order";
    EXPECT_EQ(added()[1].name, u"Beta"_qs);

    // With nothing selected the command takes the folder that the pane shows, which is the third
    // pin.
    pane().setSelection({});
    window->pinSelection(false);
    ASSERT_EQ(added().size(), 3u);
    EXPECT_EQ(added()[2].path, home());

    select({u"Alpha"_qs});
    // The argument true takes pins away: of Alpha, Beta and the pane's folder two remain, and Beta
    // moves up to first place.
    window->pinSelection(true);
    ASSERT_EQ(added().size(), 2u);
    EXPECT_EQ(added()[0].name, u"Beta"_qs);
}

TEST_F(WindowCommandsTest, RemovingTagsGoesOnPastAFileThatRefuses)
{
    writeFile(file(u"one.txt"_qs), "1");
    writeFile(file(u"two.txt"_qs), "2");
    storage::MetadataService::setTags({u"Red"_qs}, {fileUrl(file(u"one.txt"_qs)), fileUrl(file(u"two.txt"_qs))});
    select({u"one.txt"_qs, u"two.txt"_qs});
    // The first file goes away after it was listed: its line is reported and
    // the second is still cleared.
    QFile::remove(file(u"one.txt"_qs));
    window->removeSelectionTags();
    finish();
    EXPECT_EQ(lastState(), u"Completed with errors"_qs);
    EXPECT_EQ(lastDetail().count(u'\n'), 1) << lastDetail().toStdString();
    EXPECT_TRUE(storage::NativeTags::read(fileUrl(file(u"two.txt"_qs))).isEmpty());
}

TEST_F(WindowCommandsTest, CompressingKeepsEveryNameAndChoosesAFreeArchiveName)
{
    // Names that are not UTF-8 are left out: a zip marks its names as
    // UTF-8 (the archive layer's concern).
    QStringList names;
    // The raw bytes of the names that go into the zip. All five files are created, but four are
    // selected; the name with the byte e9 is kept for the tar below.
    QList<QByteArray> expected;
    for (const QByteArray& bytes : hostileNames) {
        create(named(bytes));
        if (!platform::Paths::hasEscapedBytes(platform::Paths::decode(bytes))) {
            names << platform::Paths::decode(bytes);
            expected << bytes;
        }
    }
    select(names);
    window->quickCompress(archive::ArchiveFormat::zip);
    finish();
    EXPECT_EQ(lastState(), u"Completed"_qs) << lastDetail().toStdString();
    const QString made = file(u"files.zip"_qs);
    ASSERT_TRUE(QFileInfo::exists(made));
    // The names as the zip stores them, byte for byte, read by another
    // reader than ours.
    const auto stored = runCommand(u"/usr/bin/python3"_qs,
        {u"-c"_qs,
            u"import sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    sys.stdout.buffer.write(i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437') + b'\\0')"_qs,
            made});
    // The script turns each name back into bytes with the encoding the reader had used for it, so
    // the output holds what the zip stores. It ends each name with a zero byte because one of the
    // names contains a line break.
    ASSERT_EQ(stored.exitCode, 0) << stored.standardError.toStdString();
    QList<QByteArray> storedNames = stored.standardOutput.split('\0');
    // The output ends in a zero byte, so splitting four names gives five parts, of which the last
    // is empty.
    storedNames.removeLast();
    // Both lists are sorted because the order of the entries in the archive is not what is tested.
    std::sort(storedNames.begin(), storedNames.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedNames, expected);
    // This file would appear if a shell had expanded the name "$(touch pwned)" while working in
    // this folder.
    EXPECT_FALSE(QFileInfo::exists(file(u"pwned"_qs)));

    // One item names the archive; a second archive of it takes a free name.
    // A tar, which keeps a name that is not UTF-8 as its bytes (a zip or a
    // 7z refuses it).
    const QString latin1 = platform::Paths::decode(hostileNames[4]);
    // The first round creates the plain name with .tar. The second finds it taken and must choose
    // " (2)" instead of overwriting the archive.
    for (int round = 0; round < 2; ++round) {
        select({latin1});
        window->quickCompress(archive::ArchiveFormat::tar);
        finish();
    }
    // Asks the system with the exact bytes of the path, because Qt's own file classes would
    // replace the byte that is not UTF-8 and look for another name.
    const auto exists
        = [](const QString& path) { return ::access(platform::Paths::encode(path).constData(), F_OK) == 0; };
    EXPECT_TRUE(exists(file(latin1 + u".tar"_qs)));
    EXPECT_TRUE(exists(file(latin1 + u" (2).tar"_qs)));
    window->undo();
    finish();
    EXPECT_FALSE(exists(file(latin1 + u" (2).tar"_qs)));
}

TEST_F(WindowCommandsTest, ExtractCommandsOpenTheToolOnlyForArchives)
{
    writeFile(file(u"a.zip"_qs), "PK");
    writeFile(file(u"b.tar"_qs), "t");
    writeFile(file(u"c.txt"_qs), "c");
    // One item that is not an archive is enough to turn the whole selection down, rather than
    // extracting just the others.
    select({u"a.zip"_qs, u"c.txt"_qs});
    window->extractSelection(archive::ExtractionPlacement::here, true);
    EXPECT_FALSE(window->tool());
    EXPECT_FALSE(window->canRun(u"extractHere"_qs));

    // The files hold only a letter or two, so they could not really be extracted. The command
    // merely opens the tool with the request; no job is run in this test.
    select({u"a.zip"_qs, u"b.tar"_qs});
    EXPECT_TRUE(window->canRun(u"extractTo"_qs));
    window->extractSelection(archive::ExtractionPlacement::here, true);
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, ToolKind::extract);
    EXPECT_EQ(window->tool()->extractionPlacement, archive::ExtractionPlacement::here);
    EXPECT_TRUE(window->tool()->chooseExtractionDestination);
    EXPECT_EQ(window->tool()->directory, fileUrl(home()));
    EXPECT_EQ(window->tool()->urls.size(), 2u);
}

// Open with, the terminal and eject hand names over as exact bytes: a URL
// with every byte escaped, a working folder, an absolute path.
TEST_F(WindowCommandsTest, ProgramsReceiveNamesFromDiskAsExactBytes)
{
    install(u"viewer.desktop"_qs, "text/plain;");
    writeFile(temp.file(u"bin/x-terminal-emulator"_qs), "#!/bin/sh\n");
    QFile::setPermissions(temp.file(u"bin/x-terminal-emulator"_qs), QFile::ReadOwner | QFile::ExeOwner);
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that follow.
    const QByteArray path = qgetenv("PATH");
    // The test's folder comes first, so the lookup finds its x-terminal-emulator ahead of an
    // installed one. That is also why the file is made executable above.
    qputenv("PATH", QFile::encodeName(temp.file(u"bin"_qs)) + ":/usr/bin:/bin");
    const QString viewer = applications(u"viewer.desktop"_qs);

    for (const QByteArray& bytes : hostileNames) {
        SCOPED_TRACE(bytes.toStdString());
        const QString item = named(bytes + ".txt");
        create(item);
        select({platform::Paths::decode(bytes + ".txt")});
        window->openWith();
        ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
        auto launched = launcher->started.back();
        EXPECT_EQ(launched.program, u"/usr/bin/gio"_qs);
        ASSERT_EQ(launched.arguments.size(), 3);
        EXPECT_EQ(launched.arguments.mid(0, 2), (QStringList{u"launch"_qs, viewer}));
        EXPECT_TRUE(launched.arguments[2].startsWith(u"file:///"_qs));
        // The URL is turned back into a path and compared as bytes, not as text, so a replaced
        // byte such as e9 would show up. Strict parsing does not repair a URL that was escaped
        // badly.
        EXPECT_EQ(platform::Paths::encode(platform::Paths::localPath(QUrl(launched.arguments[2], QUrl::StrictMode))),
            platform::Paths::encode(item));
        launcher->started.clear();

        const QString folder = named(bytes);
        // A folder with the same hostile name; the file above has .txt added, so the two do not
        // collide.
        create(folder, true);
        window->terminal(fileUrl(folder));
        ASSERT_EQ(launcher->started.size(), 1u);
        // The folder is passed as the working folder and the argument list stays empty, so the
        // terminal has no name to misread.
        EXPECT_EQ(
            launcher->started[0], (platform::LaunchCommand{temp.file(u"bin/x-terminal-emulator"_qs), {}, folder}));
        launcher->started.clear();

        window->eject(fileUrl(folder));
        ASSERT_EQ(launcher->ran.size(), 1u);
        // Here the name is an argument, but as an absolute path it starts with a slash and cannot
        // pass for an option. The command is recorded in ran, apart from the programs in started.
        EXPECT_EQ(launcher->ran[0], (platform::LaunchCommand{u"/usr/bin/gio"_qs, {u"mount"_qs, u"-e"_qs, folder}, {}}));
        launcher->ran.clear();
    }
    qputenv("PATH", path);
}

TEST_F(WindowCommandsTest, FailuresToStartOrEjectAreShownAndTheVolumesReadAgain)
{
    install(u"viewer.desktop"_qs, "text/plain;");
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.unknownkind"_qs), "b");
    // From here on the launcher reports this text for what it is asked to run, and the user must
    // see the same words in the alert.
    launcher->failure = u"The device is busy."_qs;
    select({u"a.txt"_qs});
    window->openWith();
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.empty(); }));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t open files"_qs);
    EXPECT_EQ(dialogs->alerts.back().message, u"The device is busy."_qs);

    // No application for both kinds.
    select({u"a.txt"_qs, u"b.unknownkind"_qs});
    window->openWith();
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 2; }));
    EXPECT_EQ(dialogs->alerts.back().message, u"No application is set to open these items."_qs);

    // The list the window reads is changed before the eject. Finding two volumes afterwards shows
    // that they were read again although the eject failed.
    volumes = {fileUrl(u"/"_qs), fileUrl(home())};
    window->eject(fileUrl(home()));
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 3; }));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t eject volume"_qs);
    EXPECT_EQ(window->volumes().size(), 2u);

    window->openApplication(u"com.apple.DiskUtility"_qs);
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 4; }));
    EXPECT_EQ(dialogs->alerts.back().title, u"Application unavailable"_qs);
}

TEST_F(WindowCommandsTest, OtherApplicationsGetTheSelectionByTypeAndTheEditorIsCheckedAtUse)
{
    install(u"editor.desktop"_qs, "text/plain;");
    install(u"fonts.desktop"_qs, "font/ttf;font/otf;");
    const QString editorEntry = applications(u"editor.desktop"_qs);
    // The capital letters of A.TTF check that the kind of a file does not depend on the case of
    // its extension.
    for (const char* name : {"A.TTF", "b.txt", "c.otf", "song.mp3", "clip.mov"})
        writeFile(file(QString::fromLatin1(name)), "x");

    select({u"A.TTF"_qs, u"b.txt"_qs, u"c.otf"_qs});
    window->installSelection(true);
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    // The text file is left out, and both fonts go to one launch instead of one launch each.
    EXPECT_EQ(launcher->started.back().arguments,
        (QStringList{u"launch"_qs, applications(u"fonts.desktop"_qs),
            fileUrl(file(u"A.TTF"_qs)).toString(QUrl::FullyEncoded),
            fileUrl(file(u"c.otf"_qs)).toString(QUrl::FullyEncoded)}));
    launcher->started.clear();

    install(u"certificates.desktop"_qs, "application/x-x509-ca-cert;");
    writeFile(file(u"key.p12"_qs), "k");
    writeFile(file(u"ca.pem"_qs), "c");
    select({u"key.p12"_qs, u"b.txt"_qs, u"ca.pem"_qs});
    window->installSelection(false);
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    // The installed entry declares only the certificate type, yet key.p12 is handed over with
    // ca.pem. mid(1) skips the word launch.
    EXPECT_EQ(launcher->started.back().arguments.mid(1),
        (QStringList{applications(u"certificates.desktop"_qs), fileUrl(file(u"ca.pem"_qs)).toString(QUrl::FullyEncoded),
            fileUrl(file(u"key.p12"_qs)).toString(QUrl::FullyEncoded)}))
        << "in the pane's order";
    launcher->started.clear();

    select({u"b.txt"_qs});
    // The selection holds no font, so this call has nothing to start and the launch seen below is
    // the editor's.
    window->installSelection(true);
    window->openInEditor();
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    EXPECT_EQ(launcher->started.back().arguments.mid(0, 2), (QStringList{u"launch"_qs, editorEntry}));
    launcher->started.clear();

    // The editor setting: the panel comes first when none is set; then a
    // desktop entry of an applications folder is started, a file others
    // may change is refused.
    dialogs->choices = {std::nullopt};
    window->openInIDE(false);
    EXPECT_TRUE(launcher->started.empty());
    dialogs->choices = {fileUrl(editorEntry)};
    // Without a selection the editor gets the folder of the pane, here as a URL because a desktop
    // entry is started through gio.
    pane().setSelection({});
    window->openInIDE(false);
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    EXPECT_EQ(launcher->started.back().arguments,
        (QStringList{u"launch"_qs, editorEntry, fileUrl(home()).toString(QUrl::FullyEncoded)}));
    launcher->started.clear();

    const QString tool = temp.file(u"bin/ide"_qs);
    writeFile(tool, "#!/bin/sh\n");
    struct Case {
        QString path;
        mode_t mode;
        bool started;
    };
    // The first row is a program only its owner can change. The next two add write permission, for
    // the group in 0775 and for others in 0757; 0644 lacks the right to execute. The last two are
    // a desktop entry outside the applications folders and a folder.
    const Case cases[] = {
        {tool, 0755, true},
        {tool, 0775, false},
        {tool, 0757, false},
        {tool, 0644, false},
        {temp.file(u"stray.desktop"_qs), 0644, false},
        {temp.file(u"bin"_qs), 0755, false},
    };
    // Must be written before the loop, which sets the mode of each path before trying it.
    writeFile(temp.file(u"stray.desktop"_qs), "[Desktop Entry]\nType=Application\nName=Stray\nExec=stray\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.mode));
        ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), c.mode), 0);
        settings->setIdePath(c.path);
        // Alerts pile up over the rounds, so the wait compares with the count before the call. It
        // ends on either outcome, which lets a wrong one fail at once instead of timing out.
        const auto alerts = dialogs->alerts.size();
        window->openInIDE(false);
        ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty() || dialogs->alerts.size() > alerts; }));
        EXPECT_EQ(launcher->started.size(), c.started ? 1u : 0u);
        // A plain program is started directly and gets the folder as a path, unlike the desktop
        // entry above, which went through gio with a URL.
        if (c.started)
            EXPECT_EQ(launcher->started.back(), (platform::LaunchCommand{tool, {home()}, {}}));
        else
            EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t open files"_qs);
        launcher->started.clear();
    }

    // Media only: one text file spoils the selection.
    select({u"song.mp3"_qs, u"clip.mov"_qs});
    EXPECT_TRUE(window->canRun(u"playAll"_qs));
    window->playSelection();
    // Media files are opened through the desktop, one call for each file. The count must still be
    // 2 after the mixed selection below.
    EXPECT_EQ(desktop->opened.size(), 2u);
    select({u"song.mp3"_qs, u"b.txt"_qs});
    EXPECT_FALSE(window->canRun(u"playAll"_qs));
    window->playSelection();
    EXPECT_EQ(desktop->opened.size(), 2u);
}

TEST_F(WindowCommandsTest, TheEditorOpensTheTopOfTheRepository)
{
    const QString repository = file(u"repo"_qs);
    makeFolder(repository + u"/a/b/c"_qs);
    // A real repository is made, so the search for its top works on what git itself writes.
    ASSERT_EQ(runCommand(u"/usr/bin/git"_qs, {u"init"_qs, u"-q"_qs, repository}).exitCode, 0);
    const QString tool = temp.file(u"bin/ide"_qs);
    writeFile(tool, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(tool).constData(), 0755);
    settings->setIdePath(tool);
    pane().navigate(fileUrl(repository + u"/a/b/c"_qs));
    window->openInIDE(true);
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    // The pane is three folders down in a/b/c, but the program is given the repository itself.
    EXPECT_EQ(launcher->started.back().arguments, QStringList{repository});

    // This folder must not lie inside a repository, or the search would find one further up and
    // there would be no alert.
    pane().navigate(fileUrl(home()));
    window->openInIDE(true);
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.empty(); }));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t open files"_qs);
}

TEST_F(WindowCommandsTest, AnImportedEditorStartsOnlyAfterTheUserConfirmedItOnce)
{
    const QString tool = temp.file(u"bin/ide"_qs);
    const QString other = temp.file(u"bin/other ide"_qs);
    for (const QString& path : {tool, other}) {
        writeFile(path, "#!/bin/sh\n");
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    const platform::LaunchCommand started{tool, {home()}, {}};
    // Opens in the IDE and waits for the launch or the question.
    auto open = [&] {
        // Questions add up over the test, so a new one is recognised by comparing with the count
        // before the call.
        const auto asked = dialogs->questions.size();
        launcher->started.clear();
        window->openInIDE(false);
        EXPECT_TRUE(waitUntil([&] { return !launcher->started.empty() || dialogs->questions.size() > asked; }));
        // The wait may end at the question, before the launch that follows a yes. Settling lets
        // that launch arrive, and after a cancel it gives a wrong launch time to show itself.
        settle();
        return dialogs->questions.size() > asked;
    };

    // importIdePath() sets the path as one that came from outside, which is what calls for the
    // question; the tests above use setIdePath() and are not asked.
    settings->importIdePath(tool);
    dialogs->answers = {0};
    EXPECT_TRUE(open());
    // Read before the next call of open(), which adds another question to the list and may move
    // this one.
    const Question& question = dialogs->questions.back().question;
    EXPECT_TRUE(question.informative.contains(tool)) << question.informative.toStdString();
    EXPECT_EQ(question.buttons, (QStringList{u"Cancel"_qs, u"Open"_qs}));
    EXPECT_EQ(question.defaultButton, 0);
    EXPECT_EQ(question.cancelButton, 0);
    EXPECT_TRUE(launcher->started.empty()) << "cancelled";

    dialogs->answers = {1};
    EXPECT_TRUE(open()) << "a cancel remembers nothing";
    EXPECT_EQ(launcher->started, std::vector{started});
    EXPECT_FALSE(open()) << "asked once";
    EXPECT_EQ(launcher->started, std::vector{started});
    // A new window on the same settings does not ask, so the consent is not kept in the window.
    openWindow(fileUrl(home()));
    EXPECT_FALSE(open()) << "also after a restart";

    // A new import asks again; the user's own choice in the program does not.
    settings->importIdePath(other);
    dialogs->answers = {0};
    EXPECT_TRUE(open());
    EXPECT_TRUE(dialogs->questions.back().question.informative.contains(other));
    // The same path that was just imported and refused is now picked in the panel. Picking it
    // counts as consent, so no question follows.
    dialogs->choices = {fileUrl(other)};
    window->chooseIDE();
    EXPECT_FALSE(open());
    EXPECT_EQ(launcher->started.back().program, other);

    // What the check at use refuses is refused before anything is asked.
    ::chmod(QFile::encodeName(tool).constData(), 0777);
    // The file was made writable by everyone just above. The alert must come without a question,
    // since a yes could not make it start.
    settings->importIdePath(tool);
    const auto asked = dialogs->questions.size();
    window->openInIDE(false);
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.empty(); }));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t open files"_qs);
    EXPECT_EQ(dialogs->questions.size(), asked);
}

TEST_F(WindowCommandsTest, TheFocusedItemTogglesAndLayoutSizesStep)
{
    writeFile(file(u"a.txt"_qs), "a");
    select({});
    window->toggleFocusedSelection();
    EXPECT_TRUE(pane().selection().isEmpty()) << "no focused item";
    // Focus and selection are separate: setting the focus selects nothing, and the toggle then
    // adds the focused item and takes it away again.
    pane().setFocusedItemUrl(fileUrl(file(u"a.txt"_qs)));
    window->toggleFocusedSelection();
    EXPECT_EQ(pane().selection(), QSet<QUrl>{fileUrl(file(u"a.txt"_qs))});
    window->toggleFocusedSelection();
    EXPECT_TRUE(pane().selection().isEmpty());

    pane().setLayout(shared::LayoutMode::extraLargeIcons);
    const int icons = window->iconRevision();
    window->changeLayoutSize(1, false);
    EXPECT_EQ(pane().layout(), shared::LayoutMode::columns) << "past the largest icons: the next family";
    // The step into another family of layouts raises the icon revision exactly once.
    EXPECT_EQ(window->iconRevision(), icons + 1);
    window->changeLayoutSize(-1, false);
    EXPECT_EQ(pane().layout(), shared::LayoutMode::extraLargeIcons);
    window->changeLayoutSize(1, true);
    EXPECT_EQ(pane().layout(), shared::LayoutMode::columns);
    EXPECT_TRUE(defaults->contains(u"layoutSizes"_qs));
}

TEST_F(WindowCommandsTest, ArchiveAndServerPanesTakeNoneOfTheLocalCommands)
{
    writeFile(file(u"a.zip"_qs), "PK");
    const auto favorites = settings->favorites();
    for (const auto& location : {shared::VirtualLocation::archive(fileUrl(file(u"a.zip"_qs)), QString()),
             shared::VirtualLocation::network(std::nullopt, u"/"_qs)}) {
        pane().openVirtual(location);
        pane().setSelection({pane().virtualUrl(u"/inner.txt"_qs)});
        pasteboard->writeUrls({fileUrl(file(u"a.zip"_qs))}, false);
        // Every kind of reply is prepared in each round, so a command that got past its check
        // would leave a trace in the lists and records examined below.
        dialogs->names = {u"x"_qs};
        dialogs->choices = {fileUrl(file(u"a.zip"_qs))};
        dialogs->answers = {1};
        const auto records = recordCount();
        window->createFolderWithSelection();
        window->makeAlias();
        window->createAliasFromDialog();
        window->pasteAliases();
        window->deletePermanently();
        window->removeSelectionTags();
        window->quickCompress(archive::ArchiveFormat::zip);
        window->extractSelection(archive::ExtractionPlacement::smart, false);
        window->openInEditor();
        window->installSelection(true);
        window->pinSelection(false);
        // Work that starts later gets time to appear, as the checks that follow all expect that
        // nothing happened.
        settle();
        EXPECT_EQ(recordCount(), records);
        EXPECT_TRUE(dialogs->prompts.empty());
        EXPECT_TRUE(dialogs->questions.empty());
        EXPECT_TRUE(dialogs->offered.empty());
        EXPECT_TRUE(launcher->started.empty());
        EXPECT_FALSE(window->tool());
        EXPECT_EQ(settings->favorites(), favorites);
        for (const char* command : {"compressZip", "extractHere", "textEdit", "openIDE", "alias", "aliasDialog",
                 "pasteAliases", "permanentDelete", "removeTags", "pinFolders", "createFolderWithSelection"})
            EXPECT_FALSE(window->canRun(QString::fromLatin1(command))) << command;
    }
    // The editor is chosen first even here; then nothing is opened.
    dialogs->choices = {fileUrl(file(u"a.zip"_qs))};
    window->openInIDE(false);
    // The chosen path is stored even though a zip is no editor; the setting takes it as it is.
    EXPECT_EQ(settings->idePath(), file(u"a.zip"_qs));
    settle();
    EXPECT_TRUE(launcher->started.empty());
}

TEST_F(WindowCommandsTest, TheFocusedItemIsLeftAloneWhileTextIsEditedAndAnArchiveSessionFollows)
{
    writeFile(file(u"a.txt"_qs), "a");
    select({});
    pane().setFocusedItemUrl(fileUrl(file(u"a.txt"_qs)));
    // Stands for a text field being typed in. The key that toggles an item must then leave the
    // selection alone, although an item is focused.
    textField->editing = true;
    window->toggleFocusedSelection();
    EXPECT_TRUE(pane().selection().isEmpty());
    textField->editing = false;

    writeFile(file(u"b.zip"_qs), "PK");
    pane().openVirtual(shared::VirtualLocation::archive(fileUrl(file(u"b.zip"_qs)), QString()));
    pane().archiveSession().setEntries({{u"inner.txt"_qs, false, 1}});
    pane().setFocusedItemUrl(pane().virtualUrl(u"/inner.txt"_qs));
    window->toggleFocusedSelection();
    // In an archive the selection is kept by the session as entry paths without a leading slash,
    // so the URL for /inner.txt has to become inner.txt.
    EXPECT_EQ(pane().archiveSession().selected(), QSet<QString>{u"inner.txt"_qs});
}

TEST_F(WindowCommandsTest, OneSelectedPictureBecomesTheBackgroundElseAPanelChooses)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(file(u"red.png"_qs)));
    // The name says picture but the content does not, so an extension alone must not be enough to
    // set the background.
    writeFile(file(u"notes.png"_qs), "not a picture");
    makeFolder(file(u"Folder"_qs));
    select({u"red.png"_qs});
    window->chooseAppBackground();
    EXPECT_EQ(settings->backgroundImagePath(), file(u"red.png"_qs));

    for (const QString& name : {u"notes.png"_qs, u"Folder"_qs}) {
        select({name});
        dialogs->choices = {std::nullopt};
        window->chooseAppBackground();
        // The panel uses up the prepared reply, so an empty list proves that it was shown.
        EXPECT_TRUE(dialogs->choices.empty()) << "the panel was shown";
        EXPECT_EQ(settings->backgroundImagePath(), file(u"red.png"_qs)) << "cancelled: unchanged";
    }
}

// Archive items are copied out, each into a private folder of its own, and
// the copies are opened; a server pane offers nothing to open yet.
TEST_F(WindowCommandsTest, OpenWithCopiesArchiveItemsOutFirst)
{
    install(u"viewer.desktop"_qs, "text/plain;");
    // Two entries share the name a.txt but differ in content. Reading "top" from the copy later
    // proves that the outer one was taken and not docs/a.txt.
    writeFile(file(u"src/docs/a.txt"_qs), "alpha");
    writeFile(file(u"src/a.txt"_qs), "top");
    // With -a the archive's extension decides its format, so this makes a real zip from which the
    // item can be copied.
    ASSERT_EQ(runCommand(u"/usr/bin/bsdtar"_qs,
                  {u"-a"_qs, u"-cf"_qs, file(u"box.zip"_qs), u"-C"_qs, file(u"src"_qs), u"docs"_qs, u"a.txt"_qs})
                  .exitCode,
        0);
    pane().openVirtual(shared::VirtualLocation::archive(fileUrl(file(u"box.zip"_qs)), QString()));
    pane().archiveSession().setEntries({{u"docs/"_qs, 0, true}, {u"docs/a.txt"_qs, 5, false}, {u"a.txt"_qs, 3, false}});
    // Only the top level is visible, that is docs and the outer a.txt; docs/a.txt lies one level
    // down.
    ASSERT_TRUE(waitUntil([&] { return pane().visibleItems()->size() == 2; }));
    pane().setSelection({pane().virtualUrl(u"/a.txt"_qs)});
    EXPECT_TRUE(window->canRun(u"openWith"_qs));

    window->openWith();
    // Copying out is a job of the queue, and the application is started only after it has
    // completed, so the test waits for both in this order.
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().title, u"Copying files"_qs);
    EXPECT_EQ(lastState(), u"Completed"_qs) << lastDetail().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    const QStringList arguments = launcher->started.back().arguments;
    ASSERT_EQ(arguments.size(), 3);
    const QString copy = platform::Paths::localPath(QUrl(arguments[2]));
    EXPECT_TRUE(copy.startsWith(platform::AppFolders::caches() + u"/Clipboard/"_qs)) << copy.toStdString();
    EXPECT_EQ(readFile(copy), "top");

    launcher->started.clear();
    const auto records = recordCount();
    pane().openVirtual(shared::VirtualLocation::network(std::nullopt, u"/"_qs));
    pane().setSelection({pane().virtualUrl(u"/x.txt"_qs)});
    // The command is unavailable on a server pane, and calling it all the same must neither record
    // a copy job nor start a program.
    EXPECT_FALSE(window->canRun(u"openWith"_qs));
    window->openWith();
    settle();
    EXPECT_EQ(recordCount(), records);
    EXPECT_TRUE(launcher->started.empty());
}

} // namespace
