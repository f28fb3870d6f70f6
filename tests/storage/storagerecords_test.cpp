/*
 * Checks the values that the storage service hands out and stores: error sentences, raw names of
 * enum cases, file identities and undo steps. Undo steps and identities are tested through JSON in
 * both directions, with exact bytes, so the order of keys and the way URLs are escaped are part of
 * what is fixed. Further tests set the border between input that is read leniently and input that
 * throws a DecodingError. The file identities are read from real files in one test and built by
 * hand in the others. The interface language is the one setting shared between tests, and the
 * fixture that changes it removes it again.
 */
#include "storage/storagerecords.h"

#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"
#include "support/testsupport.h"

#include <QFile>

#include <limits>

using namespace tarnwick;
using namespace tarnwick::storage;
using platform::Json;

namespace {

QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

Json parse(const char* text)
{
    return Json::parse(text);
}

// Gives the message of the DecodingError, or "" when the step could be read. A search for some
// text in the result therefore also fails when the input was accepted.
QString decodingMessage(const Json& json)
{
    try {
        UndoStep::fromJson(json);
    } catch (const platform::DecodingError& error) {
        return error.localizedDescription();
    }
    return {};
}

} // namespace

TEST(StorageErrorTest, MessagesAreTheFixedSentences)
{
    struct Case {
        StorageError error;
        QString message;
    };
    // The name must go into the sentence untouched. Quotes inside it stay as they are, and "%1 %2"
    // must not be taken for placeholders, as would happen if the finished sentence went through
    // another arg().
    const Case cases[] = {
        {StorageError::alreadyExists(u"a.txt"_qs), u"‘a.txt’ already exists. Choose a different name."_qs},
        {StorageError::alreadyExists(u"it’s: ‘x’"_qs), u"‘it’s: ‘x’’ already exists. Choose a different name."_qs},
        {StorageError::alreadyExists(u"%1 %2"_qs), u"‘%1 %2’ already exists. Choose a different name."_qs},
        {StorageError::changedItem(u"b"_qs),
            u"‘b’ was replaced since this operation. Undo left the replacement untouched."_qs},
        {StorageError::invalidName(),
            u"Enter a name without a slash or colon. The name cannot be empty, ‘.’, or ‘..’."_qs},
        {StorageError::recursiveDestination(), u"A folder cannot be copied or moved inside itself."_qs},
        {StorageError::notDirectory(), u"The destination is not an accessible folder."_qs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.message);
        // describe must give the same sentence as the error itself, so callers that only have a
        // general exception show the same text.
        EXPECT_EQ(platform::describe(c.error), c.message);
    }
    // Kind and name stay readable apart from the sentence, so code can decide on them without
    // parsing a message.
    EXPECT_EQ(StorageError::changedItem(u"b"_qs).kind(), StorageError::Kind::changedItem);
    EXPECT_EQ(StorageError::changedItem(u"b"_qs).name(), u"b"_qs);
}

class LocalizedStorageErrorTest : public test::TempFolderTest {
protected:
    void SetUp() override { shared::NativeLocalization::configure(); }
    // The language is kept in the standard defaults, outside this fixture. Left behind, it could
    // change the English sentences that other tests compare.
    void TearDown() override { platform::UserDefaults::standard().remove(u"language"_qs); }
};

TEST_F(LocalizedStorageErrorTest, TheDescriptionIsInTheInterfaceLanguage)
{
    platform::UserDefaults::standard().set(u"language"_qs, u"de"_qs);
    const auto error = StorageError::alreadyExists(u"a.txt"_qs);
    EXPECT_EQ(error.localizedDescription(), u"„a.txt“ ist bereits vorhanden. Wähle einen anderen Namen."_qs);
    // The name is kept as it was given; the German quotes belong to the sentence only.
    EXPECT_EQ(error.name(), u"a.txt"_qs);
    // Without a translation the English sentence is shown.
    EXPECT_EQ(StorageError::notDirectory().localizedDescription(), u"The destination is not an accessible folder."_qs);
}

TEST(StorageEnumTest, RawValuesEqualCaseNames)
{
    // Goes from value to raw name and back, so a case missing in either direction shows up.
    for (auto policy : {ConflictPolicy::keepBoth, ConflictPolicy::skip, ConflictPolicy::replace})
        EXPECT_EQ(conflictPolicyFromRawValue(rawValue(policy)), policy);
    for (auto operation : {FileOperation::copy, FileOperation::move, FileOperation::trash})
        EXPECT_EQ(fileOperationFromRawValue(rawValue(operation)), operation);
    EXPECT_EQ(rawValue(ConflictPolicy::keepBoth), u"keepBoth"_qs);
    EXPECT_EQ(rawValue(FileOperation::trash), u"trash"_qs);
    // Reading is exact: another spelling of a case or an unknown word gives no value instead of a
    // nearby one.
    EXPECT_FALSE(conflictPolicyFromRawValue(u"KeepBoth"_qs));
    EXPECT_FALSE(fileOperationFromRawValue(u"delete"_qs));
}

