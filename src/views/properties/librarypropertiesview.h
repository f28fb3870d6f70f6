#pragma once
// The editor of the library that the window's active pane shows: its name,
// its folders, and which folder comes first (the pane opens there, so new
// items go there). The edit lives only in the view; "Apply" stores it among
// the settings' libraries and opens it in the pane. Each appearance starts
// again from the pane's library, dropping an edit not applied.
//
// Main thread. The window model and the settings must outlive the view.

#include "shared/folderpresentation.h"

#include <QUrl>
#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
}

namespace tarnwick::views {

class LibraryPropertiesView : public QWidget {
    Q_OBJECT
public:
    LibraryPropertiesView(model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent = nullptr);

    const QString& name() const { return m_name; }
    const std::vector<QUrl>& folders() const { return m_folders; }
    const std::optional<QUrl>& selection() const { return m_selection; }

    QLineEdit* nameField() const { return m_nameField; }
    // One row per folder, its URL in Qt::UserRole.
    QListWidget* folderList() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* defaultButton() const { return m_default; }
    QPushButton* applyButton() const { return m_apply; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addFolders();
    void remove();
    void setDefault();
    void save();
    // Rows and enabled states from the edited fields.
    void refresh();

    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    QString m_name;
    std::vector<QUrl> m_folders;
    std::optional<QUrl> m_selection;
    QLineEdit* m_nameField;
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_default;
    QPushButton* m_apply;
};

} // namespace tarnwick::views
