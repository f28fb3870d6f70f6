// The keyboard-shortcut editor on real settings and real files: recording
// swallows the chord it records (no shortcut, menu item or text field sees
// it), refuses reserved and taken chords, "Apply" stores only what
// validated() accepts, damaged and hostile imports change nothing, export
// and import round-trip, and how it looks in light and dark.

#include "views/editortesting.h"

#include "platform/keyboardlayout.h"
#include "views/settings/shortcutcustomizationview.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTreeWidget>

using namespace tarnwick;
using namespace tarnwick::test;
using shared::KeyChord;
using shared::ShortcutConfiguration;
using views::ShortcutCustomizationView;

namespace {

// Drives the shortcut editor through its buttons and synthetic key presses, then compares three
// things: the draft the view holds, the message it shows and what the settings have stored. Edits
// and imports change the draft, and a click on "apply" carries it to the settings if it passes the
// check. A recording adds to the selected command, so tests select first, click "record", then
// send the key. Import and export take their file from openPath and savePath, which must be set
// before the click.
class ShortcutEditorTest : public EditorTest {
protected:
    // The caller owns the view, which is neither shown nor parented yet. A test that puts it into
    // a window declares the window first: the view is then destroyed before its parent, which
    // would otherwise delete it a second time.
    std::unique_ptr<ShortcutCustomizationView> editor(bool embedded = false)
    {
        auto view = std::make_unique<ShortcutCustomizationView>(
            settings, [this] { ++dismissed; }, panels(QStringLiteral("Tarnwick-shortcuts.json")), embedded);
        view->resize(820, 560);
        return view;
    }

    // Finds the button by object name because its text changes while a recording runs.
    static QString recordTitle(const ShortcutCustomizationView& view)
    {
        return view.findChild<QPushButton*>(QStringLiteral("record"))->text();
    }

