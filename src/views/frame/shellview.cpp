/*
 * Lays out one window: the tab strip and navigation row, below them either the settings page or
 * the sidebar with its panes, a picture behind it all and the open tool as an overlay on top.
 * Signals of the window model and the settings drive it, and the slots read the model's present
 * state instead of signal arguments. Last seen values of the tab, the compact flag and the focus
 * counters tell a real change from a repeated signal. arrange sets the outer parts and passes on
 * to arrangePanes, which makes panes anew only when what they show differs. User actions go to the
 * model, and the view follows from its signals.
 */
#include "views/look/divider.h"
#include "views/frame/shellview.h"

#include "views/frame/commandbar.h"

#include "media/thumbnailcache.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/frame/background.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/frame/explorerpane.h"
#include "views/frame/navigationbar.h"
#include "views/frame/operationsview.h"
#include "views/look/palette.h"
#include "views/settings/settingsview.h"
#include "views/frame/sidebarview.h"
#include "views/frame/statusbar.h"
#include "views/look/symbols.h"
#include "views/frame/tabbar.h"
#include "views/git/gitrepositoryview.h"
#include "views/tools/toolviews.h"
#include "views/look/visiblename.h"

#include <QAbstractButton>
#include <QFrame>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tarnwick::views {

using shared::NativeLocalization;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

QString kindName(model::ToolKind kind)
{
    // There is no default case, so a compiler with switch warnings on can point out a kind that
    // was added without a name. A value outside the list falls through to the empty string.
    switch (kind) {
    case model::ToolKind::attributes:
        return QStringLiteral("attributes");
    case model::ToolKind::properties:
        return QStringLiteral("properties");
    case model::ToolKind::hashes:
        return QStringLiteral("hashes");
    case model::ToolKind::permissions:
        return QStringLiteral("permissions");
    case model::ToolKind::virtualProperties:
        return QStringLiteral("virtualProperties");
    case model::ToolKind::network:
        return QStringLiteral("network");
    case model::ToolKind::archive:
        return QStringLiteral("archive");
    case model::ToolKind::rename:
        return QStringLiteral("rename");
    case model::ToolKind::operations:
        return QStringLiteral("operations");
    case model::ToolKind::trash:
        return QStringLiteral("trash");
    case model::ToolKind::shelf:
        return QStringLiteral("shelf");
    case model::ToolKind::search:
        return QStringLiteral("search");
    case model::ToolKind::providers:
        return QStringLiteral("providers");
    case model::ToolKind::extract:
        return QStringLiteral("extract");
    case model::ToolKind::toolbar:
        return QStringLiteral("toolbar");
    case model::ToolKind::shortcuts:
        return QStringLiteral("shortcuts");
    case model::ToolKind::palette:
        return QStringLiteral("palette");
    case model::ToolKind::diagnostics:
        return QStringLiteral("diagnostics");
    case model::ToolKind::tagBrowser:
        return QStringLiteral("tagBrowser");
    case model::ToolKind::cloud:
        return QStringLiteral("cloud");
    case model::ToolKind::git:
        return QStringLiteral("git");
    case model::ToolKind::mediaMetadata:
        return QStringLiteral("mediaMetadata");
    case model::ToolKind::compress:
        return QStringLiteral("compress");
    case model::ToolKind::tags:
        return QStringLiteral("tags");
    case model::ToolKind::settingsFile:
        return QStringLiteral("settingsFile");
    case model::ToolKind::slideshow:
        return QStringLiteral("slideshow");
    }
    return {};
}

// The sheet's title: the kind's own, but for the two below.
QString sheetTitle(model::ToolKind kind)
{
    // Both titles stay in English here; toolSheet translates whatever this returns.
    if (kind == model::ToolKind::virtualProperties)
        return QStringLiteral("Properties");
    if (kind == model::ToolKind::compress)
        return QStringLiteral("Create archive");
    return model::toolTitle(kind);
}

