// The properties sheet over real files and the real tools: its pages, the
// edits checked against stat, lsattr and getfacl, the refusal of an edit
// whose item was replaced after the page loaded, refusals as an
// unprivileged user, and the queued rename with undo.

#include "model/windowtesting.h"

#include "model/properties/infopane.h"
#include "model/properties/propertiessheet.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Carries the shared folder's path from the parent test to the child process. When it is unset the
// child test skips itself, so an ordinary run of the suite passes over it.
const char childVariable[] = "PROPERTIES_SHEET_CHILD";

// Gives the tests a window on the home folder and outside readers of mode, access-control entries
// and flags, so that an edit can be checked against something other than the sheet that made it.
class PropertiesSheetTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        volumes = {fileUrl(u"/"_qs)};
        openWindow(fileUrl(home()));
    }

    // An empty list leaves the request without URLs, and the directory alone then stands for the
    // target. The sheet comes back with its first load ended, because the tests read its fields
    // straight away.
    std::unique_ptr<PropertiesSheet> sheet(const QStringList& names, const QString& page = u"General"_qs)
    {
        ToolRequest request;
        request.kind = ToolKind::properties;
        request.directory = fileUrl(home());
        for (const QString& name : names)
            request.urls.push_back(fileUrl(file(name)));
        request.initialPage = page;
        auto made = std::make_unique<PropertiesSheet>(*window, request);
        made->start();
        // ASSERT_TRUE works only in functions returning void, so a timeout is recorded here and
        // the sheet is still returned.
        EXPECT_TRUE(waitUntil([&] { return !made->busy(); }));
        return made;
    }
    // Uses lstat, so a link would be measured itself and not followed. The mask drops the file
    // type but keeps the set-id and sticky bits: 0100600 becomes 0600, and a stray special bit
    // would make a comparison fail.
    static mode_t modeOf(const QString& path)
    {
        struct stat status;
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        return status.st_mode & 07777;
    }
    // The options leave out the comment header and keep the leading slash without a warning.
    // getfacl ends its output with a blank line, so the text is trimmed and given back one
    // newline, which makes it comparable with the sheet's text.
    static QByteArray getfacl(const QString& path)
    {
        const auto out = runCommand(u"/usr/bin/getfacl"_qs, {u"--omit-header"_qs, u"--absolute-names"_qs, path});
        return out.standardOutput.trimmed() + '\n';
    }
    // With -d a folder would be listed itself and not its contents. The output reads "flags path",
    // and the path has to be cut off because its letters would pass for flags: picture.png holds
    // an "i" of its own. No output gives an empty result.
    static QByteArray lsattr(const QString& path)
    {
        const auto out = runCommand(u"/usr/bin/lsattr"_qs, {u"-d"_qs, u"--"_qs, path});
        return out.standardOutput.left(out.standardOutput.indexOf(' '));
    }
};

} // namespace

// Which pages appear depends on the selection: one item or the folder adds Compatibility and
// Signatures, a link adds Shortcut before them, and several items leave just the common ones.
// Lists are compared whole, so the order counts too.
TEST_F(PropertiesSheetTest, OffersThePagesOfItsTargets)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.txt"_qs), "b");
    ASSERT_TRUE(QFile::link(file(u"a.txt"_qs), file(u"link"_qs)));
    const QStringList common{u"General"_qs, u"Details"_qs, u"Security"_qs, u"Customization"_qs, u"Hashes"_qs,
        u"Extended attributes"_qs};

    // No items: the sheet describes the folder.
    auto folder = sheet({}, u"Shortcut"_qs);
    EXPECT_EQ(folder->pages(), (common + QStringList{u"Compatibility"_qs, u"Signatures"_qs}));
    EXPECT_EQ(folder->header(), u"files");
    EXPECT_EQ(folder->page(), u"General") << "a page not offered falls back";
    EXPECT_TRUE(folder->isFolder());

    auto link = sheet({u"link"_qs}, u"Shortcut"_qs);
    EXPECT_EQ(link->pages(), (common + QStringList{u"Shortcut"_qs, u"Compatibility"_qs, u"Signatures"_qs}));
    EXPECT_EQ(link->page(), u"Shortcut");
    // The link was created with the full path of a.txt, and the sheet reports that path as the
    // target.
    EXPECT_EQ(link->target, file(u"a.txt"_qs));

    auto two = sheet({u"a.txt"_qs, u"b.txt"_qs});
    EXPECT_EQ(two->pages(), common);
    EXPECT_FALSE(two->values().empty());

    // While the pane shows a library, its editor comes last.
    window->activePane().openLibrary(shared::FolderLibrary(u"Work"_qs, {fileUrl(home())}));
    EXPECT_EQ(sheet({u"a.txt"_qs, u"b.txt"_qs}, u"Library"_qs)->pages(), common + QStringList{u"Library"_qs});
    // The request for Library is honoured now, where a page not offered would have fallen back to
    // General as Shortcut did above.
    EXPECT_EQ(sheet({}, u"Library"_qs)->page(), u"Library");
}

