// The saved-tag manager: renames, recolours and deletes a saved tag on every
// tagged file the index and the walk find, changes the saved list only when
// every file succeeded, never follows a link planted in the tree, and a
// rename killed at any instant leaves each file with the old or the new tag.

#include "model/settings/tagmanager.h"

#include "model/modeltesting.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "platform/tagattribute.h"
#include "platform/userdefaults.h"
#include "platform/xattr.h"
#include "storage/findertags.h"
#include "storage/tagindex.h"
#include "support/testsupport.h"

#include <QFileInfo>
#include <QProcess>

#include <csignal>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using shared::NamedTag;
using storage::NativeTags;

namespace {

// Gives the tags as they are stored, so a colour shows as a line break and a number after the
// name, such as "Money\n4", and the tests compare that raw form.
QStringList tagsOf(const QString& path)
{
    return NativeTags::read(platform::Paths::fileUrl(path));
}

// Each test gets its own folder, settings and tree. The settings are built on the defaults, so the
// defaults must stay declared before them.
class TagManagerTest : public TempFolderTest {
protected:
    TagManagerTest()
        : defaults(temp.file("defaults.json"))
        , settings(defaults, StandardFolders{})
    {
        // The tree is a subfolder, so defaults.json and whatever a test puts beside the tree lie
        // outside the manager's root.
        makeFolder(tree());
    }

    QString tree() const { return temp.file("tree"); }
    QString file(const QString& name) const { return tree() + u'/' + name; }

    // Tags a new file the way the tags tool does.
    void tagged(const QString& name, const QStringList& tags, const std::vector<NamedTag>& catalog = {})
    {
        // The file must exist before its tags can be written to it.
        writeFile(file(name), name.toUtf8());
        NativeTags::apply(tags, catalog, {platform::Paths::fileUrl(file(name))});
    }

    // Held by pointer so that a test can destroy the manager while an update is still running.
    std::unique_ptr<TagManager> manager() { return std::make_unique<TagManager>(settings, std::vector{tree()}); }

    const NamedTag finance{QUuid::createUuid(), "Finance", 2};
    const NamedTag old{QUuid::createUuid(), "Old", 1};
    platform::UserDefaults defaults;
    SettingsService settings;
};

} // namespace

TEST_F(TagManagerTest, RenameReachesIndexedAndWalkedFilesThenMovesTheTagToTheEnd)
{
    settings.setNamedTags({finance, old});
    tagged("indexed.txt", {"Finance", "Blue"}, {finance});
    tagged("walked.txt", {"finance"});
    tagged("other.txt", {"Old"});
    // Tagged by another program: only the walk finds it.
    storage::TagIndex::replace({file("indexed.txt"), file("other.txt")});

    auto tags = manager();
    tags->edit(finance);
    EXPECT_EQ(tags->name(), u"Finance"_qs);
    // The blanks around the name are dropped on the way to the files and the list: "  Money\t" is
    // saved as "Money".
    tags->setName("  Money\t");
    tags->setColor(4);
    tags->setCustomHex("00AA11");
    ASSERT_TRUE(tags->canSave());
    tags->save();
    // The files may still be in work when save() returns, so nothing is read back until busy()
    // clears.
    ASSERT_TRUE(waitUntil([&] { return !tags->busy(); }));

    // The old entry goes and the new one is put last: Finance, Blue becomes Blue, Money. The 4 is
    // the new colour.
    EXPECT_EQ(tagsOf(file("indexed.txt")), (QStringList{"Blue", "Money\n4"}));
    EXPECT_EQ(tagsOf(file("walked.txt")), QStringList{"Money\n4"}) << "names match ignoring case";
    EXPECT_EQ(tagsOf(file("other.txt")), QStringList{"Old"});
    // The tag string holds only the colour number. The custom colour travels in the catalogue
    // stored with the file.
    const auto catalog = NativeTags::managed(platform::Paths::fileUrl(file("indexed.txt")));
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0].customHex, u"00AA11"_qs);
    ASSERT_EQ(settings.namedTags().size(), 2u);
    // The list is reordered like the tags of a file: the renamed tag keeps its id but moves behind
    // Old.
    EXPECT_EQ(settings.namedTags()[0], old);
    EXPECT_EQ(settings.namedTags()[1], NamedTag(finance.id, "Money", 4, QString("00AA11")));
    EXPECT_EQ(tags->message(), TagManager::updatedMessage);
    EXPECT_FALSE(tags->editing());
    EXPECT_TRUE(tags->name().isEmpty());

    // Deleting removes it whatever colour the file gave it.
    NativeTags::apply({"Money"}, {}, {platform::Paths::fileUrl(file("other.txt"))});
    // Index 1 is the renamed tag, which the save above moved to the end.
    tags->remove(settings.namedTags()[1]);
    ASSERT_TRUE(waitUntil([&] { return !tags->busy(); }));
    EXPECT_EQ(tagsOf(file("indexed.txt")), QStringList{"Blue"});
    EXPECT_TRUE(tagsOf(file("walked.txt")).isEmpty());
    EXPECT_EQ(settings.namedTags(), std::vector<NamedTag>{old});
}