// The tool's frame: its title with a close button, the tool's view, and a
// "Close" button.
// A tool with buttons of its own (the Extract dialog) goes without the
// footer.
QWidget* toolSheet(model::ToolKind kind, QWidget* view, const std::function<void()>& dismiss, bool footer = true)
{
    // The two property sheets get a low title row, 36 high with a size 13 heading, against 64 and
    // 22 for the others.
    const bool small = kind == model::ToolKind::properties || kind == model::ToolKind::virtualProperties;
    auto* sheet = new QWidget;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleRow = new QWidget(sheet);
    titleRow->setObjectName(QStringLiteral("toolTitleRow"));
    titleRow->setFixedHeight(small ? 36 : 64);
    auto* header = new QHBoxLayout(titleRow);
    header->setContentsMargins(24, 0, 24, 0);
    auto* heading = new QLabel(text(sheetTitle(kind)), titleRow);
    heading->setObjectName(QStringLiteral("toolTitle"));
    heading->setFont(ExplorerFont::font(small ? 13 : 22, QFont::DemiBold));
    header->addWidget(heading, 1);
    auto* close = new QToolButton(titleRow);
    close->setAutoRaise(true);
    close->setFixedSize(24, 24);
    close->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::secondary(Palette::isDark(sheet)), 12));
    close->setToolTip(text(QStringLiteral("Close")));
    close->setAccessibleName(close->toolTip());
    // Escape clicks this button, so key and pointer take the same way out, also on a sheet without
    // the footer.
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(close, &QToolButton::clicked, sheet, dismiss);
    header->addWidget(close);
    column->addWidget(titleRow);
    column->addWidget(divider(sheet));
    // Without a view the stretch takes its place, which keeps the title at the top and the footer
    // at the bottom.
    if (view)
        column->addWidget(view, 1);
    else
        column->addStretch(1);
    if (!footer)
        return sheet;
    column->addWidget(divider(sheet));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    auto* done = new DialogButton(QStringLiteral("Close"), DialogButton::Role::secondary, sheet);
    done->setObjectName(QStringLiteral("toolFooterClose"));
    done->setMinimumWidth(96);
    QObject::connect(done, &QPushButton::clicked, sheet, dismiss);
    buttons->addWidget(done);
    column->addLayout(buttons);
    return sheet;
}

} // namespace

