/*
 * Builds the Home page as a column of throwaway widgets. rebuild() clears the column and walks the
 * titles given by HomePage, card() makes a header for each title it knows, and a builder such as
 * drives() or tags() makes the body. After the first build in the constructor, a rebuild follows a
 * change signal, a show after changes were missed while hidden, or a resize that alters a grid's
 * column count. Clicks go to HomePage or the window model, and cards are not edited in place.
 * Paint functions and click handlers hold copies of their data because they run long after the
 * builder has returned.
 */
#include "views/places/homeview.h"

#include "model/window/homepage.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/files/layoutrows.h"
#include "views/look/palette.h"
#include "views/frame/sidebarview.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"
#include "views/dialogs/dialogs.h"
#include "views/tools/tagbrowserview.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tarnwick::views {

namespace {

using shared::NativeLocalization;

// The English text is itself the lookup key, so rewording a string here also changes what is
// looked up.
QString localized(const QString& english)
{
    return NativeLocalization::text(english);
}

// A button drawn by a function: the tiles, drive cards and rows.
class PaintedButton : public QAbstractButton {
public:
    using Paint = std::function<void(QPainter&, const QRect&, bool dark)>;
    // The paint function is kept for the life of the button and called on every repaint, so
    // whatever it captures must be a copy or outlive the button.
    PaintedButton(QSize hint, Paint paint, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , m_hint(hint)
        , m_paint(std::move(paint))
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(hint.height());
        // Focus comes from the Tab key and not from a click, so the focus ring in paintEvent does
        // not stay behind after a mouse press.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return m_hint; }
    // The width of 10 lets a grid or row squeeze the button far below its hint instead of forcing
    // the page wider; the painters shorten their text to the width they get. The height stays that
    // of the hint.
    QSize minimumSizeHint() const override { return {10, m_hint.height()}; }

    // A menu of (title, action) entries on a right click.
    void setMenu(std::vector<std::pair<QString, std::function<void()>>> entries)
    {
        // Call this once per button: each call adds another connection, and a second one would
        // open its own menu after the first had closed. Titles are passed in English and
        // translated when the menu opens.
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this, entries](const QPoint& at) {
            QMenu menu(this);
            for (const auto& [title, action] : entries)
                connect(menu.addAction(localized(title)), &QAction::triggered, this, action);
            // exec() returns only once the menu is closed, so the menu can live on the stack. The
            // position arrives in the button's coordinates and has to be mapped to the screen.
            menu.exec(mapToGlobal(at));
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Dark mode is looked up at each paint, so colours chosen inside the paint function follow
        // a theme change without a rebuild.
        m_paint(painter, rect(), Palette::isDark(this));
        // The ring is drawn last to lie over the content, and inset by 1 so that its 2 wide pen is
        // not cut off at the button's edge.
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    QSize m_hint;
    Paint m_paint;
};

// A background drawn by a function, under rows that are buttons.
class PaintedBox : public QWidget {
public:
    explicit PaintedBox(PaintedButton::Paint paint)
        : m_paint(std::move(paint))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A parent paints before its children, so this background ends up beneath the rows laid
        // out inside the box.
        m_paint(painter, rect(), Palette::isDark(this));
    }

private:
    PaintedButton::Paint m_paint;
};

// The opacity replaces the alpha of the native background colour. The half pixel inset puts a
// border 1 wide on pixel centres: a box from 0 to 100 is outlined from 0.5 to 99.5, which keeps
// the line sharp and inside the widget.
void fillBox(QPainter& painter, const QRectF& box, qreal radius, qreal opacity, bool dark, bool border)
{
    QColor fill = Palette::nativeBackground(dark);
    fill.setAlphaF(opacity);
    painter.setPen(border ? QPen(Palette::line(dark), 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QLabel* secondaryText(const QString& text, qreal size, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from reading a string that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ExplorerFont::font(size));
    QPalette look = label->palette();
    look.setColor(QPalette::WindowText, Palette::secondary(Palette::isDark(parent)));
    label->setPalette(look);
    return label;
}

QString fileSize(std::int64_t bytes)
{
    return shared::FileDisplayFormat::size(bytes);
}

// Gives the name after the last slash, ignoring one slash at the end: "/Volumes/Data/" becomes
// "Data". The root "/" is too short to be trimmed and leaves an empty name, so the path itself is
// returned. A text with no slash comes back whole, as lastIndexOf gives -1 and the cut starts at
// 0.
QString lastComponent(const QString& path)
{
    const QString trimmed = path.size() > 1 && path.endsWith(u'/') ? path.chopped(1) : path;
    const QString name = trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
    return name.isEmpty() ? trimmed : name;
}

// "/Users/a/b.txt" gives "/Users/a". A slash at position 0, as in "/b.txt", and a path with no
// slash both give "/". A slash at the end is not trimmed first, so "/a/b/" gives "/a/b".
QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// One row of a list card: an icon, a title with a secondary line, and a
// chevron.
PaintedButton* listRow(const QIcon& icon, const QString& title, const QString& detail, bool chevron)
{
    // The height of 48 is also the step of the separator lines in recentFolders(), so the two must
    // change together. The inset of 12 plus 36 for the icon and its gap starts the text at 48 from
    // the left.
    return new PaintedButton(QSize(300, 48), [icon, title, detail, chevron](QPainter& painter, const QRect& r, bool dark) {
        const QRect area = r.adjusted(12, 6, -12, -6);
        icon.paint(&painter, QRect(area.left(), area.center().y() - 12, 24, 24));
        const int textLeft = area.left() + 36;
        // A chevron reserves 20 at the right so that long text is shortened before it reaches the
        // arrow.
        const int textRight = area.right() - (chevron ? 20 : 0);
        painter.setPen(Palette::primary(dark));
        painter.setFont(ExplorerFont::font(12));
        const QFontMetrics titleMetrics(painter.font());
        painter.drawText(QRect(textLeft, area.top(), textRight - textLeft, area.height() / 2),
            Qt::AlignLeft | Qt::AlignBottom, titleMetrics.elidedText(title, Qt::ElideRight, textRight - textLeft));
        painter.setPen(Palette::secondary(dark));
        painter.setFont(ExplorerFont::font(10));
        const QFontMetrics detailMetrics(painter.font());
        // The detail is usually a path, so it is shortened in the middle, which keeps both its
        // start and its last folder readable.
        painter.drawText(QRect(textLeft, area.center().y() + 2, textRight - textLeft, area.height() / 2),
            Qt::AlignLeft | Qt::AlignTop, detailMetrics.elidedText(detail, Qt::ElideMiddle, textRight - textLeft));
        if (chevron)
            Symbols::paint(painter, QRectF(area.right() - 10, area.center().y() - 5, 10, 10),
                QStringLiteral("chevron.right"), Palette::tertiary(dark));
    });
}

} // namespace

// The page model is a child of the view and goes with it. The build at the end uses the width the
// view has before a layout sizes it; resizeEvent() builds again if the real width gives other
// column counts.
HomeView::HomeView(model::MainPageViewModel& window, model::PaneViewModel& pane, model::SettingsService& settings,
    std::function<void(const QUrl&)> openWindow, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_settings(settings)
    , m_page(new model::HomePage(window, pane, settings, this))
    , m_openWindow(std::move(openWindow))
{
    setObjectName(QStringLiteral("homePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_column = new QWidget(scroll);
    m_column->setAutoFillBackground(false);
    m_cards = new QVBoxLayout(m_column);
    m_cards->setContentsMargins(16, 16, 16, 16);
    m_cards->setSpacing(22);
    scroll->setWidget(m_column);
    outer->addWidget(scroll);
    connect(m_page, &model::HomePage::changed, this, [this] {
        // Many changes arrive together (a setting saved, then its list).
        if (m_rebuildQueued)
            return;
        // The zero timer runs once control is back in the event loop, so a click that changes the
        // page is finished before its own button is replaced. With the view as context, the
        // callback is dropped if the view is destroyed first.
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before rebuild() runs, so that a change signalled during the rebuild queues
            // another pass instead of being lost.
            m_rebuildQueued = false;
            // Hidden behind a folder (whose every visit adds a recent
            // folder), it is built when it shows again.
            if (isVisible())
                rebuild();
            else
                m_stale = true;
        });
    });
    rebuild();
}

HomeView::~HomeView() = default;

// Catches up on changes that came while the view was hidden. The flag is read and reset in one
// step, so several missed changes cost one rebuild. Recent files are requested on every show, but
// only while the page has that card.
void HomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_stale, false))
        rebuild();
    if (m_page->cards().contains(u"Recent files"_qs))
        m_page->loadRecentFiles();
}

// Rebuilds at once, but only when a grid gains or loses a column. Going from 805 to 806 wide takes
// the drives from two columns to three; the widths between such steps are left to the layouts.
void HomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grids take their column counts from the width.
    if (columnKey() != m_builtColumns)
        rebuild();
}

