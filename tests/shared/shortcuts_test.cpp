/*
 * Pins the shortcut catalog, the user's overrides on top of it, and the KeyChord type that ties
 * them to key presses, labels and JSON. The catalog gives each command an id, a title and default
 * chords; an override replaces the whole chord list of one command. chords() goes from command to
 * keys and action() from keys to command, while validated() checks the combined result. Decoding
 * accepts chords as stored, so the rules for keys apply only once validated() runs.
 */
#include "shared/exploreraction.h"
#include "shared/shortcutconfiguration.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick;
using namespace tarnwick::shared;

namespace {

using Overrides = std::map<QString, std::vector<KeyChord>>;

// Chords in the short form used below: modifiers before the key.
KeyChord cmd(const QString& key)
{
    // The flags are positional: command, option, control, shift, each false when left out. On
    // screen and in Qt events command is Ctrl, option is Alt and control is Meta.
    return KeyChord(key, true);
}
KeyChord opt(const QString& key)
{
    return KeyChord(key, false, true);
}
KeyChord ctl(const QString& key)
{
    return KeyChord(key, false, false, true);
}
KeyChord shiftCmd(const QString& key)
{
    return KeyChord(key, true, false, false, true);
}
KeyChord bare(const QString& key)
{
    return KeyChord(key);
}

// A chord as decoding gives it: the key text kept exactly.
KeyChord stored(const QString& key, bool command)
{
    // Sets the fields one by one because the constructor lower-cases the key: "F2" passed to it
    // would become the valid "f2", and the upper-case cases could not be tested.
    KeyChord chord;
    chord.key = key;
    chord.command = command;
    return chord;
}

// Finds a catalog row by id and throws when there is none, so a mistyped id fails the test. The
// result refers into the catalog, so catalog() has to hand out a lasting list and not a temporary
// copy.
const ShortcutDefinition& row(const QString& id)
{
    for (const auto& definition : ShortcutConfiguration::catalog())
        if (definition.id == id)
            return definition;
    throw std::runtime_error("no catalog row " + id.toStdString());
}

// Turns validation into a comparable text: an empty result means it passed, otherwise it is the
// message of the ShortcutError. Other exceptions are not caught and fail the test.
std::string failureOf(const ShortcutConfiguration& configuration)
{
    try {
        configuration.validated();
        return {};
    } catch (const ShortcutError& error) {
        return error.message().toStdString();
    }
}

// User defaults (the interface language) isolated in a temporary folder.
class ShortcutsTest : public test::TempFolderTest { };

} // namespace

