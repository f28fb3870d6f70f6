// The drag rules of every file view, on real files: which dragged items make
// sense to drop, the operation a drop performs, and archive members dragged
// out as a promise that is staged only when the drop reads it.

#include "model/windowtesting.h"
#include "views/viewtesting.h"

#include "model/transfer/clipboardstaging.h"
#include "shared/virtuallocation.h"
#include "views/files/filedrag.h"

#include <QFileInfo>
#include <QMimeData>

using namespace tarnwick;
using namespace tarnwick::test;
using views::FileDrag::localSources;
using views::FileDrag::operation;

namespace {

// Combines the window model's real files with drag data. The suite setup runs before the first
// test object is built, so the application exists by the time any of them needs it.
class FileDragTest : public WindowModelTest {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    QUrl url(const QString& relative) const { return platform::Paths::fileUrl(file(relative)); }
    // Makes a plain file drag as another program would offer it, with URLs only. Drags out of an
    // archive come from dragData() instead.
    static std::unique_ptr<QMimeData> dragOf(const std::vector<QUrl>& urls)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
        return data;
    }
};

// A source that allows every action, so that the keys and the destination decide.
constexpr Qt::DropActions everything = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

} // namespace

TEST_F(FileDragTest, OnlyItemsThatMakeSenseThereAreDropped)
{
    writeFile(file(u"here/a.txt"_qs), "a");
    writeFile(file(u"there/b.txt"_qs), "b");
    // One item for each outcome: already in the destination, from elsewhere, never created, and
    // the destination itself.
    const std::vector<QUrl> dragged{url(u"here/a.txt"_qs), url(u"there/b.txt"_qs), url(u"gone.txt"_qs), url(u"here"_qs)};
    // With copying off, only "b.txt" is left. With copying on, "a.txt" stays as well, but the
    // missing file and the folder dropped onto itself are still left out. The order of the drag is
    // kept.
    EXPECT_EQ(localSources(dragged, url(u"here"_qs), false), std::vector<QUrl>{url(u"there/b.txt"_qs)})
        << "already there, gone, or the destination itself";
    EXPECT_EQ(localSources(dragged, url(u"here"_qs), true), (std::vector<QUrl>{url(u"here/a.txt"_qs), url(u"there/b.txt"_qs)}))
        << "Ctrl copies an item into its own folder";
    // A local destination that does not exist takes nothing, however good the sources are.
    EXPECT_TRUE(localSources(dragged, url(u"missing"_qs), false).empty());
    // Without a local destination nothing is filtered, not even "gone.txt".
    EXPECT_EQ(localSources(dragged, std::nullopt, false), dragged) << "an archive or server folder judges itself";
}

TEST_F(FileDragTest, TheOperationFollowsTheKeysTheVolumeAndTheStagingFolders)
{
    writeFile(file(u"a.txt"_qs), "a");
    makeFolder(file(u"box"_qs));
    // Files below this folder are recognised by their path, which is why the second drag differs
    // from the first only in where its file lies.
    const QUrl staged = model::ClipboardStaging::create();
    writeFile(platform::Paths::localPath(staged) + u"/s.txt"_qs, "s");
    // The table below holds bare pointers to these two, so they must outlive the loop.
    const auto plain = dragOf({url(u"a.txt"_qs)});
    const auto fromStaging = dragOf({platform::Paths::fileUrl(platform::Paths::localPath(staged) + u"/s.txt"_qs)});
    struct Case {
        const char* name;
        const QMimeData* data;
        Qt::DropActions allowed;
        Qt::KeyboardModifiers keys;
        bool virtualPane;
        Qt::DropAction expected;
    };
    // The first rows differ from one another in keys or allowed actions, the staged ones in the
    // source, and the last three in the destination. Shift asks for a move and gets it into an
    // archive, but not from a staging folder, where the result stays a copy.
    const Case cases[] = {
        {"one volume moves", plain.get(), everything, {}, false, Qt::MoveAction},
        {"Ctrl copies", plain.get(), everything, Qt::ControlModifier, false, Qt::CopyAction},
        {"a copy-only drag copies", plain.get(), Qt::CopyAction, {}, false, Qt::CopyAction},
        {"Ctrl+Shift links", plain.get(), everything, Qt::ControlModifier | Qt::ShiftModifier, false, Qt::LinkAction},
        {"staged copies are copied", fromStaging.get(), everything, {}, false, Qt::CopyAction},
        {"staged copies are copied, Shift too", fromStaging.get(), everything, Qt::ShiftModifier, false,
            Qt::CopyAction},
        {"an archive takes copies", plain.get(), everything, {}, true, Qt::CopyAction},
        {"Shift moves into an archive", plain.get(), everything, Qt::ShiftModifier, true, Qt::MoveAction},
        {"no link into an archive", plain.get(), everything, Qt::ControlModifier | Qt::ShiftModifier, true,
            Qt::IgnoreAction},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A virtual pane has no local folder, so it is passed nullopt along with the flag.
        EXPECT_EQ(operation(test.data, test.allowed, test.virtualPane ? std::nullopt : std::optional(url(u"box"_qs)),
                      test.keys, test.virtualPane),
            test.expected);
    }
    // Ctrl lets an item be copied into its own folder, but a folder can never go into itself, so
    // the action is none.
    EXPECT_EQ(operation(dragOf({url(u"box"_qs)}).get(), everything, url(u"box"_qs), Qt::ControlModifier, false),
        Qt::IgnoreAction)
        << "a folder onto itself, also with Ctrl";
}