    // Looks a row up by the command id stored in its first column and returns the chord text of
    // the second. A command without chords gives an empty string, so a missing row needs the
    // distinct answer "(no row)".
    static QString chordsShown(const ShortcutCustomizationView& view, const QString& id)
    {
        auto* list = view.findChild<QTreeWidget*>(QStringLiteral("commands"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->data(0, Qt::UserRole).toString() == id)
                return list->topLevelItem(i)->text(1);
        return QStringLiteral("(no row)");
    }
};

// After the key, the first flag stands for Ctrl and the second for Alt; the fourth, used further
// down, stands for Shift.
const KeyChord ctrlAltJ(QStringLiteral("j"), true, true);

} // namespace

TEST_F(ShortcutEditorTest, RecordingSwallowsTheChordItRecords)
{
    // A chord that some command has by default would be refused as already assigned, and nothing
    // would be recorded.
    ASSERT_FALSE(ShortcutConfiguration().action(ctrlAltJ)) << "the test needs a free chord";
    QWidget window;
    // Holds the focus during the test, so the keys are sent to a widget outside the editor and the
    // editor has to catch them there.
    auto* search = new QLineEdit(&window);
    auto view = editor();
    view->setParent(&window);
    // Counts both the action and the Escape shortcut below, so zero means that neither ran.
    int fired = 0;
    auto* action = new QAction(&window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));
    window.addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++fired; });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(escape, &QShortcut::activated, [&] { ++fired; });
    window.show();
    window.activateWindow();
    // Window shortcuts run only in an active window. Without this wait, a count of zero could come
    // from the missing activation instead of from the recording.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    search->setFocus();

    // A new editor starts with Copy selected; this test and the import test record for it without
    // selecting it.
    EXPECT_EQ(view->selected(), QStringLiteral("copy"));
    click(*view, QStringLiteral("record"));
    EXPECT_TRUE(view->recording());
    EXPECT_EQ(recordTitle(*view), QStringLiteral("Press the shortcut…"));
    EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("record"))->isEnabled());

    // A lone modifier gives no chord: it passes and recording goes on.
    QTest::keyClick(search, Qt::Key_Shift);
    EXPECT_TRUE(view->recording());

    QTest::keyClick(search, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fired, 0) << "the shortcut of the chord did not run";
    EXPECT_FALSE(view->recording());
    EXPECT_EQ(recordTitle(*view), QStringLiteral("Record shortcut"));
    auto chords = view->draft().chords(QStringLiteral("copy"));
    EXPECT_EQ(chords.back(), ctrlAltJ);
    EXPECT_EQ(chords.size(), ShortcutConfiguration().chords(QStringLiteral("copy")).size() + 1)
        << "a recorded chord is added, never replaces";
    // The row lists the chords in the order of the draft, so the newest one stands last.
    EXPECT_TRUE(chordsShown(*view, QStringLiteral("copy")).endsWith(ctrlAltJ.label()));

    // Recorded keys never reach the focused text field; afterwards they do.
    view->setSelected(QStringLiteral("invert"));
    click(*view, QStringLiteral("record"));
    QTest::keyClick(search, Qt::Key_Y);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(view->draft().chords(QStringLiteral("invert")), (std::vector<KeyChord> { KeyChord(QStringLiteral("y")) }));
    // The first Y ended the recording, so the same key now types into the field.
    QTest::keyClick(search, Qt::Key_Y);
    EXPECT_EQ(search->text(), QStringLiteral("y"));

    // Escape is a key like any other: with Clear selection's chord gone it
    // is recorded, and the window's Escape shortcut stays quiet meanwhile.
    view->setSelected(QStringLiteral("clear"));
    // Changes only the draft, yet that is enough to free Escape: recording looks for conflicts in
    // the draft, while the stored settings still give the key to this command.
    view->findChild<QPushButton*>(QStringLiteral("removeChord"))->click();
    view->setSelected(QStringLiteral("invert"));
    click(*view, QStringLiteral("record"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(fired, 0);
    // The Y recorded earlier stays in front, as a second recording appends to the first.
    EXPECT_EQ(view->draft().chords(QStringLiteral("invert")),
        (std::vector<KeyChord> { KeyChord(QStringLiteral("y")), KeyChord(QStringLiteral("escape")) }));
    // The draft holds this chord for Copy by now, but that does not matter here: the window's own
    // action has it and runs.
    QTest::keyClick(search, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fired, 1) << "after recording the chord's shortcut works again";
    EXPECT_EQ(settings.shortcuts(), ShortcutConfiguration()) << "nothing is stored before Apply";
}

TEST_F(ShortcutEditorTest, ReservedAndTakenChordsAreRefusedWithTheirMessage)
{
    QWidget window;
    auto view = editor();
    view->setParent(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const KeyChord quit(QStringLiteral("q"), true);
    const KeyChord cut(QStringLiteral("x"), true);
    const KeyChord copy(QStringLiteral("c"), true);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString message;
    };
    // The order counts: the case with the empty message comes last, after four refusals, so an
    // empty line there shows that the previous message went away.
    const Case cases[] = {
        { Qt::Key_Q, Qt::ControlModifier, quit.label() + QStringLiteral(" is reserved.") },
        { Qt::Key_N, Qt::ControlModifier, KeyChord(QStringLiteral("n"), true).label() + QStringLiteral(" is reserved.") },
        { Qt::Key_X, Qt::ControlModifier, QStringLiteral("Already assigned to Cut. Remove that assignment first.") },
        { Qt::Key_F2, Qt::NoModifier, QStringLiteral("Already assigned to Rename. Remove that assignment first.") },
        // The command's own chord adds nothing, and clears the line.
        { Qt::Key_C, Qt::ControlModifier, QString() },
    };
    for (const Case& c : cases) {
        const auto before = view->draft().chords(QStringLiteral("copy"));
        click(*view, QStringLiteral("record"));
        // A refusal ends the recording just as a success does, which is why each pass clicks
        // "record" again.
        QTest::keyClick(view.get(), c.key, c.modifiers);
        EXPECT_FALSE(view->recording());
        EXPECT_EQ(view->message(), c.message);
        // Compares the chords and not the whole draft, because the last case leaves the chords
        // equal but adds an override entry for Copy.
        EXPECT_EQ(view->draft().chords(QStringLiteral("copy")), before);
    }
    EXPECT_TRUE(view->draft().overrides.contains(QStringLiteral("copy")))
        << "recording a chord the command has makes its chords explicit";
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("status"))->text(), QString());

    // Choosing another command ends a recording without a result.
    click(*view, QStringLiteral("record"));
    view->setSelected(QStringLiteral("paste"));
    EXPECT_FALSE(view->recording());
    // This chord is free, so a recording still running would have added it to Paste, the command
    // now selected.
    QTest::keyClick(view.get(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view->draft().chords(QStringLiteral("paste")), ShortcutConfiguration().chords(QStringLiteral("paste")));
    // So does hiding the editor.
    click(*view, QStringLiteral("record"));
    // A recording takes keys from the whole window, not just from the editor, so one that outlived
    // the hiding would keep swallowing keys with nothing on screen to show why.
    window.hide();
    EXPECT_FALSE(view->recording());
}