TEST_F(ShortcutsTest, CatalogHasBuiltInParityAndActionRowsInOrder)
{
    const auto& catalog = ShortcutConfiguration::catalog();
    const auto& parity = ShortcutConfiguration::parityCommands();
    // The rows come in three blocks: built-in commands at 0 to 54, parity commands at 55 to 96 and
    // action rows at 97 to 113, so 55 + 42 + 17 = 114. A row inserted early shifts the indexes
    // checked below.
    ASSERT_EQ(catalog.size(), 114u);
    ASSERT_EQ(parity.size(), 42u);

    EXPECT_EQ(catalog[0].id, "newTab");
    EXPECT_EQ(catalog[0].title, "New tab");
    EXPECT_EQ(catalog[0].defaults, (std::vector { cmd("t"), ctl("t") }));
    EXPECT_EQ(catalog[5].id, "previousTab");
    EXPECT_EQ(catalog[5].defaults, (std::vector { KeyChord("tab", false, false, true, true) }));
    EXPECT_EQ(catalog[21].id, "trash");
    // The desktop's usual key first: it is the one menus show.
    EXPECT_EQ(catalog[21].defaults, (std::vector { bare("forwarddelete"), cmd("delete") }));
    EXPECT_EQ(catalog[46].id, "hidden");
    EXPECT_EQ(catalog[46].defaults, (std::vector { cmd("h"), shiftCmd(".") }));
    EXPECT_EQ(catalog[48].id, "open");
    EXPECT_EQ(catalog[48].defaults, (std::vector { bare("return"), cmd("down") }));
    EXPECT_EQ(catalog[54].id, "shelfAdd");
    EXPECT_TRUE(catalog[54].defaults.empty());

    // The second block repeats parityCommands() in order. Apart from the first row and
    // permanentDelete, its commands start without a chord.
    for (size_t i = 0; i < parity.size(); ++i) {
        EXPECT_EQ(catalog[55 + i].id, parity[i].id);
        EXPECT_EQ(catalog[55 + i].defaults, parity[i].defaults);
        if (i > 0 && parity[i].id != u"permanentDelete") {
            EXPECT_TRUE(parity[i].defaults.empty()) << parity[i].id.toStdString();
        }
    }
    EXPECT_EQ(parity.front().id, "toggleSelect");
    EXPECT_EQ(parity.front().defaults, (std::vector { opt("space") }));
    // With no overrides chords() returns the catalog defaults, here Shift with the forward delete
    // key.
    EXPECT_EQ(ShortcutConfiguration().chords("permanentDelete"),
        (std::vector { KeyChord("forwarddelete", false, false, false, true) }));
    EXPECT_EQ(parity[6].title, "Extract to…");
    EXPECT_EQ(parity.back().id, "help");

    const QStringList actionRows { "rotateLeft", "rotateRight", "wallpaper", "mediaMetadata", "share", "openWith",
        "alias", "compress", "bulkRename", "tags", "hashes", "attributes", "permissions", "shelf", "terminal",
        "download", "cloud" };
    // The last block follows this list and takes its titles from the explorer actions. Index 7 of
    // the list is compress, hence catalog row 104.
    for (qsizetype i = 0; i < actionRows.size(); ++i) {
        const auto& definition = catalog[size_t(97 + i)];
        EXPECT_EQ(definition.id, actionRows[i]);
        EXPECT_EQ(definition.title, title(*explorerAction(actionRows[i])));
        EXPECT_TRUE(definition.defaults.empty());
    }
    EXPECT_EQ(catalog[97 + 7].title, "Compress");
}

TEST_F(ShortcutsTest, EveryShortcutActionIsACommandAndIdentifiersAreUnique)
{
    std::set<QString> ids;
    // insert() reports false for an id already in the set, which exposes duplicates in the
    // catalog.
    for (const auto& definition : ShortcutConfiguration::catalog())
        EXPECT_TRUE(ids.insert(definition.id).second) << definition.id.toStdString();
    for (ExplorerAction action : allExplorerActions()) {
        const bool command = ids.count(rawValue(action)) == 1;
        const bool never
            = action == ExplorerAction::sort || action == ExplorerAction::layout || action == ExplorerAction::separator;
        // Exactly one of the two must hold: an action either has a catalog row or is one of the
        // three exceptions. A new action without a row fails here until it is put on one side.
        EXPECT_NE(command, never) << rawValue(action).toStdString();
    }
    // Actions with a built-in row keep that row's title.
    EXPECT_EQ(row("new").title, "New folder");
    EXPECT_EQ(row("undo").title, "Undo file operation");
}

TEST_F(ShortcutsTest, BuiltInChordsAreValidDistinctAndUnreserved)
{
    const ShortcutConfiguration empty;
    EXPECT_EQ(failureOf(empty), "");
    EXPECT_EQ(empty.chords("newTab"), (std::vector { cmd("t"), ctl("t") }));
    // Looking each default chord up again must lead to its own row. If two rows shared a chord,
    // action() could name just one of them and the other would fail.
    for (const auto& definition : ShortcutConfiguration::catalog())
        for (const auto& chord : definition.defaults)
            EXPECT_EQ(empty.action(chord), definition.id) << chord.label().toStdString();
    EXPECT_EQ(ShortcutConfiguration::reserved().size(), 3);
    EXPECT_TRUE(ShortcutConfiguration::reserved().contains(cmd("n")));

    // The chords a Linux desktop's users type work beside the catalog's own.
    const struct {
        KeyChord chord;
        const char* command;
    } linuxChords[] = {
        { opt("left"), "back" },
        { bare("delete"), "back" },
        { opt("right"), "forward" },
        { opt("up"), "up" },
        { bare("f5"), "refresh" },
        { bare("forwarddelete"), "trash" },
        { KeyChord("forwarddelete", false, false, false, true), "permanentDelete" },
        { cmd("h"), "hidden" },
        { shiftCmd("."), "hidden" },
    };
    for (const auto& c : linuxChords)
        EXPECT_EQ(empty.action(c.chord), QString::fromUtf8(c.command)) << c.chord.label().toStdString();
}

