/*
 * Checks the registry that remembers where trashed items came from, from recording through lookup
 * to removal. Undo steps go in, the plain moves among them become records, and these are written
 * to the user defaults under one key. A second registry over the same defaults, or over the file
 * read anew, plays the next start of the program. A lookup compares the recorded identity with the
 * file now in the Trash, so the tests that depend on identity put real files there, while the
 * others get by with bare paths. The fixture holds the defaults and the clock its registries use.
 */
#include "model/trash/trashregistry.h"

#include "platform/fd.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QFile>
#include <QSignalSpy>

#include <fcntl.h>

using namespace tarnwick;
using namespace tarnwick::model;
using platform::UserDefaults;
using storage::FileIdentity;
using storage::UndoStep;

namespace {

// Must be the key the registry itself uses: some tests read the stored bytes through it or plant
// their own.
const QString recordsKey = QStringLiteral("trashRecords");

class TrashRegistryTest : public test::TempFolderTest {
protected:
    TrashRegistryTest()
        : defaults(temp.file("defaults.json"))
    {
    }

    TrashRegistry registry()
    {
        // The clock reads the fixture's `now` at each call, so a test can move the time on after
        // the registry was made. The registry must not outlive the fixture.
        return TrashRegistry(defaults, [this] { return now; });
    }

    QUrl trashed(const QString& name) { return QUrl::fromLocalFile(temp.file("Trash/files/" + name)); }
    QUrl original(const QString& name) { return QUrl::fromLocalFile(temp.file("work/" + name)); }

    // A real file in the Trash folder and its identity.
    FileIdentity place(const QString& name)
    {
        test::writeFile(temp.file("Trash/files/" + name), name.toUtf8());
        return *FileIdentity::ofPath(temp.file("Trash/files/" + name));
    }

