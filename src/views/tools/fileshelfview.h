#pragma once
// The file shelf tool: the shelf's entries (icon, name, parent folder) with
// multiple selection, "Add current selection", "Remove references", "Copy
// here" and "Move here" into the folder the tool was opened for, and that
// folder's line. It reads the shelf and the window and acts only through
// them.
//
// Main thread. The window model and the shelf must outlive the view.

#include <QUrl>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace tarnwick::model {
class MainPageViewModel;
class ShelfStore;
}

namespace tarnwick::views {

class FileShelfView : public QWidget {
public:
    FileShelfView(model::MainPageViewModel& window, model::ShelfStore& shelf, QUrl destination,
        QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* moveButton() const { return m_move; }
    // Reads the shelf and the window's selection again.
    void reload();

private:
    void updateButtons();
    void transfer(bool move);

    model::MainPageViewModel& m_window;
    model::ShelfStore& m_shelf;
    QUrl m_destination;
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_copy;
    QPushButton* m_move;
};

} // namespace tarnwick::views