TEST_F(ShortcutsTest, ShiftedSymbolsFallBackToTheirUnshiftedKey)
{
    // The pairs follow the US keyboard, where "?" shares a key with "/" and ")" with "0".
    const struct {
        const char* shifted;
        const char* unshifted;
    } cases[] = { { ">", "." }, { "<", "," }, { "?", "/" }, { "{", "[" }, { "|", "\\" }, { "\"", "'" },
        { "~", "`" }, { ")", "0" }, { "!", "1" }, { "+", "=" }, { ".", "" }, { "a", "" }, { "tab", "" } };
    for (const auto& c : cases)
        EXPECT_EQ(KeyChord::unshiftedSymbol(QString::fromUtf8(c.shifted)), QString::fromUtf8(c.unshifted))
            << c.shifted;
}

TEST_F(ShortcutsTest, OverridesReplaceBuiltInChords)
{
    // An empty list is an override too: it takes all chords from trash and does not bring back the
    // defaults. Commands without an entry, such as copy, are unaffected.
    ShortcutConfiguration configuration(Overrides { { "trash", {} } });
    EXPECT_TRUE(configuration.chords("trash").empty());
    EXPECT_EQ(configuration.action(cmd("delete")), std::nullopt);
    EXPECT_EQ(configuration.chords("copy"), (std::vector { cmd("c"), ctl("c") }));

    // The freed chord may go to another command.
    configuration.overrides["copyPath"] = { cmd("delete") };
    EXPECT_EQ(failureOf(configuration), "");
    EXPECT_EQ(configuration.action(cmd("delete")), "copyPath");
    // The override replaces the list and does not extend it, so Ctrl+Shift+C answers nothing once
    // copyPath holds Ctrl+Backspace alone.
    EXPECT_EQ(configuration.action(shiftCmd("c")), std::nullopt);

    // Commands outside the catalog have no chords of their own and are never answered.
    const ShortcutConfiguration stray(Overrides { { "bogus", { cmd("j") } } });
    EXPECT_TRUE(ShortcutConfiguration().chords("bogus").empty());
    // chords() returns whatever the overrides hold, even for an unknown id, whereas action()
    // answers only with catalog commands.
    EXPECT_EQ(stray.chords("bogus"), (std::vector { cmd("j") }));
    EXPECT_EQ(stray.action(cmd("j")), std::nullopt);
}

