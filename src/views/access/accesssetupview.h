#pragma once
// The first-run file access sheet: a header, the card of personal folders
// with a check per folder and one for a folder the user picks, a closing
// note, and "Set up later" and "Continue", which both store that the sheet
// was finished and close it. The card about protected locations of the
// other system has no Linux counterpart and is left out.
//
// AccessSetupSheet shows the view over a window's content while the window
// model asks for it. Main thread.

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace tarnwick::platform {
class UserDefaults;
}
namespace tarnwick::model {
class AccessSetupModel;
class MainPageViewModel;
class WindowDialogs;
}

namespace tarnwick::views {

class DialogOverlay;

class AccessSetupView : public QWidget {
public:
    AccessSetupView(platform::UserDefaults& defaults, std::shared_ptr<model::WindowDialogs> dialogs,
        std::function<void()> dismiss, QWidget* parent = nullptr);

    model::AccessSetupModel& model() const { return *m_model; }
    QPushButton* checkButton(const QString& name) const { return m_checks.value(name); }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* laterButton() const { return m_later; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void update();
    void finish();

    model::AccessSetupModel* m_model;
    std::shared_ptr<model::WindowDialogs> m_dialogs;
    std::function<void()> m_dismiss;
    QHash<QString, QPushButton*> m_checks;
    QHash<QString, QLabel*> m_results;
    QHash<QString, QWidget*> m_busy;
    QLabel* m_selected = nullptr;
    QPushButton* m_later = nullptr;
    QPushButton* m_continue = nullptr;
};

// Shows the sheet over `host` whenever the window's showAccessSetup turns
// true, and takes it away when it turns false; the sheet's buttons set it
// back to false.
class AccessSetupSheet : public QObject {
public:
    AccessSetupSheet(model::MainPageViewModel& window, platform::UserDefaults& defaults, QWidget* host);
    DialogOverlay* overlay() const { return m_overlay; }

private:
    void follow();

    model::MainPageViewModel& m_window;
    platform::UserDefaults& m_defaults;
    QWidget* m_host;
    DialogOverlay* m_overlay = nullptr;
};

} // namespace tarnwick::views