TEST_F(TagManagerTest, TheEditorRefusesBadNamesAndKeepsItsColourAfterAnAdd)
{
    settings.setNamedTags({finance});
    auto tags = manager();
    // A comma, a line break, blanks only and 256 characters. A line break would also clash with
    // the one that parts name and colour in the stored tag.
    for (const QString& bad : {u"a,b"_qs, u"line\nbreak"_qs, u"  "_qs, QString(256, u'x')}) {
        tags->setName(bad);
        EXPECT_FALSE(tags->canSave()) << bad.toStdString();
    }
    // With a good name in place, the short custom colour is the only thing left to refuse.
    tags->setName("Fine");
    tags->setCustomHex("12345");
    EXPECT_FALSE(tags->canSave()) << "a custom colour of five digits";

    tags->setCustomHex("ABCDEF");
    tags->setColor(6);
    // Without edit() before it, save() adds a tag. The name differs from Finance only in case,
    // which counts as the same name.
    tags->setName("FINANCE");
    tags->save();
    EXPECT_EQ(tags->message(), TagManager::uniqueMessage);
    EXPECT_EQ(settings.namedTags().size(), 1u);

    tags->setName("Travel");
    tags->save();
    ASSERT_EQ(settings.namedTags().size(), 2u);
    EXPECT_EQ(settings.namedTags()[1].name, u"Travel"_qs);
    EXPECT_TRUE(tags->message().isEmpty());
    EXPECT_TRUE(tags->name().isEmpty());
    // Only the name is cleared after an add. Colour and custom colour stay for the next tag.
    EXPECT_EQ(tags->color(), 6);
    EXPECT_EQ(tags->customHex(), u"ABCDEF"_qs);

    // Its own name in other letters is no clash; no file carries it, and the
    // list still changes.
    tags->edit(finance);
    tags->setName("FINANCE");
    tags->save();
    ASSERT_TRUE(waitUntil([&] { return !tags->busy(); }));
    EXPECT_EQ(settings.namedTags().back().name, u"FINANCE"_qs);
    tags->edit(settings.namedTags().back());
    tags->cancel();
    EXPECT_FALSE(tags->editing());
    EXPECT_EQ(tags->color(), 2) << "cancel keeps the colour";
}

TEST_F(TagManagerTest, FailuresKeepTheSavedTagAndShowTwentyLines)
{
    settings.setNamedTags({finance});
    tagged("good.txt", {"Finance"});
    // The numbers are padded to two digits, from damaged-00.txt to damaged-24.txt, five more than
    // the message may show.
    for (int n = 0; n < 25; ++n) {
        const QString name = QStringLiteral("damaged-%1.txt").arg(n, 2, 10, QLatin1Char('0'));
        tagged(name, {"Finance"});
        // Overwrites the good tags just written with bytes that do not parse, so the rename has to
        // fail on this file.
        platform::Xattr::set(file(name), platform::TagAttribute::tagsAttribute, "not a property list");
    }
    auto tags = manager();
    tags->edit(finance);
    tags->setName("Money");
    tags->save();
    ASSERT_TRUE(waitUntil([&] { return !tags->busy(); }));
    const QStringList lines = tags->message().split(u'\n');
    // One heading and 20 of the 25 failures make 21 lines.
    ASSERT_EQ(lines.size(), 21);
    EXPECT_EQ(lines[0], TagManager::partialFailureMessage);
    // Which damaged file comes first is left open. The line only has to start with the full path
    // of one.
    EXPECT_TRUE(lines[1].startsWith(tree() + u"/damaged-"_qs)) << lines[1].toStdString();
    EXPECT_EQ(settings.namedTags(), std::vector<NamedTag>{finance});
    EXPECT_TRUE(tags->editing()) << "Save can be pressed again";
    EXPECT_EQ(tags->name(), u"Money"_qs);
    // There is no rollback across files. The 2 is Finance's colour, which edit() loaded and nobody
    // changed.
    EXPECT_EQ(tagsOf(file("good.txt")), QStringList{"Money\n2"}) << "files that succeeded keep the new tag";
}

