#include "app/keyboardlayout.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros (KeyPress, None, Bool) clash with Qt's names: include last.
#include <X11/XKBlib.h>

namespace tarnwick::app {

QString unshiftedKeyOf(const QKeyEvent& event)
{
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display() || event.nativeScanCode() < 8 || event.nativeScanCode() > 255)
        return {};
    // The core state carries the layout group in bits 13 and 14.
    const int group = int((event.nativeModifiers() >> 13) & 3);
    const KeySym symbol = XkbKeycodeToKeysym(x11->display(), KeyCode(event.nativeScanCode()), group, 0);
    // Latin-1 key symbols are their own code points.
    if ((symbol > 0x20 && symbol < 0x7f) || (symbol > 0xa0 && symbol <= 0xff))
        return QString(QChar(char16_t(symbol))).toLower();
    return {};
}

} // namespace tarnwick::app
