// The tags, hashes and permissions tool: what it reads when it opens, what
// Apply writes (to the items it read, never to something put in their
// place), and which sheet its end closes.

#include "model/windowtesting.h"

#include "model/tools/metadatatool.h"
#include "platform/paths.h"
#include "storage/findertags.h"

#include <QFile>

using namespace tarnwick;
using namespace tarnwick::test;
using model::MetadataTool;

namespace {

// Drives the tool through its life: initialize() reads the items, setValue() takes the user's text
// and apply() writes in the background while busy() is true. An empty text() after an Apply that
// changes tags or permissions means success; a failure leaves its message there. The results are
// read back from the files themselves, as mode bits or stored tags. The window's current tool
// shows whether the sheet closed.
class MetadataToolTest : public WindowModelTest {
protected:
    model::ToolRequest request(model::ToolKind kind, const QStringList& names) { return openTool(kind, names); }
    // The failed ASSERT of a timeout leaves only this helper; the calling test goes on with its
    // own checks.
    static void applied(MetadataTool& tool)
    {
        tool.apply();
        ASSERT_TRUE(waitUntil([&] { return !tool.busy(); }));
    }
    QStringList tags(const QString& name) const
    {
        return storage::NativeTags::read(platform::Paths::fileUrl(file(name)));
    }
};

} // namespace

TEST(MetadataToolTextTest, TagTextsSplitAtCommasAndTrimBlanksOnly)
{
    // Blanks and tabs around each piece go, and empty pieces are dropped. withTag() compares exact
    // spelling, so "work" does not keep "Work" from being added.
    EXPECT_EQ(MetadataTool::tagNames(u" ,a ,, \t,\tb\t , "_qs), (QStringList{u"a"_qs, u"b"_qs}));
    EXPECT_EQ(MetadataTool::tagNames(u"  "_qs), QStringList());
    EXPECT_EQ(MetadataTool::withTag(u"a, b"_qs, u"Work"_qs), u"a, b, Work"_qs);
    EXPECT_EQ(MetadataTool::withTag(u"a, b, Work"_qs, u"Work"_qs), u"a, b, Work"_qs);
    EXPECT_EQ(MetadataTool::withTag(u"work"_qs, u"Work"_qs), u"work, Work"_qs);
    storage::FileHashes hashes{u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs};
    EXPECT_EQ(MetadataTool::report(hashes), u"MD5\n1\n\nSHA-1\n2\n\nSHA-256\n3\n\nSHA-512\n4"_qs);
}

