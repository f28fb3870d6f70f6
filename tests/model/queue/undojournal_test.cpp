// The undo journal kept in the user defaults: what one run files, the next
// run finds; limits; damaged stored values.

#include "model/modeltesting.h"

#include "model/queue/undojournal.h"
#include "platform/json.h"
#include "platform/userdefaults.h"

#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using storage::UndoStep;

namespace {

// Gives the tests one path inside the temporary folder, so that several UserDefaults objects
// opened one after another share the same stored file.
class UndoJournalTest : public TempFolderTest {
protected:
    QString defaultsPath() const { return temp.file(QStringLiteral("defaults.json")); }

    // Depends on n alone: equal numbers give equal groups, which lets a test name an expected
    // group by its number.
    static UndoGroup group(int n)
    {
        return {UndoStep::trash(
                    QUrl::fromLocalFile(QStringLiteral("/tmp/item%1").arg(n)), storage::FileIdentity{1, quint64(n)}),
            UndoStep::move(QUrl::fromLocalFile(QStringLiteral("/tmp/b%1").arg(n)),
                QUrl::fromLocalFile(QStringLiteral("/tmp/a%1").arg(n)), std::nullopt)};
    }
    // The range is half open: groups(2, 32) holds the thirty groups 2 to 31.
    static std::vector<UndoGroup> groups(int from, int to)
    {
        std::vector<UndoGroup> result;
        for (int n = from; n < to; ++n)
            result.push_back(group(n));
        return result;
    }
    // Builds the expected bytes without going through UndoJournal. The tests compare them byte for
    // byte, so the form here has to follow the journal's own: two lists of groups, a group being a
    // list of steps.
    static QByteArray stored(const std::vector<UndoGroup>& undo, const std::vector<UndoGroup>& redo)
    {
        auto encode = [](const std::vector<UndoGroup>& groups) {
            // Starting from array() stores an empty list as an empty array.
            platform::Json array = platform::Json::array();
            for (const auto& g : groups) {
                platform::Json steps = platform::Json::array();
                for (const auto& step : g)
                    steps.push_back(step.toJson());
                array.push_back(steps);
            }
            return array;
        };
        platform::Json object = {{"undo", encode(undo)}, {"redo", encode(redo)}};
        return platform::dumpJson(object);
    }
};

} // namespace

TEST_F(UndoJournalTest, WhatOneRunFilesTheNextRunFinds)
{
    {
        // The inner scope destroys both objects, so the second pair has nothing but the stored
        // file to read from.
        platform::UserDefaults defaults(defaultsPath());
        UndoJournal journal(defaults);
        journal.file(group(1));
        journal.file(group(2));
        journal.setRedo({group(9)});
    }
    platform::UserDefaults defaults(defaultsPath());
    UndoJournal journal(defaults);
    EXPECT_EQ(journal.undo(), (std::vector<UndoGroup>{group(1), group(2)}));
    EXPECT_EQ(journal.redo(), std::vector<UndoGroup>{group(9)});
}

TEST_F(UndoJournalTest, FilingEmptiesRedoAndKeepsTheNewestThirtyGroups)
{
    platform::UserDefaults defaults(defaultsPath());
    UndoJournal journal(defaults);
    journal.setRedo({group(100)});
    journal.file({});
    EXPECT_EQ(journal.redo().size(), 1u) << "a report without steps leaves redo alone";

    QSignalSpy changes(&journal, &UndoJournal::changed);
    // Files 0 to 30, one more than the limit, so group 0 falls off and group 1 becomes the oldest.
    for (int n = 0; n < 31; ++n)
        journal.file(group(n));
    EXPECT_TRUE(journal.redo().empty());
    ASSERT_EQ(journal.undo().size(), 30u);
    EXPECT_EQ(journal.undo().front(), group(1));
    EXPECT_EQ(journal.undo().back(), group(30));
    EXPECT_GE(changes.count(), 31);
}