TEST_F(ShortcutEditorTest, RecordingReadsThePressedKeyInTheKeyboardLayout)
{
    // X key codes of the keys that type 7, "," and "." on the US layout.
    constexpr quint32 keySeven = 16, keyComma = 59, keyPeriod = 60;
    const auto shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    struct Case {
        const char* layout;
        quint32 keycode;
        Qt::KeyboardModifiers modifiers;
        KeyChord recorded;
    };
    // What Qt reports is the shifted character ("/" for Shift+7 on German);
    // the chord names the key as its layout writes it unshifted.
    const Case cases[] = {
        { "de", keySeven, shiftCtrl, KeyChord(QStringLiteral("7"), true, false, false, true) },
        { "de", keyComma, shiftCtrl, KeyChord(QStringLiteral(","), true, false, false, true) },
        { "fr", keyComma, shiftCtrl, KeyChord(QStringLiteral(";"), true, false, false, true) },
        { "fr", keyPeriod, Qt::ControlModifier, KeyChord(QStringLiteral(":"), true) },
        { "us", keyPeriod, shiftCtrl | Qt::AltModifier, KeyChord(QStringLiteral("."), true, true, false, true) },
    };
    QWidget window;
    auto view = editor();
    view->setParent(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const Case& c : cases) {
        const auto layout = platform::KeyboardLayout::named(QString::fromLatin1(c.layout));
        ASSERT_TRUE(layout) << c.layout;
        ASSERT_FALSE(ShortcutConfiguration().action(c.recorded)) << "the test needs a free chord";
        // The view is handed the address of a variable that ends with this pass, so each pass sets
        // a new layout before recording and the loop is followed by a reset to null.
        view->setKeyboardLayout(&*layout);
        view->setSelected(QStringLiteral("copy"));
        // Puts Copy back to its default chords, so that what earlier cases recorded takes no part
        // in this one.
        click(*view, QStringLiteral("restoreDefaults"));
        click(*view, QStringLiteral("record"));
        const bool shift = c.modifiers.testFlag(Qt::ShiftModifier);
        // The last argument picks the shifted or the plain character: key 16 on the German layout
        // gives "/" with 1 and "7" with 0.
        const QString typed = layout->character(c.keycode, 0, shift ? 1 : 0);
        // Built by hand because QTest::keyClick sends no native scan code, and the key's place on
        // the keyboard is what the layout lookup needs. For German Shift+Ctrl+7 the event carries
        // the key code of "/", scan code 16 and the text "/", and the chord recorded must still
        // name "7" with Shift.
        QKeyEvent press(QEvent::KeyPress, int(typed.toUpper().at(0).unicode()), c.modifiers, c.keycode, 0,
            shift ? 1 : 0, typed);
        QCoreApplication::sendEvent(view.get(), &press);
        EXPECT_FALSE(view->recording()) << c.layout << " key " << c.keycode;
        EXPECT_EQ(view->draft().chords(QStringLiteral("copy")).back().label(), c.recorded.label())
            << c.layout << " key " << c.keycode;
    }
    view->setKeyboardLayout(nullptr);
}

