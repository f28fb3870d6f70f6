#include "views/cloud/cloudprovidersview.h"

#include "model/cloud/cloudprovidersmodel.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/symbollabel.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QDir>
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

CloudProvidersView::CloudProvidersView(
    model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent)
    : CloudProvidersView(window, settings, QDir::homePath(), parent)
{
}

CloudProvidersView::CloudProvidersView(
    model::MainPageViewModel& window, model::SettingsService& settings, const QString& homePath, QWidget* parent)
    : QWidget(parent)
    , m_model(new model::CloudProvidersModel(window, settings, homePath, this))
{
    setObjectName(QStringLiteral("cloudProviders"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(
        plain(localized(QStringLiteral("Cloud accounts and folders")), ExplorerFont::font(15, QFont::DemiBold), this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("cloudFolders"));
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* caption = new ToneLabel(localized(QStringLiteral(
                                      "Accounts, authentication and sync preferences are managed by each provider’s "
                                      "native app. Removing a saved folder here does not unlink its account or "
                                      "delete files.")),
        ToneLabel::Tone::secondary, this);
    caption->setFont(ExplorerFont::font(11));
    caption->setWordWrap(true);
    column->addWidget(caption);

    auto* buttons = new QHBoxLayout;
    auto* add = new DialogButton(QStringLiteral("Add cloud folder…"), DialogButton::Role::secondary, this);
    auto* refresh = new DialogButton(QStringLiteral("Refresh"), DialogButton::Role::secondary, this);
    m_accountSettings
        = new DialogButton(QStringLiteral("Open System Settings for iCloud"), DialogButton::Role::secondary, this);
    m_accountSettings->setVisible(false);
    buttons->addWidget(add);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    buttons->addWidget(m_accountSettings);
    column->addLayout(buttons);

    connect(add, &QPushButton::clicked, m_model, &model::CloudProvidersModel::addFolder);
    connect(refresh, &QPushButton::clicked, m_model, &model::CloudProvidersModel::refresh);
    connect(m_accountSettings, &QPushButton::clicked, m_model, &model::CloudProvidersModel::openAccountSettings);
    connect(m_model, &model::CloudProvidersModel::changed, this, &CloudProvidersView::update);
    update();
}

void CloudProvidersView::update()
{
    m_accountSettings->setVisible(m_model->hasAccountSettings());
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
    for (const auto& folder : m_model->providers()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("cloudFolderRow"));
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 8, 0, 8);
        lines->setSpacing(8);

        auto* top = new QHBoxLayout;
        top->addWidget(new SymbolLabel(QStringLiteral("icloud"), 16, row));
        top->addWidget(plain(visibleName(folder.name), ExplorerFont::font(13), row));
        top->addStretch(1);
        auto* status = new ToneLabel(localized(model::CloudProvidersModel::isConnected(folder)
                                             ? QStringLiteral("Connected folder")
                                             : QStringLiteral("Folder unavailable")),
            ToneLabel::Tone::secondary, row);
        status->setObjectName(QStringLiteral("folderStatus"));
        top->addWidget(status);
        lines->addLayout(top);

        auto* path = plain(visibleName(folder.id()), ExplorerFont::font(11), row);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        lines->addWidget(path);

        auto* buttons = new QHBoxLayout;
        const auto button = [&](const QString& title, auto action) {
            auto* control = new DialogButton(title, DialogButton::Role::secondary, row);
            connect(control, &QPushButton::clicked, m_model, [model = m_model, folder, action] { (model->*action)(folder); });
            buttons->addWidget(control);
        };
        using M = model::CloudProvidersModel;
        button(QStringLiteral("Open folder"), &M::openFolder);
        button(QStringLiteral("Status"), &M::showStatus);
        if (folder.application)
            button(QStringLiteral("Manage account in provider app"), &M::manageAccount);
        button(folder.application ? QStringLiteral("Change provider app…") : QStringLiteral("Choose provider app…"),
            &M::chooseApplication);
        if (m_model->isSaved(folder))
            button(QStringLiteral("Remove saved folder"), &M::removeSaved);
        buttons->addStretch(1);
        lines->addLayout(buttons);
        m_rows->insertWidget(at++, row);
    }
}

} // namespace tarnwick::views
