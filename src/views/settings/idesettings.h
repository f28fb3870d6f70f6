#pragma once
// The settings section "Developer tools": the editor application that "Open
// in IDE" and "Open repository in IDE" start (SettingsService::idePath),
// chosen from the desktop's applications (a desktop entry) or as an
// executable, started once as a test, or cleared. A choice that names
// nothing that may be started (model::IdeApplication) is ignored.
//
// Main thread; the checks run on the shared pool.

#include "platform/launcher.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::views {

class IdeSettings : public QWidget {
    Q_OBJECT
public:
    // The panel that picks the application; none when cancelled.
    using Choose = std::function<std::optional<QString>(QWidget* parent)>;
    // A modal open panel in the desktop's applications folder.
    static Choose standardChooser();

    IdeSettings(model::SettingsService& settings, Choose choose, std::shared_ptr<platform::Launcher> launcher,
        QWidget* parent = nullptr);

    // As it stands, not translated when shown.
    const QString& message() const { return m_message; }
    QLabel* pathLine() const { return m_path; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* testButton() const { return m_test; }
    QPushButton* clearButton() const { return m_clear; }

    void chooseIde();
    void testIde();
    void clear();

signals:
    // After a choice or a test was settled (tests wait for it).
    void settled();

private:
    void refresh();
    void setMessage(const QString& message);

    model::SettingsService& m_settings;
    Choose m_chooser;
    std::shared_ptr<platform::Launcher> m_launcher;
    QString m_message;
    QLabel* m_path = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_messageLine = nullptr;
};

} // namespace tarnwick::views
