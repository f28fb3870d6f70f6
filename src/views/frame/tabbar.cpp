/*
 * Draws a window's tabs as a scrolling strip with buttons after it, and turns clicks, keys, the
 * wheel and drops into calls on the window model. The model owns the tabs: a gesture changes the
 * model, its signals run TabBar::sync, and sync matches one TabView to each tab by id, reusing the
 * views it already has. A TabView holds its tab's id instead of the tab and looks the tab up when
 * it needs it. At its end sync gives TabStrip the tab count and then the selected index, since the
 * count sets the width that scrolling works within.
 */
#include "views/frame/tabbar.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "views/frame/menubar.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/palette.h"
#include "views/look/panecolors.h"
#include "views/look/symbols.h"
#include "views/frame/tabwheel.h"
#include "views/frame/toolbutton.h"
#include "views/look/visiblename.h"
#include "views/frame/windowchrome.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace tarnwick::views {

using shared::NativeLocalization;

namespace {

QString text(const QString& english) { return NativeLocalization::text(english); }

// The strip keeps its tabs' height and at most 243 per tab, so the buttons
// follow the last tab directly. Without room for all it scrolls by whole
// tabs: a tab cut at the left edge would show only its close button.
class TabStrip final : public QScrollArea {
public:
    // The spacer belongs to the layout of the tab row. The strip only changes its width, so the
    // layout must stay alive as long as the strip uses it.
    TabStrip(QWidget* parent, QSpacerItem* room)
        : QScrollArea(parent)
        , m_room(room)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the tab row grow to the full width of the view when the tabs need less, so that the
        // stretch at its end has space to take.
        setWidgetResizable(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(TabView::tabHeight);
        viewport()->setAutoFillBackground(false);
        // A scroll area takes the focus by default, which would add a stop for the Tab key that
        // does nothing for the user.
        setFocusPolicy(Qt::NoFocus);
        // The range follows the tabs' layout, which runs after the model's
        // change: reveal once more when it has.
        connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { reveal(); });
    }
    void setCount(int count)
    {
        // The count feeds sizeHint, the maximum width and the spacer, so it is stored before any
        // of them is worked out. With no tabs the maximum still allows one pitch.
        m_count = count;
        setMaximumWidth(qMax(1, count) * TabBar::tabPitch);
        updateGeometry();
        fitRoom();
    }
    // Scrolls the tab at `index` (-1: none) into view, by whole tabs.
    void reveal(int index)
    {
        // The index is remembered, because the scroll bar clamps to its present range. A tab just
        // added may lie beyond that range, and the call made when the range changes finishes the
        // move.
        m_reveal = index;
        reveal();
    }
    QSize sizeHint() const override { return {m_count * TabBar::tabPitch, TabView::tabHeight}; }
    // Down to one whole tab the strip gives way to the buttons beside it. Below that the layout
    // has to find the space elsewhere.
    QSize minimumSizeHint() const override { return {qMin(TabBar::tabPitch, sizeHint().width()), TabView::tabHeight}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // The spacer comes first: its width depends on the view's width and sets the range that
        // reveal scrolls in.
        fitRoom();
        reveal();
    }
    void wheelEvent(QWheelEvent* event) override
    {
        // Sideways scrolling moves the strip; vertical scrolling is the tab
        // wheel's.
        const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
        // One notch of a plain wheel has an angle delta of 120, which becomes 30 pixels. An event
        // that is mostly vertical is ignored, so Qt passes it on to the parent.
        if (qAbs(delta.x()) > qAbs(delta.y())) {
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
            event->accept();
            return;
        }
        event->ignore();
    }

private:
    // Room after the last tab, so that the strip's far end is a whole tab
    // away from its start too.
    void fitRoom()
    {
        // The last tab has no gap after it, hence the pitch less the tab width. Take a pitch of
        // 243, tabs of 240, five tabs and a view of 600: the tabs need 1212 and overflow by 612,
        // which rounds up to three pitches, 729. The room is then 729 + 600 - 1212 = 117, and the
        // scroll range ends at exactly 729. When the tabs fit, the room is 0.
        const int pitch = TabBar::tabPitch;
        const int tabs = m_count * pitch - (pitch - TabView::tabWidth);
        const int view = viewport()->width();
        const int room = tabs <= view ? 0 : (tabs - view + pitch - 1) / pitch * pitch + view - tabs;
        // Stopping at an unchanged width saves a layout pass and keeps the range signal from being
        // set off again for nothing.
        if (m_room->sizeHint().width() == room)
            return;
        // A layout does not notice that a spacer changed its size, so it is invalidated by hand.
        // The strip can be resized before it has a widget, hence the test.
        m_room->changeSize(room, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        if (widget() && widget()->layout())
            widget()->layout()->invalidate();
    }
    void reveal()
    {
        if (m_reveal < 0)
            return;
        // Finds the smallest move that shows the tab, then rounds up to a whole pitch. With a
        // pitch of 243, tabs of 240 and a view of 600 at position 0, tab 3 spans 729 to 969: 369
        // would be enough and becomes 486.
        const int pitch = TabBar::tabPitch;
        QScrollBar* bar = horizontalScrollBar();
        const int left = m_reveal * pitch;
        const int right = left + TabView::tabWidth;
        int value = bar->value();
        if (left < value)
            value = left;
        else if (right > value + viewport()->width())
            value = right - viewport()->width();
        // Rounding up could carry the tab's own left edge out of view when the view is narrow, so
        // its left edge is the limit.
        bar->setValue(qMin(left, (value + pitch - 1) / pitch * pitch));
    }

    QSpacerItem* m_room;
    int m_count = 1;
    int m_reveal = -1;
};

} // namespace

