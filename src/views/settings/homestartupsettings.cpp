/*
 * Builds two groups of checkboxes and a list of startup folders over one settings record, with
 * tables pairing each checkbox label with the field it edits. A user's change copies the current
 * record, alters one field and stores the whole; the service's change signals then lead to
 * reload(), which sets the boxes and has showFolders() rebuild the folder rows if the list
 * differs. m_loading is on while reload() sets the boxes, so showing a value doesn't store it.
 * Visibility is separate: filter() shows or hides whole groups and touches no values.
 */
#include "views/settings/homestartupsettings.h"

#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

using Preferences = shared::ExplorerPreferences;

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// The label is both the source of the visible text and the key by which toggle() finds the box, so
// it must be unique across the three tables below. A null field sends reads and writes to
// restoreTabs() and setRestoreTabs().
struct Toggle {
    const char* label;
    bool Preferences::*field;
};

const Toggle homeToggles[] = {
    {"Quick access", &Preferences::showQuickAccess},
    {"Drives", &Preferences::showDrives},
    {"Recent files", &Preferences::showRecentFiles},
    {"Network", &Preferences::showNetwork},
    {"Tags", &Preferences::showTags},
    {"Recent folders", &Preferences::showRecentFolders},
    {"Show status bar", &Preferences::showStatusBar},
};
// Before and after the startup folders; "Restore tabs at launch" is the
// settings service's own value, not a field of the record.
const Toggle openingToggles[] = {
    {"Open external folders in new windows", &Preferences::openExternalInNewWindow},
    {"Restore tabs at launch", nullptr},
};
const Toggle tabToggles[] = {
    {"Open folders in new tabs", &Preferences::foldersInNewTab},
    {"Switch to new tabs", &Preferences::switchToNewTab},
    {"Open new tabs with dual panes", &Preferences::newTabsDualPane},
    {"Vertical split", &Preferences::newTabsVerticalSplit},
};

// A search looks only at these lists, not at the toggle tables, so a new or renamed toggle needs
// its label changed here too to be found by it.
const char* const homeKeywords[]
    = {"Home", "Quick access", "Drives", "Recent folders", "Recent files", "Network", "Tags", "Show status bar"};
const char* const startupKeywords[] = {"Startup", "Tabs", "Restore tabs at launch", "Startup folders",
    "Open folders in new tabs", "Switch to new tabs", "Open new tabs with dual panes", "Vertical split",
    "Startup and tabs", "Open external folders in new windows"};

// A path on one line, shortened in the middle to the room there is.
class PathLabel final : public QLabel {
public:
    PathLabel(const QString& path, QWidget* parent)
        : QLabel(parent)
        , m_path(path)
    {
        setTextFormat(Qt::PlainText);
        setToolTip(path);
        setAccessibleName(path);
        // Ignoring the width hint lets the layout make the label narrower than its text. Otherwise
        // a long path would hold the row wide and there would be nothing to shorten.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(path);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // The text is cut from the full m_path each time, not from what is displayed, so widening
        // the label brings the hidden middle back.
        setText(fontMetrics().elidedText(m_path, Qt::ElideMiddle, width()));
    }

private:
    QString m_path;
};

// The category decides only while the search is empty; after that one matching keyword is enough,
// whatever the category. In English, "pane" matches "Open new tabs with dual panes", so the
// startup group shows and the Home group doesn't.
template <std::size_t N>
bool shown(const char* const (&keywords)[N], const QString& search, const QString& category)
{
    if (search.isEmpty())
        return category == QLatin1String("General");
    return std::any_of(std::begin(keywords), std::end(keywords), [&](const char* keyword) {
        return platform::TextMatching::localizedStandardContains(text(QString::fromUtf8(keyword)), search);
    });
}

} // namespace

void HomeStartupSettings::filter(const QString& search, const QString& category)
{
    m_home->setVisible(shown(homeKeywords, search, category));
    m_startup->setVisible(shown(startupKeywords, search, category));
}

QStringList HomeStartupSettings::withFolders(QStringList pages, const std::vector<QUrl>& folders)
{
    for (const QUrl& folder : folders) {
        const QString path = platform::Paths::localPath(folder);
        // With 19 pages and two new folders, the first makes 20 and the second is skipped. A list
        // already over the limit is not cut, only kept from growing.
        if (!pages.contains(path) && pages.size() < maximumStartupFolders)
            pages << path;
    }
    return pages;
}

