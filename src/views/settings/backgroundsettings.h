#pragma once
// The settings section "Background": launch at login (the user's autostart
// entry), keeping the program running after its last window closes, and
// the tray icon. Where the desktop shows no tray icons the section says so
// and how to get a window back, rather than offering an icon that never
// appears. Shows on the "Advanced" page or when one of its terms matches.
//
// Thread: main thread; the login switch blocks briefly on the validator.

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace tarnwick::model {
class DesktopIntegration;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class BackgroundSettings : public QWidget {
public:
    static bool shown(const QString& search, const QString& category);

    // trayAvailable: whether the desktop shows tray icons.
    BackgroundSettings(model::SettingsService& settings, model::DesktopIntegration& integration,
        std::function<bool()> trayAvailable, QWidget* parent = nullptr);

    QCheckBox* toggle(const QString& englishLabel) const;
    QLabel* message() const { return m_error; }
    QLabel* trayNote() const { return m_trayNote; }

private:
    void reload();
    void changeLogin(bool enabled);

    model::SettingsService& m_settings;
    model::DesktopIntegration& m_integration;
    QCheckBox* m_login = nullptr;
    QCheckBox* m_keep = nullptr;
    QCheckBox* m_icon = nullptr;
    QLabel* m_trayNote = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace tarnwick::views