TEST_F(ShortcutsTest, ValidationReportsTheFirstFailure)
{
    // Validation works on the combined chords, so an override can clash with a default of another
    // row: Ctrl+T on copyPath fails while newTab has it and passes once newTab is emptied.
    // Function keys run from f1 to f20 without leading zeros. A letter with a combining accent
    // counts as one key although it is two code points.
    const struct {
        const char* name;
        Overrides overrides;
        std::string failure;
    } cases[] = {
        { "taken by a built-in chord", { { "copyPath", { cmd("t") } } }, "Ctrl+T is assigned more than once." },
        { "freed first", { { "copyPath", { cmd("t") } }, { "newTab", {} } }, "" },
        { "twice in one row", { { "newTab", { cmd("j"), cmd("j") } } }, "Ctrl+J is assigned more than once." },
        { "reserved", { { "copy", { cmd("q") } } }, "Ctrl+Q is reserved by macOS or the application window." },
        { "not reserved with shift", { { "copy", { shiftCmd("q") } } }, "" },
        { "f20", { { "rename", { bare("f20") } } }, "" },
        { "accented letter", { { "rename", { cmd(QStringLiteral("e\u0301")) } } }, "" },
        { "f21", { { "rename", { bare("f21") } } }, "Invalid key for Rename." },
        { "f0", { { "rename", { bare("f0") } } }, "Invalid key for Rename." },
        { "f01", { { "rename", { bare("f01") } } }, "Invalid key for Rename." },
        { "home", { { "rename", { bare("home") } } }, "Invalid key for Rename." },
        { "pageup", { { "rename", { bare("pageup") } } }, "Invalid key for Rename." },
        { "empty key", { { "copyPath", { bare("") } } }, "Invalid key for Copy path." },
        { "upper-case stored key", { { "rename", { stored("F2", false) } } }, "Invalid key for Rename." },
        { "catalog order decides", { { "copy", { cmd("q") } }, { "newTab", { bare("home") } } },
            "Invalid key for New tab." },
        { "unknown command before chords",
            { { "zzz", { cmd("j") } }, { "copy", { cmd("q") } }, { "newTab", { bare("home") } } },
            "Unknown shortcut command." },
    };
    // The last two cases fix the order of checks. The map sorts copy before newTab, yet newTab is
    // reported because it comes first in the catalog. The unknown zzz sorts last, yet it wins
    // because ids are checked before any chord.
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(ShortcutConfiguration(c.overrides)), c.failure) << c.name;
}

