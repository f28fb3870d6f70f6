/*
 * Builds a pane's row of action buttons and the menus behind them, and keeps both in step with the
 * models. Signals from the window, the pane, its two sessions, the undo journal, the settings and
 * the clipboard lead to one queued refresh, which rebuilds the row only when the resolved entries
 * differ and then re-reads titles and enablement. The buttons carry their entry as dynamic
 * properties, so later passes work from the widgets and not from the entry list. A toolbar click
 * is checked again, makes the pane active and only then reaches the window, whose execute() is
 * given no pane. Menus are emptied and filled as they open, so a closed menu needs no upkeep.
 */
#include "views/frame/commandbar.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/queue/undojournal.h"
#include "shared/nativelocalization.h"
#include "views/look/actionicons.h"
#include "views/look/explorerfont.h"
#include "views/files/layoutrows.h"
#include "views/look/panecolors.h"

#include <QActionGroup>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace tarnwick::views {

using shared::ExplorerAction;
using shared::NativeLocalization;
using shared::ToolbarContext;
using shared::ToolbarEntry;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

// The bar's layout has no vertical margins, so the 14 pixels between the two heights are split
// above and below the row.
constexpr int barHeight = 48;
constexpr int rowHeight = 34;

// The key is what the settings store in their list of visible columns; the title is the English
// text that addToggle() translates.
struct ColumnToggle {
    const char* key;
    const char* title;
};
// This order is that of the Columns menu alone. The order of the visible columns comes from
// toggleColumn().
constexpr ColumnToggle columnToggles[] = {
    { "modified", "Date modified" },
    { "created", "Date created" },
    { "kind", "Kind" },
    { "size", "Size" },
    { "cloud", "Cloud status" },
    { "tags", "Tags" },
    { "path", "Path" },
};

// One checkable item per case, the current one checked; choosing one calls
// set with it.
template <typename E, typename Set>
void addPicker(QMenu& menu, const QString& title, E current, Set set)
{
    // Titles are translated here, both the submenu's and those of the cases, so callers pass the
    // English text.
    QMenu* picker = menu.addMenu(text(title));
    auto* group = new QActionGroup(picker);
    group->setExclusive(true);
    for (E value : platform::allCases<E>()) {
        QAction* item = picker->addAction(text(platform::titleOf(value)));
        item->setCheckable(true);
        item->setChecked(value == current);
        group->addAction(item);
        // Connected to triggered and not toggled: in an exclusive group a choice toggles two
        // items, the new one on and the old one off, and set must run once, for the chosen value.
        QObject::connect(item, &QAction::triggered, &menu, [set, value] { set(value); });
    }
}

QAction* addToggle(QMenu& menu, const QString& title, bool on, std::function<void(bool)> set)
{
    QAction* item = menu.addAction(text(title));
    item->setCheckable(true);
    item->setChecked(on);
    // Connected after setChecked(), so showing the current state does not call the setter; only a
    // later change does.
    QObject::connect(item, &QAction::toggled, &menu, std::move(set));
    return item;
}

// A setter of the pane for a menu that may outlive it.
template <typename T>
std::function<void(T)> paneSetter(model::PaneViewModel* pane, void (model::PaneViewModel::*set)(T))
{
    // The pane is looked up when the item is chosen, not when the menu is filled; if it has gone
    // by then, the choice does nothing. T is deduced from the setter's parameter, so one helper
    // serves enums and flags.
    return [pane = QPointer<model::PaneViewModel>(pane), set](T value) {
        if (pane)
            (pane.data()->*set)(value);
    };
}

// The button of an entry: its action and what it shows, in the bar's font
// and height.
QToolButton* entryButton(const ToolbarEntry& entry, QWidget* row)
{
    auto* button = new QToolButton(row);
    // controls() recognises an entry's widget by this property, and updateStates() turns it back
    // into the action. Icon, text and enablement are left to updateStates().
    button->setProperty("action", shared::rawValue(entry.action));
    button->setProperty("showIcon", entry.showIcon);
    button->setProperty("showLabel", entry.showLabel);
    button->setAutoRaise(true);
    button->setFont(ExplorerFont::font(12));
    button->setMinimumHeight(rowHeight);
    button->setIconSize(QSize(16, 16));
    return button;
}