// ---- one tab ----

TabView::TabView(TabBar& bar, const QUuid& id, QWidget* parent)
    : QWidget(parent)
    , m_bar(bar)
    , m_id(id)
{
    setFixedSize(tabWidth, tabHeight);
    setAcceptDrops(true);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(9);
    m_icon = new Artwork(QStringLiteral("folder"), this);
    m_icon->setFixedSize(16, 16);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    // With the Ignored policy the title takes the width that is left. A long name is cut instead
    // of pushing the close button out of the fixed-size tab.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_split = new QLabel(this);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setFixedSize(20, 20);
    m_close->setIconSize({9, 9});
    m_close->setToolTip(text(QStringLiteral("Close tab")));
    m_close->setAccessibleName(m_close->toolTip());
    m_close->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_icon);
    row->addWidget(m_title, 1);
    row->addWidget(m_split);
    // Adds 3 to the row's spacing of 9, for a gap of 12 before the close button.
    row->addSpacing(12 - 9);
    row->addWidget(m_close);
    // Goes through the bar, because the button means something else while the settings are
    // showing.
    connect(m_close, &QToolButton::clicked, this, [this] { m_bar.closeClicked(m_id); });
}

const model::ExplorerTab* TabView::tab() const
{
    // Searches by id on each call, since tabs open, close and move while the view lives. The
    // result is null once the tab has left the model, and should not be kept across a change of
    // the tabs.
    for (const auto& tab : m_bar.window().tabs())
        if (tab.id == m_id)
            return &tab;
    return nullptr;
}

QString TabView::symbol() const
{
    const model::ExplorerTab* tab = this->tab();
    return tab ? symbolOf(*tab) : QStringLiteral("folder");
}

QString TabView::symbolOf(const model::ExplorerTab& tab) const
{
    // The order matters: the settings cover whatever the selected tab holds, and an archive or
    // virtual pane is recognised before a missing location is taken for Home. m_selected must be
    // up to date, which refresh sees to.
    const model::PaneViewModel& primary = shownPane(tab);
    if (m_selected && m_bar.window().showSettings())
        return QStringLiteral("gearshape");
    if (primary.archiveUrl())
        return QStringLiteral("archivebox");
    if (primary.isVirtual())
        return QStringLiteral("network");
    if (!primary.history().current())
        return QStringLiteral("house");
    return QStringLiteral("folder");
}