HomeStartupSettings::HomeStartupSettings(model::SettingsService& settings, const QString& search,
    const QString& category, ChooseFolders chooseFolders, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_chooseFolders(std::move(chooseFolders))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto addToggles = [this](QGroupBox* section, QVBoxLayout* rows, const auto& toggles) {
        for (const Toggle& toggle : toggles) {
            auto* box = new QCheckBox(text(QString::fromUtf8(toggle.label)), section);
            // The box displays localized text, so the English label is kept as a property for
            // toggle() to compare.
            box->setProperty("label", QString::fromUtf8(toggle.label));
            rows->addWidget(box);
            m_toggles.push_back(box);
            connect(box, &QCheckBox::toggled, this, [this, field = toggle.field](bool on) {
                if (m_loading)
                    return;
                if (!field)
                    return m_settings.setRestoreTabs(on);
                // The record is read at the moment of the click, so changes made to its other
                // fields since the page was built are kept.
                Preferences preferences = m_settings.preferences();
                preferences.*field = on;
                m_settings.setPreferences(preferences);
            });
        }
    };

    m_home = new QGroupBox(text(QStringLiteral("Home")), this);
    auto* homeRows = new QVBoxLayout(m_home);
    addToggles(m_home, homeRows, homeToggles);
    layout->addWidget(m_home);

    m_startup = new QGroupBox(text(QStringLiteral("Startup and tabs")), this);
    auto* startupRows = new QVBoxLayout(m_startup);
    addToggles(m_startup, startupRows, openingToggles);
    auto* caption = new ToneLabel(
        text(QStringLiteral("Startup folders are used when session restoration is disabled. An empty list opens Home.")),
        ToneLabel::Tone::secondary, m_startup);
    caption->setWordWrap(true);
    QFont captionFont = caption->font();
    captionFont.setPixelSize(11);
    caption->setFont(captionFont);
    startupRows->addWidget(caption);
    m_folderRows = new QVBoxLayout;
    m_folderRows->setContentsMargins(0, 0, 0, 0);
    startupRows->addLayout(m_folderRows);
    m_add = new QPushButton(text(QStringLiteral("Add startup folders…")), m_startup);
    startupRows->addWidget(m_add, 0, Qt::AlignLeading);
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (!m_chooseFolders)
            return;
        // The answer may arrive after this widget is gone, hence the guarded pointer. A cancelled
        // panel gives no list and changes nothing.
        m_chooseFolders([self = QPointer(this)](std::optional<std::vector<QUrl>> folders) {
            if (!self || !folders)
                return;
            // One store per folder added, each on the record as it is then.
            for (const QUrl& folder : *folders) {
                Preferences preferences = self->m_settings.preferences();
                const QStringList pages = withFolders(preferences.startupPages, {folder});
                // An unchanged list means the folder was already there or the limit is reached, so
                // there is nothing to store.
                if (pages == preferences.startupPages)
                    continue;
                preferences.startupPages = pages;
                self->m_settings.setPreferences(preferences);
            }
        });
    });
    // Rows appear in the order they are added; this puts the tab toggles below the folder list and
    // its button.
    addToggles(m_startup, startupRows, tabToggles);
    layout->addWidget(m_startup);
    filter(search, category);

    connect(&m_settings, &model::SettingsService::preferencesChanged, this, &HomeStartupSettings::reload);
    connect(&m_settings, &model::SettingsService::restoreTabsChanged, this, &HomeStartupSettings::reload);
    // This has to come after all the toggles and m_folderRows exist, because reload() uses the
    // "Vertical split" box without a null check and showFolders() empties that layout.
    reload();
}

QCheckBox* HomeStartupSettings::toggle(const QString& label) const
{
    for (QCheckBox* box : m_toggles)
        if (box->property("label").toString() == label)
            return box;
    return nullptr;
}

void HomeStartupSettings::reload()
{
    // setChecked() emits toggled when the state changes. Without the flag, each box brought up to
    // date would store the record again in the middle of the reload.
    m_loading = true;
    const Preferences& preferences = m_settings.preferences();
    const auto set = [this, &preferences](const auto& toggles) {
        for (const Toggle& toggle : toggles)
            if (QCheckBox* box = this->toggle(QString::fromUtf8(toggle.label)))
                box->setChecked(toggle.field ? preferences.*toggle.field : m_settings.restoreTabs());
    };
    set(homeToggles);
    set(openingToggles);
    set(tabToggles);
    // It keeps its value while dual panes are off.
    toggle(QStringLiteral("Vertical split"))->setEnabled(preferences.newTabsDualPane);
    m_loading = false;
    showFolders();
}

void HomeStartupSettings::showFolders()
{
    const QStringList& pages = m_settings.preferences().startupPages;
    // A reload after an unrelated change, such as a toggle, leaves the existing rows and their
    // buttons in place.
    if (pages == m_shownFolders && m_removes.size() == std::size_t(pages.size()))
        return;
    m_shownFolders = pages;
    // takeAt() hands over the layout item but not its widget, so both need disposing of. The row
    // is deleted later because this can run from the click of its own "Remove" button; hiding it
    // takes it off the screen until then.
    while (QLayoutItem* item = m_folderRows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    m_removes.clear();
    for (const QString& path : pages) {
        auto* row = new QWidget(m_startup);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new PathLabel(visibleName(path), row), 1);
        auto* remove = new QPushButton(text(QStringLiteral("Remove")), row);
        line->addWidget(remove);
        m_removes.push_back(remove);
        // The button keeps the stored path, not the shortened text or a position, so it still
        // removes the right entry if the list has changed order. Equal entries all go together.
        connect(remove, &QPushButton::clicked, this, [this, path] {
            Preferences preferences = m_settings.preferences();
            preferences.startupPages.removeAll(path);
            m_settings.setPreferences(preferences);
        });
        m_folderRows->addWidget(row);
    }
}

} // namespace tarnwick::views
