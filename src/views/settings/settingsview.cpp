#include "views/settings/settingsview.h"

#include "views/git/gitaccountsettings.h"

#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"
#include "views/settings/appearancesettings.h"
#include "views/settings/backgroundsettings.h"
#include "views/settings/systemintegrationsettings.h"
#include "views/settings/windowappearancesettings.h"
#include "model/system/desktopintegration.h"
#include "model/system/systemactions.h"
#include <QSystemTrayIcon>
#include "views/look/palette.h"
#include "views/settings/shortcutcustomizationview.h"
#include "views/frame/sidebarbutton.h"
#include "views/look/surfaceplate.h"
#include "views/frame/toolbutton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

const QString actionsCategory = QStringLiteral("Actions");
const QString appearanceCategory = QStringLiteral("Appearance");
const QString generalCategory = QStringLiteral("General");

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

QFont systemFont(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

const std::vector<SettingsView::Category>& SettingsView::categories()
{
    static const std::vector<Category> all = {
        { generalCategory, QStringLiteral("gearshape") },
        { appearanceCategory, QStringLiteral("paintbrush") },
        { QStringLiteral("Layout"), QStringLiteral("rectangle.3.group") },
        { QStringLiteral("Folders"), QStringLiteral("folder") },
        { QStringLiteral("Touch"), QStringLiteral("hand.point.up.left") },
        { actionsCategory, QStringLiteral("keyboard") },
        { QStringLiteral("Developer tools"), QStringLiteral("chevron.left.forwardslash.chevron.right") },
        { QStringLiteral("Advanced"), QStringLiteral("slider.horizontal.3") },
        { QStringLiteral("Tags"), QStringLiteral("tag") },
        { QStringLiteral("About"), QStringLiteral("info.circle") },
    };
    return all;
}

SettingsView::SettingsView(model::SettingsService& settings, std::function<void()> onClose, JsonPanels panels,
    HomeStartupSettings::ChooseFolders chooseFolders, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_onClose(std::move(onClose))
    , m_panels(std::move(panels))
    , m_chooseFolders(std::move(chooseFolders))
{
    setObjectName(QStringLiteral("settingsPage"));
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* left = new QWidget(this);
    left->setFixedWidth(224);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(8, 0, 8, 0);
    leftColumn->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 16, 12, 16);
    auto* back = new ToolButton(QStringLiteral("arrow.left"), QStringLiteral("Back"), left);
    back->setObjectName(QStringLiteral("back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    header->addWidget(back);
    auto* heading = new QLabel(text(QStringLiteral("Settings")), left);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(systemFont(20));
    header->addWidget(heading, 1);
    leftColumn->addLayout(header);
    m_search = new QLineEdit(left);
    m_search->setObjectName(QStringLiteral("settingsSearch"));
    m_search->setPlaceholderText(text(QStringLiteral("Search settings")));
    m_search->setClearButtonEnabled(true);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 12);
    searchRow->addWidget(m_search);
    leftColumn->addLayout(searchRow);
    for (const Category& category : categories()) {
        auto* button = new SidebarButton(category.id, category.symbol, false, left);
        button->setProperty("category", category.id);
        connect(button, &QAbstractButton::clicked, this, [this, id = category.id] { setCategory(id); });
        leftColumn->addWidget(button);
        m_buttons.push_back(button);
    }
    leftColumn->addStretch(1);
    columns->addWidget(left);

    auto* rightFrame = new QVBoxLayout;
    rightFrame->setContentsMargins(0, 0, 8, 8);
    m_right = new SurfacePlate(8, this);
    m_rightColumn = new QVBoxLayout(m_right);
    m_rightColumn->setContentsMargins(0, 0, 0, 0);
    m_rightColumn->setSpacing(0);
    m_title = new QLabel(m_right);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(28));
    auto* titleRow = new QVBoxLayout;
    titleRow->setContentsMargins(24, 24, 24, 10);
    titleRow->addWidget(m_title);
    m_rightColumn->addLayout(titleRow);
    rightFrame->addWidget(m_right);
    columns->addLayout(rightFrame, 1);

    connect(m_search, &QLineEdit::textChanged, this, &SettingsView::showContent);
    showContent();
}

void SettingsView::setCategory(const QString& id)
{
    m_category = id;
    // Emptying the search shows the category; when it was empty already,
    // show it here.
    if (m_search->text().isEmpty())
        showContent();
    else
        m_search->clear();
}

QString SettingsView::search() const
{
    return m_search->text();
}

void SettingsView::setSearch(const QString& text)
{
    m_search->setText(text);
}

void SettingsView::showContent()
{
    const QString search = m_search->text();
    for (SidebarButton* button : m_buttons)
        button->setSelected(search.isEmpty() && button->property("category").toString() == m_category);
    m_title->setText(text(search.isEmpty() ? m_category : QStringLiteral("Search settings")));
    if (m_content) {
        // Hidden first, so that a recording editor lets go of the keys.
        m_content->hide();
        m_content->deleteLater();
    }
    if (search.isEmpty() && m_category == actionsCategory) {
        m_content = new QWidget(m_right);
        auto* padding = new QVBoxLayout(m_content);
        padding->setContentsMargins(12, 12, 12, 12);
        padding->addWidget(new ShortcutCustomizationView(m_settings, {}, m_panels, true, m_content));
    } else {
        auto* scroll = new QScrollArea(m_right);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* form = new QWidget(scroll);
        auto* sections = new QVBoxLayout(form);
        sections->setContentsMargins(24, 0, 24, 24);
        // The sections built so far; each decides by the search which of
        // its parts show.
        if (WindowAppearanceSettings::shown(search, m_category))
            sections->addWidget(new WindowAppearanceSettings(m_settings, model::SystemActions::shared().iconImage, form));
        if (!search.isEmpty() || m_category == appearanceCategory)
            sections->addWidget(new AppearanceSettings(
                search, [this] { return m_settings.preferences(); },
                [this](const shared::ExplorerPreferences& preferences) { m_settings.setPreferences(preferences); },
                {}, form));
        if (!search.isEmpty() || m_category == generalCategory)
            sections->addWidget(new HomeStartupSettings(m_settings, search, m_category, m_chooseFolders, form));
        if (GitAccountSettings::shown(search, m_category))
            sections->addWidget(new GitAccountSettings(form));
        if (SystemIntegrationSettings::integrationShown(search, m_category)
            || SystemIntegrationSettings::aboutShown(search, m_category))
            sections->addWidget(new SystemIntegrationSettings(
                m_settings, model::DesktopIntegration::shared(), search, m_category, form));
        if (BackgroundSettings::shown(search, m_category))
            sections->addWidget(new BackgroundSettings(m_settings, model::DesktopIntegration::shared(),
                [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, form));
        sections->addStretch(1);
        scroll->setWidget(form);
        // The plate shows through the form.
        form->setAutoFillBackground(false);
        m_content = scroll;
    }
    m_rightColumn->addWidget(m_content, 1);
    // At once, not when the layout gets round to it: no frame without it.
    m_content->show();
}

} // namespace tarnwick::views