TEST_F(FileDragTest, ArchiveMembersAreStagedOnlyWhenTheDropReadsThem)
{
    writeFile(file(u"src/docs/a.txt"_qs), "alpha");
    // A real archive, because the drop at the end has to extract the member from it.
    ASSERT_EQ(
        runCommand(u"/usr/bin/bsdtar"_qs, {u"-cf"_qs, file(u"box.tar"_qs), u"-C"_qs, file(u"src"_qs), u"docs"_qs}).exitCode,
        0);
    makeFolder(file(u"dest"_qs));
    openWindow(platform::Paths::fileUrl(home()));
    auto archivePane = window->activePaneShared();
    archivePane->openVirtual(shared::VirtualLocation::archive(url(u"box.tar"_qs), QString()));
    // The entries are set by hand, so the test need not wait for the archive to be listed. The
    // size 5 is the length of "alpha".
    archivePane->archiveSession().setEntries({{u"docs/"_qs, 0, true}, {u"docs/a.txt"_qs, 5, false}});
    const auto item = shared::ListedItem::virtualItem(
        archivePane->virtualUrl(u"docs/a.txt"_qs), u"a.txt"_qs, false, 5, std::nullopt, false);
    std::unique_ptr<QMimeData> data(views::FileDrag::dragData({item}, *archivePane));
    ASSERT_NE(data, nullptr);

    // Shift asks for a move, but the source allows only copying, so the answer is a copy. Working
    // it out must not read the URLs, since reading them is what stages the files.
    EXPECT_EQ(operation(data.get(), Qt::CopyAction, url(u"dest"_qs), Qt::ShiftModifier, false), Qt::CopyAction);
    EXPECT_FALSE(QFileInfo::exists(model::ClipboardStaging::root())) << "a moving drag stages nothing";
    EXPECT_FALSE(views::FileDrag::receive(data.get(), *window, archivePane, std::nullopt, Qt::CopyAction))
        << "dropped back onto its own pane";

    // The new tab makes another pane active, so the drop below no longer lands on the pane the
    // drag came from. That pane stays alive through the shared pointer held here.
    window->newTab(url(u"dest"_qs));
    ASSERT_TRUE(views::FileDrag::receive(data.get(), *window, window->activePaneShared(), url(u"dest"_qs), Qt::CopyAction));
    // receive() only starts the transfer, so the content is checked after the queue has run.
    finish();
    EXPECT_EQ(readFile(file(u"dest/a.txt"_qs)), "alpha");
    // Asking the data for its URLs keeps the promise: the member is extracted into a staging
    // folder and the URL points there, not into the archive.
    ASSERT_EQ(data->urls().size(), 1) << "another program reading it gets the staged copy";
    EXPECT_TRUE(model::ClipboardStaging::contains(platform::Paths::localPath(data->urls().front())));
}
