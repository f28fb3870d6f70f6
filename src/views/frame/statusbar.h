#pragma once
// The one-line strip under a pane: how many items it shows (folders and
// files apart when the preferences ask for it), how many are selected, how
// many entries could not be read, the window's status message while the tab
// has one pane, the "Operations" button when the user keeps it at hand, and
// the details / icons layout toggle.
//
// Thread: main thread. Keeps no state: every change of the window model,
// the pane or the settings redraws it from them. The pane and the window
// model must outlive it or be gone before it is drawn again.

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
}

namespace tarnwick::views {

class StatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 20;

    StatusBar(model::MainPageViewModel& window, model::PaneViewModel& pane, model::SettingsService& settings,
        QWidget* parent = nullptr);

    // What it shows now, for the tests: the left group's texts joined by
    // " | " (hidden parts left out), and the message (empty when hidden).
    QString summary() const;
    QString message() const;
    QLabel* skippedLabel() const { return m_skipped; }
    QPushButton* operationsButton() const { return m_operations; }
    QToolButton* detailsButton() const { return m_details; }
    QToolButton* iconsButton() const { return m_icons; }

    // The pane shows the Home page (no location and not virtual).
    static bool atHome(const model::PaneViewModel& pane);

private:
    void redraw();

    QPointer<model::MainPageViewModel> m_window;
    QPointer<model::PaneViewModel> m_pane;
    model::SettingsService& m_settings;
    QLabel* m_counts;
    QFrame* m_divider;
    QLabel* m_selected;
    QLabel* m_skipped;
    QPushButton* m_operations;
    QLabel* m_message;
    QToolButton* m_details;
    QToolButton* m_icons;
};

} // namespace tarnwick::views