// The steps build on one another, all on the same file: the mode 600 set first is what the
// access-control text shows after the cancelled edit, and the owner round leaves the file alone
// before the flags are tried.
TEST_F(PropertiesSheetTest, EditsAgreeWithStatLsattrAndGetfacl)
{
    writeFile(file(u"picture.png"_qs), "not really");
    ::chmod(QFile::encodeName(file(u"picture.png"_qs)).constData(), 0644);

    auto security = sheet({u"picture.png"_qs}, u"Security"_qs);
    EXPECT_EQ(security->permissions, u"644");
    // The access-control box shows the item's entries as getfacl does.
    EXPECT_EQ(security->text().toUtf8(), getfacl(file(u"picture.png"_qs)));
    // Mode 644 has no named entries, so three lines describe it: 6 is rw- and each 4 is r--. The
    // literal text also rules out that both sides above were merely empty.
    EXPECT_EQ(security->text(), u"user::rw-\ngroup::r--\nother::r--\n"_qs);
    EXPECT_EQ(security->owner, QString::number(::getuid()));
    security->permissions = u"600"_qs;
    security->applyPermissions();
    EXPECT_EQ(security->message(), u"Permissions updated.");
    EXPECT_EQ(modeOf(file(u"picture.png"_qs)), 0600u);

    // getfacl prints no line like the first one, so it is put in front of its output for the
    // comparison further down. A named user such as nobody needs a mask entry, and mask::r-- caps
    // what named users and groups may do.
    const QString acl = u"!#acl 1\nuser::rw-\nuser:nobody:r--\ngroup::---\nmask::r--\nother::---\n"_qs;
    // Unchanged text can't be applied. Editing it opens the way, and a successful apply closes it
    // again because the shown text is then the file's own.
    EXPECT_FALSE(security->canApplyACL());
    security->setText(acl);
    EXPECT_TRUE(security->canApplyACL());
    // The answer is the index of a button. Button 0 cancels and is also the default, so confirming
    // the question by habit leaves the access rights alone.
    dialogs->answers = {0};
    security->applyACL();
    EXPECT_EQ(dialogs->questions.back().question.defaultButton, 0);
    // The expected entries are simply those of mode 600, with nothing for group and others.
    EXPECT_EQ(getfacl(file(u"picture.png"_qs)), "user::rw-\ngroup::---\nother::---\n") << "Cancel changes nothing";
    dialogs->answers = {1};
    security->applyACL();
    EXPECT_EQ(security->message(), u"ACL updated.");
    EXPECT_EQ("!#acl 1\n" + getfacl(file(u"picture.png"_qs)), acl.toUtf8());
    EXPECT_FALSE(security->canApplyACL());

    // Owner fields take 32-bit decimal numbers only.
    for (const auto& [text, valid] : std::vector<std::pair<QString, bool>>{
             {u"4294967295"_qs, true}, {u"4294967296"_qs, false}, {u""_qs, false}, {u"+7"_qs, true}, {u"-1"_qs, false},
             {u"1 2"_qs, false}}) {
        // The group stays at a valid 0, so the owner text alone decides the outcome.
        security->owner = text;
        security->group = u"0"_qs;
        // Each question that does come up is cancelled, so no ownership changes; that it came up
        // at all is the sign that the text was accepted. 4294967295 is 2^32 − 1 and fits in 32
        // bits, while one more does not.
        dialogs->answers = {0};
        const auto asked = dialogs->questions.size();
        security->applyOwner();
        EXPECT_EQ(dialogs->questions.size() > asked, valid) << text.toStdString();
    }

    auto general = sheet({u"picture.png"_qs});
    EXPECT_FALSE(general->locked);
    general->hidden = true;
    general->locked = true;
    general->applyFlags();
    const QByteArray flags = lsattr(file(u"picture.png"_qs));
    // On a file system without such flags lsattr writes its complaint to standard error and
    // nothing to standard output. The checks below would then mean nothing, so the test ends here.
    if (flags.isEmpty())
        GTEST_SKIP() << "lsattr reads no flags here";
    EXPECT_EQ(general->message(), u"Attributes updated.");
    // "i" is the immutable flag, which is how the lock shows on disk.
    EXPECT_TRUE(flags.contains('i')) << flags.toStdString();
    // Hiding leaves the file's name as it is and lists it, one name to a line, in the .hidden file
    // of its folder.
    EXPECT_EQ(readFile(home() + u"/.hidden"_qs), "picture.png\n");
    // Beyond checking the way back, this lets the temporary folder be removed: an immutable file
    // can't be deleted, not even by root.
    general->hidden = false;
    general->locked = false;
    general->applyFlags();
    EXPECT_FALSE(lsattr(file(u"picture.png"_qs)).contains('i'));
}

