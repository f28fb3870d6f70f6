/*
 * Lays out a status line above the editor's buttons and links them to the steps its owner
 * supplies. Owners can run work that may fail through attempt(), which turns a platform::Error
 * into text on the status line by way of setMessage().
 */
#include "views/settings/editorfooter.h"

#include "platform/error.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/tonelabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarnwick::views {

EditorFooter::EditorFooter(Steps steps, DialogButton::Role applyRole, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_status = new ToneLabel(QString(), ToneLabel::Tone::secondary, this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setFont(ExplorerFont::font(11));
    column->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    // The factory captures by reference and is used only in the constructor, but each click
    // handler owns its step. An empty step leaves the button visible and without effect.
    const auto button = [&](const QString& title, const QString& name, DialogButton::Role role,
                            std::function<void()> step) {
        auto* pushed = new DialogButton(title, role, this);
        pushed->setObjectName(name);
        connect(pushed, &QPushButton::clicked, this, [step = std::move(step)] {
            if (step)
                step();
        });
        return pushed;
    };
    const auto secondary = DialogButton::Role::secondary;
    buttons->addWidget(button(QStringLiteral("Reset all"), QStringLiteral("resetAll"), secondary, steps.resetAll));
    buttons->addWidget(button(QStringLiteral("Import…"), QStringLiteral("import"), secondary, steps.importFile));
    buttons->addWidget(button(QStringLiteral("Export…"), QStringLiteral("export"), secondary, steps.exportFile));
    // The stretch takes up the spare width and so separates "Apply" from the three secondary
    // buttons.
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Apply"), QStringLiteral("apply"), applyRole, steps.apply));
    column->addLayout(buttons);
}

void EditorFooter::setMessage(const QString& message)
{
    // Keeps the message as given beside the label, which shows its translation.
    m_message = message;
    m_status->setText(shared::NativeLocalization::text(message));
}

bool EditorFooter::attempt(const std::function<void()>& step)
{
    // Only platform::Error is handled; other exceptions pass to the caller. Success returns true
    // and leaves the earlier message standing.
    try {
        step();
    } catch (const platform::Error& error) {
        setMessage(error.localizedDescription());
        return false;
    }
    return true;
}

} // namespace tarnwick::views
