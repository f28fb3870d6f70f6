#pragma once
// The "Open with" chooser: the applications that open the items, each with
// its icon and name, the user's default first and selected. Double-click or
// "Open" chooses; "Cancel" or Escape answers nothing. Names come from the
// desktop entries and are shown as plain text. Main thread.

#include "platform/desktopapplications.h"

#include <QDialog>

#include <optional>
#include <vector>

class QListWidget;
class QPushButton;

namespace tarnwick::views {

class ApplicationChooser : public QDialog {
public:
    ApplicationChooser(
        const QString& title, std::vector<platform::DesktopApplication> applications, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPushButton* openButton() const { return m_open; }
    // The chosen application once the dialog was accepted.
    std::optional<platform::DesktopApplication> answer() const;

private:
    std::vector<platform::DesktopApplication> m_applications;
    QListWidget* m_list;
    QPushButton* m_open;
};

} // namespace tarnwick::views
