#pragma once
// The one way the program's own parts (problem reports, update check, icon
// switch, quit guard) ask the user something: a modal alert with a message,
// an informative text and buttons, optionally with a text area. The real one
// shows a dialog; tests give a scripted one, so no test ever blocks.
//
// Thread: main thread.

#include <QString>
#include <QStringList>

class QWidget;

namespace tarnwick::app {

struct Alert {
    QString message;
    QString informativeText;
    // In order; the first is the default. Empty means the single "OK".
    QStringList buttons;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Runs the alert modally; returns the index of the button that ended it,
    // or -1 when it was closed otherwise (Escape), which chooses nothing.
    virtual int run(const Alert& alert) = 0;
    // The same with a plain-text area of 380 by 130 points under the texts
    // that has the focus; `text` holds its content before and after.
    virtual int runWithText(const Alert& alert, QString& text) = 0;
};

// Alerts as dialogs over the active window.
class DialogAlerts final : public Alerts {
public:
    int run(const Alert& alert) override;
    int runWithText(const Alert& alert, QString& text) override;

    // Builds the dialog without running it (screenshots).
    static QWidget* build(const Alert& alert, const QString* text, QWidget* parent = nullptr);
};

// The process's real alerts.
Alerts& dialogAlerts();

} // namespace tarnwick::app
