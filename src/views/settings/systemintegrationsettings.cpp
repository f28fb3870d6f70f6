/*
 * Builds two group boxes, one for the desktop's folder viewer and one about the program, and shows
 * or hides each by its own search terms and category. The viewer checkbox starts from the last
 * known answer, is corrected by a reading on a worker thread, and is read again directly after
 * each change. The counter m_viewerStates decides between these readings, so that a late
 * background answer cannot overwrite a newer state. The buttons act through the shared
 * SystemActions, looked up again at each click.
 */
#include "views/settings/systemintegrationsettings.h"

#include "model/settings/settingsservice.h"
#include "model/system/desktopintegration.h"
#include "model/system/systemactions.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/userdefaults.h"
#include "views/settings/settingssection.h"

#include <QApplication>
#include <QCheckBox>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace tarnwick::views {
namespace {

using SettingsSection::text;

// The English texts serve as keys: they are localized through text() only when a widget is made.
const QString integrationTitle = QStringLiteral("macOS integration");
const QString aboutTitle = QStringLiteral("About Vostrel");
const QString releaseSiteKey = QStringLiteral("releaseSite");

// Constants of one source file are initialized in order of definition, so the titles have to stand
// above the lists that copy them.
const QStringList integrationTerms = {integrationTitle, QStringLiteral("Copy Vostrel folder link"),
    QStringLiteral("Use Vostrel for Show in Finder"), QStringLiteral("Restore previous folder viewer"),
    QStringLiteral("Finder's desktop and other apps' Open/Save dialogs remain managed by macOS.")};
const QStringList aboutTerms = {aboutTitle, QStringLiteral("Report a Bug…"), QStringLiteral("Check for Updates…"),
    QStringLiteral("Release website"), QStringLiteral("Reset pinned folders")};

// The desktop's last answer, shown at once by sections built later.
std::optional<bool>& lastViewerAnswer()
{
    // One value for the whole program, empty until the first answer. It has no lock: it is read
    // and written on the main thread only, never in the worker's function.
    static std::optional<bool> last;
    return last;
}

QString systemVersion() { return QSysInfo::prettyProductName() + u' ' + QSysInfo::kernelVersion(); }

void copyText(const QString& copied)
{
    QApplication::clipboard()->setText(copied, QClipboard::Clipboard);
}

// The English title is kept as a property so that button() finds the button in any language, and
// also after its visible text has changed.
QPushButton* addButton(QWidget* parent, QBoxLayout* layout, const QString& english)
{
    auto* button = new QPushButton(text(english), parent);
    button->setProperty("english", english);
    layout->addWidget(button, 0, Qt::AlignLeading);
    return button;
}

} // namespace

bool SystemIntegrationSettings::integrationShown(const QString& search, const QString& category)
{
    return SettingsSection::shown(integrationTerms, QStringLiteral("Advanced"), search, category);
}

bool SystemIntegrationSettings::aboutShown(const QString& search, const QString& category)
{
    return SettingsSection::shown(aboutTerms, QStringLiteral("About"), search, category);
}

SystemIntegrationSettings::SystemIntegrationSettings(model::SettingsService& settings,
    model::DesktopIntegration& integration, const QString& search, const QString& category, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_integration(integration)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_integrationSection = new QGroupBox(text(integrationTitle), this);
    buildIntegration(m_integrationSection);
    layout->addWidget(m_integrationSection);
    m_aboutSection = new QGroupBox(text(aboutTitle), this);
    buildAbout(m_aboutSection);
    layout->addWidget(m_aboutSection);
    // Both boxes are built whatever the search is, so a later filter() only has to show them. This
    // call must come last because it uses both pointers.
    filter(search, category);
}

// Only visibility changes here: the checkbox state and a typed website stay while a box is hidden.
void SystemIntegrationSettings::filter(const QString& search, const QString& category)
{
    m_integrationSection->setVisible(integrationShown(search, category));
    m_aboutSection->setVisible(aboutShown(search, category));
}