TEST_F(ShortcutsTest, ValidAndLabelFollowTheKeyText)
{
    EXPECT_EQ(KeyChord("T", true).key, "t");
    // Several letters are valid only as a known key name: "f1" is one, "ab" and "ff" are not, and
    // "f" alone is an ordinary letter.
    EXPECT_FALSE(bare("ab").valid());
    EXPECT_TRUE(bare(QStringLiteral("é")).valid());
    EXPECT_TRUE(bare("f1").valid());
    EXPECT_TRUE(bare("f").valid());
    EXPECT_FALSE(bare("ff").valid());

    // Labels use Qt's names, so "delete" reads Backspace and "forwarddelete" reads Del. label()
    // does not require a valid chord: the unsupported "pageup" is shown in upper case.
    const struct {
        KeyChord chord;
        const char* label;
    } cases[] = {
        { cmd(","), "Ctrl+," },
        { cmd("down"), "Ctrl+Down" },
        { shiftCmd("t"), "Ctrl+Shift+T" },
        { ctl("tab"), "Meta+Tab" },
        { opt("space"), "Alt+Space" },
        { bare("f2"), "F2" },
        { cmd("delete"), "Ctrl+Backspace" },
        { bare("forwarddelete"), "Del" },
        { KeyChord("i", true, true), "Ctrl+Alt+I" },
        { cmd(QStringLiteral("e\u0301")), "Ctrl+E\u0301" },
        { cmd("pageup"), "Ctrl+PAGEUP" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.chord.label(), QString::fromUtf8(c.label)) << c.label;
}

TEST_F(ShortcutsTest, KeyEventsBecomeChords)
{
    // Qt reports Shift+Tab as Key_Backtab, which has to become "tab" with shift to match the
    // stored chord. The keypad flag is dropped, so Enter there equals Return. The code 0xC9 is the
    // capital É and comes back in lower case. A modifier pressed alone and keys outside the
    // supported set give nullopt.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<KeyChord> chord;
    } cases[] = {
        { Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, shiftCmd("t") },
        { Qt::Key_Backtab, Qt::MetaModifier | Qt::ShiftModifier, KeyChord("tab", false, false, true, true) },
        { Qt::Key_Enter, Qt::KeypadModifier, bare("return") },
        { Qt::Key_Backspace, Qt::ControlModifier, cmd("delete") },
        { Qt::Key_Delete, Qt::NoModifier, bare("forwarddelete") },
        { Qt::Key_Space, Qt::AltModifier, opt("space") },
        { Qt::Key_Comma, Qt::ControlModifier, cmd(",") },
        { Qt::Key_F20, Qt::NoModifier, bare("f20") },
        { 0xC9, Qt::NoModifier, bare(QStringLiteral("é")) },
        { Qt::Key_F21, Qt::NoModifier, std::nullopt },
        { Qt::Key_Control, Qt::ControlModifier, std::nullopt },
        { Qt::Key_Home, Qt::NoModifier, std::nullopt },
        { Qt::Key_unknown, Qt::NoModifier, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyChord::fromKeyEvent(c.key, c.modifiers), c.chord) << std::hex << c.key;

    // Every built-in chord can be pressed: its key sequence comes back as the chord.
    const ShortcutConfiguration configuration;
    for (const auto& definition : ShortcutConfiguration::catalog()) {
        for (const auto& chord : definition.defaults) {
            const QKeySequence sequence = chord.keySequence();
            // A QKeySequence can hold up to four presses. One is required here because only
            // sequence[0] is read.
            ASSERT_EQ(sequence.count(), 1) << chord.label().toStdString();
            const auto pressed = KeyChord::fromKeyEvent(sequence[0].key(), sequence[0].keyboardModifiers());
            ASSERT_TRUE(pressed.has_value()) << chord.label().toStdString();
            EXPECT_EQ(configuration.action(*pressed), definition.id);
        }
    }
}

TEST_F(ShortcutsTest, JsonRoundTripKeepsStoredValues)
{
    // The unknown keys "extra" and "later" are put in to show that they are ignored when reading
    // and left out when writing.
    const QByteArray document = R"({"overrides": {"copyPath": [{"command": true, "control": false, "key": "c",)"
                                R"( "option": true, "shift": false, "extra": 1}], "refresh": []}, "later": true})";
    const auto configuration = platform::decodeBytes<ShortcutConfiguration>(document);
    EXPECT_EQ(configuration.chords("copyPath"), (std::vector { KeyChord("c", true, true) }));
    EXPECT_TRUE(configuration.chords("refresh").empty());
    // The empty list for refresh survives decoding as an override, so F5 does nothing. It is also
    // written back, otherwise the default would return on the next load.
    EXPECT_EQ(configuration.action(bare("f5")), std::nullopt);

    const platform::Json written = configuration.toJson();
    // The text is compared exactly, with the keys of each object in alphabetical order.
    EXPECT_EQ(written.dump(),
        R"({"overrides":{"copyPath":[{"command":true,"control":false,"key":"c","option":true,"shift":false}],)"
        R"("refresh":[]}})");
    EXPECT_EQ(ShortcutConfiguration::fromJson(written), configuration);
    // A configuration without overrides still has to write the "overrides" key, because decoding
    // rejects an empty object.
    EXPECT_EQ(ShortcutConfiguration::fromJson(ShortcutConfiguration().toJson()), ShortcutConfiguration());

    // Decoding neither lower-cases nor checks.
    const auto upper = platform::decodeBytes<ShortcutConfiguration>(
        R"({"overrides": {"nothing": [{"command": true, "control": false, "key": "F2", "option": false, "shift": false}]}})");
    // The stored "F2" stays in upper case, although validated() would refuse it. Loading alone
    // therefore proves nothing about the chords.
    EXPECT_EQ(upper.overrides.at("nothing"), (std::vector { stored("F2", true) }));
}

TEST_F(ShortcutsTest, MalformedJsonFailsToDecode)
{
    // All five fields of a chord are required: a missing shift is an error and is not read as
    // false. Cut-off text raises the same DecodingError as a wrong type, so callers have one
    // exception to handle.
    const char* documents[] = {
        R"({})",
        R"({"overrides": null})",
        R"({"overrides": []})",
        R"({"overrides": {"copy": {}}})",
        R"({"overrides": {"copy": [{"command": true, "control": false, "key": "c", "option": true}]}})",
        R"({"overrides": {"copy": [{"command": "yes", "control": false, "key": "c", "option": true, "shift": false}]}})",
        R"({"overrides": {"copy": [{"command": true, "control": false, "key": 7, "option": true, "shift": false}]}})",
        R"([])",
        R"({"overrides": )",
    };
    for (const char* document : documents)
        EXPECT_THROW(platform::decodeBytes<ShortcutConfiguration>(document), platform::DecodingError) << document;
}