TEST_F(UndoJournalTest, LoadsAndSavesOnlyTheNewestThirtyGroupsOfEachList)
{
    {
        platform::UserDefaults defaults(defaultsPath());
        // Undo gets groups 0 to 39, of which 10 to 39 survive loading. The two redo groups lie
        // under the limit and stay whole.
        defaults.set(QString::fromLatin1(UndoJournal::storageKey), stored(groups(0, 40), groups(50, 52)));
    }
    platform::UserDefaults defaults(defaultsPath());
    UndoJournal journal(defaults);
    ASSERT_EQ(journal.undo().size(), 30u);
    EXPECT_EQ(journal.undo().front(), group(10));
    EXPECT_EQ(journal.redo(), groups(50, 52));

    // Undo and redo append past the limit; a save writes the newest 30.
    auto redo = groups(60, 95);
    // Groups 60 to 94 are 35. The journal in memory keeps them, while the stored form loses 60 to
    // 64, so the reloaded list begins at 65.
    journal.setRedo(redo);
    EXPECT_EQ(journal.redo().size(), 35u);
    UndoJournal reloaded(defaults);
    ASSERT_EQ(reloaded.redo().size(), 30u);
    EXPECT_EQ(reloaded.redo().front(), group(65));
}

TEST_F(UndoJournalTest, ADamagedStoredJournalStartsEmptyAndStaysUntilTheNextChange)
{
    const QString key = QString::fromLatin1(UndoJournal::storageKey);
    const QVariant cases[] = {
        QByteArray("{\"undo\": [[{\"trash\""), // cut short
        QByteArray("{\"undo\": []}"), // no "redo"
        QByteArray("{\"undo\": [[{\"teleport\": {}}]], \"redo\": []}"), // an unknown step
        QByteArray("{\"undo\": {}, \"redo\": []}"), // wrong type
        QVariant(QStringLiteral("{\"undo\": [], \"redo\": []}")), // text where data belongs
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.toString().toStdString());
        platform::UserDefaults defaults(defaultsPath());
        defaults.set(key, value);
        UndoJournal journal(defaults);
        EXPECT_TRUE(journal.undo().empty());
        EXPECT_TRUE(journal.redo().empty());
        // A new UserDefaults on the same path shows that loading did not replace the damaged
        // value.
        EXPECT_EQ(platform::UserDefaults(defaultsPath()).value(key), value);

        journal.file(group(1));
        UndoJournal reloaded(defaults);
        EXPECT_EQ(reloaded.undo(), std::vector<UndoGroup>{group(1)});
    }
}

TEST_F(UndoJournalTest, EveryChangeStoresTheWholeJournalAndAnUnchangedOneWritesNothing)
{
    const QString key = QString::fromLatin1(UndoJournal::storageKey);
    platform::UserDefaults defaults(defaultsPath());
    UndoJournal journal(defaults);
    const auto storedNow = [&] { return defaults.data(key).value_or(QByteArray()); };
    for (int n = 0; n < 32; ++n)
        journal.file(group(n));
    // Filing 0 to 31 passes the limit by two, which leaves 2 to 31.
    EXPECT_EQ(storedNow(), stored(groups(2, 32), {}));

    // Undo takes the newest group off and files its inverse as redo; a
    // group that changes in place is stored as it is now.
    auto undo = journal.undo();
    undo.pop_back();
    journal.setUndo(undo);
    journal.setRedo({group(31)});
    EXPECT_EQ(storedNow(), stored(groups(2, 31), {group(31)}));
    // The list keeps its length here, so a save that compared sizes alone would miss the change.
    undo.front() = group(77);
    journal.setUndo(undo);
    EXPECT_EQ(storedNow(), stored(journal.undo(), {group(31)}));
    journal.file(group(40));
    EXPECT_EQ(storedNow(), stored(journal.undo(), {}));

    // The spy starts after the earlier writes. Redo is already empty, because filing group 40
    // emptied it, so both setters below receive what the journal holds.
    QSignalSpy writes(&defaults, &platform::UserDefaults::changed);
    journal.setUndo(journal.undo());
    journal.setRedo({});
    EXPECT_EQ(writes.count(), 0);

    // A journal loaded from its compact form, or from a spaced one, stores
    // the same as one that was never saved.
    for (const bool spaced : {false, true}) {
        SCOPED_TRACE(spaced ? "spaced" : "compact");
        const auto undone = groups(0, 3);
        const auto redone = std::vector<UndoGroup>{group(8), group(9)};
        QByteArray form = stored(undone, redone);
        if (spaced)
            form = platform::dumpJson(platform::parseJson(form), true);
        defaults.set(key, form);
        UndoJournal loaded(defaults);
        // Redo alone changes, yet the undo list, which was read and not touched, must also come
        // out in the compact form.
        loaded.setRedo({group(8)});
        EXPECT_EQ(storedNow(), stored(undone, {group(8)}));
        // Group 3 joins 0 to 2, which makes groups(0, 4), and filing empties redo.
        loaded.file(group(3));
        EXPECT_EQ(storedNow(), stored(groups(0, 4), {}));
    }
}
