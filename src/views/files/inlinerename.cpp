/*
 * Carries a rename from broadcast to finished name. A request is announced through one shared
 * center, and a taker reports back by setting its handled flag. The field then edits the request's
 * text, and Return, Escape and focus loss all end in finish(), which emits the result once. The
 * commit callback is not called here; that is left to whoever receives finished().
 */
#include "views/files/inlinerename.h"

#include "model/pane/paneviewmodel.h"
#include "model/window/mainpageviewmodel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QToolTip>

namespace tarnwick::views {

void InlineRenameRequest::open(model::PaneViewModel& pane, const shared::ListedItem& item, const QString& text,
    std::function<void(QString)> commit)
{
    begin(pane, item, std::move(commit), text);
}

std::shared_ptr<InlineRenameRequest> InlineRenameRequest::begin(const model::PaneViewModel& pane,
    const shared::ListedItem& item, std::function<void(QString)> commit, const QString& text)
{
    auto request = std::make_shared<InlineRenameRequest>(pane.id(), item, std::move(commit), text);
    InlineRenameCenter& center = InlineRenameCenter::shared();
    emit center.prepare(request);
    emit center.request(request);
    // The flag is read straight after the emit, so a taker must set it inside its slot. The
    // lambda's copy of the pointer keeps the request alive until the second try.
    if (!request->handled)
        QTimer::singleShot(0, &center, [request] {
            if (!request->handled)
                emit InlineRenameCenter::shared().request(request);
        });
    return request;
}

std::pair<int, int> InlineRenameRequest::initialSelection(const QString& name, bool directory)
{
    const QString extension = shared::pathExtension(name);
    if (directory || extension.isEmpty())
        return {0, int(name.size())};
    // The extra 1 is the dot: "a.txt" has 5 units and extension "txt" has 3, so 5 - 3 - 1 selects
    // just "a".
    return {0, int(name.size() - extension.size() - 1)};
}

InlineRenameCenter& InlineRenameCenter::shared()
{
    static InlineRenameCenter* const center = new InlineRenameCenter;
    return *center;
}

RenameField::RenameField(std::shared_ptr<InlineRenameRequest> request, QWidget* parent)
    : QLineEdit(parent)
    , m_request(std::move(request))
{
    setFrame(true);
    setText(m_request->text);
    selectInitial();
}

void RenameField::selectInitial()
{
    const auto [start, length]
        = InlineRenameRequest::initialSelection(m_request->text, m_request->item.isDirectory());
    setSelection(start, length);
}

std::optional<QString> RenameField::problem(const QString& name)
{
    return model::MainPageViewModel::newNameProblem(name);
}

bool RenameField::finish(bool commit)
{
    // Closing the field can take its focus and call back in here; the first outcome stands.
    if (m_done)
        return true;
    const QString name = text();
    if (commit) {
        if (const auto reason = problem(name)) {
            const QString& message = *reason;
            setToolTip(message);
            QToolTip::showText(mapToGlobal(QPoint(0, height())), message, this);
            QApplication::beep();
            return false;
        }
    }
    // Set before the signal, so a slot that re-enters finish() cannot emit twice. A refused name
    // returns earlier and leaves it false.
    m_done = true;
    setToolTip({});
    QToolTip::hideText();
    // An unchanged name is reported like a cancel.
    const bool changed = commit && name != m_request->item.name();
    emit finished(changed ? std::optional<QString>(name) : std::nullopt);
    return true;
}

void RenameField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(true);
        event->accept();
        return;
    case Qt::Key_Escape:
        finish(false);
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void RenameField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The field's own context menu takes the focus for a moment.
    if (event->reason() != Qt::PopupFocusReason)
        finish(false);
}

} // namespace tarnwick::views