QString TabView::title() const
{
    const model::ExplorerTab* tab = this->tab();
    return tab ? titleOf(*tab) : QString();
}

QString TabView::titleOf(const model::ExplorerTab& tab) const
{
    if (m_selected && m_bar.window().showSettings())
        return text(QStringLiteral("Settings"));
    // A title can be a name from the disk, so its control characters are made visible.
    return visibleName(shownPane(tab).title());
}

const model::PaneViewModel& TabView::shownPane(const model::ExplorerTab& tab) const
{
    // In two panes the selected tab is named after the pane the user works in.
    if (m_selected && tab.secondary && m_bar.window().activePaneID() == tab.secondary->id())
        return *tab.secondary;
    return *tab.primary;
}

bool TabView::showsSplit() const
{
    const model::ExplorerTab* tab = this->tab();
    return tab && tab->secondary;
}

void TabView::refresh()
{
    if (const model::ExplorerTab* tab = this->tab())
        refresh(*tab);
}

void TabView::refresh(const model::ExplorerTab& tab)
{
    // Set before the new state is put together, because symbolOf, titleOf and shownPane all read
    // it. Otherwise a tab just selected would be drawn with its old name and symbol.
    m_selected = m_bar.window().selectedTab() == m_id;
    // Every change of the window reaches every tab: only what changed is
    // drawn again, so many tabs stay cheap.
    const Shown shown {symbolOf(tab), titleOf(tab), m_selected, tab.secondary != nullptr, Palette::isDark(this)};
    if (m_shown && *m_shown == shown)
        return;
    // The split and close symbols depend on light or dark alone, so a change of title or selection
    // leaves them as they are.
    const bool restyle = !m_shown || m_shown->dark != shown.dark;
    m_shown = shown;
    m_icon->setSymbol(shown.symbol);
    m_title->setFont(ExplorerFont::font(12, m_selected ? QFont::Medium : QFont::Normal));
    m_title->setText(shown.title);
    m_title->setToolTip(shown.title);
    setAccessibleName(shown.title);
    m_split->setVisible(shown.split);
    if (restyle) {
        m_split->setPixmap(Symbols::pixmap(QStringLiteral("rectangle.split.2x1"), Palette::secondary(shown.dark), 14,
            devicePixelRatioF()));
        m_close->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::secondary(shown.dark), 9));
    }
    update();
}

void TabView::restyle()
{
    // Forgetting what was drawn makes refresh go all the way through, even when title, symbol and
    // selection are the same as before.
    m_shown.reset();
    refresh();
}

void TabView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Palette::isDark(this);
    const QRectF area(rect());
    constexpr qreal radius = 8;
    // The corner points serve as control points of the curves, which rounds the two upper corners
    // by 8. The lower edge stays square.
    QPainterPath shape;
    shape.moveTo(area.bottomLeft());
    shape.lineTo(area.left(), area.top() + radius);
    shape.quadTo(area.topLeft(), QPointF(area.left() + radius, area.top()));
    shape.lineTo(area.right() - radius, area.top());
    shape.quadTo(area.topRight(), QPointF(area.right(), area.top() + radius));
    shape.lineTo(area.bottomRight());
    shape.closeSubpath();
    painter.fillPath(shape, m_selected ? Palette::nativeSurface(dark) : Palette::primary(dark, 0.025));
    // Drawn after the fill, which would otherwise cover the inner half of the outline.
    if (hasFocus()) {
        painter.setPen(QPen(PaneColors::of(m_bar.settings(), *this).accent, 1.5));
        painter.drawPath(shape);
    }
}

