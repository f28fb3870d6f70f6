#include "views/cloud/cloudstatusview.h"

#include "model/cloud/cloudstatusmodel.h"
#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/symbollabel.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

QLabel* plain(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

CloudStatusView::CloudStatusView(model::MainPageViewModel& window, std::vector<QUrl> urls, QWidget* parent)
    : QWidget(parent)
    , m_model(new model::CloudStatusModel(window, std::move(urls), model::CloudStatusModel::standardInterval, this))
{
    setObjectName(QStringLiteral("cloudStatus"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(plain(localized(QStringLiteral("Cloud availability and synchronization")),
        ExplorerFont::font(15, QFont::DemiBold), this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("cloudItems"));
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    m_message = plain(QString(), ExplorerFont::font(11), this);
    m_message->setObjectName(QStringLiteral("cloudMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_message);

    auto* caption = new ToneLabel(localized(QStringLiteral(
                                      "Third-party providers do not expose a common public sync-completion API. "
                                      "Available locally describes downloaded bytes, not upload completion. "
                                      "Download requests do not pin files permanently.")),
        ToneLabel::Tone::secondary, this);
    caption->setFont(ExplorerFont::font(11));
    caption->setWordWrap(true);
    column->addWidget(caption);

    connect(m_model, &model::CloudStatusModel::changed, this, &CloudStatusView::update);
    update();
}

void CloudStatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->start();
}

void CloudStatusView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model->stop();
}

void CloudStatusView::update()
{
    m_message->setText(localized(m_model->message()));
    m_message->setVisible(!m_model->message().isEmpty());

    // Rebuilt only when something shown changed, so a periodic read does not
    // take the keyboard focus away from a row's button.
    QString shown = m_model->idle() ? QStringLiteral("idle") : QStringLiteral("busy");
    for (const auto& item : m_model->items()) {
        const auto& cloud = item.cloud();
        shown += QLatin1Char('\n') + item.url().toString() + QLatin1Char('|') + item.name() + QLatin1Char('|')
            + cloud.provider.value_or(QString()) + QLatin1Char('|') + QString::number(int(cloud.availability))
            + QLatin1Char('|') + cloud.detail + QLatin1Char('|') + QString::number(item.isDirectory())
            + QString::number(cloud.isICloud) + QString::number(m_model->canDownload(item))
            + QString::number(m_model->canRemoveDownload(item));
    }
    if (shown == m_shown)
        return;
    m_shown = shown;
    while (m_rows->count() > 1) {
        // Later: the row's own button may be the one whose click got here.
        QLayoutItem* entry = m_rows->takeAt(0);
        if (QWidget* old = entry->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete entry;
    }
    int at = 0;
    for (const auto& item : m_model->items())
        m_rows->insertWidget(at++, row(item.url()));
}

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
    auto* name = plain(visibleName(item.name()), ExplorerFont::font(13, QFont::Bold), row);
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(new SymbolLabel(model::CloudStatusModel::symbol(cloud.availability), 14, row));
    auto* availability = plain(localized(model::CloudStatusModel::label(cloud.availability)), ExplorerFont::font(13), row);
    availability->setObjectName(QStringLiteral("availability"));
    top->addWidget(availability);
    lines->addLayout(top);

    auto* provider = plain(cloud.provider ? visibleName(*cloud.provider)
                                          : localized(QStringLiteral("Not managed by a detected cloud provider")),
        ExplorerFont::font(11), row);
    provider->setObjectName(QStringLiteral("provider"));
    lines->addWidget(provider);
    if (!cloud.detail.isEmpty()) {
        auto* detail = new ToneLabel(localized(cloud.detail), ToneLabel::Tone::secondary, row);
        detail->setFont(ExplorerFont::font(11));
        detail->setWordWrap(true);
        lines->addWidget(detail);
    }

    if (cloud.provider) {
        auto* buttons = new QHBoxLayout;
        auto* download = new DialogButton(QStringLiteral("Download"), DialogButton::Role::secondary, row);
        download->setEnabled(m_model->canDownload(item));
        connect(download, &QPushButton::clicked, m_model, [model = m_model, url] { model->download(url); });
        buttons->addWidget(download);
        if (cloud.isICloud) {
            auto* remove = new DialogButton(QStringLiteral("Remove local download…"), DialogButton::Role::secondary, row);
            remove->setEnabled(m_model->canRemoveDownload(item));
            connect(remove, &QPushButton::clicked, m_model, [model = m_model, url] { model->removeDownload(url); });
            buttons->addWidget(remove);
        }
        auto* reveal = new DialogButton(QStringLiteral("Provider controls in Finder"), DialogButton::Role::secondary, row);
        connect(reveal, &QPushButton::clicked, m_model, [model = m_model, url] { model->reveal(url); });
        buttons->addWidget(reveal);
        buttons->addStretch(1);
        lines->addLayout(buttons);
    }
    return row;
}

} // namespace tarnwick::views