class FileIdentityTest : public test::TempFolderTest { };

TEST_F(FileIdentityTest, ReadsTheItemItselfNotALinkTarget)
{
    const QString target = temp.file(u"target.txt"_qs);
    const QString link = temp.file(u"link"_qs);
    test::writeFile(target, "x");
    ASSERT_TRUE(QFile::link(target, link));

    // Asks the stat program for a second opinion. Without -L it reports on a link itself, as
    // device and inode number. If it printed nothing, both parts would read as 0 and the match
    // below would fail.
    auto statOf = [](const QString& path) {
        auto output = test::runCommand(u"/usr/bin/stat"_qs, {u"-c"_qs, u"%d %i"_qs, path});
        const auto parts = QString::fromUtf8(output.standardOutput).trimmed().split(u' ');
        return FileIdentity{parts.value(0).toULongLong(), parts.value(1).toULongLong()};
    };
    // matches is used because stat was asked for only two of the four fields. It compares what
    // both sides hold and leaves birth and generation out when one side lacks them.
    EXPECT_TRUE(statOf(link).matches(*FileIdentity::of(fileUrl(link))));
    EXPECT_TRUE(statOf(target).matches(*FileIdentity::of(fileUrl(target))));
    EXPECT_FALSE(FileIdentity::of(fileUrl(link))->matches(*FileIdentity::of(fileUrl(target))));

    // A dangling link still has its own identity; a missing path has none.
    QFile::remove(target);
    EXPECT_TRUE(FileIdentity::of(fileUrl(link)));
    EXPECT_FALSE(FileIdentity::of(fileUrl(temp.file(u"missing"_qs))));
    // A URL that is no local file has no identity, and asking for one does not throw.
    EXPECT_FALSE(FileIdentity::of(QUrl(u"https://example.com/link"_qs)));
}

TEST(FileIdentityJsonTest, KeepsTheFullUnsignedRange)
{
    // The two largest values differ by 1. Read as double both would become 18446744073709551616,
    // and as signed 64-bit they would turn into -1 and -2, so the numbers must stay unsigned
    // integers all the way.
    const FileIdentity identity{
        std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max() - 1};
    const QByteArray bytes = platform::encodeBytes(identity);
    EXPECT_EQ(bytes, "{\"device\":18446744073709551615,\"inode\":18446744073709551614}");
    EXPECT_EQ(platform::decodeBytes<FileIdentity>(bytes), identity);
    // Unknown keys are ignored, but device and inode must both be there, as numbers that are not
    // negative; a number in quotes is refused.
    EXPECT_EQ(FileIdentity::fromJson(parse(R"({"device":1,"inode":2,"extra":true})")), (FileIdentity{1, 2}));
    EXPECT_THROW(FileIdentity::fromJson(parse(R"({"device":1})")), platform::DecodingError);
    EXPECT_THROW(FileIdentity::fromJson(parse(R"({"device":-1,"inode":2})")), platform::DecodingError);
    EXPECT_THROW(FileIdentity::fromJson(parse(R"({"device":"1","inode":2})")), platform::DecodingError);
}

TEST(FileIdentityJsonTest, BirthAndGenerationAreOptionalKeys)
{
    // Birth may be negative. 4,000,000,000 is more than a signed 32-bit number holds and would
    // come out as -294,967,296 if generation were kept in one.
    const FileIdentity full{1, 2, -1'500'000'000, 4'000'000'000u};
    const QByteArray bytes = platform::encodeBytes(full);
    EXPECT_EQ(bytes, R"({"birth":-1500000000,"device":1,"generation":4000000000,"inode":2})");
    EXPECT_EQ(platform::decodeBytes<FileIdentity>(bytes), full);
    EXPECT_EQ(FileIdentity::fromJson(parse(R"({"device":1,"inode":2,"birth":null})")), (FileIdentity{1, 2}));
    // 4294967296 is one more than 32 bits can hold. It must be refused, since cutting it down
    // would give generation 0, a different and plausible value.
    EXPECT_THROW(
        FileIdentity::fromJson(parse(R"({"device":1,"inode":2,"generation":4294967296})")), platform::DecodingError);
    EXPECT_THROW(FileIdentity::fromJson(parse(R"({"device":1,"inode":2,"birth":"x"})")), platform::DecodingError);
}