// Every edit is refused when another item took the loaded one's place, and
// the newcomer is left as it was.
TEST_F(PropertiesSheetTest, RefusesEveryEditOfAnItemReplacedAfterTheLoad)
{
    const QString path = file(u"item.txt"_qs);
    const QString refused = u"‘item.txt’ was replaced since this operation. Undo left the replacement untouched."_qs;
    // One edit with the page the sheet must have loaded for it. The same replacement is tried
    // against each, so an edit that skipped the identity check would stand out by its page name.
    struct Edit {
        const char* page;
        std::function<void(PropertiesSheet&)> apply;
    };
    const std::vector<Edit> edits{
        {"General", [](PropertiesSheet& s) { s.hidden = true, s.applyFlags(); }},
        {"Security", [](PropertiesSheet& s) { s.permissions = u"600"_qs, s.applyPermissions(); }},
        {"Security", [](PropertiesSheet& s) { s.owner = u"65534"_qs, s.group = u"65534"_qs, s.applyOwner(); }},
        {"Security",
            [](PropertiesSheet& s) {
                s.setText(u"!#acl 1\nuser::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::r--\n"_qs);
                s.applyACL();
            }},
    };
    for (const auto& edit : edits) {
        writeFile(path, "loaded");
        // The load has ended when this returns, so the swap below falls between the load and the
        // edit.
        auto shown = sheet({u"item.txt"_qs}, QString::fromUtf8(edit.page));
        // Removing the file first makes the next write create a different file under the same
        // name, rather than refill the one the sheet loaded.
        ASSERT_TRUE(QFile::remove(path));
        writeFile(path, "newcomer");
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // Answer 1 confirms the edits that ask, so an untouched file can't be put down to a
        // cancelled question.
        dialogs->answers = {1};
        edit.apply(*shown);
        EXPECT_EQ(shown->message(), refused) << edit.page;
        EXPECT_EQ(modeOf(path), 0644u) << edit.page;
        EXPECT_EQ(getfacl(path), "user::rw-\ngroup::r--\nother::r--\n") << edit.page;
        struct stat status;
        ::lstat(QFile::encodeName(path).constData(), &status);
        EXPECT_EQ(status.st_uid, ::getuid()) << edit.page;
        // The flags edit would have created this list, so its absence shows that the newcomer was
        // not hidden under the old item's name.
        EXPECT_FALSE(QFile::exists(home() + u"/.hidden"_qs)) << edit.page;
        ASSERT_TRUE(QFile::remove(path));
    }

    // The queued rename checks the same way.
    writeFile(path, "loaded");
    auto general = sheet({u"item.txt"_qs});
    ASSERT_TRUE(QFile::remove(path));
    writeFile(path, "newcomer");
    general->name = u"renamed.txt"_qs;
    // The refusal turns up as a failed record in the queue here, not in the sheet's message,
    // because the check is made when the job runs. The content then tells which of the two files
    // is still there.
    general->rename();
    finish();
    EXPECT_EQ(readFile(path), "newcomer");
    EXPECT_FALSE(QFile::exists(file(u"renamed.txt"_qs)));
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Failed");
}

