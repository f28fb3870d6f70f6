#pragma once
// The settings sections "macOS integration" (shown as the desktop's
// integration: the folder link, the folder viewer switch and the way back to
// the viewer before) and "About Vostrel" (version, release website, problem
// report, update check, copied versions, reset of the pinned folders). Each
// shows on its category's page or when one of its terms matches the search.
//
// Thread: main thread. The desktop's folder viewer is asked on another
// thread (xdg-mime takes tens of milliseconds); until it answers, the
// switch shows the last answer. Changing it blocks briefly on xdg-mime.

#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace tarnwick::model {
class DesktopIntegration;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class SystemIntegrationSettings : public QWidget {
public:
    static bool integrationShown(const QString& search, const QString& category);
    static bool aboutShown(const QString& search, const QString& category);

    SystemIntegrationSettings(model::SettingsService& settings, model::DesktopIntegration& integration,
        const QString& search, const QString& category, QWidget* parent = nullptr);
    ~SystemIntegrationSettings() override;

    // Shows each of the two sections by its own rule.
    void filter(const QString& search, const QString& category);

    QCheckBox* viewerSwitch() const { return m_viewer; }
    // Whether the switch shows the desktop's answer to this section's last
    // question (not yet the answer given to an earlier section).
    bool viewerKnown() const { return m_viewerKnown; }
    QPushButton* button(const QString& englishTitle) const;
    QLineEdit* releaseSite() const { return m_site; }

private:
    void buildIntegration(QGroupBox* section);
    void buildAbout(QGroupBox* section);
    void changeViewer(bool enabled);
    void showViewerState();
    void showViewer(bool ours);
    void askViewerState();
    void showChecking();

    model::SettingsService& m_settings;
    model::DesktopIntegration& m_integration;
    QGroupBox* m_integrationSection = nullptr;
    QGroupBox* m_aboutSection = nullptr;
    QCheckBox* m_viewer = nullptr;
    QPushButton* m_restore = nullptr;
    // Counts the viewer states shown: an answer asked before the last one
    // (or before a change) is stale.
    int m_viewerStates = 0;
    bool m_viewerKnown = false;
    QPushButton* m_link = nullptr;
    QPushButton* m_update = nullptr;
    QLineEdit* m_site = nullptr;
};

} // namespace tarnwick::views
