// Which command a key press runs on the US, German and French layouts:
// presses are built as the desktop delivers them (the X key code, the
// character Qt reports for the level typed, the modifiers) and looked up in
// the built-in shortcut table.

#include "views/frame/keypresses.h"

#include "shared/shortcutconfiguration.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class KeyboardLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "keypresses_test";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
    }
};

// A press of the physical key with modifiers, as Qt reports it on layout:
// the key is the character of the level typed (Shift: the second level).
QKeyEvent press(const platform::KeyboardLayout& layout, quint32 keycode, Qt::KeyboardModifiers modifiers)
{
    const QString typed = layout.character(keycode, 0, modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0);
    const int key = typed.isEmpty() ? 0 : int(typed.toUpper().at(0).unicode());
    const quint32 shift = modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0;
    return QKeyEvent(QEvent::KeyPress, key, modifiers, keycode, 0, shift, typed);
}

TEST_F(KeyboardLayoutTest, ChordsAreReadFromThePressedKeyOnEachLayout)
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    struct Case {
        const char* layout;
        quint32 keycode;
        Qt::KeyboardModifiers modifiers;
        const char* command; // empty: none
    };
    const Case cases[] = {
        {"us", 10, ctrl, "iconsLayout"},
        {"us", 60, ctrlShift, "hidden"}, // Ctrl+Shift+. arrives as ">"
        {"us", 52, ctrl, "undo"},
        {"us", 52, ctrlShift, "redo"},
        // German: Z and Y swap places; "." shifted types ":".
        {"de", 29, ctrl, "undo"},
        {"de", 29, ctrlShift, "redo"},
        {"de", 52, ctrl, ""},
        {"de", 60, ctrlShift, "hidden"},
        {"de", 11, ctrl, "detailsLayout"},
        // French: letters move, digits need Shift, "." is Shift+";".
        {"fr", 24, ctrl, "selectAll"},
        {"fr", 38, ctrl, ""}, // the US "a" key types "q"
        {"fr", 10, ctrl, "iconsLayout"},
        {"fr", 11, ctrl, "detailsLayout"},
        {"fr", 59, ctrlShift, "hidden"},
        {"fr", 25, ctrl, "undo"}, // "z" sits where US has "w"
    };
    const shared::ShortcutConfiguration table;
    for (const Case& c : cases) {
        const auto layout = platform::KeyboardLayout::named(QString::fromLatin1(c.layout));
        ASSERT_TRUE(layout) << c.layout;
        const QKeyEvent event = press(*layout, c.keycode, c.modifiers);
        EXPECT_EQ(views::commandOf(event, table, &*layout).value_or(QString()), QString::fromLatin1(c.command))
            << c.layout << " key " << c.keycode;
    }
}

TEST_F(KeyboardLayoutTest, NamedKeysAndPressesWithoutALayout)
{
    const shared::ShortcutConfiguration table;
    const auto french = platform::KeyboardLayout::named(QStringLiteral("fr"));
    ASSERT_TRUE(french);
    // Named keys are themselves on every layout: F5, Delete, Alt+Left.
    const QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, 71, 0, 0);
    EXPECT_EQ(views::commandOf(f5, table, &*french), u"refresh");
    const QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, 119, 0, 0);
    EXPECT_EQ(views::commandOf(del, table, &*french), u"trash");
    const QKeyEvent back(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier, 113, 0, 8);
    EXPECT_EQ(views::commandOf(back, table, &*french), u"back");
    // A synthetic press carries no key code: a shifted symbol stands for
    // its US key.
    const QKeyEvent greater(QEvent::KeyPress, Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier, u">"_qs);
    EXPECT_EQ(views::commandOf(greater, table, &*french), u"hidden");
    EXPECT_EQ(views::commandOf(greater, table, nullptr), u"hidden");
    const QKeyEvent shiftOnly(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0, 1);
    EXPECT_TRUE(views::chordsOf(shiftOnly, &*french).empty());
}

} // namespace