// Opened on its Security page for several items, the sheet changes them all.
TEST_F(PropertiesSheetTest, PermissionsOfSeveralItemsApplyWhenTheSheetOpensOnSecurity)
{
    for (const char* name : {"a", "b"}) {
        writeFile(file(QString::fromLatin1(name)), name);
        ::chmod(QFile::encodeName(file(QString::fromLatin1(name))).constData(), 0600);
    }
    auto security = sheet({u"a"_qs, u"b"_qs}, u"Security"_qs);
    EXPECT_EQ(security->page(), u"Security");
    // Both files were given the same mode, so the field can show one value for the pair.
    EXPECT_EQ(security->permissions, u"600");
    security->permissions = u"755"_qs;
    security->applyPermissions();
    EXPECT_EQ(security->message(), u"Permissions updated.");
    EXPECT_EQ(modeOf(file(u"a"_qs)), 0755u);
    EXPECT_EQ(modeOf(file(u"b"_qs)), 0755u);
}

TEST_F(PropertiesSheetTest, RenamesThroughTheQueueWithUndoAndClosesTheSheet)
{
    writeFile(file(u"draft.txt"_qs), "d");
    // The test builds its sheet directly and not through the window. Without a tool set
    // beforehand, the later check that the window has none would pass even if the rename closed
    // nothing.
    window->setTool(ToolRequest{});
    auto general = sheet({u"draft.txt"_qs});
    EXPECT_FALSE(general->canRename());
    general->name = u"Draft.txt"_qs;
    EXPECT_TRUE(general->canRename()) << "a change of case alone counts";
    general->name = u"final.txt"_qs;
    general->rename();
    // The sheet closes as soon as the rename is handed over, before the job has been waited for.
    EXPECT_FALSE(window->tool().has_value());
    finish();
    EXPECT_EQ(readFile(file(u"final.txt"_qs)), "d");
    window->undo();
    finish();
    EXPECT_EQ(readFile(file(u"draft.txt"_qs)), "d");
    EXPECT_FALSE(QFile::exists(file(u"final.txt"_qs)));
}

TEST_F(PropertiesSheetTest, CountsAFileInsideASelectedFolderOnce)
{
    writeFile(file(u"folder/inner.bin"_qs), QByteArray(1000, 'x'));
    writeFile(file(u"folder/deeper/more.bin"_qs), QByteArray(24, 'x'));
    writeFile(file(u"alone.bin"_qs), QByteArray(7, 'x'));
    // inner.bin is selected both by itself and through its folder. Counted once, the sum is 1000 +
    // 24 + 7 = 1031 bytes; counted twice it would be 2031.
    auto general = sheet({u"folder"_qs, u"folder/inner.bin"_qs, u"alone.bin"_qs});
    general->calculateSize();
    ASSERT_TRUE(waitUntil([&] { return !general->busy(); }));
    EXPECT_TRUE(general->message().startsWith(u"4 items · 1031 bytes ("_qs)) << general->message().toStdString();

    // A newer load drops the calculation's result.
    general->calculateSize();
    general->setPage(u"Details"_qs);
    general->setPage(u"Customization"_qs);
    // A late result needs time to arrive before the message is read. Checked at once, the message
    // could be empty just because the calculation was still running.
    settle();
    EXPECT_TRUE(general->message().isEmpty());
}

