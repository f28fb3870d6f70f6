// The bulk rename tool: the names it proposes, and its job, which renames
// the whole batch as one undo step or nothing at all.

#include "model/windowtesting.h"

#include "model/tools/bulkrenametool.h"
#include "platform/paths.h"

#include <QDir>

using namespace tarnwick;
using namespace tarnwick::test;
using model::BulkRenameTool;

namespace {

// Compares the names the tool proposes with the names found on disk after its job. A table drives
// proposedName() on its own, without a window. The fixture tests fill the home folder, open a
// window on it, build a tool from a request and call rename(). The job's outcome is read only
// after finish(), from the last operation record and from a fresh directory listing. A failed
// batch must leave that listing unchanged.
class BulkRenameToolTest : public WindowModelTest {
protected:
    model::ToolRequest request(const QStringList& names) { return openTool(model::ToolKind::rename, names); }
    // Reads the disk, not the window's model, and includes hidden entries, so a leftover dot file
    // would also break a comparison. Sorting by QDir::Name is case-sensitive: "Photos.2024" comes
    // before "a.txt".
    QStringList names() const
    {
        return QDir(home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};

} // namespace

TEST(BulkRenameNamesTest, TheStemChangesAndTheExtensionStays)
{
    // The extension starts at the last dot, so "x.y.z" keeps only ".z", while the leading dot of
    // ".bashrc" starts none. With plainFolder set, the whole name is stem and "Photos.2024" loses
    // ".2024". Replacing runs left to right without overlap: in "aaa" the first "aa" becomes "b"
    // and the last "a" stays, giving "ba". An empty search text changes nothing, and an unknown
    // mode numbers the items.
    const struct {
        const char* name;
        bool plainFolder;
        QString mode;
        const char* base;
        const char* replacement;
        int number;
        const char* expected;
    } cases[] = {
        {"a.txt", false, BulkRenameTool::numbered, "File", "", 1, "File (1).txt"},
        {"c", false, BulkRenameTool::numbered, "File", "", 3, "File (3)"},
        {"Photos.2024", true, BulkRenameTool::numbered, "File", "", 1, "File (1)"},
        {"Tool.app", false, BulkRenameTool::numbered, "File", "", 0, "File (0).app"},
        {"banana.tar", false, BulkRenameTool::findReplace, "a", "", 1, "bnn.tar"},
        {"banana.tar", false, BulkRenameTool::findReplace, "", "x", 1, "banana.tar"},
        {"aaa.txt", false, BulkRenameTool::findReplace, "aa", "b", 1, "ba.txt"},
        {"report.pdf", false, BulkRenameTool::suffix, "-old", "", 1, "report-old.pdf"},
        {"report.pdf", false, BulkRenameTool::prefix, "2024 ", "", 1, "2024 report.pdf"},
        {".bashrc", false, BulkRenameTool::suffix, "-old", "", 1, ".bashrc-old"},
        {"x.y.z", false, u"anything else"_qs, "N", "", 7, "N (7).z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BulkRenameTool::proposedName(QString::fromUtf8(c.name), c.plainFolder, c.mode,
                      QString::fromUtf8(c.base), QString::fromUtf8(c.replacement), c.number),
            QString::fromUtf8(c.expected));
    }
}

TEST_F(BulkRenameToolTest, TheBatchIsRenamedAsOneUndoStep)
{
    // Each file holds its own old name, so reading "File (2).jpg" later proves that b.jpg itself
    // landed there.
    for (const QString& name : {u"a.txt"_qs, u"b.jpg"_qs, u"c"_qs})
        writeFile(file(name), name.toUtf8());
    makeFolder(file(u"Photos.2024"_qs));
    openWindow(platform::Paths::fileUrl(home()));

    BulkRenameTool tool(*window, request({u"a.txt"_qs, u"b.jpg"_qs, u"c"_qs, u"Photos.2024"_qs}));
    QStringList proposed;
    for (const auto& proposal : tool.proposals())
        proposed.append(proposal.name);
    EXPECT_EQ(proposed, (QStringList{u"File (1).txt"_qs, u"File (2).jpg"_qs, u"File (3)"_qs, u"File (4)"_qs}));
    // A negative start is raised to 0. It goes back to 1 so that the job produces the names
    // compared above.
    tool.setStart(-3);
    EXPECT_EQ(tool.start(), 0);
    tool.setStart(1);

    tool.rename();
    // The sheet closes as soon as rename() returns, before the job's result is checked.
    EXPECT_FALSE(window->tool().has_value());
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs)
        << window->queue().operationRecords().back().detail.toStdString();
    EXPECT_EQ(names(), (QStringList{u"File (1).txt"_qs, u"File (2).jpg"_qs, u"File (3)"_qs, u"File (4)"_qs}));
    EXPECT_EQ(readFile(file(u"File (2).jpg"_qs)), "b.jpg");

