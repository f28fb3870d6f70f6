/*
 * Builds widgets for the tool forms and leaves their behaviour to the caller. The failure line
 * starts hidden, so a form sets its text and shows it when something fails. The button row
 * connects only "Cancel"; the form connects the returned primary button itself.
 */
#include "views/look/divider.h"
#include "views/tools/toolform.h"

#include "views/dialogs/dialogs.h"
#include "views/look/tonelabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick::views::ToolForm {

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new ToneLabel(text, ToneLabel::Tone::secondary, parent);
    QFont font = label->font();
    // Scales the label's own font, so a 10 point font becomes 8.5 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QLabel* failureLine(QWidget* parent)
{
    auto* line = new QLabel(parent);
    line->setObjectName(QStringLiteral("failure"));
    line->setWordWrap(true);
    // Lets the user select and copy the message.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = line->palette();
    red.setColor(QPalette::WindowText, QColor(QStringLiteral("#d93025")));
    line->setPalette(red);
    line->hide();
    return line;
}

DialogButton* buttonRow(QWidget* form, QVBoxLayout* outer, const QString& primary, const std::function<void()>& cancel)
{
    outer->addWidget(divider(form));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 24, 24, 24);
    // The form's own column has no spacing, which the row would inherit.
    row->setSpacing(8);
    row->addStretch(1);
    auto* confirm = new DialogButton(primary, DialogButton::Role::primary, form);
    // In a dialog, Return then presses this button.
    confirm->setDefault(true);
    row->addWidget(confirm);
    auto* dismiss = new DialogButton(QStringLiteral("Cancel"), DialogButton::Role::secondary, form);
    dismiss->setObjectName(QStringLiteral("cancel"));
    dismiss->setMinimumWidth(96);
    // The callback is captured by copy, since the reference parameter may be gone by the time of
    // the click. With form as context, the connection ends when the form is destroyed.
    QObject::connect(dismiss, &QPushButton::clicked, form, [cancel] { cancel(); });
    row->addWidget(dismiss);
    outer->addLayout(row);
    return confirm;
}

} // namespace tarnwick::views::ToolForm