ShellView::ShellView(
    model::MainPageViewModel& window, model::SettingsService& settings, ShellHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("shell"));
    m_background = new ExplorerBackground(this);
    m_background->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Everything but the picture and the tool overlay lives in this one widget. showTool can
    // therefore disable the whole browser in one call while the overlay, a child of the shell
    // itself, stays usable.
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_tabBar = new TabBar(window, settings, m_content);
    column->addWidget(m_tabBar);

    m_navigationRow = new QWidget(m_content);
    auto* navigationLayout = new QVBoxLayout(m_navigationRow);
    navigationLayout->setContentsMargins(8, 6, 8, 6);
    // actions() is called before the constructor has finished; of the members it uses only
    // m_window, which the initialiser list has set.
    m_navigation = new NavigationBar(settings, actions(), m_navigationRow);
    connect(m_navigation, &NavigationBar::addressClosed, this, &ShellView::focusActivePane);
    navigationLayout->addWidget(m_navigation);
    column->addWidget(m_navigationRow);

    m_body = new QStackedWidget(m_content);
    column->addWidget(m_body, 1);
    // An empty holder stays in the stack for good, so that arrange can add and drop the settings
    // page without changing the stack.
    m_settingsHolder = new QWidget(m_body);
    (new QVBoxLayout(m_settingsHolder))->setContentsMargins(0, 0, 0, 0);
    m_body->addWidget(m_settingsHolder);

    m_main = new QSplitter(Qt::Horizontal, m_body);
    m_main->setChildrenCollapsible(false);
    m_main->setHandleWidth(1);
    // Reads the member, not the hooks parameter, which was moved from above.
    m_sidebar = new SidebarView(window, settings, m_hooks.openWindow, m_main);
    m_main->addWidget(m_sidebar);
    auto* contentColumn = new QWidget(m_main);
    auto* contentLayout = new QVBoxLayout(contentColumn);
    contentLayout->setContentsMargins(0, 0, 8, 4);
    contentLayout->setSpacing(0);
    m_panesArea = new QSplitter(Qt::Horizontal, contentColumn);
    m_panesArea->setChildrenCollapsible(false);
    m_panesArea->setHandleWidth(6);
    contentLayout->addWidget(m_panesArea, 1);

    // The operations strip.
    m_strip = new QWidget(contentColumn);
    m_strip->setObjectName(QStringLiteral("operationsStrip"));
    m_strip->setAutoFillBackground(true);
    auto* strip = new QVBoxLayout(m_strip);
    strip->setContentsMargins(12, 12, 12, 12);
    strip->setSpacing(6);
    auto* stripRow = new QHBoxLayout;
    auto* busy = new QProgressBar(m_strip);
    // A range of 0 to 0 makes the bar run without a value, as a sign of work going on; the
    // measured progress is in m_stripProgress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(16, 6);
    stripRow->addWidget(busy);
    m_stripTitle = new QLabel(m_strip);
    m_stripTitle->setTextFormat(Qt::PlainText);
    m_stripTitle->setFont(ExplorerFont::font(11));
    // With the width hint ignored, a long title is cut off instead of widening the window.
    // updateStrip puts the full text in the tooltip.
    m_stripTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stripRow->addWidget(m_stripTitle, 1);
    m_queued = new QPushButton(m_strip);
    m_queued->setObjectName(QStringLiteral("queuedOperations"));
    connect(m_queued, &QPushButton::clicked, this, [this] { m_window.present(model::ToolKind::operations); });
    stripRow->addWidget(m_queued);
    m_cancel = new QPushButton(text(QStringLiteral("Cancel operation")), m_strip);
    m_cancel->setObjectName(QStringLiteral("cancelOperation"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // The operation can have ended before the click is handled, so the optional is checked
        // before its value is used.
        if (const auto& running = m_window.queue().currentOperation())
            m_window.cancelJob(*running);
        m_window.setStatusMessage(QStringLiteral("Cancelling the current operation…"));
    });
    stripRow->addWidget(m_cancel);
    strip->addLayout(stripRow);
    m_stripProgress = new QProgressBar(m_strip);
    m_stripProgress->setRange(0, 1000);
    m_stripProgress->setTextVisible(false);
    m_stripProgress->setFixedHeight(6);
    strip->addWidget(m_stripProgress);
    contentLayout->addWidget(m_strip);

    m_main->addWidget(contentColumn);
    // Extra width goes to the content column, and the sidebar keeps its own.
    m_main->setStretchFactor(1, 1);
    m_body->addWidget(m_main);

    // The last seen values start from the model's present ones, so that old requests are not
    // replayed. If the address counter stands at 3 now, the address field is first opened when it
    // reads something else, such as 4.
    m_seenTab = window.selectedTab();
    m_seenAddress = window.focusAddress();
    m_seenSearch = window.focusSearch();

    connect(&window, &model::MainPageViewModel::tabsChanged, this, &ShellView::arrange);
    connect(&window, &model::MainPageViewModel::selectedTabChanged, this, [this] {
        // Any change of the selected tab closes the settings page.
        if (m_window.selectedTab() != m_seenTab) {
            // Stored before the settings flag is cleared, so that a signal raised by the clearing
            // finds the tab already seen.
            m_seenTab = m_window.selectedTab();
            if (m_window.showSettings())
                m_window.setShowSettings(false);
        }
        arrange();
    });
    connect(&window, &model::MainPageViewModel::activePaneChanged, this, &ShellView::activePaneChanged);
    connect(&window, &model::MainPageViewModel::flagsChanged, this, &ShellView::flagsChanged);
    connect(&window, &model::MainPageViewModel::toolChanged, this, &ShellView::showTool);
    connect(&window, &model::MainPageViewModel::operationsChanged, this, &ShellView::updateStrip);

    for (auto signal : {&model::SettingsService::sidebarVisibleChanged})
        connect(&settings, signal, this, &ShellView::arrange);
    for (auto signal : {&model::SettingsService::accentHexChanged, &model::SettingsService::backgroundHexChanged,
             &model::SettingsService::backgroundImagePathChanged,
             &model::SettingsService::backgroundImageOpacityChanged, &model::SettingsService::appearanceChanged})
        connect(&settings, signal, this, &ShellView::updateLook);
    m_seenSyncFolders = settings.preferences().syncFolderPreferences;
    connect(&settings, &model::SettingsService::preferencesChanged, this, [this] {
        const auto& preferences = m_settings.preferences();
        media::ThumbnailCache& thumbnails = media::ThumbnailCache::shared();
        // Megabytes to bytes, widened to 64 bits before the multiplication: 2048 MB is
        // 2'147'483'648 bytes, one more than a 32-bit int holds.
        thumbnails.setTotalCostLimit(std::int64_t(preferences.thumbnailCacheMB) * 1'048'576);
        // With caching switched off, lowering the limit is not enough: what was stored before has
        // to go as well.
        if (!preferences.cacheThumbnails)
            thumbnails.removeAllObjects();
        m_window.reloadIcons();
        if (m_settings.preferences().syncFolderPreferences)
            restoreAllPresentations();
        updateLook();
    });
    connect(&settings, &model::SettingsService::defaultLayoutChanged, this, [this] {
        if (m_settings.preferences().syncFolderPreferences)
            restoreAllPresentations();
    });
    // In these three loops the receiver is the window model and not the shell, so the connections
    // end with the model or the settings, not with this view.
    for (auto signal : {&model::SettingsService::layoutSizesChanged, &model::SettingsService::visibleColumnsChanged,
             &model::SettingsService::autoFitColumnsChanged, &model::SettingsService::extensionVisibilityChanged,
             &model::SettingsService::showExtensionsChanged})
        connect(&settings, signal, &window, &model::MainPageViewModel::reloadIcons);
    for (auto signal : {&model::SettingsService::showDotfilesChanged, &model::SettingsService::showHiddenChanged})
        connect(&settings, signal, &window, &model::MainPageViewModel::refreshAll);
    for (auto signal : {&model::SettingsService::filesFirstChanged, &model::SettingsService::foldersFirstChanged})
        connect(&settings, signal, &window, &model::MainPageViewModel::changed);

    // Brings the view up to date by hand, as no signal has come yet. The look is first, so that
    // palette and font are in place when arrange makes the panes; the tool is last, since it
    // disables content that must exist by then.
    updateLook();
    arrange();
    updateStrip();
    showTool();
}

