#pragma once
// The extended-attributes tool: the item's path, the table of its
// attributes (name, bytes), the editor (name with its namespace note,
// encoding, value) with "New", "Export bytes…" and "Save attribute", and the
// status line with "Remove attribute…". It draws from an AttributesEditor
// and acts only through it.
//
// Main thread.

#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;

namespace tarnwick::model {
class AttributesEditor;
class WindowDialogs;
}

namespace tarnwick::views {

class AttributesView : public QWidget {
public:
    // target: the first item of the request, if any.
    AttributesView(std::optional<QUrl> target, std::shared_ptr<model::WindowDialogs> dialogs, QWidget* parent = nullptr);

    model::AttributesEditor& editor() const { return *m_editor; }
    QTreeWidget* table() const { return m_table; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* encodingPicker() const { return m_encoding; }
    QPlainTextEdit* valueEditor() const { return m_value; }
    QLabel* status() const { return m_status; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* newButton() const { return m_new; }

protected:
    void showEvent(QShowEvent* event) override;
    // Table and editor side by side where both fit at their least widths,
    // else the editor below the table (the properties sheet's page is
    // narrower than the tool sheet).
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void update();

    model::AttributesEditor* m_editor;
    QSplitter* m_split = nullptr;
    QTreeWidget* m_table = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_encoding = nullptr;
    QPlainTextEdit* m_value = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    bool m_updating = false;
};

} // namespace tarnwick::views
