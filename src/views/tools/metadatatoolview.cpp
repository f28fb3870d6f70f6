/*
 * Builds one of two forms around a MetadataTool, depending on its page: a read-only report with
 * progress for hashes, or a value field with "Apply" for tags and permissions. The page is read
 * once in the constructor, and the widgets of the other form are not created; update() tells the
 * forms apart by m_report. The tool is initialized when the view is first shown, reports back
 * through its changed signal, and is cancelled when the view is hidden by the program.
 */
#include "views/tools/metadatatoolview.h"

#include "model/settings/settingsservice.h"
#include "model/tools/metadatatool.h"
#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/dialogs/plainmessage.h"
#include "views/look/explorerfont.h"
#include "views/look/visiblename.h"
#include "views/tools/toolform.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::views {

using Page = model::MetadataTool::Page;
using shared::NativeLocalization;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

} // namespace

MetadataToolView::MetadataToolView(model::MainPageViewModel& window, model::ToolRequest request,
    const model::SettingsService* settings, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_tool(new model::MetadataTool(window, std::move(request), settings, this))
{
    setObjectName(QStringLiteral("metadataTool"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("header"));
    setPlainText(header, visibleText(m_tool->header()));
    header->setFont(ExplorerFont::font(13, QFont::DemiBold));
    header->setWordWrap(true);
    // Room for two lines and 2 pixels more: a line spacing of 16 gives 34. The font has to be set
    // before this, since the height is taken from its metrics.
    header->setMaximumHeight(header->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(header);

    if (m_tool->page() == Page::hashes) {
        m_report = new QPlainTextEdit(this);
        m_report->setObjectName(QStringLiteral("report"));
        m_report->setReadOnly(true);
        m_report->setFont(ExplorerFont::font(12, QFont::Normal, true));
        m_report->setFrameShape(QFrame::NoFrame);
        column->addWidget(m_report, 1);
        auto* row = new QHBoxLayout;
        m_progress = new QProgressBar(this);
        // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
        m_progress->setRange(0, 0);
        m_progress->setMaximumWidth(80);
        m_progress->setTextVisible(false);
        row->addWidget(m_progress);
        m_cancel = new DialogButton(QStringLiteral("Cancel"), DialogButton::Role::secondary, this);
        m_cancel->setObjectName(QStringLiteral("cancel"));
        connect(m_cancel, &QPushButton::clicked, m_tool, &model::MetadataTool::cancel);
        row->addWidget(m_cancel);
        row->addStretch(1);
        m_copy = new DialogButton(QStringLiteral("Copy hashes"), DialogButton::Role::secondary, this);
        m_copy->setObjectName(QStringLiteral("copy"));
        connect(m_copy, &QPushButton::clicked, this, [this] {
            // The window may have no pasteboard, and the click then does nothing. What is copied
            // is the tool's own text, not the form prepared for display in the report.
            if (const auto& pasteboard = m_window.services().pasteboard)
                pasteboard->writeText(m_tool->text());
        });
        row->addWidget(m_copy);
        column->addLayout(row);
    } else {
        const bool tags = m_tool->page() == Page::tags;
        // Read once, so the menu keeps the tags known when the view was built. Without saved tags
        // there is no button at all.
        const auto saved = m_tool->savedTags();
        if (tags && !saved.empty()) {
            m_saved = new QToolButton(this);
            m_saved->setObjectName(QStringLiteral("savedTags"));
            m_saved->setText(text(QStringLiteral("Add saved tag")));
            m_saved->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(m_saved);
            for (const auto& tag : saved) {
                QString shown = visibleName(tag.name);
                // A menu takes a single & as the mark of a shortcut letter and swallows it;
                // doubled, the tag "R&D" is shown as written.
                shown.replace(u'&', QStringLiteral("&&"));
                // The action keeps the tag's real name. The shown text has been changed for
                // display and would add a different tag.
                connect(menu->addAction(shown), &QAction::triggered, this,
                    [this, name = tag.name] { m_tool->addSavedTag(name); });
            }
            m_saved->setMenu(menu);
            column->addWidget(m_saved, 0, Qt::AlignLeading);
        }
        m_value = new QLineEdit(this);
        m_value->setObjectName(QStringLiteral("value"));
        m_value->setPlaceholderText(tags ? QStringLiteral("Tags, separated by commas")
                                         : QStringLiteral("Permissions (e.g. 644 or 755)"));
        // Only typing reaches the tool; the text set by update() does not come back through this
        // signal.
        connect(m_value, &QLineEdit::textEdited, m_tool, &model::MetadataTool::setValue);
        column->addWidget(m_value);
        column->addWidget(ToolForm::caption(tags
                ? text(QStringLiteral("Updates native macOS tags for all selected items. Leave empty to remove tags."))
                : text(QStringLiteral("Applies owner, group, and other permissions to the selected items only.")),
            this));
        m_failure = ToolForm::failureLine(this);
        column->addWidget(m_failure);
        m_apply = new DialogButton(QStringLiteral("Apply"), DialogButton::Role::primary, this);
        m_apply->setObjectName(QStringLiteral("apply"));
        connect(m_apply, &QPushButton::clicked, m_tool, &model::MetadataTool::apply);
        // click() is ignored on a disabled button, so Return cannot apply a second time while the
        // tool is busy.
        connect(m_value, &QLineEdit::returnPressed, m_apply, &QPushButton::click);
        column->addWidget(m_apply, 0, Qt::AlignLeading);
        column->addStretch(1);
    }
    connect(m_tool, &model::MetadataTool::changed, this, &MetadataToolView::update);
    // Gives the form a defined state before the tool is initialized, which waits for the first
    // showEvent().
    update();
}

void MetadataToolView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A view is shown again after its window was minimized, for instance, and the tool must not
    // start over then.
    if (!m_initialized) {
        m_initialized = true;
        m_tool->initialize();
    }
}

void MetadataToolView::hideEvent(QHideEvent* event)
{
    // m_initialized stays true, so showing the view again after this cancel does not start the
    // tool anew.
    QWidget::hideEvent(event);
    // A minimized window hides its views too; only closing the tool stops it.
    if (!event->spontaneous())
        m_tool->cancel();
}

// Hides QWidget::update(); in this class the name means copying the tool's state into whichever
// form was built.
void MetadataToolView::update()
{
    const bool busy = m_tool->busy();
    if (m_report) {
        const QString shown = visibleText(m_tool->text());
        // Setting the text anew drops the selection and the scroll position, so a change that
        // leaves the text alone must not touch the report.
        if (m_report->toPlainText() != shown)
            m_report->setPlainText(shown);
        m_progress->setVisible(busy);
        m_cancel->setVisible(busy);
        // Copying waits until the tool is no longer busy, so a report still in progress is not
        // copied.
        m_copy->setEnabled(!busy);
        // The hashes form has no value field, failure line or "Apply", so going on would use
        // widgets that were not created.
        return;
    }
    // Rewriting an equal text would move the cursor to the end while the user types; a saved tag
    // added by the tool does differ and is shown.
    if (m_value->text() != m_tool->value())
        m_value->setText(m_tool->value());
    setPlainText(m_failure, visibleText(m_tool->text()));
    // A hidden label takes no space in the column, so the button moves up when there is no
    // message.
    m_failure->setVisible(!m_tool->text().isEmpty());
    m_apply->setEnabled(!busy);
}

} // namespace tarnwick::views