// Counts how many cells fit between the side margins of 16 each. One spacing is added because n
// cells have only n - 1 gaps: at width 800 the drives get (768 + 12) / 262 = 2 columns. A narrow
// or not yet sized view is clamped to 1, which the grids need because they divide by the count.
int HomeView::columns(int minimum, int spacing, int limit) const
{
    const int count = (width() - 32 + spacing) / (minimum + spacing);
    return std::clamp(count, 1, limit);
}

// Packs the counts into separate decimal digits: 6, 2 and 5 columns give 60205. The limit of 64
// keeps each of the last two below 100, so different layouts cannot share a key. The arguments
// must match those in quickAccess(), drives() and tags(), or a resize would miss a change of
// columns.
int HomeView::columnKey() const
{
    return columns(108, 0, 6) * 10000 + columns(250, 12, 64) * 100 + columns(140, 8, 64);
}

// The key is recorded with the build so that resizeEvent() compares against the layout on screen.
// Card order follows the model, and a title that matches no branch gets no card. Titles are
// compared in English and translated only in card().
void HomeView::rebuild()
{
    m_builtColumns = columnKey();
    clearRows(m_cards);
    for (const QString& title : m_page->cards()) {
        if (title == u"Quick access")
            m_cards->addWidget(card(title, {}, {}, [this] { return quickAccess(); }));
        else if (title == u"Drives")
            m_cards->addWidget(card(title, {}, {}, [this] { return drives(); }));
        else if (title == u"Network")
            m_cards->addWidget(card(title, QStringLiteral("Connect to server"),
                [this] { m_window.present(model::ToolKind::network); }, [this] { return network(); }));
        else if (title == u"Tags")
            m_cards->addWidget(card(title, {}, {}, [this] { return tags(); }));
        else if (title == u"Recent files")
            m_cards->addWidget(card(title, m_page->recentFiles().empty() ? QString() : QStringLiteral("Clear"),
                [this] { m_page->clearRecentFiles(); }, [this] { return recentFiles(); }));
        else if (title == u"Recent folders")
            m_cards->addWidget(card(title,
                m_settings.recentFolders().isEmpty() ? QString() : QStringLiteral("Clear"),
                [this] { m_page->clearRecentFolders(); }, [this] { return recentFolders(); }));
    }
    m_cards->addStretch(1);
}

