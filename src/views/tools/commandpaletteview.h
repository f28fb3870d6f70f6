#pragma once
// The command palette tool: a search field over the list of the window's
// palette commands. Typing filters the list at once; Return runs the first
// row, a click (or Return on a row) runs that row. Running a command closes
// the tool sheet first. Escape is the sheet's.
//
// Main thread. The window model must outlive the view.

#include "model/tools/commandpalette.h"

#include <QWidget>

class QLineEdit;
class QListWidget;

namespace tarnwick::model {
class MainPageViewModel;
}

namespace tarnwick::views {

class CommandPaletteView : public QWidget {
    Q_OBJECT
public:
    explicit CommandPaletteView(model::MainPageViewModel& window, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QListWidget* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refilter();
    void runRow(int row);

    model::MainPageViewModel& m_window;
    QLineEdit* m_field;
    QListWidget* m_list;
    std::vector<model::PaletteCommand> m_shown;
};

} // namespace tarnwick::views
