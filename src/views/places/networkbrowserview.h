#pragma once
// What a pane shows of a server: while not connected the connect form
// (saved connections, the account, the password that is never shown, the
// SSH host review, the share address), once connected the pane's file area
// (lent by the pane) with the preview strip of one remote file; in both a
// "Working…" bar with "Cancel" while something runs and the session's
// message below. Local files dropped on it upload into the folder shown.
//
// Main thread. Owns the server browser (model/networkbrowser.h) that runs
// the server's commands for the pane while this view lives.

#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QToolButton;

class QMimeData;

namespace tarnwick::model {
class MainPageViewModel;
class NetworkBrowser;
class PaneViewModel;
} // namespace tarnwick::model

namespace tarnwick::views {

class QuickLookView;

class NetworkBrowserView : public QWidget {
    Q_OBJECT
public:
    NetworkBrowserView(
        model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane, QWidget* parent = nullptr);
    ~NetworkBrowserView() override;

    model::NetworkBrowser& browser() const { return *m_browser; }
    // Shows the pane's file area while connected.
    void embedFiles(QWidget* files);
    bool showsForm() const;

    QToolButton* savedMenu() const { return m_saved; }
    QPushButton* forgetButton() const { return m_forget; }
    QComboBox* protocolField() const { return m_protocol; }
    QLineEdit* hostField() const { return m_host; }
    QSpinBox* portField() const { return m_port; }
    QLineEdit* userField() const { return m_user; }
    QLineEdit* passwordField() const { return m_password; }
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* reviewButton() const { return m_review; }
    QLineEdit* startField() const { return m_start; }
    QPushButton* connectButton() const { return m_connect; }
    QWidget* workingBar() const { return m_working; }
    QLabel* messageLabel() const { return m_message; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool acceptsFilesOf(const QMimeData* data) const;
    QWidget* buildForm();
    void redraw();
    void fillSavedMenu();

    QPointer<model::MainPageViewModel> m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    std::unique_ptr<model::NetworkBrowser> m_browser;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_connected = nullptr;
    QWidget* m_filesHost = nullptr;
    QuickLookView* m_preview = nullptr;
    QWidget* m_savedRow = nullptr;
    QToolButton* m_saved = nullptr;
    QPushButton* m_forget = nullptr;
    QComboBox* m_protocol = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QLabel* m_sshNote = nullptr;
    QPushButton* m_review = nullptr;
    QLineEdit* m_start = nullptr;
    QPushButton* m_connect = nullptr;
    QLineEdit* m_share = nullptr;
    QWidget* m_working = nullptr;
    QScrollArea* m_messageArea = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace tarnwick::views