    UserDefaults defaults;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(TrashRegistryTest, RecordsEveryMoveOfATrashWithOneWrite)
{
    auto records = registry();
    // Set up after the registry, so that only writes made by record() are counted.
    QSignalSpy writes(&defaults, &UserDefaults::changed);
    records.record({
        UndoStep::move(trashed("a"), original("a"), FileIdentity{1, 2}),
        UndoStep::trash(original("copy"), std::nullopt),
        UndoStep::move(trashed("b"), original("b"), std::nullopt),
        UndoStep::compound({UndoStep::move(trashed("nested"), original("nested"), std::nullopt)}),
        UndoStep::move(trashed("c"), original("c"), FileIdentity{1, 3}),
    });
    // Five steps give three records: the trash step is passed over, and so is the move inside the
    // compound, which is not unpacked.
    ASSERT_EQ(records.records().size(), 3u) << "only plain moves are recorded";
    EXPECT_EQ(records.records()[0], (TrashRecord{trashed("a"), original("a"), now, FileIdentity{1, 2}}));
    EXPECT_EQ(records.records()[1].trashed, trashed("b"));
    EXPECT_EQ(records.records()[2].original, original("c"));
    for (const TrashRecord& record : records.records())
        EXPECT_EQ(record.date, now);
    EXPECT_EQ(writes.count(), 1);

    // The next start reads the same records.
    UserDefaults reread(defaults.filePath());
    // This registry has no test clock, so equal records also show that the dates came from the
    // file.
    EXPECT_EQ(TrashRegistry(reread).records(), records.records());

    // Recording nothing still writes.
    records.record({UndoStep::trash(original("x"), std::nullopt)});
    EXPECT_EQ(writes.count(), 2);
}

TEST_F(TrashRegistryTest, StoredFormIsTheRecordArrayWithIdentityOnlyWhenKnown)
{
    auto records = registry();
    records.record({UndoStep::move(trashed("a b"), original("a b"), std::nullopt),
        UndoStep::move(trashed("c"), original("c"), FileIdentity{7, 9})});
    const platform::Json stored = platform::parseJson(*defaults.data(recordsKey));
    ASSERT_TRUE(stored.is_array());
    EXPECT_FALSE(stored[0].contains("identity"));
    // URLs are stored in their encoded form, so the blank in "a b" becomes %20.
    EXPECT_EQ(stored[0]["trashed"], trashed("a b").toString(QUrl::FullyEncoded).toStdString());
    // The stored number counts seconds from a reference date other than the Unix epoch; the offset
    // converts between the two.
    EXPECT_DOUBLE_EQ(stored[0]["date"].get<double>(), now.toSecsSinceEpoch() - platform::referenceDateOffset);
    EXPECT_EQ(stored[1]["identity"], (platform::Json{{"device", 7}, {"inode", 9}}));
}

TEST_F(TrashRegistryTest, TrashingAgainToTheSamePlaceKeepsOnlyTheNewest)
{
    auto records = registry();
    records.record({UndoStep::move(trashed("a"), original("first/a"), std::nullopt)});
    now = now.addSecs(60);
    records.record({UndoStep::move(trashed("a"), original("second/a"), std::nullopt)});
    // The place in the Trash is what identifies a record. The second move has another origin but
    // the same place, so it replaces the first.
    ASSERT_EQ(records.records().size(), 1u);
    EXPECT_EQ(records.records()[0].original, original("second/a"));
    EXPECT_EQ(records.records()[0].date, now);
}

TEST_F(TrashRegistryTest, LookupSkipsRecordsWhoseItemWasReplaced)
{
    const FileIdentity first = place("a");
    auto records = registry();
    records.record({UndoStep::move(trashed("a"), original("a"), first)});
    EXPECT_EQ(records.original(trashed("a"))->original, original("a"));
    EXPECT_FALSE(records.original(trashed("other")).has_value());

    // Another file of the same name now lies there.
    QFile::remove(temp.file("Trash/files/a"));
    // A freed inode number may be given to the next new file. This file can take it, so that the
    // new "a" gets another one; otherwise the two identities could be equal and the lookup would
    // be right to find the record.
    test::writeFile(temp.file("Trash/files/keep"), "pin the old inode");
    const FileIdentity second = place("a");
    ASSERT_NE(second, first);
    EXPECT_FALSE(records.original(trashed("a")).has_value());

    // Gone altogether: no record either.
    QFile::remove(temp.file("Trash/files/a"));
    EXPECT_FALSE(records.original(trashed("a")).has_value());
}

TEST_F(TrashRegistryTest, NamesThatAreNotUtf8KeepTheirRecordAcrossAStart)
{
    // The lone byte e9 is "é" in Latin-1 but not valid UTF-8, so the name survives only if its
    // exact bytes do.
    const QString name = platform::Paths::decode(QByteArray("caf\xe9"));
    const QString path = temp.file("Trash/files/") + name;
    test::makeFolder(temp.file("Trash/files"));
    {
        // The file has to exist before its identity can be taken below. It is opened by its
        // encoded bytes, and the descriptor closes with the block.
        platform::FileDescriptor fd(::open(platform::Paths::encode(path).constData(), O_CREAT | O_WRONLY, 0644));
        ASSERT_TRUE(fd.valid());
    }
    const QUrl url = platform::Paths::fileUrl(path);
    registry().record({UndoStep::move(url, original("cafe"), FileIdentity::ofPath(path))});

    UserDefaults reread(defaults.filePath());
    const auto found = TrashRegistry(reread).original(url);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->original, original("cafe"));
    // The text made for display is another path than the real one, so it must not lead to the
    // record.
    EXPECT_FALSE(TrashRegistry(reread).original(QUrl::fromLocalFile(platform::Paths::displayText(path))));
}

TEST_F(TrashRegistryTest, AStaleNewestRecordGivesWayToAnOlderOneWithoutIdentity)
{
    place("a");
    // Two records of one place, as an older version or another path could
    // have stored them; the newest carries an identity that no longer holds.
    const std::vector<TrashRecord> stored{
        {trashed("a"), original("old/a"), now, std::nullopt},
        {trashed("a"), original("new/a"), now.addSecs(5), FileIdentity{1, 1}},
    };
    // Written straight to the defaults, as record() would keep only one of the two.
    defaults.set(recordsKey, platform::encodeBytes(stored));
    auto records = registry();
    // The real file doesn't have the identity {1, 1}, so the newest record is passed over. The
    // older one has no identity to compare and is accepted.
    EXPECT_EQ(records.original(trashed("a"))->original, original("old/a"));
}

TEST_F(TrashRegistryTest, RemovingDropsThoseRecordsAndAlwaysWrites)
{
    auto records = registry();
    records.record({UndoStep::move(trashed("a"), original("a"), std::nullopt),
        UndoStep::move(trashed("b"), original("b"), std::nullopt),
        UndoStep::move(trashed("c"), original("c"), std::nullopt)});
    QSignalSpy writes(&defaults, &UserDefaults::changed);
    records.remove({trashed("a"), trashed("c")});
    ASSERT_EQ(records.records().size(), 1u);
    EXPECT_EQ(records.records()[0].trashed, trashed("b"));
    records.remove({trashed("unknown")});
    // Two calls, two writes: the second removed nothing and still wrote.
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(TrashRegistry(defaults).records().size(), 1u);
}

TEST_F(TrashRegistryTest, UnreadableStoredRecordsStartEmptyAndStayUntilTheNextChange)
{
    // In turn: JSON that breaks off, a record lacking a field, an object in place of the array,
    // and a value of the wrong type. Each makes the registry start empty instead of failing.
    const QVariant damaged[] = {
        QByteArray("[{\"trashed\": "),
        QByteArray(R"([{"trashed":"file:///t/a","original":"file:///a"}])"), // no date
        QByteArray(R"({"trashed":"file:///t/a"})"),
        QStringLiteral("[]"), // a text where data belongs
    };
    for (const QVariant& value : damaged) {
        SCOPED_TRACE(value.toString().toStdString());
        defaults.set(recordsKey, value);
        auto records = registry();
        EXPECT_TRUE(records.records().empty());
        // Read from the file again: loading alone must not overwrite what it couldn't understand.
        EXPECT_EQ(UserDefaults(defaults.filePath()).value(recordsKey), value);
        records.record({UndoStep::move(trashed("a"), original("a"), std::nullopt)});
        // The first record made afterwards replaces the damaged value, and the next start can read
        // it.
        EXPECT_EQ(TrashRegistry(defaults).records().size(), 1u);
    }
}

TEST_F(TrashRegistryTest, SharedRegistryReadsTheStandardStore)
{
    TrashRegistry(UserDefaults::standard()).record({UndoStep::move(trashed("a"), original("a"), std::nullopt)});
    // Drops the shared registry, so the next use builds a new one that reads the record just
    // stored. The reset at the end keeps that record from reaching later tests through the shared
    // registry.
    TrashRegistry::resetShared();
    EXPECT_EQ(TrashRegistry::shared().records().size(), 1u);
    EXPECT_EQ(&TrashRegistry::shared(), &TrashRegistry::shared());
    TrashRegistry::resetShared();
}

} // namespace
