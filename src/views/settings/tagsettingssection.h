#pragma once
// The settings section "Manage tags": the saved tags, each with Edit and
// Delete, and the editor that adds a tag or saves an edit (model::
// TagManager does the work). Deleting asks first. While a rename or delete
// runs, the rows and the editor are disabled and a progress indicator shows.
//
// Main thread.

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::model {
class SettingsService;
class TagManager;
class WindowDialogs;
} // namespace tarnwick::model

namespace tarnwick::views {

class TagSettingsSection : public QWidget {
    Q_OBJECT
public:
    // The colour titles, indexed by colour number.
    static const QStringList& colorTitles();
    // The display colour of a colour number.
    static QColor displayColor(int number, bool dark);

    // dialogs: where the delete confirmation is asked.
    TagSettingsSection(model::TagManager& manager, std::shared_ptr<model::WindowDialogs> dialogs,
        QWidget* parent = nullptr);

    model::TagManager& manager() const { return m_manager; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* colorPicker() const { return m_color; }
    QLineEdit* customField() const { return m_custom; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* messageLine() const { return m_message; }
    QProgressBar* progress() const { return m_progress; }
    // The Edit and Delete buttons of the saved tag at that row.
    QPushButton* editButton(int row) const;
    QPushButton* deleteButton(int row) const;

    // Asks, then deletes the saved tag of that row.
    void confirmDelete(int row);

protected:
    // The colour dots follow the appearance they are shown in.
    void changeEvent(QEvent* event) override;

private:
    void paintColorChoices();
    void rebuildRows();
    void refresh();

    model::TagManager& m_manager;
    std::shared_ptr<model::WindowDialogs> m_dialogs;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_rowsHost = nullptr;
    std::vector<std::pair<QPushButton*, QPushButton*>> m_rowButtons;
    QLineEdit* m_name = nullptr;
    QComboBox* m_color = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_custom = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace tarnwick::views