TEST(FileIdentityJsonTest, ComparesItemsOnWhatBothSidesHold)
{
    // The numbers are device, inode, birth and generation. Device and inode must be equal in every
    // case; birth and generation count only when both sides have them. {1, 2, 5} against one with
    // generation 8 but no birth is therefore decided on the first two alone.
    const struct {
        FileIdentity recorded;
        FileIdentity current;
        bool same;
    } cases[] = {
        {{1, 2}, {1, 2, 5, 6}, true}, // recorded before birth and generation were kept
        {{1, 2, 5, 6}, {1, 2}, true}, // the file system gives neither now
        {{1, 2, 5, 6}, {1, 2, 5, 6}, true},
        {{1, 2, 5, 6}, {1, 2, 7, 6}, false}, // same inode number, born later
        {{1, 2, 5, 6}, {1, 2, 5, 8}, false}, // same inode number, new generation
        {{1, 2, 5}, {1, 2, std::nullopt, 8}, true},
        {{1, 2}, {1, 3}, false},
        {{1, 2}, {9, 2}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.recorded.matches(c.current), c.same)
            << c.recorded.toJson().dump() << " " << c.current.toJson().dump();
}

TEST(UndoStepJsonTest, WritesTheStoredForm)
{
    // The space and the ü show that the stored URL is the escaped form: %20, and %C3%BC for the
    // two UTF-8 bytes.
    const QUrl a = fileUrl(u"/tmp/a b.txt"_qs);
    const QUrl b = fileUrl(u"/tmp/ü/b.txt"_qs);
    // Given in lower case, but the stored form below has it in upper case and without braces.
    const QUuid token = QUuid::fromString(u"0f8e3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6"_qs);
    struct Case {
        UndoStep step;
        const char* json;
    };
    // The outer key says which kind of step it is. An identity that is not known is left out
    // rather than written as null, and the keys inside an object come in alphabetical order.
    const Case cases[] = {
        {UndoStep::move(a, b, std::nullopt),
            R"({"move":{"from":"file:///tmp/a%20b.txt","to":"file:///tmp/%C3%BC/b.txt"}})"},
        {UndoStep::move(a, b, FileIdentity{3, 4}),
            R"({"move":{"from":"file:///tmp/a%20b.txt","identity":{"device":3,"inode":4},"to":"file:///tmp/%C3%BC/b.txt"}})"},
        {UndoStep::trash(a, std::nullopt), R"({"trash":{"_0":"file:///tmp/a%20b.txt"}})"},
        {UndoStep::trash(a, FileIdentity{5, 6}),
            R"({"trash":{"_0":"file:///tmp/a%20b.txt","identity":{"device":5,"inode":6}}})"},
        {UndoStep::batchRename({RenameUndoItem{b, a, std::nullopt}, RenameUndoItem{a, b, FileIdentity{7, 8}}}),
            R"({"batchRename":{"_0":[{"current":"file:///tmp/%C3%BC/b.txt","original":"file:///tmp/a%20b.txt"},)"
            R"({"current":"file:///tmp/a%20b.txt","identity":{"device":7,"inode":8},"original":"file:///tmp/%C3%BC/b.txt"}]}})"},
        {UndoStep::remote(token, {RemoteUndoStep{u"/srv/x"_qs, u"/.Tarnwick-Recovery/x"_qs}}),
            R"({"remote":{"_0":"0F8E3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","_1":[{"from":"/srv/x","to":"/.Tarnwick-Recovery/x"}]}})"},
        {UndoStep::compound({}), R"({"compound":{"_0":[]}})"},
        {UndoStep::compound(
             {UndoStep::compound({UndoStep::trash(a, std::nullopt)}), UndoStep::move(b, a, std::nullopt)}),
            R"({"compound":{"_0":[{"compound":{"_0":[{"trash":{"_0":"file:///tmp/a%20b.txt"}}]}},)"
            R"({"move":{"from":"file:///tmp/%C3%BC/b.txt","to":"file:///tmp/a%20b.txt"}}]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The bytes are compared, not the parsed values, so a change in key order, spacing or
        // escaping fails here even if the result could still be read back.
        EXPECT_EQ(platform::encodeBytes(c.step), QByteArray(c.json));
        EXPECT_EQ(UndoStep::fromJson(parse(c.json)), c.step);
    }
}

TEST(UndoStepJsonTest, ReadsLeniently)
{
    // Null identity, unknown inner and outer keys, lower-case UUIDs.
    EXPECT_EQ(UndoStep::fromJson(parse(R"({"move":{"from":"file:///a","to":"file:///b","identity":null,"x":1}})")),
        UndoStep::move(QUrl(u"file:///a"_qs), QUrl(u"file:///b"_qs), std::nullopt));
    // Only the names of known steps are counted as the one key that must be there, so "later"
    // beside "move" does no harm.
    EXPECT_EQ(UndoStep::fromJson(parse(R"({"move":{"from":"file:///a","to":"file:///b"},"later":{}})")),
        UndoStep::move(QUrl(u"file:///a"_qs), QUrl(u"file:///b"_qs), std::nullopt));
    const auto remote
        = UndoStep::fromJson(parse(R"({"remote":{"_0":"0f8e3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6","_1":[]}})"));
    // The next line follows this pointer, so the test has to stop here when the step is of another
    // kind.
    ASSERT_TRUE(remote.as<UndoStep::Remote>());
    EXPECT_EQ(remote.as<UndoStep::Remote>()->token, QUuid::fromString(u"0F8E3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6"_qs));

    // A whole journal (lists of lists) survives a round trip.
    const std::vector<std::vector<UndoStep>> journal{{UndoStep::trash(QUrl(u"file:///a"_qs), FileIdentity{1, 2})},
        {UndoStep::remote(QUuid::createUuid(), {}), UndoStep::batchRename({})}};
    EXPECT_EQ(platform::decodeBytes<std::vector<std::vector<UndoStep>>>(platform::encodeBytes(journal)), journal);
}

TEST(UndoStepJsonTest, RefusesWhatItCannotRead)
{
    // Three ways to miss the one key: two known steps at once, an empty object, and "Move", which
    // is not "move" and so leaves none.
    const QString keyCount = u"Invalid number of keys found, expected one."_qs;
    EXPECT_TRUE(decodingMessage(parse(R"({"move":{"from":"file:///a","to":"file:///b"},"trash":{"_0":"file:///a"}})"))
                    .contains(keyCount));
    EXPECT_TRUE(decodingMessage(parse("{}")).contains(keyCount));
    EXPECT_TRUE(decodingMessage(parse(R"({"Move":{}})")).contains(keyCount));

    // Each text breaks one rule, such as a list in place of an object, a missing key or a wrong
    // type. An identity that is there but incomplete fails the whole step, although a null one is
    // read as absent.
    const char* broken[] = {
        R"([])",
        R"({"move":[]})",
        R"({"move":{"from":"file:///a"}})",
        R"({"move":{"from":"file:///a","to":7}})",
        R"({"move":{"from":"file:///a","to":""}})",
        R"({"move":{"from":"file:///a","to":"file:///b","identity":{"device":1}}})",
        R"({"trash":{"identity":{"device":1,"inode":2}}})",
        R"({"batchRename":{"_0":[{"current":"file:///a"}]}})",
        R"({"remote":{"_0":"not-a-uuid","_1":[]}})",
        R"({"remote":{"_0":"0F8E3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6"}})",
        R"({"remote":{"_0":"0F8E3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6","_1":[{"from":"/x"}]}})",
        // A failure deep inside a nested list fails the whole value.
        R"({"compound":{"_0":[{"compound":{"_0":[{"trash":{"_0":false}}]}}]}})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(UndoStep::fromJson(parse(text)), platform::DecodingError);
    }
}

TEST(UndoStepJsonTest, RefusesCompoundsNestedTooDeep)
{
    // Wraps one trash step in the given number of compounds. nested(2) is a compound holding a
    // compound holding the trash step.
    const auto nested = [](int levels) {
        std::string json = R"({"trash":{"_0":"file:///a"}})";
        for (int i = 0; i < levels; ++i)
            json = R"({"compound":{"_0":[)" + json + "]}}";
        return json;
    };
    // The limit itself is still allowed; one level more is the first that must be refused.
    EXPECT_NO_THROW(UndoStep::fromJson(Json::parse(nested(UndoStep::maxCompoundNesting))));
    // 5,000 levels would overflow the stack of a decoder that recursed on.
    for (int levels : {UndoStep::maxCompoundNesting + 1, 5000}) {
        EXPECT_THROW(UndoStep::fromJson(Json::parse(nested(levels))), platform::DecodingError) << levels;
        // The same limit has to hold when the step sits in a list, which is read through
        // decodeBytes and not by a direct call of fromJson.
        EXPECT_THROW(
            platform::decodeBytes<std::vector<UndoStep>>(QByteArray::fromStdString("[" + nested(levels) + "]")),
            platform::DecodingError)
            << levels;
    }
}

TEST(OperationReportTest, StartsEmpty)
{
    // Tests of the service compare with a fresh report to say that nothing was done, so each list
    // has to start empty and the count at 0.
    const OperationReport report;
    EXPECT_TRUE(report.completed.empty() && report.undo.empty() && report.inverse.empty() && report.errors.isEmpty());
    EXPECT_EQ(report.renamedCount, 0);
    const RenameProposal proposal{QUrl(u"file:///a"_qs), u"b"_qs};
    // A proposal is identified by the URL of the item to rename, not by the new name.
    EXPECT_EQ(proposal.id(), QUrl(u"file:///a"_qs));
}