// Makes the header, and the body if the card is expanded. The object name uses the English title,
// so it is the same in every language. The expanded state is read once here, so toggling it shows
// only after the next rebuild.
QWidget* HomeView::card(const QString& title, const QString& actionTitle, std::function<void()> action,
    const std::function<QWidget*()>& content)
{
    auto* box = new QWidget(m_column);
    box->setObjectName(QStringLiteral("card-") + title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    const bool expanded = m_page->expanded(title);
    const QString shown = localized(title);
    auto* disclosure = new PaintedButton(QSize(200, 24), [shown, expanded](QPainter& painter, const QRect& r, bool dark) {
        painter.setPen(Palette::secondary(dark));
        painter.setFont(ExplorerFont::font(12, QFont::DemiBold));
        painter.drawText(r.adjusted(0, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
        Symbols::paint(painter, QRectF(r.right() - 10, r.center().y() - 5, 10, 10),
            expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), Palette::secondary(dark));
    });
    disclosure->setObjectName(QStringLiteral("disclosure"));
    disclosure->setAccessibleName(shown);
    disclosure->setAccessibleDescription(localized(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed")));
    connect(disclosure, &QAbstractButton::clicked, m_page, [page = m_page, title] { page->toggleExpanded(title); });
    header->addWidget(disclosure, 1);
    // An empty title means no button, which is how rebuild() leaves out "Clear" when there is
    // nothing to clear.
    if (!actionTitle.isEmpty() && action) {
        auto* button = new QPushButton(localized(actionTitle), box);
        button->setObjectName(QStringLiteral("cardAction"));
        button->setFlat(true);
        button->setFont(ExplorerFont::native(11));
        connect(button, &QPushButton::clicked, this, action);
        header->addWidget(button);
    }
    layout->addLayout(header);
    // A collapsed card never calls its builder, so its list is not even read from the model.
    // Adding the body to the layout gives it a parent, so builders may return widgets without one,
    // but each call must return a new widget.
    if (expanded)
        layout->addWidget(content());
    return box;
}

QWidget* HomeView::quickAccess()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The 108 already holds the gap: 100 for the tile's hint and 8 for the grid spacing. Hence the
    // spacing of 0 passed here.
    const int count = columns(108, 0, 6);
    int index = 0;
    for (const auto& favorite : m_page->quickAccess()) {
        const QString name = visibleName(favorite.name);
        auto* tile = new PaintedButton(QSize(100, 72), [name, symbol = favorite.symbol](QPainter& painter, const QRect& r, bool dark) {
            fillBox(painter, r, 4, 0.55, dark, true);
            // A symbol name that Symbols does not know is drawn as a plain folder, so the tile
            // does not lose its icon.
            Symbols::paint(painter, QRectF(r.center().x() - 16, r.top() + 8, 32, 32),
                Symbols::contains(symbol) ? symbol : QStringLiteral("folder"), Palette::folder());
            Symbols::paint(painter, QRectF(r.right() - 16, r.top() + 7, 9, 9), QStringLiteral("pin"),
                Palette::secondary(dark));
            painter.setPen(Palette::primary(dark));
            painter.setFont(ExplorerFont::font(14));
            const QRect text(r.left() + 8, r.top() + 44, r.width() - 16, 20);
            painter.drawText(text, Qt::AlignCenter, QFontMetrics(painter.font()).elidedText(name, Qt::ElideRight, text.width()));
        });
        tile->setAccessibleName(name);
        const QUrl url = favorite.url();
        connect(tile, &QAbstractButton::clicked, m_page, [page = m_page, url] { page->navigate(url); });
        // The handlers keep a pointer to the window model and their own copy of the address, since
        // the favourite from the loop may be gone by the time a menu entry is chosen.
        auto* window = &m_window;
        tile->setMenu({{QStringLiteral("Open in new window"),
                           [open = m_openWindow, url] {
                               if (open)
                                   open(url);
                           }},
            {QStringLiteral("Copy"), [window, url] { window->copyReferences({url}); }},
            {QStringLiteral("Open in Terminal"), [window, url] { window->terminal(url); }},
            {QStringLiteral("Open in new tab"), [window, url] { window->newTab(url); }},
            {QStringLiteral("Open in other pane"), [window, url] { window->openOtherPane(url); }}});
        // Cells fill row by row: with 6 columns, index 7 lands in row 1, column 1, both counted
        // from 0.
        layout->addWidget(tile, index / count, index % count);
        ++index;
    }
    // Empty columns get a stretch too, so two tiles in a grid of six keep a sixth of the width
    // each instead of spreading out.
    for (int column = 0; column < count; ++column)
        layout->setColumnStretch(column, 1);
    return grid;
}

QWidget* HomeView::drives()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const int count = columns(250, 12, 64);
    // Read once per build and copied into the painters, so a new accent colour reaches the bars
    // with the next rebuild.
    const QColor accent = Palette::accent(m_settings.accentHex());
    int index = 0;
    for (const auto& drive : m_page->drives()) {
        const QString name = visibleName(volumeName(drive.url));
        const QString path = visibleName(platform::Paths::localPath(drive.url));
        QString capacity;
        // Relies on available being set whenever total is. Without a total the capacity stays
        // empty, and the painter and the accessible description fall back to the path.
        if (drive.total)
            capacity = localized(fileSize(*drive.available) + QStringLiteral(" free of ") + fileSize(*drive.total));
        // The capture copies the whole drive although the loop variable is a reference, so
        // painting does not depend on the model's list.
        auto* card = new PaintedButton(QSize(250, 105), [=](QPainter& painter, const QRect& r, bool dark) {
            fillBox(painter, r, 8, 0.65, dark, true);
            const QRect area = r.adjusted(17, 17, -17, -17);
            Symbols::paint(painter, QRectF(area.left(), area.center().y() - 16, 32, 32),
                drive.startup ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive"),
                Palette::secondary(dark));
            const int left = area.left() + 32 + 15;
            const int textWidth = area.right() - left;
            painter.setPen(Palette::primary(dark));
            painter.setFont(ExplorerFont::font(12, QFont::Medium));
            painter.drawText(QRect(left, area.top() + 6, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(painter.font()).elidedText(name, Qt::ElideRight, textWidth));
            painter.setFont(ExplorerFont::font(10));
            painter.setPen(Palette::secondary(dark));
            // A drive of unknown size shows its path in place of the bar and returns before total
            // is read below. The path may break at any character, as it may have no spaces to wrap
            // at.
            if (!drive.total) {
                painter.drawText(QRect(left, area.top() + 32, textWidth, 30), Qt::AlignLeft | Qt::TextWrapAnywhere, path);
                return;
            }
            const QRectF bar(left, area.top() + 34, textWidth, 6);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Palette::line(dark));
            painter.drawRoundedRect(bar, 3, 3);
            // The bar shows the used share: a total of 500 with 125 available gives 0.75, so a
            // track 200 wide is filled to 150. The clamp keeps the fill within the track.
            const double used = double(*drive.total - *drive.available) / double(*drive.total);
            painter.setBrush(accent);
            painter.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * std::clamp(used, 0.0, 1.0), bar.height()), 3, 3);
            painter.setPen(Palette::secondary(dark));
            painter.drawText(QRect(left, area.top() + 46, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(painter.font()).elidedText(capacity, Qt::ElideRight, textWidth));
        });
        card->setAccessibleName(name);
        card->setAccessibleDescription(capacity.isEmpty() ? path : capacity);
        connect(card, &QAbstractButton::clicked, m_page, [page = m_page, url = drive.url] { page->navigate(url); });
        auto* window = &m_window;
        card->setMenu({{QStringLiteral("Format drive in Disk Utility…"),
                           [window] { window->openApplication(QStringLiteral("com.apple.DiskUtility")); }},
            {QStringLiteral("Storage settings…"), [window] { window->openStorageSettings(); }}});
        layout->addWidget(card, index / count, index % count);
        ++index;
    }
    for (int column = 0; column < count; ++column)
        layout->setColumnStretch(column, 1);
    return grid;
}

// The hint below the rows is added whether or not volumes are mounted, so the card has a body even
// with an empty list.
QWidget* HomeView::network()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (const QUrl& volume : m_page->networkVolumes()) {
        const QString path = platform::Paths::localPath(volume);
        auto* row = listRow(Symbols::icon(QStringLiteral("network"), Palette::secondary(Palette::isDark(this)), 24),
            visibleName(lastComponent(path)), visibleName(path), true);
        connect(row, &QAbstractButton::clicked, m_page, [page = m_page, volume] { page->navigate(volume); });
        layout->addWidget(row);
    }
    layout->addWidget(secondaryText(
        localized(QStringLiteral("Mounted network locations appear here. Connect to a server to browse another location.")),
        11, box));
    return box;
}

