#include "views/settings/settingsview.h"

#include "views/git/gitaccountsettings.h"

#include "model/queue/operationactivity.h"
#include "model/system/desktopintegration.h"
#include "model/system/systemactions.h"
#include "model/settings/restart.h"
#include "model/settings/settingsservice.h"
#include "model/settings/tagmanager.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/frame/sidebarbutton.h"
#include "views/frame/toolbutton.h"
#include "views/look/palette.h"
#include "views/look/surfaceplate.h"
#include "views/look/tonelabel.h"
#include "views/settings/appearancesettings.h"
#include "views/settings/backgroundsettings.h"
#include "views/settings/formsection.h"
#include "views/settings/idesettings.h"
#include "views/settings/plainsettings.h"
#include "views/settings/shortcutcustomizationview.h"
#include "views/settings/systemintegrationsettings.h"
#include "views/settings/tagsettingssection.h"
#include "views/settings/themesettings.h"
#include "views/settings/windowappearancesettings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <map>

namespace tarnwick::views {

namespace {

const QString actionsCategory = QStringLiteral("Actions");
const QString appearanceCategory = QStringLiteral("Appearance");
const QString generalCategory = QStringLiteral("General");
const auto showBelowEvent = QEvent::Type(QEvent::registerEventType());

QStringList labels(std::initializer_list<const char*> english)
{
    QStringList list;
    for (const char* label : english)
        list << QString::fromUtf8(label);
    return list;
}

// A section made by a function of the page and the parent.
template <typename Build>
SettingsView::Section section(QStringList searched, const char* categoryTitle, Build build)
{
    return {std::move(searched), QString::fromUtf8(categoryTitle),
        [build](SettingsView& page, QWidget* parent) -> QWidget* { return build(page, parent); }};
}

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

// Setting the policy lays the scroll area out again even when it is unchanged.
void setScrollBarPolicy(QScrollArea& scroll, Qt::ScrollBarPolicy policy)
{
    if (scroll.verticalScrollBarPolicy() != policy)
        scroll.setVerticalScrollBarPolicy(policy);
}

// A section that decides by itself when it shows.
template <typename Shown, typename Build>
SettingsView::Section ownSection(const char* key, Shown shown, Build build)
{
    SettingsView::Section made{{QString::fromUtf8(key)}, {},
        [build](SettingsView& page, QWidget* parent) -> QWidget* { return build(page, parent); }};
    made.shownBy = shown;
    return made;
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

bool SettingsView::categoryHolds(const QString& title, const QString& category)
{
    static const std::map<QString, QStringList> titles = {
        {generalCategory, labels({"Language", "Home", "Startup", "Startup folders", "Startup and tabs"})},
        {appearanceCategory,
            labels({"Appearance", "Custom theme", "Context menu", "Background image", "Background image and status"})},
        {QStringLiteral("Layout"), labels({"Layout", "Synchronize folder preferences"})},
        {QStringLiteral("Folders"),
            labels({"Browsing", "Smooth scrolling", "File information", "Size units", "Confirmations",
                "Confirm moving files to Trash", "Natural language search", "Libraries"})},
        {QStringLiteral("Touch"), labels({"Touch selection"})},
        {QStringLiteral("Developer tools"), labels({"IDE", "GitHub account"})},
        {QStringLiteral("Advanced"),
            labels({"Filename extensions", "Launch at login", "Thumbnails", "Show thumbnails", "macOS integration",
                "File operations"})},
        {QStringLiteral("Tags"), labels({"Tags", "Manage tags", "Tag name"})},
        {QStringLiteral("About"), labels({"About Vostrel"})},
    };
    const auto found = titles.find(category);
    return found != titles.end() && found->second.contains(title);
}

const std::vector<SettingsView::Section>& SettingsView::sections()
{
    // Page order. The labels are what a search finds a section by; the
    // category title places it in its category (see categoryHolds()).
    static const std::vector<Section> all = [] {
        std::vector<Section> rows;
        // The window buttons and the icon head the appearance.
        rows.push_back(ownSection("Window controls", &WindowAppearanceSettings::shown,
            [](SettingsView& page, QWidget* parent) {
                return new WindowAppearanceSettings(page.settings(), model::SystemActions::shared().iconImage, parent);
            }));
        rows.push_back(section(labels({"Appearance", "Theme", "System", "Light", "Dark", "Default folder layout",
                                   "Window controls", "macOS traffic lights", "App icon", "Dock icon", "Finder",
                                   "Spotlight", "Apply everywhere and restart", "Blue", "Clear light", "Clear dark",
                                   "Tinted light", "Tinted dark"}),
            "", &ThemeSettings::appearance));
        rows.push_back(section(labels({"Custom theme", "Background preset", "Accent color (hex)",
                                   "Background color (blank = system)", "Compact file rows",
                                   "Background image opacity", "Remove background image", "Import theme…",
                                   "Export theme…", "Reset"}),
            "", &ThemeSettings::customTheme));
        rows.push_back(section(labels({"Libraries", "Remove", "Create library…"}), "", &PlainSettings::libraries));
        rows.push_back(section(
            labels({"Language", "App language (restart to apply)", "System", "Restart Vostrel"}), "", &PlainSettings::language));
        rows.push_back(section(labels({"Browsing", "Show hidden files", "Show dotfiles", "List folders before files",
                                   "Restore tabs at launch"}),
            "", &PlainSettings::browsing));
        rows.push_back(section(labels({"Touch selection", "Drag on empty space", "Drag files from",
                                   "Context menu hold duration", "Keep previous selection between finger drags"}),
            "", &PlainSettings::touch));
        rows.push_back(section(labels({"Filename extensions", "Show .app", "Add extension", "ShowFileExtensions"}),
            "", &PlainSettings::fileNameExtensions));
        // Desktop integration and About: one view that shows each of its two
        // by its own rule.
        rows.push_back(ownSection(
            "macOS integration",
            [](const QString& search, const QString& category) {
                return SystemIntegrationSettings::integrationShown(search, category)
                    || SystemIntegrationSettings::aboutShown(search, category);
            },
            [](SettingsView& page, QWidget* parent) {
                return new SystemIntegrationSettings(
                    page.settings(), model::DesktopIntegration::shared(), page.search(), page.category(), parent);
            }));
        rows.back().filter = [](QWidget* built, const QString& search, const QString& category) {
            static_cast<SystemIntegrationSettings*>(built)->filter(search, category);
        };
        rows.push_back(section(labels({"File operations",
                                   "When names conflict, choose Keep both, Replace, or Skip. Replaced versions and "
                                   "deleted items go to the macOS Trash. Undo and redo are retained across launches "
                                   "and shared by open windows."}),
            "", &PlainSettings::fileOperations));
        // Shown on General only: its category title is a title of General's
        // list that no other section uses.
        Section access = section(labels({"File access"}), "Startup folders", &PlainSettings::fileAccess);
        access.searchable = false;
        rows.push_back(access);
        rows.push_back(section(labels({"Natural language search"}), "", &PlainSettings::naturalLanguageSearch));
        rows.push_back(section(labels({"IDE", "Developer tools", "Choose IDE…", "Test IDE", "No IDE selected",
                                   "Open in IDE uses the selected application. Open repository in IDE resolves the "
                                   "Git repository root first."}),
            "", [](SettingsView& page, QWidget* parent) {
                return new IdeSettings(
                    page.settings(), IdeSettings::standardChooser(), platform::Launcher::system(), parent);
            }));
        rows.push_back(section(
            labels({"GitHub account", "GitHub username", "Access token", "Keychain",
                "HTTPS Git operations can use a GitHub access token stored in your macOS Keychain. Choose the "
                "repositories and permissions when creating the token. Existing Git authentication remains in use "
                "when no Vostrel account is saved.",
                "Create a GitHub token", "Save to Keychain",
                "Saved. The token will be used for GitHub HTTPS operations.", "Remove saved credentials"}),
            "", [](SettingsView&, QWidget* parent) { return new GitAccountSettings(parent); }));
        {
            QStringList menu = labels({"Context menu", "Font", "Font and material", "Backdrop material"});
            menu << AppearanceSettings::hideableActions();
            rows.push_back(section(menu, "", [](SettingsView& page, QWidget* parent) {
                model::SettingsService& settings = page.settings();
                return new AppearanceSettings(
                    page.search(), [&settings] { return settings.preferences(); },
                    [&settings](const shared::ExplorerPreferences& preferences) {
                        settings.setPreferences(preferences);
                    },
                    {}, parent);
            }));
            rows.back().filter = [](QWidget* built, const QString& search, const QString&) {
                static_cast<AppearanceSettings*>(built)->filter(search);
            };
        }
        rows.push_back(ownSection("Launch at login", &BackgroundSettings::shown, [](SettingsView& page, QWidget* parent) {
            return new BackgroundSettings(page.settings(), model::DesktopIntegration::shared(),
                [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, parent);
        }));
        rows.push_back(section(labels({"File information", "Size units", "Date format", "Calculate folder sizes",
                                   "Select previous folder when navigating up"}),
            "Size units", &PlainSettings::fileInformation));
        rows.push_back(section(labels({"Background image and status", "Background image", "Image fit",
                                   "Image alignment", "Separate file and folder counts", "Always show operations",
                                   "Show tab actions", "Show shelf button"}),
            "Background image", &PlainSettings::backgroundImage));
        rows.push_back(section(
            labels({"Confirmations", "Confirm moving files to Trash", "Warn when changing file extensions"}),
            "Confirm moving files to Trash", &PlainSettings::confirmations));
        rows.push_back(section(labels({"Browsing interactions", "Smooth scrolling", "Reverse tab scroll direction",
                                   "Browsing", "Single-click files", "Single-click folders", "Single-click columns",
                                   "Select on hover", "Selection checkboxes", "Double-click empty space to go up"}),
            "Smooth scrolling", &PlainSettings::browsingInteractions));
        rows.push_back(section(labels({"Layout", "Sort by", "Group by", "Synchronize folder preferences", "Ascending",
                                   "Group by date unit"}),
            "", &PlainSettings::layout));
        rows.push_back(section(labels({"Thumbnails", "Show thumbnails", "Cache thumbnails", "Thumbnail cache limit",
                                   "Clear thumbnail cache"}),
            "", &PlainSettings::thumbnails));
        // "Home" and "Startup and tabs": one view that shows each of its two
        // by its own labels.
        rows.push_back(section(labels({"Home", "Quick access", "Drives", "Recent folders", "Recent files", "Network",
                                   "Tags", "Show status bar", "Startup", "Tabs", "Restore tabs at launch",
                                   "Startup folders", "Open folders in new tabs", "Switch to new tabs",
                                   "Open new tabs with dual panes", "Vertical split", "Startup and tabs",
                                   "Open external folders in new windows"}),
            "", [](SettingsView& page, QWidget* parent) {
                return new HomeStartupSettings(
                    page.settings(), page.search(), page.category(), page.chooseFolders(), parent);
            }));
        rows.back().filter = [](QWidget* built, const QString& search, const QString& category) {
            static_cast<HomeStartupSettings*>(built)->filter(search, category);
        };
        rows.push_back(section(labels({"Manage tags", "Tag name", "Tag color", "Custom tag color (hex, optional)",
                                   "Renaming or deleting a saved tag updates files found by Spotlight. Unindexed or "
                                   "inaccessible files may retain the old tag. Finder uses the macOS palette; custom "
                                   "colors and stable IDs are retained by Vostrel."}),
            "", [](SettingsView& page, QWidget* parent) {
                auto* manager = new model::TagManager(page.settings());
                auto* made = new TagSettingsSection(*manager, page.dialogs(), parent);
                manager->setParent(made);
                return made;
            }));
        return rows;
    }();
    return all;
}

bool SettingsView::labelsMatch(std::size_t index, const QString& search) const
{
    const QStringList& localized = m_labels[index];
    return std::any_of(localized.begin(), localized.end(), [&search](const QString& label) {
        return platform::TextMatching::localizedStandardContains(label, search);
    });
}

bool SettingsView::shows(std::size_t index) const
{
    const Section& section = sections()[index];
    const QString search = m_search->text();
    if (section.shownBy)
        return section.shownBy(search, m_category);
    if (search.isEmpty())
        return categoryHolds(section.categoryTitle.isEmpty() ? section.key() : section.categoryTitle, m_category);
    return section.searchable && labelsMatch(index, search);
}

QStringList SettingsView::shownSections() const
{
    const_cast<SettingsView*>(this)->showBelow();
    QStringList keys;
    for (const auto& [key, widget] : m_shown)
        keys << key;
    return keys;
}

QWidget* SettingsView::shownSection(const QString& key) const
{
    const_cast<SettingsView*>(this)->showBelow();
    for (const auto& [shownKey, widget] : m_shown)
        if (shownKey == key)
            return widget;
    return nullptr;
}

void SettingsView::setWindow(model::MainPageViewModel* window)
{
    m_window = window;
}

std::shared_ptr<model::WindowDialogs> SettingsView::dialogs() const
{
    if (m_dialogs)
        return m_dialogs;
    return m_window ? m_window->services().dialogs : nullptr;
}

void SettingsView::close()
{
    if (m_onClose)
        m_onClose();
}

void SettingsView::restart()
{
    const auto dialogs = this->dialogs();
    if (model::OperationActivity::shared().count() != 0) {
        if (dialogs)
            dialogs->alert(text(QStringLiteral("A file operation is still running")),
                text(QStringLiteral("Let the current operation finish before quitting.")), [] {});
        return;
    }
    close();
    // Dialogs left open would hold the old instance back from quitting.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (!modal->close())
            break;
    }
    if (const auto failure = model::Restart::launch(); failure && dialogs)
        dialogs->alert(text(QStringLiteral("Couldn’t restart Vostrel")), *failure, [] {});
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
    connect(back, &QAbstractButton::clicked, this, &SettingsView::close);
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

    m_scroll = new QScrollArea(m_right);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* form = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(form);
    m_rows->setContentsMargins(24, 0, 24, 24);
    auto* none
        = new ToneLabel(text(QStringLiteral("No settings match your search.")), ToneLabel::Tone::secondary, form);
    none->setObjectName(QStringLiteral("noMatch"));
    none->hide();
    m_rows->addWidget(none);
    m_noMatch = none;
    m_held = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_rows->addItem(m_held);
    m_rows->addStretch(1);
    m_scroll->setWidget(form);
    // The plate shows through the form.
    form->setAutoFillBackground(false);
    m_rightColumn->addWidget(m_scroll, 1);
    m_built.assign(sections().size(), nullptr);
    // Localized once: a keystroke would otherwise look up every label in
    // the language tables again, and the page's texts keep the language it
    // was built in anyway.
    for (const Section& section : sections()) {
        QStringList localized;
        for (const QString& label : section.labels)
            localized << text(label);
        m_labels.push_back(std::move(localized));
    }

    connect(m_search, &QLineEdit::textChanged, this, &SettingsView::showContent);
    showContent();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The sections no category shows yet are built in the pauses after the
    // page's first frame, so that no keystroke of a search waits for them.
    if (!m_buildingHidden) {
        m_buildingHidden = true;
        // The first search that needs collation would open it otherwise.
        QTimer::singleShot(0, this, [] { platform::TextMatching::prepareContainment(); });
        QTimer::singleShot(0, this, &SettingsView::buildNextHidden);
    }
    if (QWidget* focused = QApplication::focusWidget(); !focused || !isAncestorOf(focused))
        m_search->setFocus(Qt::OtherFocusReason);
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

QWidget* SettingsView::content() const
{
    const_cast<SettingsView*>(this)->showBelow();
    return m_content;
}

QWidget* SettingsView::noMatchLine() const
{
    return m_noMatch->isHidden() ? nullptr : m_noMatch;
}

void SettingsView::showContent()
{
    const QString search = m_search->text();
    for (SidebarButton* button : m_buttons)
        button->setSelected(search.isEmpty() && button->property("category").toString() == m_category);
    m_title->setText(text(search.isEmpty() ? m_category : QStringLiteral("Search settings")));
    m_shown.clear();
    m_below.clear();
    if (search.isEmpty() && m_category == actionsCategory) {
        m_scroll->hide();
        showEditor();
        m_content = m_editor;
    } else {
        if (m_editor) {
            // Hidden first, so that a recording editor lets go of the keys.
            m_editor->hide();
            m_editor->deleteLater();
            m_editor = nullptr;
        }
        showSections(search);
        m_content = m_scroll;
        m_scroll->show();
    }
}

void SettingsView::showEditor()
{
    if (m_editor)
        return;
    m_editor = new QWidget(m_right);
    auto* padding = new QVBoxLayout(m_editor);
    padding->setContentsMargins(12, 12, 12, 12);
    padding->addWidget(new ShortcutCustomizationView(m_settings, {}, m_panels, true, m_editor));
    m_rightColumn->addWidget(m_editor, 1);
    // At once, not when the layout gets round to it: no frame without it.
    m_editor->show();
}

QWidget* SettingsView::build(std::size_t index)
{
    QWidget* built = sections()[index].build(*this, m_scroll->widget());
    // Hidden until a search or category shows it, and only then put in the
    // form's layout: a section added to it, even hidden, has the form laid
    // out and drawn again.
    built->hide();
    m_built[index] = built;
    return built;
}

void SettingsView::place(std::size_t index)
{
    QWidget* built = m_built[index];
    if (m_rows->indexOf(built) >= 0)
        return;
    // Below the line that nothing matches, in page order.
    const auto before = std::count_if(m_built.begin(), m_built.begin() + qsizetype(index),
        [this](QWidget* each) { return each && m_rows->indexOf(each) >= 0; });
    m_rows->insertWidget(int(before) + 1, built);
}

void SettingsView::buildNextHidden()
{
    const auto missing = std::find(m_built.begin(), m_built.end(), nullptr);
    if (missing == m_built.end())
        return;
    // Polished, laid out at the form's width, shown once and drawn once
    // aside now, so that showing it later costs little: a section's first
    // show (its controls made, moved and sized, its layouts activated) and
    // its first drawing (its texts' glyphs, its controls' looks) are the
    // dearest part of it. It shows above the form, outside the part on
    // screen, and is not in the form's layout yet.
    QWidget* built = build(std::size_t(missing - m_built.begin()));
    built->ensurePolished();
    // Measured at both widths a section gets, beside a scroll bar (as most
    // searches show it) and without, and laid out beside one.
    heightAt(built, sectionWidth(false));
    const int width = sectionWidth(true);
    const int height = heightAt(built, width);
    built->setGeometry(m_rows->contentsMargins().left(), -height - 1, width, height);
    built->show();
    built->hide();
    // A section with nothing to show for this search has no size to draw.
    if (!built->size().isEmpty()) {
        QImage aside(built->size() * built->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        aside.setDevicePixelRatio(built->devicePixelRatioF());
        built->render(&aside, {}, {}, QWidget::DrawChildren);
    }
    QTimer::singleShot(0, this, &SettingsView::buildNextHidden);
}

int SettingsView::heightAt(QWidget* section, int width)
{
    // Bounded as the form's layout bounds it.
    const int height = section->hasHeightForWidth() ? section->heightForWidth(width) : section->sizeHint().height();
    return std::clamp(height, section->minimumHeight(), std::max(section->minimumHeight(), section->maximumHeight()));
}

int SettingsView::sectionWidth(bool besideScrollBar) const
{
    const QMargins margins = m_rows->contentsMargins();
    const int bar = besideScrollBar ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    const int viewport = std::max(m_scroll->contentsRect().width() - bar, m_scroll->widget()->minimumWidth());
    return std::max(viewport - margins.left() - margins.right(), 200);
}

void SettingsView::showSections(const QString& search)
{
    // Each section shown lays out the form again while its layout is on,
    // and the form's layout grows with every section in it: off until all
    // are in place, then laid out once.
    m_rows->setEnabled(false);
    m_below.clear();
    // Matched once: the line that nothing matches and the sections follow
    // from the same answers.
    std::vector<bool> shown(sections().size());
    for (std::size_t index = 0; index < sections().size(); ++index)
        shown[index] = shows(index);
    m_noMatch->setVisible(!search.isEmpty() && std::find(shown.begin(), shown.end(), true) == shown.end());
    std::vector<std::size_t> showing;
    for (std::size_t index = 0; index < sections().size(); ++index) {
        const Section& section = sections()[index];
        QWidget* built = m_built[index];
        if (!built && shown[index])
            built = build(index);
        else if (built && section.filter && shown[index])
            section.filter(built, search, m_category);
        if (!built)
            continue;
        if (!shown[index]) {
            if (!built->isHidden())
                built->hide();
            continue;
        }
        m_shown.emplace_back(section.key(), built);
        showing.push_back(index);
    }
    // The sections that come into view are shown now; those that start
    // below it are shown right after the frame (showBelow()), a room of
    // their exact height held for them meanwhile. The sections' width and
    // the scroll bar are settled here from their heights, not by the
    // scroll area a moment later: it would lay the form out squeezed first,
    // then again under the scroll bar it shows after the frame, and the
    // sections would move twice.
    const QMargins margins = m_rows->contentsMargins();
    const int spacing = m_rows->spacing();
    const QSize area = m_scroll->contentsRect().size();
    const int first = margins.top() + (m_noMatch->isHidden() ? 0 : m_noMatch->sizeHint().height() + spacing);
    std::vector<int> heights(showing.size());
    const auto formHeight = [&](bool scrolls) {
        const int width = sectionWidth(scrolls);
        int total = first;
        for (std::size_t at = 0; at < showing.size(); ++at) {
            heights[at] = heightAt(m_built[showing[at]], width);
            total += heights[at] + spacing;
        }
        return total + margins.bottom();
    };
    // A page not on screen yet, or coming from the shortcut editor, has no
    // visible part of its size yet: all of it at once, laid out when shown.
    const bool onScreen = m_scroll->isVisible();
    const bool scrolls = onScreen && formHeight(false) > area.height();
    if (scrolls)
        formHeight(true);
    const int fold = onScreen ? area.height() : std::numeric_limits<int>::max();
    int top = first;
    int held = 0;
    for (std::size_t at = 0; at < showing.size(); ++at) {
        const std::size_t index = showing[at];
        QWidget* built = m_built[index];
        if (top < fold || !built->isHidden()) {
            place(index);
            built->show();
        } else {
            m_below.push_back(index);
            held += heights[at] + spacing;
        }
        top += heights[at] + spacing;
    }
    // A spacer has no spacing of its own before it: each held section's is
    // in the room.
    m_held->changeSize(0, held, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (onScreen) {
        // Shown or hidden now; left to the scroll area again right after
        // the frame.
        setScrollBarPolicy(*m_scroll, scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
    m_rows->invalidate();
    m_rows->setEnabled(true);
    // The form sized to its sections now, then laid out once, so that the
    // one repaint shows them in place.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(m_scroll, &request);
    m_rows->activate();
    m_scroll->verticalScrollBar()->setValue(0);
    if (onScreen && !m_belowPosted) {
        // Posted behind the repaint the keystroke asked for.
        m_belowPosted = true;
        QCoreApplication::postEvent(this, new QEvent(showBelowEvent), Qt::LowEventPriority);
    }
}

void SettingsView::showBelow()
{
    if (!m_below.empty()) {
        m_rows->setEnabled(false);
        for (const std::size_t index : m_below) {
            place(index);
            m_built[index]->show();
        }
        m_below.clear();
        m_held->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_rows->invalidate();
        m_rows->setEnabled(true);
        m_rows->activate();
    }
    // The sections below took the room held for them: the scroll bar's
    // state is the scroll area's own again, and follows a resize.
    setScrollBarPolicy(*m_scroll, Qt::ScrollBarAsNeeded);
}

bool SettingsView::event(QEvent* event)
{
    if (event->type() == showBelowEvent) {
        m_belowPosted = false;
        showBelow();
        return true;
    }
    return QWidget::event(event);
}

} // namespace tarnwick::views
