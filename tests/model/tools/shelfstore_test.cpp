// The file shelf over real files and a real window: what is kept across
// restarts, which items may go on it, and transfers that check each entry is
// still the item that was put there.

#include "model/windowtesting.h"

#include "model/tools/shelfstore.h"

using namespace tarnwick;
using namespace tarnwick::test;
using model::ShelfStore;

namespace {

class ShelfTest : public WindowModelTest {
protected:
    std::unique_ptr<ShelfStore> shelf;

    void SetUp() override
    {
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(file(QString::fromLatin1(name)), name);
        makeFolder(file(u"Target"_qs));
        openWindow(platform::Paths::fileUrl(home()));
        listed(window->activePane());
        restart();
    }
    void TearDown() override
    {
        ShelfStore::setShared(nullptr);
        WindowModelTest::TearDown();
    }
    // A new process's shelf over the same stored defaults.
    void restart()
    {
        defaults->flush();
        shelf = std::make_unique<ShelfStore>(*defaults);
        ShelfStore::setShared(shelf.get());
    }
    QUrl url(const QString& name) const { return platform::Paths::fileUrl(file(name)); }
};

} // namespace

TEST_F(ShelfTest, KeepsItsEntriesInOrderAcrossRestarts)
{
    EXPECT_FALSE(shelf->add({url(u"c.txt"_qs)}));
    EXPECT_FALSE(shelf->add({url(u"a.txt"_qs), url(u"b.txt"_qs), url(u"a.txt"_qs), url(u"c.txt"_qs)}));
    const std::vector<QUrl> expected {url(u"c.txt"_qs), url(u"a.txt"_qs), url(u"b.txt"_qs)};
    EXPECT_EQ(shelf->urls(), expected);
    EXPECT_EQ(defaults->array(u"fileShelf"_qs),
        (QVariantList {file(u"c.txt"_qs), file(u"a.txt"_qs), file(u"b.txt"_qs)}));
    restart();
    EXPECT_EQ(shelf->urls(), expected);

    shelf->remove({url(u"c.txt"_qs), url(u"a.txt"_qs), url(u"b.txt"_qs)});
    restart();
    EXPECT_TRUE(shelf->urls().empty());
    EXPECT_EQ(defaults->array(u"fileShelf"_qs), QVariantList {}) << "an empty list, not removed";

    // A stored value that is no list of texts is an empty shelf.
    defaults->set(u"fileShelf"_qs, u"/etc/passwd"_qs);
    restart();
    EXPECT_TRUE(shelf->urls().empty());
}

TEST_F(ShelfTest, TakesOnlyLocalItems)
{
    QUrl member;
    member.setScheme(u"tarnwick-archive"_qs);
    member.setHost(u"7c6f3a2e-0000-4000-8000-000000000000"_qs);
    member.setPath(u"/docs/a.txt"_qs);
    QUrl server(u"tarnwick-remote://7c6f3a2e-0000-4000-8000-000000000001/home/a.txt"_qs);
    const auto refusal = shelf->add({member, url(u"a.txt"_qs), server});
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->startsWith(u"Only items on this computer can go on the shelf"_qs)) << refusal->toStdString();
    EXPECT_EQ(shelf->urls(), std::vector<QUrl> {url(u"a.txt"_qs)});
}

TEST_F(ShelfTest, MovesOnlyTheItemsThatWerePutOnIt)
{
    window->activePane().setSelection({url(u"a.txt"_qs), url(u"b.txt"_qs), url(u"c.txt"_qs)});
    window->addSelectionToShelf();
    ASSERT_EQ(shelf->urls().size(), 3u);
    restart();
    // b.txt is replaced by another file of that name after a restart.
    QFile::remove(file(u"b.txt"_qs));
    writeFile(file(u"b.txt"_qs), "an unrelated file");

    window->present(model::ToolKind::shelf);
    const QUrl target = platform::Paths::fileUrl(file(u"Target"_qs));
    window->transferFromShelf({url(u"c.txt"_qs), url(u"a.txt"_qs), url(u"b.txt"_qs)}, true, target);
    EXPECT_FALSE(window->tool()) << "the shelf closes";
    finish();
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_TRUE(dialogs->alerts[0].message.contains(u"b.txt"_qs));
    EXPECT_EQ(entriesOf(file(u"Target"_qs)), (QStringList {u"a.txt"_qs, u"c.txt"_qs}));
    EXPECT_EQ(readFile(file(u"b.txt"_qs)), "an unrelated file") << "never moved";
    EXPECT_EQ(shelf->urls().size(), 3u) << "references stay after a move";

    // The move undoes as one step.
    window->undo();
    finish();
    EXPECT_TRUE(QFileInfo::exists(file(u"a.txt"_qs)));
    EXPECT_TRUE(QFileInfo::exists(file(u"c.txt"_qs)));
    EXPECT_TRUE(entriesOf(file(u"Target"_qs)).isEmpty());
}
