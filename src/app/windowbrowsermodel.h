#pragma once
// What the application delegate asks of a browser window, answered by the
// window's model: new tabs, whether a sheet holds the keys, the folder the
// window shows, and the shortcut commands, each run on the window model.
//
// Thread: main thread. The window model must outlive this object (both
// belong to the window).

#include "app/browsermodel.h"

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
}

namespace tarnwick::app {

class WindowBrowserModel final : public BrowserModel {
    Q_OBJECT
public:
    WindowBrowserModel(model::MainPageViewModel& window, model::SettingsService& settings, QObject* parent = nullptr);

    model::MainPageViewModel& window() const { return m_window; }

    void newTab(const QUrl& folder, bool activate) override;
    bool openInStartTab(const QUrl& folder) override;
    bool showsSheet() const override;
    bool showsSettingsOnly() const override;
    // Runs a command of the shortcut catalog; unknown commands do nothing.
    void executeShortcut(const QString& command) override;
    QUrl currentFolder() const override;

private:
    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
};

} // namespace tarnwick::app