QWidget* HomeView::tags()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    const int count = columns(140, 8, 64);
    int index = 0;
    for (const auto& tag : m_page->tags()) {
        // The accent colour stands in when Palette::color yields none for the tag.
        QColor color = Palette::color(tag.customHex.value_or(QString())).value_or(Palette::accent(m_settings.accentHex()));
        auto* cell = new QToolButton(grid);
        cell->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cell->setText(visibleName(tag.name));
        cell->setIcon(Symbols::icon(QStringLiteral("tag"), color, 14));
        QPalette look = cell->palette();
        look.setColor(QPalette::ButtonText, color);
        cell->setPalette(look);
        cell->setFont(ExplorerFont::font(12, QFont::Medium));
        // The click passes on the stored name, not the visibleName() form shown on the button,
        // because the tag browser is opened by that name.
        connect(cell, &QToolButton::clicked, this, [this, name = tag.name] { showTag(name); });
        layout->addWidget(cell, index / count, index % count);
        ++index;
    }
    for (int column = 0; column < count; ++column)
        layout->setColumnStretch(column, 1);
    return grid;
}

// Shows one sheet at a time: an earlier one is scheduled for deletion before the new one is built.
// The sheet covers the window and is not part of the card column, so a rebuild leaves it open.
void HomeView::showTag(const QString& name)
{
    if (m_tagSheet)
        m_tagSheet->deleteLater();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 0);
    auto* title = new QLabel(localized(QStringLiteral("Tags")), content);
    title->setFont(ExplorerFont::font(15, QFont::DemiBold));
    header->addWidget(title, 1);
    auto* done = new DialogButton(QStringLiteral("Done"), DialogButton::Role::primary, content);
    // Escape presses "Done", so both ways of closing go through the overlay's dismiss().
    done->setShortcut(QKeySequence(Qt::Key_Escape));
    header->addWidget(done);
    column->addLayout(header);
    column->addWidget(new TagBrowserView(m_window, name, content), 1);
    QPointer<QWidget>* sheet = &m_tagSheet;
    auto* overlay = new DialogOverlay(QStringLiteral("tagSheet"), content,
        [sheet, self = QPointer(this)] {
            // The overlay is given the window and not this view, so the view may be gone when this
            // runs. self must be tested first, because sheet points at a member of the view. The
            // sheet is then hidden at once, as deleteLater() removes it only when the event loop
            // gets to it.
            if (self && *sheet) {
                (*sheet)->hide();
                (*sheet)->deleteLater();
            }
        },
        window());
    m_tagSheet = overlay;
    connect(done, &QPushButton::clicked, overlay, &DialogOverlay::dismiss);
    overlay->setGeometry(window()->rect());
    // A child added to a window that is already visible stays hidden until shown; raising it puts
    // it above its siblings.
    overlay->show();
    overlay->raise();
}

