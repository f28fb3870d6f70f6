#pragma once
// The root of every browser window, "main" or "folder": it owns the
// window's model and the desktop services it stands on (dialogs as window
// sheets, the clipboard, the default applications, the terminal, the
// focused text field) for the window's life, shows the window shell over
// them and its own menu bar, applies the language's writing direction and
// the window-control style, and the first time it is shown registers with
// the delegate, applies the appearance, installs the keyboard monitor once
// per process and makes itself the opener of "folder" windows.
//
// Thread: main thread.

#include "model/window/mainpageviewmodel.h"

#include <QMainWindow>
#include <QUrl>

#include <functional>

namespace tarnwick::model {
class SettingsService;
}
namespace tarnwick::views {
class FrameGrips;
class ShellView;
}

namespace tarnwick::app {

class AppDelegate;
class WindowBrowserModel;

class ExplorerWindow final : public QMainWindow {
    Q_OBJECT
public:
    // Opens a window of a group ("main" without a folder, "folder" with one).
    using OpenWindow = std::function<void(const QString& group, const QUrl& folder)>;

    // An empty initialLocation restores the stored session (or the start
    // pages); a folder opens the window on it alone.
    ExplorerWindow(AppDelegate& delegate, model::SettingsService& settings, OpenWindow openWindow,
        const QUrl& initialLocation, QWidget* parent = nullptr);
    ~ExplorerWindow() override;

    const QUrl& initialLocation() const { return m_initial; }
    WindowBrowserModel* model() const { return m_browser; }
    model::MainPageViewModel& window() const { return *m_window; }
    views::ShellView* shell() const { return m_shell; }

    // The window's language: the setting, or for "System" the first
    // preferred language, "en" when there is none.
    static QString language(const model::SettingsService& settings);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyLanguage();
    void applyControlStyle();
    // Keep on top, full screen and help, which only the window can do.
    void handleRequest(model::MainPageViewModel::WindowRequest request);

    AppDelegate& m_delegate;
    model::SettingsService& m_settings;
    OpenWindow m_openWindow;
    QUrl m_initial;
    model::MainPageViewModel* m_window;
    WindowBrowserModel* m_browser;
    views::ShellView* m_shell;
    views::FrameGrips* m_grips;
    bool m_shown = false;
};

} // namespace tarnwick::app
