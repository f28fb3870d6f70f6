#pragma once
// The bulk rename tool's form: the pattern and its fields, a table of every
// item's current and new name that follows each keystroke, and "Rename" /
// "Cancel". The state and the action are model/tools/bulkrenametool.h.
// Main thread.

#include "model/window/toolrequest.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableView;

namespace tarnwick::model {
class BulkRenameTool;
class MainPageViewModel;
}

namespace tarnwick::views {

class DialogButton;
class RenamePreviewModel;

class BulkRenameView : public QWidget {
    Q_OBJECT
public:
    BulkRenameView(model::MainPageViewModel& window, model::ToolRequest request, QWidget* parent = nullptr);

    model::BulkRenameTool& tool() const { return *m_tool; }
    QComboBox* patternPicker() const { return m_pattern; }
    QLineEdit* baseField() const { return m_base; }
    QLineEdit* replacementField() const { return m_replacement; }
    QSpinBox* startField() const { return m_start; }
    QTableView* table() const { return m_table; }
    DialogButton* renameButton() const { return m_rename; }

private:
    void update();

    model::BulkRenameTool* m_tool;
    RenamePreviewModel* m_preview = nullptr;
    QComboBox* m_pattern = nullptr;
    QLabel* m_baseLabel = nullptr;
    QLineEdit* m_base = nullptr;
    QLabel* m_replacementLabel = nullptr;
    QLineEdit* m_replacement = nullptr;
    QLabel* m_startLabel = nullptr;
    QSpinBox* m_start = nullptr;
    QTableView* m_table = nullptr;
    DialogButton* m_rename = nullptr;
};

} // namespace tarnwick::views
