#pragma once
// The root of every browser window, "main" or "folder": it owns the
// window's one model for the window's life, applies the language's writing
// direction, and the first time it is shown registers with the delegate,
// applies the appearance, installs the keyboard monitor once per process and
// makes itself the opener of "folder" windows.
//
// Thread: main thread.

#include <QMainWindow>
#include <QUrl>

#include <functional>

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::app {

class AppDelegate;
class FolderBrowser;
class FolderBrowserModel;

class ExplorerWindow final : public QMainWindow {
    Q_OBJECT
public:
    // Opens a window of a group ("main" without a folder, "folder" with one).
    using OpenWindow = std::function<void(const QString& group, const QUrl& folder)>;

    ExplorerWindow(AppDelegate& delegate, model::SettingsService& settings, OpenWindow openWindow,
        const QUrl& initialLocation, QWidget* parent = nullptr);

    const QUrl& initialLocation() const { return m_initial; }
    FolderBrowserModel* model() const { return m_model; }
    FolderBrowser* browser() const { return m_browser; }

    // The window's language: the setting, or for "System" the first
    // preferred language, "en" when there is none.
    static QString language(const model::SettingsService& settings);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyLanguage();

    AppDelegate& m_delegate;
    model::SettingsService& m_settings;
    OpenWindow m_openWindow;
    QUrl m_initial;
    FolderBrowserModel* m_model;
    FolderBrowser* m_browser;
    bool m_shown = false;
};

} // namespace tarnwick::app
