// The tag browser over a real tree: every tagged item sorted by name, the
// tag text matched ignoring case but not blanks, items tagged here found
// from the index even where the walk does not go, items that lost their
// tags dropped, a stopped search showing nothing, and opening through the
// window's rules with a question for many items.

#include "model/windowtesting.h"

#include "model/tools/tagbrowser.h"
#include "shared/nativelocalization.h"
#include "storage/findertags.h"
#include "storage/tagindex.h"

#include <sys/xattr.h>

using namespace tarnwick;
using namespace tarnwick::test;
using model::TagBrowser;

namespace {

class TagBrowserTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        openWindow(platform::Paths::fileUrl(home()));
    }

    // Tags as another program writes them: the freedesktop attribute only.
    void tagElsewhere(const QString& relative, const QByteArray& names)
    {
        const QString path = file(relative);
        if (!QFileInfo::exists(path))
            writeFile(path, "x");
        ASSERT_EQ(::lsetxattr(QFile::encodeName(path).constData(), "user.xdg.tags", names.constData(),
                      size_t(names.size()), 0),
            0);
    }
    // Tags as this program writes them (the tag index learns the path).
    void tagHere(const QString& relative, const QStringList& names)
    {
        const QString path = file(relative);
        if (!QFileInfo::exists(path))
            writeFile(path, "x");
        storage::NativeTags::apply(names, {}, {platform::Paths::fileUrl(path)});
    }

    std::unique_ptr<TagBrowser> browser(const QString& tag = {})
    {
        return std::make_unique<TagBrowser>(*window, tag, std::vector<QString> {home()});
    }
    static QStringList names(const TagBrowser& browser)
    {
        QStringList shown;
        for (const auto& item : browser.items())
            shown.push_back(item.name() + u'=' + item.tags().join(u", "_qs));
        return shown;
    }
    static void finish(TagBrowser& browser)
    {
        browser.search();
        ASSERT_TRUE(waitUntil([&] { return !browser.searching(); }));
    }
};

} // namespace

TEST_F(TagBrowserTest, ListsTaggedItemsByNameAndMatchesTheTagIgnoringCase)
{
    tagElsewhere(u"b/report.txt"_qs, "Red,Blue");
    tagElsewhere(u"a/report.txt"_qs, "Green");
    tagElsewhere(u"file10.txt"_qs, "Red");
    tagElsewhere(u"file9.txt"_qs, "red");
    makeFolder(file(u"Projects"_qs));
    tagElsewhere(u"Projects"_qs, "Work");
    writeFile(file(u"untagged.txt"_qs), "x");

    auto all = browser();
    finish(*all);
    // Digits by value; two equal names keep the order the walk met them.
    const QStringList everything = names(*all);
    ASSERT_EQ(everything.size(), 5) << everything.join(u" | "_qs).toStdString();
    EXPECT_EQ(everything.mid(0, 3),
        (QStringList {u"file9.txt=red"_qs, u"file10.txt=Red"_qs, u"Projects=Work"_qs}));
    EXPECT_TRUE(everything.contains(u"report.txt=Red, Blue"_qs));
    EXPECT_EQ(all->message(), shared::NativeLocalization::plural(u"NativeItemCount"_qs, 5));

    const struct {
        QString tag;
        QStringList shown;
    } cases[] = {
        {u"RED"_qs, {u"file9.txt=red"_qs, u"file10.txt=Red"_qs, u"report.txt=Red, Blue"_qs}},
        {u" Red"_qs, {}},
        {u"Red "_qs, {}},
        {u"Purple"_qs, {}},
    };
    for (const auto& check : cases) {
        auto one = browser(check.tag);
        finish(*one);
        EXPECT_EQ(names(*one), check.shown) << check.tag.toStdString();
        EXPECT_EQ(one->message(), shared::NativeLocalization::plural(u"NativeItemCount"_qs, check.shown.size()))
            << "counted also for none";
    }
}

TEST_F(TagBrowserTest, TheIndexFindsItemsTaggedHereAndDropsThoseThatLostTheirTags)
{
    // The walk skips hidden folders: only the index knows this one.
    tagHere(u".archive/kept.txt"_qs, {u"Keep"_qs});
    tagHere(u"visible.txt"_qs, {u"Keep"_qs});
    auto first = browser();
    finish(*first);
    EXPECT_EQ(names(*first), (QStringList {u"kept.txt=Keep"_qs, u"visible.txt=Keep"_qs}));

    // Tags removed and a file deleted behind the index's back.
    storage::NativeTags::apply({}, {}, {platform::Paths::fileUrl(file(u"visible.txt"_qs))});
    tagHere(u".archive/gone.txt"_qs, {u"Keep"_qs});
    ASSERT_TRUE(QFile::remove(file(u".archive/gone.txt"_qs)));
    auto second = browser();
    finish(*second);
    EXPECT_EQ(names(*second), (QStringList {u"kept.txt=Keep"_qs}));
    EXPECT_EQ(storage::TagIndex::recorded(), (std::vector<QString> {file(u".archive/kept.txt"_qs)}))
        << "the finished walk rewrites the list with what still carries tags";
}

TEST_F(TagBrowserTest, AStoppedOrSupersededSearchShowsNothingOfItsOwn)
{
    for (int i = 0; i < 300; ++i)
        tagElsewhere(u"many/item%1.txt"_qs.arg(i), "Bulk");
    tagElsewhere(u"one.txt"_qs, "Single");

    auto tool = browser();
    tool->search();
    tool->stop();
    EXPECT_FALSE(tool->searching());
    settle();
    EXPECT_TRUE(tool->items().empty());
    EXPECT_TRUE(tool->message().isEmpty());

    tool->search();
    tool->tag = u"Single"_qs;
    tool->search();
    ASSERT_TRUE(waitUntil([&] { return !tool->searching(); }));
    settle();
    EXPECT_EQ(names(*tool), (QStringList {u"one.txt=Single"_qs})) << "the first search's rows never arrive";
}

TEST_F(TagBrowserTest, OpensFoldersInTabsFilesThroughTheWindowAndAsksForMany)
{
    makeFolder(file(u"Folder"_qs));
    tagElsewhere(u"Folder"_qs, "Open");
    tagElsewhere(u"a.txt"_qs, "Open");
    auto tool = browser(u"Open"_qs);
    finish(*tool);
    ASSERT_EQ(tool->items().size(), 2u);
    const auto tabsBefore = window->tabs().size();
    tool->openAll();
    EXPECT_EQ(window->tabs().size(), tabsBefore + 1) << "the folder opens in a new tab";
    EXPECT_EQ(desktop->opened, (std::vector<QUrl> {platform::Paths::fileUrl(file(u"a.txt"_qs))}));
    EXPECT_TRUE(dialogs->questions.empty());

    for (int i = 0; i < 11; ++i)
        tagElsewhere(u"doc%1.txt"_qs.arg(i), "Many");
    auto many = browser(u"Many"_qs);
    finish(*many);
    ASSERT_EQ(many->items().size(), 11u);
    desktop->opened.clear();
    dialogs->answers = {1};
    many->openAll();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_TRUE(desktop->opened.empty()) << "cancelled";
    dialogs->answers = {0};
    many->openAll();
    EXPECT_EQ(desktop->opened.size(), 11u);
}