bool sameRow(const std::vector<ToolbarEntry>& a, const std::vector<ToolbarEntry>& b)
{
    // Vector equality, so the same entries in another order count as a change and rebuild the row.
    return a == b;
}

} // namespace

// Window and pane are held weakly and checked before use; the settings are a plain reference and
// must outlive the bar.
CommandBar::CommandBar(
    model::MainPageViewModel& window, model::PaneViewModel& pane, model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_window(&window)
    , m_pane(&pane)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("commandBar"));
    setFixedHeight(barHeight);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(3);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("commandRow"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the viewport's width, which gives the stretches and the expanding
    // gap in rebuild() room to work. Once its minimum width exceeds the viewport, it overflows and
    // can be scrolled.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFixedHeight(rowHeight);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Wheel events arrive at the viewport, not at the scroll area, so the filter has to sit there.
    m_scroll->viewport()->installEventFilter(this);
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(3);
    m_scroll->setWidget(m_row);
    line->addWidget(m_scroll, 1);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreActions"));
    m_more->setAutoRaise(true);
    m_more->setFixedSize(36, rowHeight);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_more->setToolTip(text(QStringLiteral("More actions")));
    m_more->setAccessibleName(m_more->toolTip());
    auto* more = new QMenu(m_more);
    // One menu stays attached to the button, and its content is replaced just before it shows.
    // InstantPopup needs a menu to be set beforehand.
    connect(more, &QMenu::aboutToShow, this, [this, more] {
        more->clear();
        fillMore(*more);
    });
    m_more->setMenu(more);
    line->addWidget(m_more);

    const auto queue = [this] { scheduleRefresh(); };
    // The braced list compiles only while these signals share one signature; a signal with other
    // parameters needs a connect of its own.
    for (auto signal : { &model::PaneViewModel::changed, &model::PaneViewModel::selectionChanged,
             &model::PaneViewModel::visibleItemsChanged, &model::PaneViewModel::virtualLocationChanged,
             &model::PaneViewModel::historyChanged })
        connect(&pane, signal, this, queue);
    connect(&pane.networkSession(), &model::NetworkBrowserSession::changed, this, queue);
    connect(&pane.archiveSession(), &model::ArchiveBrowserSession::changed, this, queue);
    for (auto signal : { &model::MainPageViewModel::changed, &model::MainPageViewModel::operationsChanged,
             &model::MainPageViewModel::activePaneChanged, &model::MainPageViewModel::flagsChanged })
        connect(&window, signal, this, queue);
    connect(&window.journal(), &model::UndoJournal::changed, this, queue);
    connect(&settings, &model::SettingsService::toolbarChanged, this, queue);
    connect(&settings, &model::SettingsService::preferencesChanged, this, queue);
    // The clipboard can change through another application without a signal from the models, so it
    // is watched directly.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, queue);
    // Called directly and not queued, so that the controls exist when the constructor returns.
    refresh();
}

ToolbarContext CommandBar::context(const model::PaneViewModel& pane)
{
    // The count decides before the kind: two selected folders give multiple, one folder gives
    // folder, and one item that cannot be browsed gives file.
    const auto items = pane.selectedItems();
    if (items.empty())
        return ToolbarContext::browsing;
    if (items.size() > 1)
        return ToolbarContext::multiple;
    return items.front().isBrowsable() ? ToolbarContext::folder : ToolbarContext::file;
}

std::vector<ToolbarEntry> CommandBar::entries(const model::PaneViewModel& pane, const model::SettingsService& settings)
{
    const auto items = pane.selectedItems();
    // For an empty selection any_of is false, so the cloud list is not asked for while merely
    // browsing.
    const bool cloud = std::any_of(
        items.begin(), items.end(), [](const shared::ListedItem& item) { return item.cloud().provider.has_value(); });
    return settings.toolbar().resolved(context(pane), cloud);
}

QList<QWidget*> CommandBar::controls() const
{
    QList<QWidget*> shown;
    // Stretches have no widget and the gap before the sort entry has no action property, so both
    // are passed over. Separators carry the property and are included.
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (QWidget* widget = m_rowLayout->itemAt(i)->widget(); widget && widget->property("action").isValid())
            shown << widget;
    return shown;
}