ShellView::~ShellView() = default;

WindowActions ShellView::actions()
{
    // Starts from the standalone set and replaces the entries below; whatever is not replaced
    // keeps its standalone behaviour.
    WindowActions actions = WindowActions::standalone(this);
    // The callbacks are copied into widgets and can be called late. The guarded pointer turns null
    // when the window model goes, and each of them then does nothing.
    QPointer<model::MainPageViewModel> window(&m_window);
    actions.alert = [window](const QString& title, const QString& message) {
        if (window)
            window->alert(title, message);
    };
    actions.openPath = [window](const QString& text, model::PaneViewModel& pane) {
        if (!window)
            return;
        // The callback gets a plain reference, while the window's openPath is given the shared
        // pointer, so the owning tab is searched for it. A missing secondary pane is null and
        // matches nothing, and a pane no longer in any tab opens nothing. Returning straight away
        // also ends the loops before they go on over a tab list that the opening may have changed.
        for (const auto& tab : window->tabs())
            for (const auto& each : {tab.primary, tab.secondary})
                if (each.get() == &pane)
                    return window->openPath(text, each);
    };
    actions.terminal = [window](const QUrl& folder) {
        if (window)
            window->terminal(folder);
    };
    actions.chooseFolder = [window] {
        if (window)
            window->chooseFolder();
    };
    actions.activate = [window](const QUuid& pane) {
        // A pane that is already active is not set again, so a click inside it starts no new round
        // of signals from here.
        if (window && window->activePaneID() != pane)
            window->setActivePaneID(pane);
    };
    return actions;
}

QSize ShellView::minimumWindowSize() const
{
    if (m_window.compactOverlay())
        return {400, 350};
    const auto& tab = m_window.currentTab();
    // Only panes side by side need the wider minimum, as each asks for 350. A stacked pair shares
    // one column and stays at 860.
    const int width = tab.secondary && !tab.verticalSplit ? 1100 : 860;
    return {width, 560};
}

std::vector<ExplorerPane*> ShellView::panes() const
{
    std::vector<ExplorerPane*> shown;
    // The entries are guarded pointers, null once a pane has been deleted; those are left out, so
    // callers need no check.
    for (const auto& pane : m_panes)
        if (pane)
            shown.push_back(pane);
    return shown;
}

// Brings the window in line with the model's flags. It can be called again at any time: the
// settings page is made only when there is none, and the panes only when their arrangement
// differs.
void ShellView::arrange()
{
    // Closing the last tab passes through a moment without tabs before the
    // new Home tab arrives.
    if (m_window.tabs().empty())
        return;
    const bool compact = m_window.compactOverlay();
    const bool settings = m_window.showSettings();
    m_tabBar->setVisible(!compact);
    m_navigationRow->setVisible(!settings);
    // The page lives only while the settings are open: made on the first pass that finds them
    // shown, dropped on the first that does not. Each opening therefore starts with a new page.
    if (settings && !m_settingsPage) {
        const auto close = [window = QPointer(&m_window)] {
            if (window)
                window->setShowSettings(false);
        };
        // The hook may be unset or may return null; the built-in settings view is used in both
        // cases.
        QWidget* page = m_hooks.settingsPage ? m_hooks.settingsPage(close) : nullptr;
        if (!page) {
            auto* view = new SettingsView(m_settings, close, JsonPanels::standard(),
                [dialogs = m_window.services().dialogs](auto answer) {
                    // The caller waits for an answer, so without a dialog service it gets an empty
                    // one at once instead of none.
                    if (!dialogs)
                        return answer(std::nullopt);
                    dialogs->chooseFolders(
                        shared::NativeLocalization::text(QStringLiteral("Add startup folders…")), std::move(answer));
                });
            view->setWindow(&m_window);
            page = view;
        }
        m_settingsPage = page;
        m_settingsHolder->layout()->addWidget(page);
    } else if (!settings && m_settingsPage) {
        m_settingsPage->hide();
        // The request to close can come from a button on this page, whose click is still being
        // handled. The page is therefore hidden now and deleted once control is back in the event
        // loop.
        m_settingsPage->deleteLater();
        m_settingsPage = nullptr;
    }
    m_body->setCurrentWidget(settings ? m_settingsHolder : static_cast<QWidget*>(m_main));
    m_sidebar->setVisible(m_settings.sidebarVisible() && !compact);
    arrangePanes();
    const QSize minimum = minimumWindowSize();
    setMinimumSize(minimum);
    if (QWidget* top = window(); top && top != this) {
        // The window's own menu bar stands above the shell.
        const auto* main = qobject_cast<QMainWindow*>(top);
        // The shell's minimum leaves out the menu bar, so its height is added for the window: 860
        // by 560 with a menu 24 high gives 860 by 584.
        const int menu = main && main->menuWidget() ? main->menuWidget()->sizeHint().height() : 0;
        top->setMinimumSize(minimum + QSize(0, menu));
    }
}

