#pragma once
// What a pane shows of an archive besides its items: the error row with the
// password field and "Reload" when a listing failed, a small busy bar while
// the archive is listed or a member extracted for its preview, and the
// preview column of one member beside the pane's file area (which the pane
// lends to this view while it shows the archive). Dropped files are added
// to the folder shown.
//
// Main thread. Owns the archive browser (model/archivebrowser.h) that runs
// the archive's commands for the pane while this view lives.

#include "model/window/toolrequest.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

class QMimeData;

namespace tarnwick::model {
class ArchiveBrowser;
class MainPageViewModel;
class PaneViewModel;
} // namespace tarnwick::model

namespace tarnwick::views {

class QuickLookView;

class ArchiveBrowserView : public QWidget {
    Q_OBJECT
public:
    ArchiveBrowserView(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
        model::ToolRequest request, QWidget* parent = nullptr);
    ~ArchiveBrowserView() override;

    // The request of the pane view for the pane's archive.
    static model::ToolRequest requestFor(const QUrl& archive);

    model::ArchiveBrowser& browser() const { return *m_browser; }
    // Shows the pane's file area left of the preview column.
    void embedFiles(QWidget* files);
    QWidget* errorRow() const { return m_errorRow; }
    QLineEdit* passwordField() const { return m_password; }
    QProgressBar* busyBar() const { return m_busy; }
    QuickLookView* preview() const { return m_preview; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool acceptsFilesOf(const QMimeData* data) const;
    void redraw();

    QPointer<model::MainPageViewModel> m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    std::unique_ptr<model::ArchiveBrowser> m_browser;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_reload = nullptr;
    QWidget* m_busyRow = nullptr;
    QProgressBar* m_busy = nullptr;
    QSplitter* m_split = nullptr;
    QWidget* m_filesHost = nullptr;
    QuickLookView* m_preview = nullptr;
};

} // namespace tarnwick::views