// Merges a burst of signals into one refresh: while one is queued, further calls return at once. A
// selection change that raises three signals in one go costs a single pass.
void CommandBar::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The zero timer fires when control is back in the event loop, after the models have finished
    // their change. With this as context it is dropped if the bar is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a signal raised during it queues another pass instead of
        // being lost.
        m_refreshQueued = false;
        refresh();
    });
}

void CommandBar::refresh()
{
    if (!m_window || !m_pane)
        return;
    const auto shown = entries(*m_pane, m_settings);
    // The count matters when no entries are configured: the first call then compares empty with
    // empty, yet the row still has to be laid out. After that its two stretches make the count 2,
    // and equal entries no longer rebuild.
    if (!sameRow(shown, m_shown) || m_rowLayout->count() == 0)
        rebuild(shown);
    // Runs without a rebuild too, since titles and enablement can change while the entries stay
    // the same.
    updateStates();
}

void CommandBar::rebuild(const std::vector<ToolbarEntry>& shown)
{
    m_shown = shown;
    clearRows(m_rowLayout);
    // Without a sort entry the two stretches centre the row. With one, the entries A, B, sort, C
    // become A, B, gap, sort, C, and the gap takes the spare width.
    const auto sort = std::find_if(
        shown.begin(), shown.end(), [](const ToolbarEntry& entry) { return entry.action == ExplorerAction::sort; });
    if (sort == shown.end())
        m_rowLayout->addStretch(1);
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        // The sort menu and what follows it sit at the right end.
        if (it == sort) {
            // A widget, not a spacer item, so that the row's spacing lies on
            // both of its sides as between any two entries.
            auto* space = new QWidget(m_row);
            // The gap keeps at least 24 pixels even in a crowded row, which then scrolls instead
            // of closing it.
            space->setMinimumWidth(24);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
            m_rowLayout->addWidget(space);
        }
        m_rowLayout->addWidget(control(*it));
    }
    if (sort == shown.end())
        m_rowLayout->addStretch(1);
}

// Separators become a thin line, the three menu entries get a popup button, and what remains gets
// a button that calls run(). The result is parented to the row.
QWidget* CommandBar::control(const ToolbarEntry& entry)
{
    switch (entry.action) {
    case ExplorerAction::separator: {
        auto* holder = new QWidget(m_row);
        // Marks the separator as a control for controls(). updateStates() still passes it by,
        // because the holder is not a QToolButton.
        holder->setProperty("action", shared::rawValue(entry.action));
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(3, 0, 3, 0);
        auto* divider = new QFrame(holder);
        divider->setFrameShape(QFrame::VLine);
        divider->setFixedHeight(20);
        line->addWidget(divider);
        return holder;
    }
    case ExplorerAction::new_: return menuButton(entry, &CommandBar::fillNew);
    case ExplorerAction::sort: return menuButton(entry, &CommandBar::fillSort);
    case ExplorerAction::layout: return menuButton(entry, &CommandBar::fillLayout);
    default: break;
    }
    auto* button = entryButton(entry, m_row);
    button->setMinimumWidth(36);
    // Copied out because the lambda outlives the entry, which is a reference into the caller's
    // list.
    const ExplorerAction action = entry.action;
    connect(button, &QToolButton::clicked, this, [this, action] { run(action); });
    return button;
}

QToolButton* CommandBar::menuButton(const ToolbarEntry& entry, void (CommandBar::*fill)(QMenu&))
{
    auto* button = entryButton(entry, m_row);
    button->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() takes no ownership, so the menu is made a child of the button and
    // goes with it when the row is rebuilt.
    auto* menu = new QMenu(button);
    connect(menu, &QMenu::aboutToShow, this, [this, menu, fill] {
        menu->clear();
        (this->*fill)(*menu);
    });
    button->setMenu(menu);
    return button;
}