void ShellView::arrangePanes()
{
    // Building panes can start another arrangement (a pane made active
    // while it is built): it runs after this one, never inside it.
    if (m_arranging) {
        m_arrangeAgain = true;
        return;
    }
    m_arranging = true;
    do {
        // Cleared before the pass and not after it, so that a request made during the pass is
        // still seen. Several such requests merge into one further pass.
        m_arrangeAgain = false;
        arrangePanesOnce();
    } while (m_arrangeAgain);
    m_arranging = false;
}

void ShellView::arrangePanesOnce()
{
    const auto& tab = m_window.currentTab();
    const bool compact = m_window.compactOverlay();
    // Shared pointers, so that the pane models stay alive while views are built for them, whatever
    // the building sets off in the window.
    std::vector<std::shared_ptr<model::PaneViewModel>> shown;
    if (compact)
        shown.push_back(m_window.activePaneShared());
    else {
        shown.push_back(tab.primary);
        if (tab.secondary)
            shown.push_back(tab.secondary);
    }
    const bool stacked = !compact && tab.secondary && tab.verticalSplit;
    const bool info = m_window.showInfo() && !compact && m_hooks.infoPane;
    // A key for what the area shows: the two flags, the shown panes and, with the information
    // pane, the active one. Panes P and Q side by side with information about P give "01", P, Q,
    // P. Making Q active changes the last part and builds the area anew; without the information
    // pane the active pane is not in this last part, and the same views stay.
    QString arrangement = QString::number(int(stacked)) + QString::number(int(info));
    for (const auto& pane : shown)
        arrangement += pane->id().toString();
    if (info)
        arrangement += m_window.activePaneID().toString();

    if (arrangement != m_arrangement) {
        m_arrangement = arrangement;
        // The keyboard stays with the items when the panes it was in give
        // way to others (a tab opened on an archive from a pane).
        const QWidget* focus = QApplication::focusWidget();
        // Checked now, while the old panes still hold the keyboard, but carried out on the next
        // turn of the event loop, when the new panes exist.
        if (focus && m_panesArea->isAncestorOf(focus))
            QTimer::singleShot(0, this, &ShellView::focusActivePane);
        for (const auto& pane : m_panes)
            if (pane) {
                pane->hide();
                pane->deleteLater();
            }
        m_panes.clear();
        if (m_info) {
            m_info->hide();
            m_info->deleteLater();
        }
        // Old views stay children of the shell until they go, so that none
        // outlives the shell and the models it refers to.
        while (m_panesArea->count() > 0) {
            // Taking a new parent removes the widget from the splitter, which is what lowers the
            // count and ends the loop; deleteLater alone would leave it at index 0. For a stacked
            // pair this is the inner splitter with both panes in it.
            QWidget* old = m_panesArea->widget(0);
            old->hide();
            old->setParent(this);
            old->deleteLater();
        }
        // The order matters to the hook: it gets the pane with its status bar and command bar in
        // place, but before panes() lists it.
        const auto makePane = [&](const std::shared_ptr<model::PaneViewModel>& model, QWidget* parent) {
            auto* pane = new ExplorerPane(m_settings, m_window, model, actions(), parent);
            pane->setStatusBar(new StatusBar(m_window, *model, m_settings));
            pane->setCommandBar(new CommandBar(m_window, *model, m_settings));
            if (m_hooks.paneCreated)
                m_hooks.paneCreated(*pane);
            m_panes.emplace_back(pane);
            return pane;
        };
        if (stacked) {
            // The pair is a splitter of its own inside the horizontal one, so that the information
            // pane can stand beside both panes at their full height.
            auto* pair = new QSplitter(Qt::Vertical, m_panesArea);
            pair->setChildrenCollapsible(false);
            pair->setHandleWidth(6);
            pair->setMinimumWidth(350);
            for (const auto& model : shown) {
                ExplorerPane* pane = makePane(model, pair);
                pane->setMinimumHeight(220);
                pair->addWidget(pane);
            }
            m_panesArea->addWidget(pair);
        } else {
            for (const auto& model : shown) {
                ExplorerPane* pane = makePane(model, m_panesArea);
                pane->setMinimumWidth(compact ? 300 : 350);
                m_panesArea->addWidget(pane);
            }
        }
        // Panes share a change of width equally. The information pane is added after this loop and
        // gets a factor of 0, so it keeps its width.
        for (int index = 0; index < m_panesArea->count(); ++index)
            m_panesArea->setStretchFactor(index, 1);
        if (info) {
            m_info = m_hooks.infoPane(m_window.activePane());
            if (m_info) {
                m_info->setMinimumWidth(230);
                m_info->setMaximumWidth(360);
                m_panesArea->addWidget(m_info);
                m_panesArea->setStretchFactor(m_panesArea->count() - 1, 0);
                // These are shares and need not add up to the real width: the splitter fits them
                // to it and keeps the information pane between 230 and 360. The loop stops one
                // short because that pane is the last.
                QList<int> sizes;
                for (int index = 0; index + 1 < m_panesArea->count(); ++index)
                    sizes << 10'000;
                sizes << 260;
                m_panesArea->setSizes(sizes);
            }
        }
    }
    // Works on a copy, so the loop stays valid even if a call in it leads to a change of m_panes.
    // The copied pointers are guarded too, so a pane deleted meanwhile is skipped.
    const std::vector<QPointer<ExplorerPane>> current = m_panes;
    const bool two = current.size() > 1;
    for (const auto& pane : current)
        if (pane)
            pane->setTabState(two, pane->pane().id() == m_window.activePaneID());
    // This part runs also when the views were kept, which is how the navigation bar follows a
    // change of the active pane alone.
    if (m_navigation->pane() != &m_window.activePane())
        m_navigation->setPane(&m_window.activePane());
}