QWidget* HomeView::recentFiles()
{
    const auto& files = m_page->recentFiles();
    if (files.empty())
        return secondaryText(localized(QStringLiteral("Files you open will appear here.")), 11, this);
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stops at the page's limit even if the model holds more files.
    for (std::size_t i = 0; i < files.size() && int(i) < model::HomePage::recentFileLimit; ++i) {
        // Copied because the click and menu handlers outlive this loop.
        const QUrl url = files[i];
        const QString path = platform::Paths::localPath(url);
        // The icon is chosen by the real file name, while the row shows the visibleName() form.
        auto* row = listRow(FileIcons::forName(lastComponent(path), false), visibleName(lastComponent(path)),
            visibleName(parentPath(path)), false);
        connect(row, &QAbstractButton::clicked, m_page, [page = m_page, url] { page->openRecentFile(url); });
        // Goes to the folder that holds the file: "/Users/a/b.txt" opens "/Users/a".
        row->setMenu({{QStringLiteral("Open file location"),
                          [page = m_page, path] { page->navigate(platform::Paths::fileUrl(parentPath(path))); }},
            {QStringLiteral("Copy path"), [page = m_page, url] { page->copyPath(url); }}});
        layout->addWidget(row);
    }
    return box;
}

QWidget* HomeView::recentFolders()
{
    const QStringList folders = m_page->recentFolders();
    if (folders.isEmpty()) {
        auto* empty = new PaintedBox([text = localized(QStringLiteral("Folders you open will appear here."))](
                                                            QPainter& painter, const QRect& r, bool dark) {
            fillBox(painter, r, 8, 0.45, dark, false);
            const QRect area = r.adjusted(20, 20, -20, -20);
            Symbols::paint(painter, QRectF(area.left(), area.center().y() - 11, 22, 22),
                QStringLiteral("clock.arrow.circlepath"), Palette::tertiary(dark));
            painter.setPen(Palette::secondary(dark));
            painter.setFont(ExplorerFont::font(12));
            painter.drawText(area.adjusted(34, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        });
        // 62 is the icon's 22 plus the inset of 20 above and below.
        empty->setFixedHeight(62);
        return empty;
    }
    // Draws the lines between rows: three rows get lines at 48.5 and 96.5, with none after the
    // last. They meet the rows only while each row is 48 high and the layout below has no margins
    // or spacing. The row count is fixed at build time, so a changed list needs a new box.
    auto* box = new PaintedBox([rows = int(folders.size())](QPainter& painter, const QRect& r, bool dark) {
        fillBox(painter, r, 8, 0.45, dark, false);
        painter.setPen(QPen(Palette::line(dark), 1));
        for (int row = 1; row < rows; ++row)
            painter.drawLine(QPointF(r.left() + 44, row * 48 + 0.5), QPointF(r.right(), row * 48 + 0.5));
    });
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const QString& path : folders) {
        auto* row = listRow(Symbols::icon(QStringLiteral("folder.fill"), Palette::folder(), 24),
            visibleName(lastComponent(path)), visibleName(path), true);
        connect(row, &QAbstractButton::clicked, m_page,
            [page = m_page, path] { page->navigate(platform::Paths::fileUrl(path)); });
        layout->addWidget(row);
    }
    return box;
}

} // namespace tarnwick::views
