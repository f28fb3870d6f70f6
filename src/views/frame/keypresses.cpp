/*
 * Turns a key press into a command in two steps: chordsOf lists the chords the press can stand
 * for, and commandOf returns the action of the first one that the shortcut table assigns. A given
 * layout supplies the characters of the physical key without and with Shift, which the event alone
 * does not tell.
 */
#include "views/frame/keypresses.h"

#include "shared/shortcutconfiguration.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>

namespace tarnwick::views {

const platform::KeyboardLayout* desktopLayout()
{
    // The first result is kept for the whole run, a failed one too, so a call made before the
    // application object exists leaves the layout null for good.
    static const std::optional<platform::KeyboardLayout> layout = []() -> std::optional<platform::KeyboardLayout> {
        const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return std::nullopt;
        return platform::KeyboardLayout::ofX11(x11->connection());
    }();
    return layout ? &*layout : nullptr;
}

std::vector<shared::KeyChord> chordsOf(const QKeyEvent& event, const platform::KeyboardLayout* layout)
{
    QString unshifted;
    QString shifted;
    if (layout && event.nativeScanCode() != 0) {
        // The X state carries the layout group in bits 13 and 14.
        const int group = int((event.nativeModifiers() >> 13) & 3);
        // A state of 0x2000 selects group 1, the second layout.
        unshifted = layout->character(event.nativeScanCode(), group, 0);
        shifted = layout->character(event.nativeScanCode(), group, 1);
    } else if (event.modifiers().testFlag(Qt::ShiftModifier)) {
        if (const auto chord = shared::KeyChord::fromKeyEvent(event.key(), event.modifiers()))
            unshifted = shared::KeyChord::unshiftedSymbol(chord->key);
    }
    return shared::KeyChord::fromKeyPress(event.key(), event.modifiers(), unshifted, shifted);
}

std::optional<QString> commandOf(
    const QKeyEvent& event, const shared::ShortcutConfiguration& shortcuts, const platform::KeyboardLayout* layout)
{
    for (const shared::KeyChord& chord : chordsOf(event, layout))
        if (auto command = shortcuts.action(chord))
            return command;
    return std::nullopt;
}

} // namespace tarnwick::views