void CommandBar::updateStates()
{
    // Read on each pass, so the icons take up a changed palette at the next refresh.
    const QColor tint = palette().color(QPalette::WindowText);
    for (QWidget* widget : controls()) {
        auto* button = qobject_cast<QToolButton*>(widget);
        if (!button)
            continue;
        const auto action = shared::explorerAction(button->property("action").toString());
        if (!action)
            continue;
        const QString title = text(m_pane->actionTitle(*action));
        const bool showIcon = button->property("showIcon").toBool();
        const bool showLabel = button->property("showLabel").toBool();
        button->setIcon(showIcon ? ActionIcons::icon(*action, tint, 16) : QIcon());
        button->setText(showLabel ? title : QString());
        // Both flags put the text beside the icon, the label alone gives text only, and the other
        // two cases use the icon-only style.
        button->setToolButtonStyle(showIcon && showLabel ? Qt::ToolButtonTextBesideIcon
                : showLabel                             ? Qt::ToolButtonTextOnly
                                                        : Qt::ToolButtonIconOnly);
        // Set whatever the flags say, so a button that shows only its icon still has a name for
        // assistive tools.
        button->setAccessibleName(title);
        switch (*action) {
        case ExplorerAction::new_:
            button->setEnabled(m_window->canExecute(*action, m_pane));
            button->setToolTip({});
            break;
        // Sorting and layout change only how items are shown, so their menus stay available. The
        // tooltip takes the action's general title, not the pane's wording for it.
        case ExplorerAction::sort:
        case ExplorerAction::layout:
            button->setEnabled(true);
            button->setToolTip(text(shared::title(*action)));
            break;
        default:
            button->setEnabled(m_window->canExecute(*action, m_pane));
            button->setToolTip(title);
        }
    }
    // Made anew on each pass like the row's icons, so that its tint follows the palette.
    m_more->setIcon(ActionIcons::themed(QStringLiteral("view-more-horizontal"), QStringLiteral("list.bullet"), tint, 16));
}

void CommandBar::activatePane()
{
    if (m_window && m_pane)
        m_window->setActivePaneID(m_pane->id());
}

void CommandBar::run(ExplorerAction action)
{
    // Asked again at the moment of the click: the refresh is queued, so a button may still look
    // enabled for a state that has just passed.
    if (!m_window || !m_pane || !m_window->canExecute(action, m_pane))
        return;
    // Must come before execute(), which takes only the action and would otherwise meet whichever
    // pane was active before.
    activatePane();
    m_window->execute(action);
}

// Hands an archive or server command to the callback set on the pane. Without a pane or a callback
// the word is dropped silently.
void CommandBar::send(const QString& word)
{
    if (m_pane && m_pane->virtualAction)
        m_pane->virtualAction(word);
}

void CommandBar::fillNew(QMenu& menu)
{
    if (!m_window || !m_pane)
        return;
    connect(menu.addAction(text(QStringLiteral("New folder…"))), &QAction::triggered, this, [this] {
        activatePane();
        // Enablement is asked again after activation, because things may have changed while the
        // menu stood open. The flag of create() separates the two items: true for the folder,
        // false for the text file.
        if (m_window->canExecute(ExplorerAction::new_, nullptr))
            m_window->create(true);
    });
    connect(menu.addAction(text(QStringLiteral("New text file…"))), &QAction::triggered, this, [this] {
        activatePane();
        m_window->create(false);
    });
    QAction* fromTemplate = menu.addAction(text(QStringLiteral("New from template…")));
    // Templates are offered only in ordinary folders; in a virtual pane the item stays visible but
    // disabled.
    fromTemplate->setEnabled(!m_pane->isVirtual());
    connect(fromTemplate, &QAction::triggered, this, [this] {
        activatePane();
        m_window->createFromTemplate();
    });
}

