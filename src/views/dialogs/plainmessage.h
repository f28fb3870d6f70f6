#pragma once
// Message boxes and labels that show texts which may hold names from disks,
// archives and servers: plain text only (never rich text, never links), with
// control and reordering characters shown visibly, so that a name can
// neither format the message nor hide or reverse part of itself.
// Main thread.

#include <QMessageBox>
#include <QString>

class QLabel;

namespace tarnwick::views {

// A warning box titled `text`, with the informative text below it and no
// buttons yet. Texts are shown as given apart from the visible form.
QMessageBox* plainMessageBox(const QString& text, const QString& informative, QWidget* parent);

// Sets a label's text as plain text in the visible form.
void setPlainText(QLabel* label, const QString& text);

} // namespace tarnwick::views
