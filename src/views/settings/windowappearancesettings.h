#pragma once
// The first row of the "Appearance" settings: the style of the window
// buttons and the application icon. Choosing an icon tile stores the choice
// and the running windows take the icon at once; "Apply everywhere and
// restart" hands the choice to the program's icon switch (the desktop's
// launchers get it), then quits; a failure shows in red under the button,
// also the one a switch left from the last start.
//
// Thread: main thread.

#include "model/settings/settingstypes.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace tarnwick::model {
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class WindowAppearanceSettings : public QWidget {
public:
    static bool shown(const QString& search, const QString& category);

    // image: the picture of an icon choice (a null icon when missing).
    WindowAppearanceSettings(model::SettingsService& settings, std::function<QIcon(model::AppIconChoice)> image,
        QWidget* parent = nullptr);

    QComboBox* controlStyle() const { return m_style; }
    QToolButton* tile(model::AppIconChoice choice) const;
    QPushButton* applyButton() const { return m_apply; }
    QLabel* message() const { return m_error; }

private:
    void reload();
    void apply();
    void setPreparing(bool preparing);

    model::SettingsService& m_settings;
    QComboBox* m_style = nullptr;
    std::vector<QToolButton*> m_tiles;
    QWidget* m_grid = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_error = nullptr;
    bool m_preparing = false;
};

} // namespace tarnwick::views