TEST_F(ShortcutEditorTest, ApplyStoresOnlyAConfigurationThatValidatedAccepts)
{
    const KeyChord duplicate(QStringLiteral("d"), true);
    auto view = editor();
    // Take Duplicate's chord for Copy, then give Duplicate its defaults back.
    view->setSelected(QStringLiteral("duplicate"));
    auto* remove = view->findChild<QPushButton*>(QStringLiteral("removeChord"));
    ASSERT_NE(remove, nullptr);
    remove->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->draft().chords(QStringLiteral("duplicate")).empty());
    EXPECT_EQ(chordsShown(*view, QStringLiteral("duplicate")), QString());
    view->setSelected(QStringLiteral("copy"));
    click(*view, QStringLiteral("record"));
    // Accepted without a message, since Duplicate gave up Ctrl+D in the draft a moment ago.
    QTest::keyClick(view.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(view->message(), QString());
    view->setSelected(QStringLiteral("duplicate"));
    // Restoring defaults does not look for conflicts, so Ctrl+D now belongs to both Copy and
    // Duplicate. Only the check on "apply" finds this, and it must then neither store nor dismiss.
    click(*view, QStringLiteral("restoreDefaults"));

    click(*view, QStringLiteral("apply"));
    EXPECT_EQ(view->message(), duplicate.label() + QStringLiteral(" is assigned more than once."));
    EXPECT_EQ(settings.shortcuts(), ShortcutConfiguration());
    EXPECT_EQ(dismissed, 0);

    // Resolves the clash by taking Ctrl+D from Copy; the same view can then apply.
    view->setSelected(QStringLiteral("copy"));
    click(*view, QStringLiteral("restoreDefaults"));
    view->setSelected(QStringLiteral("invert"));
    click(*view, QStringLiteral("record"));
    QTest::keyClick(view.get(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    click(*view, QStringLiteral("apply"));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(settings.shortcuts().chords(QStringLiteral("invert")), (std::vector<KeyChord> { ctrlAltJ }));
    EXPECT_NO_THROW(settings.shortcuts().validated());
    EXPECT_EQ(settings.shortcuts().action(ctrlAltJ), QStringLiteral("invert"));

    // The settings window's form stays and keeps its line.
    auto embedded = editor(true);
    click(*embedded, QStringLiteral("resetAll"));
    click(*embedded, QStringLiteral("apply"));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(settings.shortcuts(), ShortcutConfiguration());
}

TEST_F(ShortcutEditorTest, ADamagedOrHostileImportIsRefusedAndChangesNothing)
{
    auto view = editor();
    // Makes the draft differ from the defaults, so an import that fell back to defaults would show
    // up as a change.
    click(*view, QStringLiteral("record"));
    QTest::keyClick(view.get(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    const auto before = view->draft();

    // 100,000 different command ids, none of them known, each with a well-formed chord. The comma
    // goes before every entry but the first.
    QByteArray many = "{\"overrides\":{";
    for (int i = 0; i < 100000; ++i) {
        if (i)
            many += ',';
        many += "\"command" + QByteArray::number(i) + "\":[{\"key\":\"k\",\"command\":true,\"option\":false,"
            "\"control\":false,\"shift\":false}]";
    }
    many += "}}";
    // The same chord 100,000 times for one known command, so the ids pass and the repetition is
    // what gets refused.
    QByteArray manyChords = "{\"overrides\":{\"copy\":[";
    for (int i = 0; i < 100000; ++i)
        manyChords += QByteArray(i ? "," : "")
            + "{\"key\":\"c\",\"command\":true,\"option\":false,\"control\":false,\"shift\":false}";
    manyChords += "]}}";
    // Each brace becomes {"a": and so 50,000 bytes open 10,000 objects. The case below adds a
    // value and as many closing braces, which makes the text balanced.
    const QByteArray deep = QByteArray(10000, '{').replace("{", "{\"a\":") ;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message;
    };
    // An empty message stands for the general "couldn’t be read" line, of which only the start is
    // compared. The other cases are readable JSON that breaks a rule, and their message must match
    // in full. A reserved chord is worded differently here than when it is recorded.
    const Case cases[] = {
        { "not JSON", "overrides = {}", {} },
        { "overrides of the wrong type", "{\"overrides\":[]}", {} },
        { "a chord of the wrong type",
            "{\"overrides\":{\"copy\":[{\"key\":1,\"command\":true,\"option\":false,\"control\":false,\"shift\":false}]}}",
            {} },
        { "an unknown command", "{\"overrides\":{\"format\":[]}}", QStringLiteral("Unknown shortcut command.") },
        { "an invalid key",
            "{\"overrides\":{\"copy\":[{\"key\":\"home\",\"command\":true,\"option\":false,\"control\":false,"
            "\"shift\":false}]}}",
            QStringLiteral("Invalid key for Copy.") },
        { "a reserved chord",
            "{\"overrides\":{\"copy\":[{\"key\":\"q\",\"command\":true,\"option\":false,\"control\":false,"
            "\"shift\":false}]}}",
            KeyChord(QStringLiteral("q"), true).label() + QStringLiteral(" is reserved by macOS or the application window.") },
        { "100,000 unknown commands", many, QStringLiteral("Unknown shortcut command.") },
        { "100,000 chords", manyChords, KeyChord(QStringLiteral("c"), true).label() + QStringLiteral(" is assigned more than once.") },
        { "nested 10,000 deep", QByteArray(10000, '[') + QByteArray(10000, ']'), {} },
        { "objects nested 10,000 deep", deep + "1" + QByteArray(10000, '}'), {} },
    };
    for (const Case& c : cases) {
        openPath = writeDocument(QStringLiteral("import.json"), c.bytes);
        click(*view, QStringLiteral("import"));
        if (c.message.isEmpty())
            EXPECT_TRUE(view->message().startsWith(QStringLiteral("The data couldn’t be read"))) << c.name << ": "
                                                                                              << view->message().toStdString();
        else
            EXPECT_EQ(view->message(), c.message) << c.name;
        // All cases share one view, so the draft is compared after each one to tie a change to the
        // import that caused it.
        EXPECT_EQ(view->draft(), before) << c.name;
    }
    EXPECT_EQ(settings.shortcuts(), ShortcutConfiguration());
}

TEST_F(ShortcutEditorTest, ExportThenImportGivesBackTheWorkingCopy)
{
    auto view = editor();
    view->setSelected(QStringLiteral("invert"));
    click(*view, QStringLiteral("record"));
    QTest::keyClick(view.get(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    // With Rename's chord removed and one added to "invert", the exported draft holds both kinds
    // of change, and both have to survive the round trip.
    view->setSelected(QStringLiteral("rename"));
    view->findChild<QPushButton*>(QStringLiteral("removeChord"))->click();
    QCoreApplication::processEvents();
    const auto exported = view->draft();

    savePath = temp.file(QStringLiteral("Tarnwick-shortcuts.json"));
    // Existing content makes the export replace a file instead of creating one.
    writeFile(*savePath, "an earlier export");
    click(*view, QStringLiteral("export"));
    EXPECT_EQ(view->message(), QString());
    EXPECT_TRUE(readFile(*savePath).startsWith("{\n  \"overrides\": {"));
    EXPECT_EQ(entriesOf(temp.path()).filter(QStringLiteral("Tarnwick-shortcuts")),
        QStringList { QStringLiteral("Tarnwick-shortcuts.json") })
        << "replaced in one step, no temporary left";

    // Without this the draft would still equal the exported one, and an import that did nothing
    // would pass.
    click(*view, QStringLiteral("resetAll"));
    ASSERT_NE(view->draft(), exported);
    openPath = savePath;
    click(*view, QStringLiteral("import"));
    EXPECT_EQ(view->draft(), exported);
    EXPECT_EQ(view->message(), QStringLiteral("Imported. Apply to save."));
    // The import filled only the draft; the settings keep their defaults until "apply".
    EXPECT_EQ(settings.shortcuts(), ShortcutConfiguration());
}

TEST_F(ShortcutEditorTest, SearchingKeepsTheSelectedCommandShown)
{
    auto view = editor();
    auto* list = view->findChild<QTreeWidget*>(QStringLiteral("commands"));
    // Upper case on purpose: the rows must match "tab" whatever the case. Rows that do not match
    // are hidden, not removed, so the loops go over the whole list and ask each row.
    view->findChild<QLineEdit*>(QStringLiteral("commandSearch"))->setText(QStringLiteral("TAB"));
    int shown = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!list->topLevelItem(i)->isHidden()) {
            ++shown;
            EXPECT_TRUE(list->topLevelItem(i)->text(0).contains(QStringLiteral("tab"), Qt::CaseInsensitive));
        }
    // The check inside the loop runs only for visible rows, so a filter that hid everything would
    // pass without this lower bound.
    EXPECT_GE(shown, 3);
    view->findChild<QLineEdit*>(QStringLiteral("commandSearch"))->setText(QStringLiteral("no such command"));
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        EXPECT_TRUE(list->topLevelItem(i)->isHidden());
    // Copy's own row is hidden by now, yet the selection, the title and its two chord rows stay as
    // they were.
    EXPECT_EQ(view->selected(), QStringLiteral("copy"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("commandTitle"))->text(), QStringLiteral("Copy"));
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("chordRow")).size(), 2);
}

TEST_F(ShortcutEditorTest, Screenshots)
{
    for (const bool dark : { false, true }) {
        QApplication::setPalette(appearance(dark));
        // Built anew in each pass, after the palette is set, so the view starts out in the colours
        // it is pictured in.
        auto view = editor();
        view->show();
        QCoreApplication::processEvents();
        saveScreenshot(*view, dark ? QStringLiteral("shortcuteditor-dark") : QStringLiteral("shortcuteditor-light"));
    }
    // The palette belongs to the whole application and would otherwise stay dark for the tests
    // that run next.
    QApplication::setPalette(appearance(false));
}
