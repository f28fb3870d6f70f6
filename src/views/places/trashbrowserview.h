#pragma once
// The Trash tool: a header with "Refresh", the sort and group pickers, the
// table of trashed items (group, name, original location, date deleted,
// size), the note line, and the row of restore and delete actions. It draws
// from the model's TrashBrowser and acts only through it.
//
// Main thread. The window model must outlive the view.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace tarnwick::model {
class MainPageViewModel;
class TrashBrowser;
}

namespace tarnwick::views {

class TrashTableModel;

class TrashBrowserView : public QWidget {
    Q_OBJECT
public:
    // Starts the first read of the Trash at once.
    explicit TrashBrowserView(model::MainPageViewModel& window, QWidget* parent = nullptr);
    // A view over a browser made elsewhere (tests give it their own Trash
    // folders); the view does not take it over.
    TrashBrowserView(model::TrashBrowser& browser, QWidget* parent = nullptr);
    ~TrashBrowserView() override;

    model::TrashBrowser& browser() const { return *m_browser; }
    QTreeView* table() const { return m_table; }

private:
    void build();
    void refresh();
    void updateActions();
    void presentationChosen();
    void selectionChosen();

    model::TrashBrowser* m_browser = nullptr;
    TrashTableModel* m_rows = nullptr;
    QTreeView* m_table = nullptr;
    QProgressBar* m_busy = nullptr;
    QComboBox* m_sort = nullptr;
    QCheckBox* m_ascending = nullptr;
    QComboBox* m_group = nullptr;
    QCheckBox* m_groupAscending = nullptr;
    QComboBox* m_dateUnit = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_restoreAll = nullptr;
    QPushButton* m_restoreSelected = nullptr;
    QPushButton* m_restoreTo = nullptr;
    QPushButton* m_deleteSelected = nullptr;
    QPushButton* m_empty = nullptr;
    bool m_applying = false;
};

} // namespace tarnwick::views
