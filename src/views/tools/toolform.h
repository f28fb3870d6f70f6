#pragma once
// Pieces the tool forms share: the caption look, the red failure line and
// the button row under a divider ("<primary>" and "Cancel"). Main thread.

#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tarnwick::views {

class DialogButton;

namespace ToolForm {

// A caption: smaller text in the secondary tone of the appearance it is
// shown in, wrapped.
QLabel* caption(const QString& text, QWidget* parent);
// A hidden word-wrapped line in red, for failures.
QLabel* failureLine(QWidget* parent);
// Adds a divider and the row "<primary>" (returned) and "Cancel" (which
// calls cancel) to the form's outer layout.
DialogButton* buttonRow(
    QWidget* form, QVBoxLayout* outer, const QString& primary, const std::function<void()>& cancel);

} // namespace ToolForm

} // namespace tarnwick::views