void CommandBar::fillSort(QMenu& menu)
{
    if (!m_pane)
        return;
    model::PaneViewModel* pane = m_pane;
    using P = model::PaneViewModel;
    // The menu shows the pane's values as they are at opening. Items and groups each have their
    // own direction, so four of these settings act independently of the date unit.
    addPicker(menu, QStringLiteral("Sort by"), pane->sort(), paneSetter(pane, &P::setSort));
    addToggle(menu, QStringLiteral("Ascending"), pane->ascending(), paneSetter(pane, &P::setAscending));
    addPicker(menu, QStringLiteral("Group by"), pane->group(), paneSetter(pane, &P::setGroup));
    addToggle(menu, QStringLiteral("Group ascending"), pane->groupAscending(), paneSetter(pane, &P::setGroupAscending));
    addPicker(menu, QStringLiteral("Group by date unit"), pane->groupDateUnit(), paneSetter(pane, &P::setGroupDateUnit));
    // A preset of the two stored flags. Both false means files and folders are sorted together;
    // both true is not offered.
    struct Order {
        const char* title;
        bool foldersFirst;
        bool filesFirst;
    };
    for (const Order& order : { Order { "SortFoldersFirst", true, false }, Order { "SortFilesFirst", false, true },
             Order { "SortFilesAndFoldersTogether", false, false } })
        connect(menu.addAction(text(QString::fromLatin1(order.title))), &QAction::triggered, this, [this, order] {
            // The flag switched off goes first: the store keeps at most one on.
            if (!order.filesFirst)
                m_settings.setFilesFirst(false);
            // Going from files first to folders first, filesFirst is cleared above and
            // foldersFirst set here. In the other direction foldersFirst is cleared here and
            // filesFirst set below, so the two are not on at once at any step.
            m_settings.setFoldersFirst(order.foldersFirst);
            if (order.filesFirst)
                m_settings.setFilesFirst(true);
        });
}

void CommandBar::fillLayout(QMenu& menu)
{
    if (!m_pane)
        return;
    addPicker(menu, QStringLiteral("Layout"), m_pane->layout(), paneSetter(m_pane.data(), &model::PaneViewModel::setLayout));
    addToggle(menu, QStringLiteral("Show hidden files"), m_settings.showHidden(),
        [this](bool on) { m_settings.setShowHidden(on); });
    // The toggles in this submenu write to the settings, not to the pane, just as the hidden files
    // toggle does.
    QMenu* columns = menu.addMenu(text(QStringLiteral("Columns")));
    for (const ColumnToggle& toggle : columnToggles) {
        const QString key = QString::fromLatin1(toggle.key);
        addToggle(*columns, QString::fromUtf8(toggle.title), m_settings.visibleColumns().contains(key),
            [this, key](bool on) { toggleColumn(key, on); });
    }
    columns->addSeparator();
    addToggle(*columns, QStringLiteral("AutoFitColumns"), m_settings.autoFitColumns(),
        [this](bool on) { m_settings.setAutoFitColumns(on); });
}

void CommandBar::toggleColumn(const QString& key, bool on)
{
    QStringList columns = m_settings.visibleColumns();
    // Removed also when switching on, so the key cannot stand in the list twice. Switching on size
    // in modified, size, kind first stores modified, kind and then modified, kind, size.
    columns.removeAll(key);
    m_settings.setVisibleColumns(columns);
    // A column switched on always comes last.
    if (on) {
        columns.append(key);
        m_settings.setVisibleColumns(columns);
    }
}