TEST_F(TagManagerTest, ALinkPlantedInTheTreeIsNeverFollowed)
{
    settings.setNamedTags({finance});
    const QString outside = temp.file("outside");
    makeFolder(outside);
    writeFile(outside + "/secret.txt", "x");
    // The outside file carries the very tag to be deleted, so following either link would show as
    // a lost tag.
    NativeTags::apply({"Finance"}, {}, {platform::Paths::fileUrl(outside + "/secret.txt")});
    tagged("mine.txt", {"Finance"});
    // The index names the file through a folder that became a link, and a
    // link in place of a tagged file.
    ASSERT_TRUE(QFile::link(outside, file("folder")));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", file("pointer.txt")));
    storage::TagIndex::replace({file("folder/secret.txt"), file("pointer.txt"), file("mine.txt")});

    auto tags = manager();
    tags->remove(finance);
    ASSERT_TRUE(waitUntil([&] { return !tags->busy(); }));
    // Skipped links do not count as failures, or the message would be the one for a partial
    // failure.
    EXPECT_EQ(tags->message(), TagManager::updatedMessage);
    EXPECT_TRUE(tagsOf(file("mine.txt")).isEmpty());
    EXPECT_EQ(tagsOf(outside + "/secret.txt"), QStringList{"Finance"}) << "nothing outside the tree changed";
}

TEST_F(TagManagerTest, AnUpdateOutlivesThePageThatStartedIt)
{
    settings.setNamedTags({finance});
    tagged("a.txt", {"Finance"});
    auto tags = manager();
    tags->edit(finance);
    tags->setName("Money");
    tags->save();
    tags.reset();
    // The manager is gone, so busy() cannot be asked. The list changes only after every file
    // succeeded, which makes the new name in the settings the sign that the file can be read.
    ASSERT_TRUE(waitUntil([&] { return settings.namedTags().front().name == u"Money"_qs; }));
    EXPECT_EQ(tagsOf(file("a.txt")), QStringList{"Money\n2"});
}

// A child of the test below: renames the tag back and forth until killed.
constexpr char killedRoot[] = "TARNWICK_KILLED_TAG_ROOT";

TEST(TagRenameKilledChild, RenamesUntilKilled)
{
    // In a normal run the variable is not set and the test is skipped, as the loop below has no
    // end of its own.
    if (qEnvironmentVariableIsEmpty(killedRoot))
        GTEST_SKIP() << "started by ARenameKilledAtAnyInstantLeavesOldOrNewTags";
    const std::vector<QString> roots{qEnvironmentVariable(killedRoot)};
    const NamedTag alpha(QUuid::fromString(u"{6e7e0c62-8a9d-4a55-9d5e-0b0f4e0b6a01}"_qs), "Alpha", 1);
    // Shares the id of Alpha, so each pass is a rename with a colour change and not a swap of two
    // tags.
    const NamedTag beta(alpha.id, "Beta", 5);
    for (;;) {
        // An empty result means no file failed. A failure ends the child normally, which the
        // parent tells apart from the kill.
        ASSERT_TRUE(TagManager::rewrite(roots, alpha, beta).isEmpty());
        ASSERT_TRUE(TagManager::rewrite(roots, beta, alpha).isEmpty());
    }
}

TEST_F(TagManagerTest, ARenameKilledAtAnyInstantLeavesOldOrNewTags)
{
    // Enough files to make a pass long, so that the kill can land in the middle of one.
    constexpr int count = 5000;
    QList<QUrl> urls;
    for (int n = 0; n < count; ++n) {
        const QString path = file(QStringLiteral("f%1").arg(n));
        writeFile(path, {});
        urls << platform::Paths::fileUrl(path);
    }
    // Keep is never renamed. It shows whether a rewrite preserves the other tags of a file.
    NativeTags::apply({"Alpha", "Keep"}, {NamedTag(QUuid::createUuid(), "Alpha", 1)}, urls);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(killedRoot), tree());
    child.setProcessEnvironment(environment);
    // Starts this same test program again, limited by the filter to the child test.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
        {QStringLiteral("--gtest_filter=TagRenameKilledChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // Well into a pass, whichever item it is writing then.
    const QString middle = file(QStringLiteral("f%1").arg(count / 2));
    // Polls f2500 until it carries Beta, for at most two minutes.
    ASSERT_TRUE(waitUntil(
        [&] { return platform::TagAttribute::readTagNames(middle).contains(u"Beta"_qs); }, 120000));
    ::kill(pid_t(child.processId()), SIGKILL);
    // Once the child has ended nothing writes to the tree any more, and the files can be checked
    // at rest.
    child.waitForFinished();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "killed while renaming, not ended";

    int renamed = 0;
    for (int n = 0; n < count; ++n) {
        // Drops the colours, so "Beta\n5" is compared as plain Beta.
        const QStringList names = platform::TagAttribute::tagNames(tagsOf(file(QStringLiteral("f%1").arg(n))));
        const bool alpha = names.contains(u"Alpha"_qs);
        const bool beta = names.contains(u"Beta"_qs);
        // Exactly one of the two must be there: both would be a mixed state, neither a lost tag.
        ASSERT_TRUE(alpha != beta) << "f" << n << ": " << names.join(u',').toStdString();
        ASSERT_TRUE(names.contains(u"Keep"_qs)) << "f" << n;
        renamed += beta;
    }
    // Recorded but not checked, because the number depends on the moment of the kill.
    RecordProperty("renamed", renamed);
}