// Run as "nobody" by the test below.
TEST_F(PropertiesSheetTest, ChildIsRefusedRootsItem)
{
    const QString folder = qEnvironmentVariable(childVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RefusalsAsAnUnprivilegedUserShowInTheMessageLine";
    // Built by hand because the item lies in the parent test's folder and not below this process's
    // own home, which the fixture's helper assumes.
    ToolRequest request;
    request.urls = {fileUrl(folder + u"/item"_qs)};
    request.initialPage = u"Security"_qs;
    PropertiesSheet shown(*window, request);
    shown.start();
    ASSERT_TRUE(waitUntil([&] { return !shown.busy(); }));
    // The load has succeeded, since reading the item is allowed. Changing a mode is reserved for
    // the owner or root, so the kernel refuses this one and the sheet must pass the reason on.
    shown.permissions = u"666"_qs;
    shown.applyPermissions();
    EXPECT_TRUE(shown.message().contains(u"not permitted"_qs)) << shown.message().toStdString();
    shown.owner = u"65534"_qs;
    shown.group = u"65534"_qs;
    // The owner change asks first; confirming it is what brings the refusal from the system into
    // the message.
    dialogs->answers = {1};
    shown.applyOwner();
    EXPECT_TRUE(shown.message().contains(u"not permitted"_qs)) << shown.message().toStdString();
}

TEST_F(PropertiesSheetTest, RefusalsAsAnUnprivilegedUserShowInTheMessageLine)
{
    // Another user needs search permission on the temporary folder to reach the item at all.
    // Without it the child would fail to load the item instead of being refused the edit.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString folder = temp.file(u"shared"_qs);
    writeFile(folder + u"/item"_qs, "x");
    ::chmod(QFile::encodeName(folder + u"/item"_qs).constData(), 0644);
    const auto child = runTestsAsNobody(u"PropertiesSheetTest.ChildIsRefusedRootsItem"_qs, {{QString::fromUtf8(childVariable), folder}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // A skipped test also exits with 0, but is not counted as passed. This line proves that the
    // child found its variable and ran its checks.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_EQ(modeOf(folder + u"/item"_qs), 0644u);
}

// The information pane's folder size on demand, and that a size no longer
// applies once another item is described.
TEST_F(PropertiesSheetTest, TheInformationPaneSizesTheDescribedFolderOnDemand)
{
    writeFile(file(u"box/a"_qs), QByteArray(100, 'a'));
    writeFile(file(u"box/b"_qs), QByteArray(20, 'b'));
    writeFile(file(u"note.txt"_qs), "n");
    auto& pane = window->activePane();
    pane.refresh();
    // The list is null until a first listing arrives, hence the check before size(). The two
    // entries are box and note.txt, which the selections below rely on.
    ASSERT_TRUE(waitUntil([&] { return !pane.loading() && pane.visibleItems() && pane.visibleItems()->size() == 2; }));
    InfoPane info(pane);
    ASSERT_TRUE(waitUntil([&] { return info.item().has_value(); }));
    EXPECT_EQ(info.item()->url(), fileUrl(home())) << "nothing selected: the folder";

    pane.setSelection({fileUrl(file(u"box"_qs))});
    EXPECT_EQ(info.item()->name(), u"box");
    info.calculateSize();
    ASSERT_TRUE(waitUntil([&] { return !info.calculating(); }));
    // Only the count is compared, for a and b; the size in front of it is left to the display
    // format.
    EXPECT_TRUE(info.folderSize().endsWith(u" · 2 items"_qs)) << info.folderSize().toStdString();

    pane.setSelection({fileUrl(file(u"note.txt"_qs))});
    EXPECT_TRUE(info.folderSize().isEmpty());
    pane.setSelection({fileUrl(file(u"note.txt"_qs)), fileUrl(file(u"box"_qs))});
    EXPECT_TRUE(info.several());
    // Just note.txt with its single byte counts. The 120 bytes inside box are left out, because a
    // folder's size is worked out on demand.
    EXPECT_EQ(info.selectedFilesSize(), 1);
}
