/*
 * Connects three check boxes to two sources of truth: the login box to the desktop integration,
 * the other two to the preferences in the settings service. A click goes to the source, and the
 * boxes are then set from what the source holds, by changeLogin() for the first and by reload() on
 * preferencesChanged for the others. The handlers listen to clicked, which setChecked does not
 * emit, so these updates cannot loop back into a write.
 */
#include "views/settings/backgroundsettings.h"

#include "model/settings/settingsservice.h"
#include "model/system/desktopintegration.h"
#include "model/system/systemactions.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "views/settings/settingssection.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {
namespace {

using SettingsSection::text;

// The English texts a search is compared with, repeated from the labels in the constructor. A new
// row needs its label here too, or a search for it will not find the section.
const QStringList terms = {QStringLiteral("Background"), QStringLiteral("Launch at login"),
    QStringLiteral("Open Login Items settings"), QStringLiteral("Keep running after closing windows"),
    QStringLiteral("Show menu bar icon")};

} // namespace

bool BackgroundSettings::shown(const QString& search, const QString& category)
{
    return SettingsSection::shown(terms, QStringLiteral("Advanced"), search, category);
}

BackgroundSettings::BackgroundSettings(model::SettingsService& settings, model::DesktopIntegration& integration,
    std::function<bool()> trayAvailable, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_integration(integration)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new QGroupBox(text(QStringLiteral("Background")), this);
    layout->addWidget(section);
    auto* rows = new QVBoxLayout(section);

    m_login = new QCheckBox(text(QStringLiteral("Launch at login")), section);
    // toggle() finds a box by this English label, since the visible one may be translated.
    m_login->setProperty("english", QStringLiteral("Launch at login"));
    rows->addWidget(m_login);
    connect(m_login, &QCheckBox::clicked, this, &BackgroundSettings::changeLogin);

    auto* open = new QPushButton(text(QStringLiteral("Open Login Items settings")), section);
    rows->addWidget(open, 0, Qt::AlignLeading);
    connect(open, &QPushButton::clicked, this, [] {
        // The desktop's autostart settings are the entries of this folder.
        if (auto& openFolder = model::SystemActions::shared().openFolder)
            openFolder(platform::Paths::fileUrl(platform::Autostart::folder()));
    });

    // The member pointer selects the bool that a box edits, so both preference boxes share one
    // handler. The helper itself captures by reference and is used within the constructor alone,
    // while the click handler outlives it and therefore copies field.
    const auto preferenceBox = [&](const QString& english, bool shared::ExplorerPreferences::*field) {
        auto* box = new QCheckBox(text(english), section);
        box->setProperty("english", english);
        rows->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this, field](bool on) {
            // Works on a copy of the whole record and changes one field, so the other preferences
            // go back as they were.
            auto preferences = m_settings.preferences();
            preferences.*field = on;
            m_settings.setPreferences(preferences);
        });
        return box;
    };
    m_keep = preferenceBox(QStringLiteral("Keep running after closing windows"), &shared::ExplorerPreferences::closeToBackground);
    m_icon = preferenceBox(QStringLiteral("Show menu bar icon"), &shared::ExplorerPreferences::showMenuBarIcon);

    rows->addWidget(SettingsSection::caption(
        text(QStringLiteral("Background mode keeps the menu bar icon available so you can reopen Vostrel or quit it.")),
        section));
    // An empty function counts as no tray. The question is asked once, and where a tray exists no
    // note is made, so trayNote() stays null.
    if (!trayAvailable || !trayAvailable()) {
        m_trayNote = SettingsSection::caption(text(QStringLiteral(
            "This desktop shows no tray icons. While Vostrel runs without a window, start Vostrel again to open one.")),
            section);
        m_trayNote->setObjectName(QStringLiteral("trayNote"));
        rows->addWidget(m_trayNote);
    }
    m_error = SettingsSection::caption(QString(), section, true);
    m_error->hide();
    rows->addWidget(m_error);

    // The login item's state is read once, when the section is made.
    m_login->setChecked(m_integration.launchesAtLogin());
    connect(&m_settings, &model::SettingsService::preferencesChanged, this, &BackgroundSettings::reload);
    // Fills the two preference boxes for the first time; both must exist before reload() can run.
    reload();
}

QCheckBox* BackgroundSettings::toggle(const QString& englishLabel) const
{
    for (QCheckBox* box : {m_login, m_keep, m_icon})
        if (box->property("english").toString() == englishLabel)
            return box;
    return nullptr;
}

void BackgroundSettings::reload()
{
    const auto& preferences = m_settings.preferences();
    m_keep->setChecked(preferences.closeToBackground);
    m_icon->setChecked(preferences.showMenuBarIcon);
    // Kept running, the icon shows anyway.
    m_icon->setEnabled(!preferences.closeToBackground);
}

void BackgroundSettings::changeLogin(bool enabled)
{
    const auto failure = m_integration.setLaunchAtLogin(enabled);
    // The state is read back instead of trusting the click: if switching on fails and the entry is
    // still absent, the tick disappears again. A success also hides the message of an earlier
    // failure.
    m_login->setChecked(m_integration.launchesAtLogin());
    m_error->setText(failure.value_or(QString()));
    m_error->setVisible(failure.has_value());
}

} // namespace tarnwick::views