void TabView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The appearance applied at start-up, or switched later, arrives as a
    // new palette: the close and split symbols are drawn for one of them.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void TabView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The press both selects the tab and may begin a drag, so its place is kept for
        // mouseMoveEvent to measure from. The settings are closed as well, or they would go on
        // covering the tab chosen.
        m_pressAt = event->position().toPoint();
        m_pressed = true;
        m_bar.window().setShowSettings(false);
        m_bar.window().selectTab(m_id);
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        // Accepting the press makes this view receive the release, and the release is what closes
        // the tab.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TabView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    // The distance is the sum of both axes: with a threshold of 10, a move of 6 across and 5 down
    // starts a drag, while 4 and 5 does not.
    if ((event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag, because QDrag::exec blocks and takes the release for itself. A flag
    // left set would let a later move start a second drag.
    m_pressed = false;
    if (m_bar.runDrag)
        m_bar.runDrag(*this, dragData());
}

void TabView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    // Letting go outside the tab cancels the close.
    if (event->button() == Qt::MiddleButton && rect().contains(event->position().toPoint())) {
        m_bar.window().closeTab(m_id);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TabView::keyPressEvent(QKeyEvent* event)
{
    // Takes the same two steps as a left click, for a tab reached with the keyboard.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_bar.window().setShowSettings(false);
        m_bar.window().selectTab(m_id);
        return;
    }
    if (event->key() == Qt::Key_Menu) {
        // The menu has this view as its parent, yet it is deleted as soon as exec returns. Without
        // that each opening would leave a menu behind until the tab goes.
        std::unique_ptr<QMenu> menu(contextMenu());
        menu->exec(mapToGlobal(rect().bottomLeft()));
        return;
    }
    QWidget::keyPressEvent(event);
}

QMimeData* TabView::dragData() const
{
    // The tab travels as its id in plain text, which dropTab parses again. The caller takes over
    // the object; the default runDrag hands it to the QDrag.
    auto* data = new QMimeData;
    data->setText(m_id.toString(QUuid::WithoutBraces));
    return data;
}

QMenu* TabView::contextMenu()
{
    auto* menu = new QMenu(this);
    // The actions capture the window and the id, not this view, so they do not depend on the view
    // that opened the menu.
    model::MainPageViewModel& window = m_bar.window();
    const QUuid id = m_id;
    // Each entry reads the tabs when it runs: the list may have changed
    // since the menu opened.
    menu->addAction(text(QStringLiteral("Duplicate tab")), &window, [&window, id] {
        for (const auto& tab : window.tabs()) {
            if (tab.id != id)
                continue;
            std::optional<shared::PaneSnapshot> second;
            if (tab.secondary)
                second = tab.secondary->snapshot();
            // Leaves the loop right after newTab, since that call changes the list being walked.
            window.newTab(shared::TabSnapshot(tab.primary->snapshot(), second, tab.verticalSplit));
            return;
        }
    });
    menu->addAction(text(QStringLiteral("Close tab")), &window, [&window, id] { window.closeTab(id); });
    const auto closeWhere = [&window, id](auto keep) {
        // The ids are copied first because every closeTab changes the model's list, and the
        // positions compared stay those of the copy. With tabs A, B, C, D and the menu on C,
        // position 2, "left" closes A and B, "right" closes D and "other" closes A, B and D.
        // Nothing happens when the tab itself is already gone.
        std::vector<QUuid> order;
        for (const auto& tab : window.tabs())
            order.push_back(tab.id);
        const auto self = std::find(order.begin(), order.end(), id);
        if (self == order.end())
            return;
        const auto position = std::size_t(self - order.begin());
        for (std::size_t index = 0; index < order.size(); ++index)
            if (!keep(index, position))
                window.closeTab(order[index]);
    };
    menu->addAction(text(QStringLiteral("Close tabs to the left")), &window,
        [closeWhere] { closeWhere([](std::size_t index, std::size_t self) { return index >= self; }); });
    menu->addAction(text(QStringLiteral("Close tabs to the right")), &window,
        [closeWhere] { closeWhere([](std::size_t index, std::size_t self) { return index <= self; }); });
    menu->addAction(text(QStringLiteral("Close other tabs")), &window,
        [closeWhere] { closeWhere([](std::size_t index, std::size_t self) { return index == self; }); });
    return menu;
}

void TabView::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(contextMenu());
    menu->exec(event->globalPos());
}