TEST_F(MetadataToolTest, PermissionsKeepTheSpecialBitsAndRefuseBadText)
{
    makeFolder(file(u"shared"_qs));
    ASSERT_TRUE(QFile::setPermissions(file(u"shared"_qs), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // QFile's permission flags have no set-group-id bit, so the full mode is set with chmod.
    ASSERT_EQ(::chmod(platform::Paths::encode(file(u"shared"_qs)).constData(), 02775), 0);
    openWindow(platform::Paths::fileUrl(home()));

    MetadataTool tool(*window, request(model::ToolKind::permissions, {u"shared"_qs}), settings.get());
    tool.initialize();
    EXPECT_EQ(tool.value(), u"2775"_qs);
    // Only three octal digits are accepted. Even "2775", the value the tool itself shows, is
    // refused, as are four digits, a leading blank, two digits, the digit 8 and no text.
    for (const QString& text : {u"2775"_qs, u"0644"_qs, u" 644"_qs, u"64"_qs, u"648"_qs, QString()}) {
        tool.setValue(text);
        applied(tool);
        EXPECT_EQ(tool.text(), storage::MetadataService::permissionsMessage) << text.toStdString();
        EXPECT_TRUE(window->tool().has_value());
    }
    EXPECT_EQ(permissionBits(file(u"shared"_qs)), 02775);

    // The three digits replace only the lower nine bits: 02775 becomes 02750, with 02000 kept.
    tool.setValue(u"750"_qs);
    applied(tool);
    EXPECT_EQ(tool.text(), QString());
    EXPECT_EQ(permissionBits(file(u"shared"_qs)), 02750) << "a shared folder stays set-group-id";
    EXPECT_FALSE(window->tool().has_value());
}

TEST_F(MetadataToolTest, AnItemSwappedAfterOpeningIsNeverChanged)
{
    writeFile(file(u"mine.txt"_qs), "mine");
    writeFile(file(u"elsewhere/target.txt"_qs), "target");
    ASSERT_EQ(::chmod(platform::Paths::encode(file(u"elsewhere/target.txt"_qs)).constData(), 0600), 0);
    openWindow(platform::Paths::fileUrl(home()));

    for (const auto kind : {model::ToolKind::permissions, model::ToolKind::tags}) {
        SCOPED_TRACE(int(kind));
        writeFile(file(u"mine.txt"_qs), "mine");
        MetadataTool tool(*window, request(kind, {u"mine.txt"_qs}), settings.get());
        // The tool has to read the item before the swap, since Apply compares what it finds with
        // what was read here.
        tool.initialize();
        // Between the sheet's read and its Apply, the item becomes a link
        // to a file elsewhere, then another file of the same name.
        ASSERT_TRUE(QFile::remove(file(u"mine.txt"_qs)));
        // Following this link would change the target's mode from 0600 to 0777 or give it the tag,
        // so both are checked on the target.
        ASSERT_TRUE(QFile::link(file(u"elsewhere/target.txt"_qs), file(u"mine.txt"_qs)));
        tool.setValue(kind == model::ToolKind::tags ? u"Planted"_qs : u"777"_qs);
        applied(tool);
        EXPECT_FALSE(tool.text().isEmpty());
        EXPECT_EQ(permissionBits(file(u"elsewhere/target.txt"_qs)), 0600);
        EXPECT_TRUE(tags(u"elsewhere/target.txt"_qs).isEmpty());

        // The second swap puts a regular file under the old name, so refusing links alone would
        // not be enough. The same tool applies again without reading anew.
        ASSERT_TRUE(QFile::remove(file(u"mine.txt"_qs)));
        writeFile(file(u"mine.txt"_qs), "another");
        ASSERT_EQ(::chmod(platform::Paths::encode(file(u"mine.txt"_qs)).constData(), 0600), 0);
        applied(tool);
        EXPECT_FALSE(tool.text().isEmpty());
        EXPECT_EQ(permissionBits(file(u"mine.txt"_qs)), 0600);
        EXPECT_TRUE(tags(u"mine.txt"_qs).isEmpty());
        ASSERT_TRUE(QFile::remove(file(u"mine.txt"_qs)));
    }
}

TEST_F(MetadataToolTest, TagsTakeTheSavedSpellingAndAnEmptyTextRemovesThem)
{
    writeFile(file(u"one.txt"_qs), "1");
    writeFile(file(u"two.txt"_qs), "2");
    openWindow(platform::Paths::fileUrl(home()));
    settings->setNamedTags({shared::NamedTag(QUuid::createUuid(), u"Work"_qs, 4)});

    MetadataTool tool(*window, request(model::ToolKind::tags, {u"one.txt"_qs, u"two.txt"_qs}), settings.get());
    tool.initialize();
    EXPECT_EQ(tool.header(), u"one.txt, two.txt"_qs);
    // Splitting gives "b", "work" and "a". "work" takes the spelling and the number 4 of the saved
    // tag and is stored as "Work", a line break and "4". The stored list is in name order, though
    // "a" was typed last.
    tool.setValue(u" , b,,work ,\ta "_qs);
    applied(tool);
    EXPECT_EQ(tool.text(), QString());
    for (const QString& name : {u"one.txt"_qs, u"two.txt"_qs})
        EXPECT_EQ(tags(name), (QStringList{u"a"_qs, u"b"_qs, u"Work\n4"_qs}));

    MetadataTool again(*window, request(model::ToolKind::tags, {u"two.txt"_qs}), settings.get());
    again.initialize();
    EXPECT_EQ(again.value(), u"a, b, Work"_qs);
    // A blank text holds no tag names, so Apply clears the tags, but only on two.txt, the one item
    // of this request.
    again.setValue(u" "_qs);
    applied(again);
    EXPECT_TRUE(tags(u"two.txt"_qs).isEmpty());
    EXPECT_FALSE(tags(u"one.txt"_qs).isEmpty());
}

TEST_F(MetadataToolTest, AnApplyEndingLaterClosesOnlyItsOwnSheet)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.txt"_qs), "b");
    openWindow(platform::Paths::fileUrl(home()));
    MetadataTool tool(*window, request(model::ToolKind::permissions, {u"a.txt"_qs}), settings.get());
    tool.initialize();
    tool.setValue(u"640"_qs);
    // Called directly, not through applied(), so that the next request replaces the sheet before
    // the end of this Apply is handled.
    tool.apply();
    // The user moved on to another tool before the end.
    const auto other = request(model::ToolKind::hashes, {u"a.txt"_qs});
    ASSERT_TRUE(waitUntil([&] { return !tool.busy(); }));
    EXPECT_EQ(permissionBits(file(u"a.txt"_qs)), 0640);
    ASSERT_TRUE(window->tool().has_value());
    // The id tells one request from another; the sheet that is open must still be the later one.
    EXPECT_EQ(window->tool()->id, other.id);

    // A tool closed while its Apply runs: the change still lands.
    auto closed = std::make_unique<MetadataTool>(
        *window, request(model::ToolKind::permissions, {u"b.txt"_qs}), settings.get());
    closed->initialize();
    closed->setValue(u"604"_qs);
    closed->apply();
    // With the tool destroyed there is no busy() left to ask, so the test watches the file's mode
    // instead.
    closed.reset();
    window->setTool(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return permissionBits(file(u"b.txt"_qs)) == 0604; }));
}

TEST_F(MetadataToolTest, HashesOfTheFirstItemAndAFailureAsText)
{
    writeFile(file(u"a.txt"_qs), "abc");
    openWindow(platform::Paths::fileUrl(home()));
    // The second item does not exist. The report still succeeds because only the first one is
    // hashed.
    MetadataTool tool(*window, request(model::ToolKind::hashes, {u"a.txt"_qs, u"missing"_qs}), settings.get());
    tool.initialize();
    EXPECT_TRUE(tool.busy());
    ASSERT_TRUE(waitUntil([&] { return !tool.busy(); }));
    // This is the known MD5 of "abc", the file's content.
    EXPECT_TRUE(tool.text().startsWith(u"MD5\n900150983cd24fb0d6963f7d28e17f72\n\nSHA-1\n"_qs)) << tool.text().toStdString();

    MetadataTool missing(*window, request(model::ToolKind::hashes, {u"missing"_qs}), settings.get());
    missing.initialize();
    ASSERT_TRUE(waitUntil([&] { return !missing.busy(); }));
    // A failure message takes the place of the report in text(), and is told apart by not starting
    // with "MD5".
    EXPECT_FALSE(missing.text().isEmpty());
    EXPECT_FALSE(missing.text().startsWith(u"MD5"_qs));
}
