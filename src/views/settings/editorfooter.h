#pragma once
// The foot of the command bar editor and of the keyboard-shortcut editor:
// the status line, then the row "Reset all", "Import…", "Export…" and, at
// the far end, "Apply". Each editor's steps run through attempt(), which
// puts the message of a step's failure on the status line.
//
// Thread: main thread.

#include "views/dialogs/dialogs.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace tarnwick::views {

class EditorFooter final : public QWidget {
public:
    struct Steps {
        std::function<void()> resetAll;
        std::function<void()> importFile;
        std::function<void()> exportFile;
        std::function<void()> apply;
    };

    EditorFooter(Steps steps, DialogButton::Role applyRole, QWidget* parent);

    // The status line as set (English; shown localized).
    const QString& message() const { return m_message; }
    void setMessage(const QString& message);

    // Runs the step; a platform::Error it throws becomes the status line.
    // Whether the step went through.
    bool attempt(const std::function<void()>& step);

private:
    QString m_message;
    QLabel* m_status;
};

} // namespace tarnwick::views