SystemIntegrationSettings::~SystemIntegrationSettings() = default;

// Searches both boxes, nested children included, and gives nullptr for an unknown title. The
// update button is found under its usual title even while it shows that a check is running.
QPushButton* SystemIntegrationSettings::button(const QString& englishTitle) const
{
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->property("english").toString() == englishTitle)
            return button;
    return nullptr;
}

void SystemIntegrationSettings::buildIntegration(QGroupBox* section)
{
    auto* rows = new QVBoxLayout(section);
    auto& actions = model::SystemActions::shared();
    m_link = addButton(section, rows, QStringLiteral("Copy Vostrel folder link"));
    // With no activeFolder function the URL is empty, which is not a local file, so the button
    // starts disabled.
    const QUrl folder = actions.activeFolder ? actions.activeFolder() : QUrl();
    m_link->setEnabled(folder.isLocalFile());
    // The enabled state dates from the building of the section, so the folder is read and tested
    // again at the click. A folder that is not local, or an empty link, leaves the clipboard as it
    // was.
    connect(m_link, &QPushButton::clicked, this, [] {
        auto& actions = model::SystemActions::shared();
        const QUrl folder = actions.activeFolder ? actions.activeFolder() : QUrl();
        if (!folder.isLocalFile())
            return;
        const QString link = model::folderLink(platform::Paths::localPath(folder));
        if (!link.isEmpty())
            copyText(link);
    });

    m_viewer = new QCheckBox(text(QStringLiteral("Use Vostrel for Show in Finder")), section);
    rows->addWidget(m_viewer);
    // Connected to clicked, not toggled: setChecked() in showViewer() emits toggled too, and
    // showing the state would then try to change it.
    connect(m_viewer, &QCheckBox::clicked, this, &SystemIntegrationSettings::changeViewer);
    rows->addWidget(SettingsSection::caption(text(QStringLiteral(
        "Applies to apps that consult the macOS file viewer preference. Reopen those apps after changing it. "
        "For a folder in Finder, choose Services → Open in Vostrel.")), section));

    m_restore = addButton(section, rows, QStringLiteral("Restore previous folder viewer"));
    // The state is read again whether or not the restore worked.
    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (const auto failure = m_integration.restorePreviousViewer()) {
            if (auto& alert = model::SystemActions::shared().alert)
                alert(QStringLiteral("Couldn’t change the folder viewer"), *failure);
        }
        showViewerState();
    });
    // Has to follow the creation of both the checkbox and the restore button, since showViewer()
    // sets both.
    askViewerState();
}

// Reads the viewer on the calling thread. Raising the counter outdates a background reading still
// under way: one started as number 1 finds 2 here and is dropped.
void SystemIntegrationSettings::showViewerState()
{
    const bool ours = m_integration.isFolderViewer();
    ++m_viewerStates;
    lastViewerAnswer() = ours;
    m_viewerKnown = true;
    showViewer(ours);
}

// The restore button shows only while this program is the folder viewer.
void SystemIntegrationSettings::showViewer(bool ours)
{
    m_viewer->setChecked(ours);
    m_restore->setVisible(ours);
}

void SystemIntegrationSettings::askViewerState()
{
    // Until an answer comes the last known one is shown, or "off" when there has been none in this
    // run.
    showViewer(lastViewerAnswer().value_or(false));
    const int asked = ++m_viewerStates;
    // A child of this page: when the page is deleted the watcher goes too, and the handler no
    // longer runs.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, asked] {
        watcher->deleteLater();
        const bool ours = watcher->result();
        // A newer reading has been shown since this one began, so this answer must neither change
        // the checkbox nor be remembered.
        if (asked != m_viewerStates)
            return;
        lastViewerAnswer() = ours;
        m_viewerKnown = true;
        showViewer(ours);
    });
    // The future is set after the connection so that a quick finish is not missed. The worker gets
    // a copy of the id and no pointer to the page, which may be deleted while it runs.
    watcher->setFuture(QtConcurrent::run(platform::workPool(), 
        [id = m_integration.program().desktopId] { return model::DesktopIntegration::folderViewer() == id; }));
}