void TabView::dragEnterEvent(QDragEnterEvent* event)
{
    // Any text is let in at this stage. Whether it names a tab of this window is decided at the
    // drop.
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TabView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TabView::dropEvent(QDropEvent* event)
{
    // Ignoring a refused drop tells the source that nothing was moved.
    if (m_bar.dropTab(event->mimeData(), m_id))
        event->acceptProposedAction();
    else
        event->ignore();
}

// ---- the bar ----

TabBar::TabBar(model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("tabBar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_row = new QHBoxLayout(this);
    m_row->setSpacing(4);
    // Made before the strip, which needs it in its constructor, and handed to the tab row's layout
    // below, which then owns it.
    auto* room = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_strip = new TabStrip(this, room);
    m_tabs = new QWidget(m_strip);
    m_tabs->setAutoFillBackground(false);
    m_tabRow = new QHBoxLayout(m_tabs);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(3);
    // The spacer and the stretch stay behind the tabs, because sync inserts each view at its own
    // position counted from 0.
    m_tabRow->addItem(room);
    m_tabRow->addStretch(1);
    m_strip->setWidget(m_tabs);
    // No stretch: the strip takes the width its tabs need, up to the room
    // there is; the empty bar after the buttons takes the rest. Sharing
    // the stretch with that space kept the strip at half the room.
    m_row->addWidget(m_strip);

    m_actions = new QToolButton(this);
    m_actions->setObjectName(QStringLiteral("tabActions"));
    m_actions->setAutoRaise(true);
    m_actions->setFixedSize(24, 24);
    m_actions->setToolTip(text(QStringLiteral("Tab actions")));
    m_actions->setAccessibleName(m_actions->toolTip());
    m_actions->setFocusPolicy(Qt::TabFocus);
    connect(m_actions, &QToolButton::clicked, this, [this] {
        std::unique_ptr<QMenu> menu(actionsMenu());
        menu->exec(m_actions->mapToGlobal(QPoint(0, m_actions->height())));
    });
    m_row->addWidget(m_actions);
    m_shelf = new ToolButton(QStringLiteral("tray"), QStringLiteral("Shelf"), this);
    connect(m_shelf, &ToolButton::clicked, this, [this] { m_window.present(model::ToolKind::shelf); });
    m_row->addWidget(m_shelf);
    m_newTab = new ToolButton(QStringLiteral("plus"), QStringLiteral("New tab"), this);
    // The tooltip includes the shortcut, so it is built again whenever the shortcuts change.
    const auto showChord = [this] {
        const QString tip = titleWithChord(QStringLiteral("New tab"), QStringLiteral("newTab"), m_settings);
        m_newTab->setToolTip(tip);
        m_newTab->setAccessibleName(tip);
    };
    showChord();
    connect(&m_settings, &model::SettingsService::shortcutsChanged, this, showChord);
    connect(m_newTab, &ToolButton::clicked, this, [this] { m_window.newTab(); });
    m_row->addWidget(m_newTab);
    m_row->addSpacing(6);
    m_row->addStretch(1);
    m_windowButtons = new WindowButtons(this);
    m_row->addWidget(m_windowButtons);

    m_wheel = new TabWheel(this, [this](qreal amount) { step(amount); });
    // A replaceable function, so a drag can be handled without a real one, which would block until
    // the drop. Qt deletes the QDrag when it is done.
    runDrag = [](TabView& source, QMimeData* data) {
        auto* drag = new QDrag(&source);
        drag->setMimeData(data);
        drag->setPixmap(source.grab());
        drag->exec(Qt::MoveAction);
    };

    for (auto signal : {&model::MainPageViewModel::tabsChanged, &model::MainPageViewModel::selectedTabChanged,
             &model::MainPageViewModel::flagsChanged, &model::MainPageViewModel::changed})
        connect(&window, signal, this, &TabBar::sync);
    for (auto signal : {&model::SettingsService::preferencesChanged,
             &model::SettingsService::windowControlStyleChanged, &model::SettingsService::appearanceChanged})
        connect(&settings, signal, this, &TabBar::updateChrome);
    // There are no views yet, so this sets up the bar alone. The views that sync makes draw their
    // own symbols on their first refresh.
    updateChrome();
    sync();
}

TabBar::~TabBar() = default;

void TabBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateChrome();
}

void TabBar::updateChrome()
{
    // With its own window buttons the bar starts 8 from the left and runs to the right edge. In
    // the other style those buttons are hidden and the first 84 at the left stay free.
    const bool ownButtons = m_settings.windowControlStyle() == model::WindowControlStyle::windows;
    m_row->setContentsMargins(ownButtons ? 8 : 84, 4, ownButtons ? 0 : 8, 0);
    m_windowButtons->setVisible(ownButtons);
    const auto& preferences = m_settings.preferences();
    m_actions->setVisible(preferences.showTabActions);
    m_shelf->setVisible(preferences.showShelfButton);
    m_actions->setIcon(Symbols::icon(QStringLiteral("chevron.down"), Palette::secondary(Palette::isDark(this)), 12));
    // A plain refresh would stop early, as neither title nor selection has changed, so each view
    // is restyled.
    for (TabView* view : tabViews())
        view->restyle();
}

void TabBar::sync()
{
    // Builds the new list and index beside the old ones, which are still needed to find views to
    // reuse and views whose tab has gone.
    const auto& tabs = m_window.tabs();
    std::vector<QPointer<TabView>> kept;
    kept.reserve(tabs.size());
    QHash<QUuid, QPointer<TabView>> index;
    index.reserve(qsizetype(tabs.size()));
    for (const auto& tab : tabs) {
        TabView* view = m_index.value(tab.id);
        if (!view)
            view = new TabView(*this, tab.id, m_tabs);
        kept.emplace_back(view);
        index.insert(tab.id, view);
    }
    for (const QPointer<TabView>& old : m_views) {
        if (old && !index.contains(old->id())) {
            // It may be the tab whose button or menu is being handled.
            m_tabRow->removeWidget(old);
            old->hide();
            old->setParent(this);
            old->deleteLater();
        }
    }
    // New tabs are usually appended: only views out of place move, and the
    // keyboard order is redone only behind the ones that were there.
    const bool appended = kept.size() >= m_views.size() && std::equal(m_views.begin(), m_views.end(), kept.begin());
    // Places before the current one are already right, so a view that is out of place comes from
    // further on or is new. Going from A, B, C to C, A, B moves C to the front, and A and B then
    // match. The item found may be the spacer, whose widget() is null and so equals no view.
    for (std::size_t position = 0; position < kept.size(); ++position) {
        QLayoutItem* item = m_tabRow->itemAt(int(position));
        if (!item || item->widget() != kept[position]) {
            m_tabRow->removeWidget(kept[position]);
            m_tabRow->insertWidget(int(position), kept[position]);
        }
    }
    // Taken from the old list before it is replaced. Going from A, B to A, B, C gives 2 and only C
    // is treated as new; going to A, C, B gives 0 and all are done again.
    const std::size_t ordered = appended ? m_views.size() : 0;
    m_views = std::move(kept);
    m_index = std::move(index);
    for (std::size_t position = 0; position < m_views.size(); ++position) {
        TabView* view = m_views[position];
        if (position >= ordered)
            view->show();
        // Views and tabs are in the same order here, so each view gets its tab directly and need
        // not search the list for it.
        view->refresh(tabs[position]);
    }
    QWidget* previous = ordered > 0 ? m_views[ordered - 1]->closeButton() : nullptr;
    for (std::size_t position = ordered; position < m_views.size(); ++position) {
        TabView* view = m_views[position];
        if (previous)
            setTabOrder(previous, view->closeButton());
        setTabOrder(view, view->closeButton());
        previous = view->closeButton();
    }
    // The count goes first, since it sets the strip's size and the room at its end. Without a
    // selected tab the index is -1 and the strip stays where it is.
    auto* strip = static_cast<TabStrip*>(m_strip);
    strip->setCount(int(m_views.size()));
    const auto selected = std::find_if(
        m_views.begin(), m_views.end(), [&](const auto& view) { return view->id() == m_window.selectedTab(); });
    strip->reveal(selected == m_views.end() ? -1 : int(selected - m_views.begin()));
}

std::vector<TabView*> TabBar::tabViews() const
{
    // The views are held by QPointer, so one that Qt has already deleted is left out here.
    std::vector<TabView*> views;
    for (const QPointer<TabView>& view : m_views)
        if (view)
            views.push_back(view);
    return views;
}

TabView* TabBar::tabView(const QUuid& id) const
{
    // An unknown id gives a null pointer.
    return m_index.value(id);
}

QMenu* TabBar::actionsMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(text(QStringLiteral("New tab")), &m_window, [this] { m_window.newTab(); });
    menu->addAction(
        text(QStringLiteral("Reopen closed tab")), &m_window, [this] { m_window.reopenClosedTab(); });
    menu->addSeparator();
    for (const auto& tab : m_window.tabs()) {
        const QUuid id = tab.id;
        // Titles are names from the disk: shown verbatim, controls visible,
        // and never read as a mnemonic.
        QString title = visibleName(tab.primary->title());
        // "R&D" becomes "R&&D", which the menu shows as "R&D"; a single & would vanish and
        // underline the D.
        title.replace(u'&', QStringLiteral("&&"));
        menu->addAction(title, &m_window, [this, id] { m_window.selectTab(id); });
    }
    return menu;
}

