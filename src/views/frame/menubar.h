#pragma once
// A browser window's own menu bar: one QMenu per menu of the window model's
// menus (File, Edit, View, Go, Tools, File actions, Help), rebuilt each time
// it opens so that titles, enablement, check marks and key equivalents are
// those of that moment.
//
// Key equivalents are the first chord the shortcut table gives a command,
// shown in the desktop's key names. They act only while their menu is open:
// outside menus the window's one keyboard monitor runs every chord, and a
// focused text field keeps its own editing keys. Chords that no table can
// change (New window, Quit) work whenever the window is active.
//
// Thread: main thread. The menu bar must not outlive the window model.

#include "model/window/windowmenus.h"

#include <QObject>
#include <QString>

class QMenu;
class QMenuBar;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
}

namespace tarnwick::views {

class WindowMenuBar : public QObject {
    Q_OBJECT
public:
    WindowMenuBar(QMenuBar& bar, model::MainPageViewModel& window, model::SettingsService& settings,
        model::MenuBarHooks hooks);

    // Replaces the menu's actions with those of the data; the actions run
    // after the menu closed.
    static void fill(QMenu& menu, const model::Menu& data, const model::SettingsService& settings);

private:
    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    model::MenuBarHooks m_hooks;
};

// "Title · Ctrl+T": an English title localized, then the first chord the
// shortcut table gives the command; the title alone when it has none.
QString titleWithChord(const QString& title, const QString& command, const model::SettingsService& settings);

} // namespace tarnwick::views