std::vector<QWidget*> ShellView::tabOrder() const
{
    // Each part in reading order, its controls in the order they were made.
    std::vector<QWidget*> parts{m_tabBar, m_navigationRow};
    std::vector<QWidget*> rows{m_tabBar, m_navigationRow};
    for (const auto& pane : m_panes)
        if (pane) {
            // The command bar comes ahead of its pane in the order. Should it also lie inside the
            // pane, the search in the loop below keeps its controls from being listed twice.
            if (QWidget* bar = pane->commandBar()) {
                parts.push_back(bar);
                rows.push_back(bar);
            }
            parts.push_back(pane);
        }
    if (m_info)
        parts.push_back(m_info);
    parts.push_back(m_strip);
    parts.push_back(m_sidebar);
    std::vector<QWidget*> chain;
    // The focus chain is a ring, so the walk ends on coming back to its start. It takes what Tab
    // can reach now: enabled, not hidden within the shell and inside the content. A widget with a
    // focus proxy is left out because its proxy receives the focus.
    for (QWidget* widget = m_content->nextInFocusChain(); widget != m_content; widget = widget->nextInFocusChain())
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isEnabled()
            && widget->isVisibleTo(this) && m_content->isAncestorOf(widget))
            chain.push_back(widget);
    std::vector<QWidget*> order;
    for (QWidget* part : parts) {
        // Remembers where this part begins, so that the sort below leaves the earlier parts alone.
        const auto first = order.size();
        for (QWidget* widget : chain)
            if (part->isAncestorOf(widget) && std::find(order.begin(), order.end(), widget) == order.end())
                order.push_back(widget);
        // The tab strip, the navigation bar and the command bars are one row
        // each, whose controls come and go (tabs, folders of the path): in
        // the row's direction.
        if (std::find(rows.begin(), rows.end(), part) != rows.end()) {
            const bool leftToRight = layoutDirection() == Qt::LeftToRight;
            // The controls can have different parents, so their centres are compared in the
            // shell's coordinates. Centres at 40, 300 and 120 are visited as 40, 120, 300 from
            // left to right and as 300, 120, 40 in a right-to-left layout. Equal positions keep
            // the order of the focus chain.
            std::stable_sort(order.begin() + qsizetype(first), order.end(), [&](QWidget* a, QWidget* b) {
                const int ax = a->mapTo(this, a->rect().center()).x(), bx = b->mapTo(this, b->rect().center()).x();
                return leftToRight ? ax < bx : ax > bx;
            });
        }
    }
    return order;
}

bool ShellView::focusNextPrevChild(bool next)
{
    // Qt's order is the order widgets were made in: the sidebar, made before
    // the panes, came between the address and the items. The browser keeps
    // the reading order instead; a tool and the settings page keep Qt's.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || m_window.showSettings() || (m_overlay && m_overlay->isAncestorOf(focus))
        || !m_content->isAncestorOf(focus))
        return QWidget::focusNextPrevChild(next);
    // Worked out anew for each key press, because tabs, path folders and panes come and go between
    // two presses.
    const std::vector<QWidget*> order = tabOrder();
    const auto at = std::find(order.begin(), order.end(), focus);
    // The keyboard can be on a widget that is not in the list, such as one that takes focus by
    // click only. There is no next entry to count from then, so Qt decides.
    if (at == order.end())
        return QWidget::focusNextPrevChild(next);
    const auto index = std::size_t(at - order.begin());
    // The index is unsigned, so a step back adds the size less one instead of subtracting. With 5
    // entries, back from 0 gives (0 + 4) % 5 = 4, and forward from 4 gives (4 + 1) % 5 = 0.
    QWidget* target = order[(index + (next ? 1 : order.size() - 1)) % order.size()];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// The exchange returns the flag's old value, so only the first showing moves the keyboard; a
