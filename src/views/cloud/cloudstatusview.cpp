/*
 * Turns the cloud model's items into rows of labels and buttons, and runs the model between the
 * show and hide events. The model's changed signal leads to update, which writes down everything
 * the rows show as one text and rebuilds them when that text differs from the last one. Clicks go
 * back to the model by URL rather than by item, so a button does not depend on the list it was
 * built from.
 */
#include "views/cloud/cloudstatusview.h"

#include "model/cloud/cloudstatusmodel.h"
#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/cloud/cloudlist.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/symbollabel.h"
#include "views/look/visiblename.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

CloudStatusView::CloudStatusView(model::MainPageViewModel& window, std::vector<QUrl> urls, QWidget* parent)
    : QWidget(parent)
    , m_model(new model::CloudStatusModel(window, std::move(urls), model::CloudStatusModel::standardInterval, this))
{
    setObjectName(QStringLiteral("cloudStatus"));
    const CloudList list = makeCloudList(
        this, QStringLiteral("Cloud availability and synchronization"), 16, QStringLiteral("cloudItems"));
    QVBoxLayout* column = list.column;
    m_rows = list.rows;

    m_message = plainLabel(QString(), ExplorerFont::font(11), this);
    m_message->setObjectName(QStringLiteral("cloudMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_message);

    // The text sits in the column after the rows and the message, outside m_rows, so rebuilding
    // the rows leaves it alone.
    column->addWidget(cloudCaption(QStringLiteral("Third-party providers do not expose a common public "
                                                  "sync-completion API. Available locally describes downloaded "
                                                  "bytes, not upload completion. Download requests do not pin files "
                                                  "permanently."),
        this));

    connect(m_model, &model::CloudStatusModel::changed, this, &CloudStatusView::update);
    // Fills the view from the model's present state, since changed tells of later changes. This
    // comes after m_rows and m_message are set, because update uses both without a check.
    update();
}

void CloudStatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt also sends a show event when a minimized window is restored, so start can be called many
    // times in the life of one view.
    m_model->start();
}

void CloudStatusView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model->stop();
}

void CloudStatusView::update()
{
    // The message is set before the comparison below and is not part of the compared text, so a
    // new message alone appears without rebuilding the rows.
    m_message->setText(localized(m_model->message()));
    m_message->setVisible(!m_model->message().isEmpty());

    // Rebuilt only when something shown changed, so a periodic read does not
    // take the keyboard focus away from a row's button.
    QString shown = m_model->idle() ? QStringLiteral("idle") : QStringLiteral("busy");
    for (const auto& item : m_model->items()) {
        const auto& cloud = item.cloud();
        // The four flags at the end are one digit each: folder, iCloud, can download, can remove.
        // An iCloud file that can be downloaded but not removed ends in 0110. Anything newly shown
        // in a row must be added here, or a change to it would not reach the screen.
        shown += QLatin1Char('\n') + item.url().toString() + QLatin1Char('|') + item.name() + QLatin1Char('|')
            + cloud.provider.value_or(QString()) + QLatin1Char('|') + QString::number(int(cloud.availability))
            + QLatin1Char('|') + cloud.detail + QLatin1Char('|') + QString::number(item.isDirectory())
            + QString::number(cloud.isICloud) + QString::number(m_model->canDownload(item))
            + QString::number(m_model->canRemoveDownload(item));
    }
    // The text holds at least "idle" or "busy" while m_shown starts empty, so the first call
    // builds the rows.
    if (shown == m_shown)
        return;
    m_shown = shown;
    clearCloudRows(m_rows);
    // Rows go in by position from 0, which keeps the model's order and puts them ahead of anything
    // still in the layout after clearing.
    int at = 0;
    for (const auto& item : m_model->items())
        m_rows->insertWidget(at++, row(item.url()));
}

// Builds one row for an item the model lists right now. The lookup result is used without a check,
// so the URL must come from the current items, as it does in update. The row has no parent until
// update inserts it into the layout.
QWidget* CloudStatusView::row(const QUrl& url) const
{
    const auto& items = m_model->items();
    const auto found
        = std::find_if(items.begin(), items.end(), [&](const shared::ListedItem& item) { return item.url() == url; });
    const shared::ListedItem& item = *found;
    const auto& cloud = item.cloud();

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("cloudRow"));
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 8, 0, 8);
    lines->setSpacing(6);

    auto* top = new QHBoxLayout;
    auto* name = plainLabel(visibleName(item.name()), ExplorerFont::font(13, QFont::Bold), row);
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(new SymbolLabel(model::CloudStatusModel::symbol(cloud.availability), 14, row));
    auto* availability
        = plainLabel(localized(model::CloudStatusModel::label(cloud.availability)), ExplorerFont::font(13), row);
    availability->setObjectName(QStringLiteral("availability"));
    top->addWidget(availability);
    lines->addLayout(top);

    auto* provider = plainLabel(cloud.provider ? visibleName(*cloud.provider)
                                               : localized(QStringLiteral("Not managed by a detected cloud provider")),
        ExplorerFont::font(11), row);
    provider->setObjectName(QStringLiteral("provider"));
    lines->addWidget(provider);
    if (!cloud.detail.isEmpty())
        lines->addWidget(cloudCaption(cloud.detail, row));

    if (cloud.provider) {
        auto* buttons = new QHBoxLayout;
        auto* download = new DialogButton(QStringLiteral("Download"), DialogButton::Role::secondary, row);
        download->setEnabled(m_model->canDownload(item));
        // The lambda holds the model and its own copy of the URL, not the item, because the item
        // reference is good only while the model keeps its present list.
        connect(download, &QPushButton::clicked, m_model, [model = m_model, url] { model->download(url); });
        buttons->addWidget(download);
        if (cloud.isICloud) {
            auto* remove
                = new DialogButton(QStringLiteral("Remove local download…"), DialogButton::Role::secondary, row);
            remove->setEnabled(m_model->canRemoveDownload(item));
            connect(remove, &QPushButton::clicked, m_model, [model = m_model, url] { model->removeDownload(url); });
            buttons->addWidget(remove);
        }
        auto* reveal
            = new DialogButton(QStringLiteral("Provider controls in Finder"), DialogButton::Role::secondary, row);
        connect(reveal, &QPushButton::clicked, m_model, [model = m_model, url] { model->reveal(url); });
        buttons->addWidget(reveal);
        buttons->addStretch(1);
        lines->addLayout(buttons);
    }
    return row;
}

} // namespace tarnwick::views
