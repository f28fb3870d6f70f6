#include "views/tools/diagnosticsview.h"

#include "model/window/diagnosticsstore.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tarnwick::views {

DiagnosticsView::DiagnosticsView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("diagnostics"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);

    auto* header = new QHBoxLayout;
    // The path as it is: it is ours, not a stranger's name.
    m_path = new QLabel(model::DiagnosticsStore::logPath(), this);
    m_path->setTextFormat(Qt::PlainText);
    m_path->setFont(ExplorerFont::font(11));
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    header->addWidget(m_path, 1);
    m_refresh = new DialogButton(QStringLiteral("Refresh"), DialogButton::Role::secondary, this);
    connect(m_refresh, &QPushButton::clicked, this, &DiagnosticsView::refresh);
    header->addWidget(m_refresh);
    column->addLayout(header);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(ExplorerFont::font(11, QFont::Normal, true));
    m_text->setAccessibleName(shared::NativeLocalization::text(QStringLiteral("Diagnostics")));
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(m_text, 1);
}

void DiagnosticsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void DiagnosticsView::refresh()
{
    // Records were written by a worker; the ones still waiting go first.
    model::DiagnosticsStore::flush();
    // Records hold names of strangers' files; controls in them are escaped,
    // marks that would reorder the text are shown as marks.
    m_text->setPlainText(shared::visibleText(model::DiagnosticsStore::read()));
}

} // namespace tarnwick::views