// window hidden and shown again is left as it was.
void ShellView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // At start the keyboard belongs to the items, not to the first button of
    // the tab strip.
    if (!std::exchange(m_focusedOnce, true))
        QTimer::singleShot(0, this, &ShellView::focusActivePane);
}

void ShellView::focusActivePane()
{
    // Ids are compared because the active pane is known to the model, not to the views. If no view
    // shows it yet, the keyboard stays where it is.
    for (ExplorerPane* pane : panes())
        if (pane->pane().id() == m_window.activePaneID())
            return pane->focusItems();
}

void ShellView::activePaneChanged()
{
    // arrangePanes reads the current tab without a check of its own, so the moment without tabs is
    // caught here as it is in arrange.
    if (m_window.tabs().empty())
        return;
    // The panes stay; the information pane follows the active one.
    arrangePanes();
}

void ShellView::flagsChanged()
{
    // Arranging comes first: the focus requests below need a navigation bar that is visible and
    // set to the active pane, and the resizing for compact mode needs the new minimum size.
    arrange();
    if (m_window.compactOverlay() != m_seenCompact) {
        // Has to be stored before the call, as applyCompactWindow reads the new state from this
        // member.
        m_seenCompact = m_window.compactOverlay();
        applyCompactWindow();
    }
    // A counter and not a flag, so a second request is noticed even when the first one left the
    // address field open.
    if (m_window.focusAddress() != m_seenAddress) {
        m_seenAddress = m_window.focusAddress();
        m_navigation->focusAddress();
    }
    if (m_window.focusSearch() != m_seenSearch) {
        m_seenSearch = m_window.focusSearch();
        m_navigation->focusSearch();
    }
}

void ShellView::applyCompactWindow()
{
    QWidget* top = window();
    const bool compact = m_seenCompact;
    if (compact) {
        // Noted only on the way into compact mode, so that leaving it can bring back what was
        // there: a window of 1200 by 800 shrinks to 400 by 350 and returns to its old place and
        // size. One that already stayed on top goes on doing so.
        m_normalFrame = top->geometry();
        m_normalOnTop = top->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    }
    // On the next turn, once the minimum size of the new arrangement holds.
    QTimer::singleShot(0, top, [top, compact, frame = m_normalFrame, onTop = m_normalOnTop] {
        // Changing a window flag hides a visible window, so its state is read first and the window
        // is shown again afterwards. The handler works on copied values and is tied to the window,
        // so it does not run if the window is gone by then.
        const bool shown = top->isVisible();
        top->setWindowFlag(Qt::WindowStaysOnTopHint, compact || onTop);
        if (shown)
            top->show();
        // The same size as the compact minimum in minimumWindowSize; the two have to change
        // together.
        if (compact)
            top->resize(400, 350);
        else if (frame)
            top->setGeometry(*frame);
    });
}

void ShellView::restoreAllPresentations()
{
    // Goes through background tabs as well, so that a tab selected later already has the shared
    // presentation. The second pane is optional, the first is taken as present.
    for (const auto& tab : m_window.tabs()) {
        tab.primary->restorePresentation();
        if (tab.secondary)
            tab.secondary->restorePresentation();
    }
}

void ShellView::updateStrip()
{
    const auto& title = m_window.operationTitle();
    // The strip is there only while an operation has a title. Without one the labels keep their
    // old text, which nobody sees until the next title replaces it.
    m_strip->setVisible(title.has_value());
    if (!title)
        return;
    // Operation titles carry item names.
    m_stripTitle->setText(visibleName(*title));
    m_stripTitle->setToolTip(m_stripTitle->text());
    // The number is put in before the translation, so the whole phrase is what gets looked up:
    // with 3 waiting, "Operations (3 queued)".
    m_queued->setText(
        text(QStringLiteral("Operations (") + QString::number(m_window.queuedCount()) + QStringLiteral(" queued)")));
    m_queued->setAccessibleName(m_queued->text());
    // Limited to 0 to 1 before scaling, then cut down to a whole step: 0.4567 gives 456, and 1.2
    // gives 1000.
    m_stripProgress->setValue(int(qBound(0.0, m_window.operationProgress(), 1.0) * 1000));
}

