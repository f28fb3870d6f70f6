#pragma once
// The Extract dialog: the destination folder (typed, browsed or taken from
// the recent destinations), the archive password and whether to open the
// destination afterwards; "Extract" queues the extraction of every archive
// of the request, "Cancel" closes without a change. A destination that is
// not an existing folder is refused under the fields, and the dialog stays
// open with its input.
//
// Main thread. The work itself is model/archiveextraction.h.

#include "model/window/toolrequest.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tarnwick::model {
class MainPageViewModel;
}

namespace tarnwick::views {

class DialogButton;

class ExtractArchiveView : public QWidget {
    Q_OBJECT
public:
    // `dismiss` closes the tool overlay.
    ExtractArchiveView(model::MainPageViewModel& window, model::ToolRequest request, std::function<void()> dismiss,
        QWidget* parent = nullptr);

    QLineEdit* destinationField() const { return m_destination; }
    QLineEdit* passwordField() const { return m_password; }
    QToolButton* recentButton() const { return m_recent; }
    QCheckBox* openAfterwards() const { return m_open; }
    QLabel* errorLabel() const { return m_error; }
    DialogButton* extractButton() const { return m_extract; }

    // What "Extract" does.
    void extract();

private:
    void updateEnabled();

    QPointer<model::MainPageViewModel> m_window;
    model::ToolRequest m_request;
    std::function<void()> m_dismiss;
    QLineEdit* m_destination = nullptr;
    QToolButton* m_recent = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_open = nullptr;
    QLabel* m_error = nullptr;
    DialogButton* m_extract = nullptr;
};

} // namespace tarnwick::views
