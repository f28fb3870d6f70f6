/*
 * Shows the model's cloud folders as rows and sends the clicks to the model. The constructor lays
 * out the fixed parts and connects the signals; after that, each changed signal makes update()
 * discard the rows and build new ones from providers(). No state is kept in a row, so anything it
 * shows must come from the model. The buttons of a row carry their own copy of the folder they act
 * on.
 */
#include "views/cloud/cloudprovidersview.h"

#include "model/cloud/cloudprovidersmodel.h"
#include "shared/nativelocalization.h"
#include "views/cloud/cloudlist.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/symbollabel.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QDir>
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

CloudProvidersView::CloudProvidersView(
    model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent)
    : CloudProvidersView(window, settings, QDir::homePath(), parent)
{
}

// Takes the home folder as an argument and does the real work; the shorter constructor passes the
// user's own home to it.
CloudProvidersView::CloudProvidersView(
    model::MainPageViewModel& window, model::SettingsService& settings, const QString& homePath, QWidget* parent)
    : QWidget(parent)
    , m_model(new model::CloudProvidersModel(window, settings, homePath, this))
{
    setObjectName(QStringLiteral("cloudProviders"));
    const CloudList list
        = makeCloudList(this, QStringLiteral("Cloud accounts and folders"), 14, QStringLiteral("cloudFolders"));
    QVBoxLayout* column = list.column;
    m_rows = list.rows;
    // makeCloudList() has already put the heading and the scrolled list in the column, so this
    // caption and the buttons land below the list.
    column->addWidget(cloudCaption(QStringLiteral("Accounts, authentication and sync preferences are managed by each "
                                                  "provider’s native app. Removing a saved folder here does not "
                                                  "unlink its account or delete files."),
        this));

    auto* buttons = new QHBoxLayout;
    auto* add = new DialogButton(QStringLiteral("Add cloud folder…"), DialogButton::Role::secondary, this);
    auto* refresh = new DialogButton(QStringLiteral("Refresh"), DialogButton::Role::secondary, this);
    m_accountSettings
        = new DialogButton(QStringLiteral("Open System Settings for iCloud"), DialogButton::Role::secondary, this);
    // Hidden until update() has asked the model whether there are account settings to open.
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
    // Fills the list for the first time; m_rows and m_accountSettings must be set by now.
    update();
}

// Takes the place of QWidget::update() for calls on this class, and rebuilds the rows where that
// would only repaint.
void CloudProvidersView::update()
{
    m_accountSettings->setVisible(m_model->hasAccountSettings());
    clearCloudRows(m_rows);
    // Rows go in at 0, 1, 2 and so on, which keeps the model's order and leaves the stretch last;
    // appending would put them below it.
    int at = 0;
    for (const auto& folder : m_model->providers()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("cloudFolderRow"));
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 8, 0, 8);
        lines->setSpacing(8);

        auto* top = new QHBoxLayout;
        top->addWidget(new SymbolLabel(QStringLiteral("icloud"), 16, row));
        // Folder names and paths are shown through plainLabel(), so that characters such as < in
        // them are not read as markup.
        top->addWidget(plainLabel(visibleName(folder.name), ExplorerFont::font(13), row));
        top->addStretch(1);
        auto* status = new ToneLabel(
            localized(model::CloudProvidersModel::isConnected(folder) ? QStringLiteral("Connected folder")
                                                                      : QStringLiteral("Folder unavailable")),
            ToneLabel::Tone::secondary, row);
        status->setObjectName(QStringLiteral("folderStatus"));
        top->addWidget(status);
        lines->addLayout(top);

        auto* path = plainLabel(visibleName(folder.id()), ExplorerFont::font(11), row);
        // Lets the user select and copy the path with mouse or keyboard.
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        lines->addWidget(path);

        auto* buttons = new QHBoxLayout;
        // Adds one button to this row. `action` is a member function of the model that takes a
        // folder: with &M::openFolder a click runs model->openFolder(folder). The handler copies
        // the folder and the pointer, because the loop's reference does not last until the click.
        const auto button = [&](const QString& title, auto action) {
            auto* control = new DialogButton(title, DialogButton::Role::secondary, row);
            connect(control, &QPushButton::clicked, m_model,
                [model = m_model, folder, action] { (model->*action)(folder); });
            buttons->addWidget(control);
        };
        using M = model::CloudProvidersModel;
        button(QStringLiteral("Open folder"), &M::openFolder);
        button(QStringLiteral("Status"), &M::showStatus);
        // Without an application the row offers only to choose one; with one it offers to manage
        // the account and to change the app.
        if (folder.application)
            button(QStringLiteral("Manage account in provider app"), &M::manageAccount);
        button(folder.application ? QStringLiteral("Change provider app…") : QStringLiteral("Choose provider app…"),
            &M::chooseApplication);
        // Only folders the model holds as saved can be removed; other rows lack this button.
        if (m_model->isSaved(folder))
            button(QStringLiteral("Remove saved folder"), &M::removeSaved);
        buttons->addStretch(1);
        lines->addLayout(buttons);
        // Inserting the row also gives it its parent, the list widget, which owns it from then on.
        m_rows->insertWidget(at++, row);
    }
}

} // namespace tarnwick::views