    window->undo();
    finish();
    // A single undo() must bring back all four names, the folder's included.
    EXPECT_EQ(names(), (QStringList{u"Photos.2024"_qs, u"a.txt"_qs, u"b.jpg"_qs, u"c"_qs}));
}

// An item that became a folder (or a file) after the sheet opened still gets
// the name the preview showed it.
TEST_F(BulkRenameToolTest, RenameAppliesTheNamesThePreviewShows)
{
    writeFile(file(u"a.txt"_qs), "a");
    makeFolder(file(u"Photos.2024"_qs));
    openWindow(platform::Paths::fileUrl(home()));
    BulkRenameTool tool(*window, request({u"a.txt"_qs, u"Photos.2024"_qs}));
    QStringList previewed;
    for (const auto& proposal : tool.proposals())
        previewed.append(proposal.name);
    ASSERT_EQ(previewed, (QStringList{u"File (1).txt"_qs, u"File (2)"_qs}));

    // The two items swap kinds after the preview. Working the names out again from the disk would
    // give "File (1)" for the new folder and "File (2).2024" for the new file, so the last check
    // would fail.
    ASSERT_TRUE(QFile::remove(file(u"a.txt"_qs)));
    makeFolder(file(u"a.txt"_qs));
    ASSERT_TRUE(QDir(file(u"Photos.2024"_qs)).removeRecursively());
    writeFile(file(u"Photos.2024"_qs), "p");
    tool.rename();
    finish();
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs)
        << window->queue().operationRecords().back().detail.toStdString();
    EXPECT_EQ(names(), previewed);
}

TEST_F(BulkRenameToolTest, ACollisionOrABadNameFailsTheWholeBatch)
{
    for (const QString& name : {u"ab.txt"_qs, u"b.txt"_qs, u"keep.txt"_qs})
        writeFile(file(name), name.toUtf8());
    makeFolder(file(u"other"_qs));
    writeFile(file(u"other/x.txt"_qs), "x");
    openWindow(platform::Paths::fileUrl(home()));
    const QStringList before = names();

    // Removing "a" turns "ab.txt" into "b.txt", a name the second item already keeps. The prefix
    // "x/" would make a path, "x/ab.txt", instead of a name. Its empty message is contained in
    // every text, so that case checks only the failed state.
    const struct {
        const char* name;
        QStringList items;
        QString mode;
        QString base;
        QString message;
    } cases[] = {
        {"two become one", {u"ab.txt"_qs, u"b.txt"_qs}, BulkRenameTool::findReplace, u"a"_qs, u"already exists"_qs},
        {"a slash", {u"ab.txt"_qs, u"b.txt"_qs}, BulkRenameTool::prefix, u"x/"_qs, QString()},
        {"two folders", {u"ab.txt"_qs, u"other/x.txt"_qs}, BulkRenameTool::prefix, u"n-"_qs,
            u"Bulk rename requires items from one folder."_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRenameTool tool(*window, request(c.items));
        tool.setMode(c.mode);
        tool.setBase(c.base);
        tool.rename();
        finish();
        const auto& record = window->queue().operationRecords().back();
        EXPECT_EQ(record.state, u"Failed"_qs);
        EXPECT_TRUE(record.detail.contains(c.message)) << record.detail.toStdString();
        EXPECT_EQ(names(), before);
        // names() lists only the top folder, so the file inside "other" needs a check of its own.
        EXPECT_TRUE(QFileInfo::exists(file(u"other/x.txt"_qs)));
    }
}

TEST_F(BulkRenameToolTest, AnEmptyRequestOrABusyWindowCannotRename)
{
    openWindow(platform::Paths::fileUrl(home()));
    BulkRenameTool empty(*window, request({}));
    EXPECT_TRUE(empty.proposals().empty());
    EXPECT_FALSE(empty.canRename());

    writeFile(file(u"a.txt"_qs), "a");
    BulkRenameTool tool(*window, request({u"a.txt"_qs}));
    // The same tool answers no while the window is held and yes after release(), so canRename()
    // has to follow the window's current state.
    hold();
    EXPECT_FALSE(tool.canRename());
    release();
    EXPECT_TRUE(tool.canRename());
}