void TabBar::step(qreal amount)
{
    const auto& tabs = m_window.tabs();
    const auto selected = std::find_if(
        tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.id == m_window.selectedTab(); });
    // Only the sign of the amount counts, so one call moves by one tab at most, and 0 has no
    // direction.
    if (selected == tabs.end() || amount == 0)
        return;
    const bool reverse = m_settings.preferences().reverseTabScroll;
    // A positive amount means the next tab, unless the preference reverses it: a negative amount
    // with the preference on gives +1 as well.
    const int step = (amount > 0) != reverse ? 1 : -1;
    const auto target = (selected - tabs.begin()) + step;
    // Stops at both ends instead of wrapping round. The target is signed, so one step before the
    // first tab is -1 and is caught here.
    if (target < 0 || target >= qsizetype(tabs.size()))
        return;
    m_window.selectTab(tabs[std::size_t(target)].id);
}

bool TabBar::dropTab(const QMimeData* data, const QUuid& target)
{
    if (!data || !data->hasText())
        return false;
    // Text that is not an id parses to a null id and is refused.
    const QUuid dropped = QUuid::fromString(data->text().trimmed());
    if (dropped.isNull())
        return false;
    const auto& tabs = m_window.tabs();
    // The id of a tab from another window parses well but is not in this list, so moveTab is only
    // asked to move a tab the window has.
    if (std::none_of(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.id == dropped; }))
        return false;
    m_window.moveTab(dropped, target);
    return true;
}

void TabBar::closeClicked(const QUuid& id)
{
    // While the settings cover the selected tab its title reads "Settings", so the button closes
    // them and the tab stays. On the other tabs it closes the tab.
    if (id == m_window.selectedTab() && m_window.showSettings()) {
        m_window.setShowSettings(false);
        return;
    }
    m_window.closeTab(id);
}

} // namespace tarnwick::views
