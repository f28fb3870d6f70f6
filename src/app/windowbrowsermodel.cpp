/*
 * Each call is passed straight to the window's model, and the two sheet queries combine its three
 * flags for settings, tool and access setup.
 */
#include "app/windowbrowsermodel.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"

namespace tarnwick::app {

WindowBrowserModel::WindowBrowserModel(model::MainPageViewModel& window, model::SettingsService& settings, QObject* parent)
    : BrowserModel(parent)
    , m_window(window)
    , m_settings(settings)
{
}

void WindowBrowserModel::newTab(const QUrl& folder, bool activate)
{
    m_window.newTab(folder, activate);
}

bool WindowBrowserModel::openInStartTab(const QUrl& folder)
{
    return m_window.openInStartTab(folder);
}

bool WindowBrowserModel::showsSheet() const
{
    return m_window.showSettings() || m_window.tool().has_value() || m_window.showAccessSetup();
}

bool WindowBrowserModel::showsSettingsOnly() const
{
    // Settings with a tool open as well gives false here, while showsSheet() still gives true.
    return m_window.showSettings() && !m_window.tool().has_value() && !m_window.showAccessSetup();
}

void WindowBrowserModel::executeShortcut(const QString& command)
{
    m_window.executeShortcut(command);
}

QUrl WindowBrowserModel::currentFolder() const
{
    // A history without a current entry yields an empty URL, which callers must expect.
    return m_window.activePane().history().current().value_or(QUrl());
}

} // namespace tarnwick::app