void CommandBar::fillMore(QMenu& menu)
{
    if (!m_window || !m_pane)
        return;
    // An operation counts as running while the window has a title for it; the archive commands
    // below are disabled for that time.
    const bool running = m_window->operationTitle().has_value();
    // The menu is captured by reference, as this helper is used only during the fill. The inner
    // lambda outlives it and therefore holds its own copy of the command.
    const auto word = [this, &menu](const QString& title, const QString& command, bool enabled) {
        QAction* item = menu.addAction(text(title));
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, [this, command] { send(command); });
    };
    // Asked before isVirtual(), because an archive pane can be virtual too and must not get the
    // server commands.
    if (m_pane->archiveUrl()) {
        word(QStringLiteral("Extract all…"), QStringLiteral("extractAll"), !running);
        word(QStringLiteral("Extract selected…"), QStringLiteral("extractSelected"),
            !m_pane->selection().isEmpty() && !running);
        word(QStringLiteral("Add files…"), QStringLiteral("addFiles"), !running);
        menu.addSeparator();
    } else if (m_pane->isVirtual()) {
        model::NetworkBrowserSession& session = m_pane->networkSession();
        word(QStringLiteral("Upload files…"), QStringLiteral("upload"), session.connected() && !session.busy());
        word(QStringLiteral("Download files…"), QStringLiteral("download"),
            !m_pane->selection().isEmpty() && !session.busy());
        QMenu* conflicts = menu.addMenu(text(QStringLiteral("Conflicts")));
        conflicts->setObjectName(QStringLiteral("conflicts"));
        conflicts->addSection(text(QStringLiteral("When an item exists")));
        auto* group = new QActionGroup(conflicts);
        // The items may be chosen after the session has gone, so they hold it weakly and then do
        // nothing.
        QPointer<model::NetworkBrowserSession> held = &session;
        const std::pair<storage::ConflictPolicy, const char*> choices[] = {
            { storage::ConflictPolicy::keepBoth, "Keep both" },
            { storage::ConflictPolicy::skip, "Skip" },
            { storage::ConflictPolicy::replace, "Replace, keeping backup" },
        };
        for (const auto& [policy, title] : choices) {
            QAction* item = conflicts->addAction(text(QString::fromUtf8(title)));
            item->setCheckable(true);
            // The choice belongs to the session, so the check mark shows that session's present
            // policy.
            item->setChecked(session.conflict() == policy);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [held, policy] {
                if (held)
                    held->setConflict(policy);
            });
        }
        word(QStringLiteral("Disconnect"), QStringLiteral("disconnect"), session.connected() && !session.busy());
        menu.addSeparator();
    }
    const QColor tint = menu.palette().color(QPalette::WindowText);
    for (ExplorerAction action : shared::allExplorerActions()) {
        // New, sort and layout open menus in the row and a separator does nothing, so none of them
        // is a command that run() could carry out.
        if (action == ExplorerAction::new_ || action == ExplorerAction::sort || action == ExplorerAction::layout
            || action == ExplorerAction::separator)
            continue;
        QAction* item = menu.addAction(ActionIcons::icon(action, tint, 16), text(m_pane->actionTitle(action)));
        // Lets an item be found by its action whatever the language of its title.
        item->setData(shared::rawValue(action));
        // A snapshot from the moment of opening; run() asks again when the item is chosen.
        item->setEnabled(m_window->canExecute(action, m_pane));
        connect(item, &QAction::triggered, this, [this, action] { run(action); });
    }
    menu.addSeparator();
    connect(menu.addAction(text(QStringLiteral("Operations…"))), &QAction::triggered, this, [this] {
        if (m_window)
            m_window->present(model::ToolKind::operations);
    });
    connect(menu.addAction(text(QStringLiteral("Customize toolbar…"))), &QAction::triggered, this, [this] {
        activatePane();
        if (m_window)
            m_window->present(model::ToolKind::toolbar);
    });
}

void CommandBar::fillContext(QMenu& menu)
{
    connect(menu.addAction(text(QStringLiteral("Customize toolbar…"))), &QAction::triggered, this, [this] {
        if (m_window)
            m_window->present(model::ToolKind::toolbar);
    });
}

void CommandBar::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu lives on the stack: exec() returns only after it has closed, so the chosen item's
    // handler has run before the menu is destroyed.
    QMenu menu(this);
    fillContext(menu);
    menu.exec(event->globalPos());
}

bool CommandBar::eventFilter(QObject* watched, QEvent* event)
{
    // The row has no scroll bar: the wheel scrolls it sideways.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        QScrollBar* bar = m_scroll->horizontalScrollBar();
        // One wheel notch is 120 units and moves the row by 30 pixels: a turn down gives -120 and
        // adds 30, scrolling right. A sideways delta takes precedence, and the scroll bar clamps
        // the value to its range.
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 4);
        // Consumed even at either end of the row, so the wheel does not go on to scroll something
        // else.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CommandBar::paintEvent(QPaintEvent*)
{
    const PaneColors colors = PaneColors::of(m_settings, *this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of half a pixel puts the one-pixel outline on pixel centres; on the bare rectangle
    // it would be blurred and cut at the border.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor surface = colors.surface;
    // Multiplied rather than set, so a surface that is already translucent stays in proportion:
    // 1.0 becomes 0.7 and 0.5 becomes 0.35.
    surface.setAlphaF(surface.alphaF() * 0.7f);
    painter.fillPath(shape, surface);
    painter.setPen(QPen(colors.line, 1));
    painter.drawPath(shape);
}

} // namespace tarnwick::views