void ShellView::showTool()
{
    // The signal can come again for the tool already on screen. The same id leaves the overlay
    // alone, with whatever was typed into it.
    const auto& tool = m_window.tool();
    if (tool && m_overlay && m_overlayId == tool->id)
        return;
    // Taken before the content is disabled, which moves the keys away; a
    // tool that replaces another keeps what the first one took.
    if (tool && !m_overlay) {
        QWidget* focused = QApplication::focusWidget();
        m_focusBeforeTool = focused && m_content->isAncestorOf(focused) ? focused : nullptr;
    }
    if (m_overlay) {
        // A tool is often dismissed by a button on this very overlay, so it is hidden now and
        // deleted only after that click has been handled.
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
    // An open tool takes keys and clicks away from the browser. On closing, the content has to be
    // enabled before the focus is given back, as a disabled widget cannot take it.
    m_content->setEnabled(!tool);
    if (!tool) {
        // The panes can have been replaced while the tool was open, so a widget that is now hidden
        // or disabled does not get the keyboard back.
        if (m_focusBeforeTool && m_focusBeforeTool->isVisible() && m_focusBeforeTool->isEnabled())
            m_focusBeforeTool->setFocus(Qt::OtherFocusReason);
        m_focusBeforeTool = nullptr;
        return;
    }
    m_overlayId = tool->id;
    // Only clears the tool in the model. The overlay itself goes when toolChanged leads back into
    // this method, so closing from the sheet and closing from the model take the same path.
    const auto dismiss = [window = QPointer(&m_window)] {
        if (window)
            window->setTool(std::nullopt);
    };
    // The hook has the first say, then the two views made here, and ToolViews covers the rest. The
    // views made here have no parent until the layout in toolSheet takes them in.
    QWidget* view = m_hooks.toolView ? m_hooks.toolView(*tool) : nullptr;
    if (!view && tool->kind == model::ToolKind::operations)
        view = new OperationsView(m_window.queue());
    if (!view && tool->kind == model::ToolKind::git)
        view = new GitRepositoryView(m_window, platform::Paths::localPath(tool->directory));
    if (!view)
        view = ToolViews::make(m_window, *tool);
    // These carry their own buttons.
    const bool footer = tool->kind != model::ToolKind::extract && tool->kind != model::ToolKind::compress
        && tool->kind != model::ToolKind::rename;
    m_overlay = new DialogOverlay(kindName(tool->kind), toolSheet(tool->kind, view, dismiss, footer), dismiss, this);
    m_overlay->setGeometry(rect());
    m_overlay->show();
    m_overlay->raise();
    // Keys go to the tool at once: to the field the view chose when it
    // showed, else to its first field. The overlay, shown after its
    // children, gave them to the sheet around the view.
    if (!view)
        return;
    QWidget* chosen = view->focusWidget();
    if (!chosen) {
        // The first match wins, and children are found in the order they were added to their
        // parent. Visibility is asked relative to the view, so a field on a hidden page is passed
        // over.
        for (QWidget* child : view->findChildren<QWidget*>()) {
            // Not a button, nor a selectable line of text or the scroll area
            // around the fields, which take the keys too but hold no field.
            if (child->isEnabled() && child->isVisibleTo(view) && (child->focusPolicy() & Qt::TabFocus)
                && !qobject_cast<QAbstractButton*>(child) && !qobject_cast<QLabel*>(child)
                && !qobject_cast<QScrollArea*>(child)) {
                chosen = child;
                break;
            }
        }
    }
    if (chosen)
        chosen->setFocus(Qt::TabFocusReason);
}

void ShellView::updateLook()
{
    QPalette look = palette();
    // Only the highlight is replaced in the present palette. Child widgets inherit it, which
    // carries the accent to their selections unless they set their own.
    look.setColor(QPalette::Highlight, Palette::accent(m_settings.accentHex()));
    setPalette(look);
    setFont(ExplorerFont::font(13));
    const auto& preferences = m_settings.preferences();
    m_background->showPicture(m_settings.backgroundImagePath());
    m_background->setPlacement(
        preferences.backgroundFit, preferences.backgroundHorizontal, preferences.backgroundVertical);
    m_background->setImageOpacity(m_settings.backgroundImageOpacity());
    QPalette stripLook = m_strip->palette();
    // The strip fills its own background, so its window colour has to be set again here to follow
    // a change between light and dark.
    stripLook.setColor(QPalette::Window, Palette::nativeSurface(Palette::isDark(this)));
    m_strip->setPalette(stripLook);
    update();
}

void ShellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool dark = Palette::isDark(this);
    const QString backdrop = m_settings.preferences().backdrop;
    // The material is the bottom layer and the background colour is painted over it; a solid
    // backdrop has the colour alone. The picture is a child widget and therefore appears above
    // both.
    if (backdrop != u"Solid")
        painter.fillRect(rect(), ExplorerBackdrop::material(backdrop, dark));
    painter.fillRect(rect(), Palette::background(m_settings.backgroundHex(), backdrop, dark));
}

void ShellView::resizeEvent(QResizeEvent*)
{
    // No layout manages these three, so each is stretched over the shell by hand. The picture is
    // lowered every time to stay beneath the content.
    m_background->setGeometry(rect());
    m_background->lower();
    m_content->setGeometry(rect());
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

} // namespace tarnwick::views