void SystemIntegrationSettings::changeViewer(bool enabled)
{
    // On failure the checkbox already holds the clicked value; reading the state again puts it
    // right before the alert is raised.
    const auto failure = m_integration.setFolderViewer(enabled);
    // The switch shows what the desktop holds, whatever was answered.
    showViewerState();
    if (failure) {
        if (auto& alert = model::SystemActions::shared().alert)
            alert(QStringLiteral("Couldn’t change the folder viewer"),
                text(QStringLiteral("macOS could not save the file viewer preference.")) + QStringLiteral("\n\n")
                    + *failure);
    }
}

void SystemIntegrationSettings::buildAbout(QGroupBox* section)
{
    auto* rows = new QVBoxLayout(section);
    auto& actions = model::SystemActions::shared();
    auto* description = SettingsSection::caption(
        text(QStringLiteral("A file manager for windows of tabs and panes over folders, archives and servers.")), section);
    QFont font = description->font();
    font.setPixelSize(12);
    description->setFont(font);
    rows->addWidget(description);
    auto* version = SettingsSection::caption(actions.versionText() + QStringLiteral(" · ") + systemVersion(), section, true);
    version->setObjectName(QStringLiteral("versionLine"));
    rows->addWidget(version);

    // The website can be typed only when the package brings none of its own.
    if (actions.packagedReleaseSite.isEmpty()) {
        auto* form = new QFormLayout;
        m_site = new QLineEdit(section);
        m_site->setPlaceholderText(QStringLiteral("https://…"));
        m_site->setText(platform::UserDefaults::standard().string(releaseSiteKey).value_or(QString()));
        // textEdited fires for the user's typing and not for setText(), so filling in the stored
        // value does not write it back. Each edit is stored at once.
        connect(m_site, &QLineEdit::textEdited, this,
            [](const QString& site) { platform::UserDefaults::standard().set(releaseSiteKey, site); });
        form->addRow(text(QStringLiteral("Release website")), m_site);
        rows->addLayout(form);
    }

    // The function is looked up at the click, so one set after this page was built is still used;
    // with none set the click does nothing.
    connect(addButton(section, rows, QStringLiteral("Report a Bug…")), &QPushButton::clicked, this, [] {
        if (auto& report = model::SystemActions::shared().reportBug)
            report();
    });
    m_update = addButton(section, rows, QStringLiteral("Check for Updates…"));
    connect(m_update, &QPushButton::clicked, this, [] {
        if (auto& check = model::SystemActions::shared().checkForUpdates)
            check();
    });
    // Connected and then called once by hand, so that a check already running when the page is
    // built shows too. m_update must exist before either.
    connect(&actions, &model::SystemActions::checkingChanged, this, &SystemIntegrationSettings::showChecking);
    showChecking();

    auto* copies = new QHBoxLayout;
    rows->addLayout(copies);
    connect(addButton(section, copies, QStringLiteral("Copy app version")), &QPushButton::clicked, this,
        [] { copyText(model::SystemActions::shared().versionText()); });
    connect(addButton(section, copies, QStringLiteral("Copy macOS version")), &QPushButton::clicked, this,
        [] { copyText(systemVersion()); });
    copies->addStretch(1);

    // Takes effect at once: the current favorites are replaced by the standard ones.
    connect(addButton(section, rows, QStringLiteral("Reset pinned folders")), &QPushButton::clicked, this,
        [this] { m_settings.setFavorites(m_settings.standardFavorites()); });
}

// With no checkingForUpdates function nothing counts as running. The button is disabled during a
// check, so a second one cannot be started from here.
void SystemIntegrationSettings::showChecking()
{
    const auto& checking = model::SystemActions::shared().checkingForUpdates;
    const bool running = checking && checking();
    m_update->setText(text(running ? QStringLiteral("Checking for updates…") : QStringLiteral("Check for Updates…")));
    m_update->setEnabled(!running);
}

} // namespace tarnwick::views
