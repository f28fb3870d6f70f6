/*
 * Lays out one pane and decides which page it shows: the archive browser, the server browser, the
 * home page, the error page or the file area with its banner, loading card and empty notice. The
 * frame is built once; redraw() then reads the pane's state afresh and derives one content page
 * and one overlay from it. The file area is a single widget that moves between the main stack and
 * an embedding browser, so it has to be taken back before a browser is replaced or plain files are
 * shown. Given a window, the pane also makes its own file layout and browsers and swaps the
 * browsers as the virtual location changes. A filter on the application makes the pane active when
 * something in it is pressed.
 */
#include "views/look/divider.h"
#include "views/frame/explorerpane.h"

#include "model/archive/archivebrowser.h"
#include "model/window/mainpageviewmodel.h"
#include "views/places/archivebrowserview.h"
#include "views/places/networkbrowserview.h"

#include "views/files/sharedfilelayout.h"

#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/panecolors.h"
#include "views/look/symbols.h"
#include "views/dialogs/plainmessage.h"
#include "views/look/visiblename.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace Paths = platform::Paths;
using shared::NativeLocalization;

namespace {

// Used both for the filled corners and for the border's arcs; with two different radii they would
// no longer meet.
constexpr qreal boxRadius = 8;

QString tr_(const char* english)
{
    // Decoded as UTF-8 because the texts contain characters outside ASCII, such as the ellipsis
    // and the curly apostrophe.
    return NativeLocalization::text(QString::fromUtf8(english));
}

// The rounded box: the surface below the content, and above it the border
// and the corners outside the rounded edge in the window's colour.
class ContentBox final : public QWidget {
public:
    // The accent is a callback and not a flag: it is asked at each paint of the edge, so a repaint
    // is enough after the state behind it changes.
    ContentBox(model::SettingsService& settings, std::function<bool()> accent, QWidget* parent)
        : QWidget(parent)
        , m_settings(settings)
        , m_accent(std::move(accent))
    {
        m_edge = new Edge(this);
    }

    void raiseEdge()
    {
        // The edge is in no layout, so its size has to be set by hand to follow the box.
        m_edge->setGeometry(rect());
        m_edge->raise();
        m_edge->update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Fills the corners as well; the edge above later covers what lies outside the curve,
        // together with any content painted there.
        painter.fillRect(rect(), PaneColors::of(m_settings, *this).surface);
    }
    void resizeEvent(QResizeEvent*) override { raiseEdge(); }
    void childEvent(QChildEvent* event) override
    {
        QWidget::childEvent(event);
        // Keeps the edge on top of children that are added later. The edge's own arrival comes
        // through here too, while m_edge is still null because its constructor has not returned.
        if (event->added() && m_edge)
            m_edge->raise();
    }

private:
    class Edge final : public QWidget {
    public:
        explicit Edge(ContentBox* box)
            : QWidget(box)
            , m_box(box)
        {
            // The edge covers the whole box, so without this it would take the clicks meant for
            // the content.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            // It lies over the rows: a repaint of rows away from the rim
            // has nothing of it to draw.
            const int rim = int(boxRadius) / 3 + 2;
            // With a radius of 8 the rim is 8 / 3 + 2 = 4 pixels. The area outside the curve
            // reaches only about 2.3 pixels in from each side on the diagonal, so a repaint that
            // lies wholly within the inner rectangle touches neither corner nor border.
            if (rect().adjusted(rim, rim, -rim, -rim).contains(event->rect()))
                return;
            const PaneColors colors = PaneColors::of(m_box->m_settings, *this);
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The four corners outside the rounded rectangle, each a corner
            // square less its quarter circle.
            const QRectF area(rect());
            const qreal d = 2 * boxRadius;
            QPainterPath corners;
            // Runs from the corner point along one side to where the curve begins, follows a
            // quarter circle counterclockwise to the other side, and closes. At the top left that
            // is (0,0) to (8,0), then the arc from 90 to 180 degrees, ending at (0,8).
            const auto corner = [&](QPointF point, QPointF along, QRectF circle, qreal from) {
                corners.moveTo(point);
                corners.lineTo(along);
                corners.arcTo(circle, from, 90);
                corners.closeSubpath();
            };
            corner(area.topLeft(), area.topLeft() + QPointF(boxRadius, 0), QRectF(area.topLeft(), QSizeF(d, d)), 90);
            corner(area.topRight(), area.topRight() + QPointF(0, boxRadius),
                QRectF(area.topRight() - QPointF(d, 0), QSizeF(d, d)), 0);
            corner(area.bottomRight(), area.bottomRight() - QPointF(boxRadius, 0),
                QRectF(area.bottomRight() - QPointF(d, d), QSizeF(d, d)), 270);
            corner(area.bottomLeft(), area.bottomLeft() - QPointF(0, boxRadius),
                QRectF(area.bottomLeft() - QPointF(0, d), QSizeF(d, d)), 180);
            painter.fillPath(corners, palette().color(QPalette::Window));
            QColor border = colors.line;
            // Asked while painting, so the border follows the pane's active state without a copy
            // of it here.
            if (m_box->m_accent()) {
                border = colors.accent;
                border.setAlphaF(0.65f);
            }
            painter.setPen(QPen(border, 1));
            painter.setBrush(Qt::NoBrush);
            // Four sides and four arcs: a rounded rectangle of the whole
            // size is stroked as one big path, for every repaint of the rows.
            const QRectF line = area.adjusted(0.5, 0.5, -0.5, -0.5);
            const qreal r = boxRadius;
            painter.drawLine(QPointF(line.left() + r, line.top()), QPointF(line.right() - r, line.top()));
            painter.drawLine(QPointF(line.right(), line.top() + r), QPointF(line.right(), line.bottom() - r));
            painter.drawLine(QPointF(line.right() - r, line.bottom()), QPointF(line.left() + r, line.bottom()));
            painter.drawLine(QPointF(line.left(), line.bottom() - r), QPointF(line.left(), line.top() + r));
            const QSizeF round(2 * r, 2 * r);
            // drawArc() counts in sixteenths of a degree, unlike arcTo() above, hence the factor
            // 16. The start angles are the same as those of the filled corners.
            painter.drawArc(QRectF(line.topLeft(), round), 90 * 16, 90 * 16);
            painter.drawArc(QRectF(line.topRight() - QPointF(2 * r, 0), round), 0, 90 * 16);
            painter.drawArc(QRectF(line.bottomRight() - QPointF(2 * r, 2 * r), round), 270 * 16, 90 * 16);
            painter.drawArc(QRectF(line.bottomLeft() - QPointF(0, 2 * r), round), 180 * 16, 90 * 16);
        }

    private:
        // A plain pointer is enough: the box is the parent, so it owns the edge and outlives it.
        ContentBox* m_box;
    };

    model::SettingsService& m_settings;
    std::function<bool()> m_accent;
    Edge* m_edge = nullptr;
};

// The loading card: the window's colour, slightly translucent, in a
// rounded rectangle.
class Card final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Taken from the palette at each paint, so the card follows a change of theme without
        // further work.
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.92f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(material);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// The search banner's tinted strip.
class Tint final : public QWidget {
public:
    Tint(model::SettingsService& settings, QWidget* parent)
        : QWidget(parent)
        , m_settings(settings)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor tint = PaneColors::of(m_settings, *this).accent;
        // Replaces the accent's own alpha instead of scaling it, so the strip is equally faint for
        // any accent colour.
        tint.setAlphaF(0.06f);
        QPainter(this).fillRect(rect(), tint);
    }

private:
    model::SettingsService& m_settings;
};

// Works on a copy and changes only size and weight, so the family of the widget's font is kept.
QFont sized(QFont font, qreal points, QFont::Weight weight = QFont::Normal)
{
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace

// Enough for a pane without a window: the slots then stay empty until a caller fills them, and the
// placeholder list shows the item names.
ExplorerPane::ExplorerPane(
    model::SettingsService& settings, model::PaneViewModel& pane, WindowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_pane(&pane)
    , m_actions(std::move(actions))
{
    // Comes first because redraw() and fillPlaceholder() use the widgets without checking that
    // they exist.
    build();
    for (auto signal : {&model::PaneViewModel::historyChanged, &model::PaneViewModel::virtualLocationChanged,
             &model::PaneViewModel::libraryChanged, &model::PaneViewModel::changed, &model::PaneViewModel::errorChanged,
             &model::PaneViewModel::loadingChanged, &model::PaneViewModel::recursiveSearchChanged,
             &model::PaneViewModel::queryChanged, &model::PaneViewModel::visibleItemsChanged})
        connect(&pane, signal, this, &ExplorerPane::redraw);
    // Kept apart from redraw(), since refilling the list is needed only when the items change and
    // not at every signal.
    connect(&pane, &model::PaneViewModel::visibleItemsChanged, this, &ExplorerPane::fillPlaceholder);
    for (auto signal : {&model::SettingsService::toolbarVisibleChanged, &model::SettingsService::preferencesChanged,
             &model::SettingsService::accentHexChanged, &model::SettingsService::appearanceChanged})
        connect(&settings, signal, this, &ExplorerPane::redraw);
    m_loadingDelay.setSingleShot(true);
    // A load that ends within 150 milliseconds shows no card, so quick folder changes do not
    // flicker.
    m_loadingDelay.setInterval(150);
    connect(&m_loadingDelay, &QTimer::timeout, this, [this] {
        // The state is read again when the delay ends, so the card appears only if the pane is
        // still loading.
        if (m_pane && overlay() == Overlay::loading)
            m_loadingCard->setVisible(true);
    });
    // Installed on the application because mouse presses go to the control under the pointer; a
    // filter on the pane alone would miss those on its children. Views added later are covered
    // without further steps.
    qApp->installEventFilter(this);
    fillPlaceholder();
    redraw();
}

// The shared pointer is dereferenced for the first constructor, so it must not be null.
ExplorerPane::ExplorerPane(model::SettingsService& settings, model::MainPageViewModel& window,
    std::shared_ptr<model::PaneViewModel> pane, WindowActions actions, QWidget* parent)
    : ExplorerPane(settings, *pane, std::move(actions), parent)
{
    m_window = &window;
    // Stored before the updates below, which hand it on to the browsers they create.
    m_sharedPane = pane;
    setFileLayout(new SharedFileLayout(window, std::move(pane), settings));
    // Slots run in the order they were connected, so on a change of location redraw() comes first,
    // then these two. When one of them swaps a browser, setSlot() redraws again and the new view
    // is picked up.
    connect(m_pane, &model::PaneViewModel::virtualLocationChanged, this, &ExplorerPane::updateArchiveBrowser);
    connect(m_pane, &model::PaneViewModel::virtualLocationChanged, this, &ExplorerPane::updateServerBrowser);
    // Called once by hand, since the pane may already stand in an archive or on a server and no
    // signal would follow.
    updateArchiveBrowser();
    updateServerBrowser();
}

void ExplorerPane::updateServerBrowser()
{
    if (!m_window || !m_pane)
        return;
    // A virtual pane without an archive is a server pane; content() draws the same line.
    const bool server = m_pane->isVirtual() && !m_pane->archiveUrl();
    const bool shown = m_serverSlot->findChild<NetworkBrowserView*>(QString(), Qt::FindDirectChildrenOnly);
    // Only the kind of location counts here: moving between folders of a server keeps the view
    // that is there.
    if (server == shown)
        return;
    // Taken back before the browser is replaced, as the file area would otherwise be destroyed
    // along with it.
    reclaimFiles();
    setServerBrowser(server ? new NetworkBrowserView(*m_window, m_sharedPane) : nullptr);
}

void ExplorerPane::updateArchiveBrowser()
{
    if (!m_window || !m_pane)
        return;
    const auto archive = m_pane->archiveUrl();
    auto* current = m_archiveSlot->findChild<ArchiveBrowserView*>(QString(), Qt::FindDirectChildrenOnly);
    // Moving about inside one archive keeps its browser, while opening another archive makes a new
    // one for that address.
    if (current && archive && current->browser().archiveUrl() == archive)
        return;
    if (!current && !archive)
        return;
    reclaimFiles();
    setArchiveBrowser(
        archive ? new ArchiveBrowserView(*m_window, m_sharedPane, ArchiveBrowserView::requestFor(*archive)) : nullptr);
}

// Brings the file area back from a browser; adding it to the stack also changes its parent.
// Nothing happens if it is already there. The page may get another index by this, so pages are
// selected by widget and not by number.
void ExplorerPane::reclaimFiles()
{
    if (m_fileArea->parentWidget() != m_main)
        m_main->addWidget(m_fileArea);
}

ExplorerPane::~ExplorerPane()
{
    // The views inside still publish to the pane while they go (a table
    // giving up its selection); this pane must not redraw from half of them.
    if (m_pane)
        disconnect(m_pane, nullptr, this, nullptr);
    // Child widgets are destroyed by QWidget's destructor, after this class's own fields are gone,
    // so a settings signal during that time must not reach redraw() either.
    disconnect(&m_settings, nullptr, this, nullptr);
}

// Creates the fixed widgets and wires their buttons, but leaves it to redraw() to decide what is
// visible. It runs once, before any signal is connected.
void ExplorerPane::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 0, 0, 0);
    outer->setSpacing(4);

    m_commandBar = new QWidget(this);
    m_commandBar->setObjectName(QStringLiteral("commandBar"));
    // Each slot needs a layout from the start, because setSlot() and redraw() use it without a
    // check. An empty one means that the slot holds nothing.
    new QVBoxLayout(m_commandBar);
    m_commandBar->layout()->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_commandBar);

    auto* box = new ContentBox(m_settings, [this] { return accentBorder(); }, this);
    box->setObjectName(QStringLiteral("contentBox"));
    m_box = box;
    outer->addWidget(m_box, 1);
    auto* boxLayout = new QVBoxLayout(m_box);
    // One pixel on each side keeps the content off the border line that the edge draws.
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->setSpacing(0);

    // Library header.
    m_libraryHeader = new QWidget(m_box);
    m_libraryHeader->setObjectName(QStringLiteral("libraryHeader"));
    auto* headerColumn = new QVBoxLayout(m_libraryHeader);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    m_libraryName = new QLabel(m_libraryHeader);
    m_libraryCount = new QLabel(m_libraryHeader);
    m_libraryCount->setForegroundRole(QPalette::PlaceholderText);
    for (auto* label : {m_libraryName, m_libraryCount})
        label->setFont(sized(label->font(), 10));
    header->addWidget(m_libraryName);
    header->addStretch(1);
    header->addWidget(m_libraryCount);
    headerColumn->addLayout(header);
    headerColumn->addWidget(divider(m_libraryHeader));
    boxLayout->addWidget(m_libraryHeader);

    m_main = new QStackedWidget(m_box);
    boxLayout->addWidget(m_main, 1);
    for (QWidget** slot : {&m_archiveSlot, &m_serverSlot, &m_homeSlot}) {
        *slot = new QWidget(m_main);
        (new QVBoxLayout(*slot))->setContentsMargins(0, 0, 0, 0);
        // The stack shows its first page until redraw() picks the right one at the end of the
        // constructor.
        m_main->addWidget(*slot);
    }
    m_archiveSlot->setObjectName(QStringLiteral("archiveSlot"));
    m_serverSlot->setObjectName(QStringLiteral("serverSlot"));
    m_homeSlot->setObjectName(QStringLiteral("homeSlot"));

    // Error page.
    m_errorPage = new QWidget(m_main);
    m_errorPage->setObjectName(QStringLiteral("errorPage"));
    auto* error = new QVBoxLayout(m_errorPage);
    error->setSpacing(10);
    error->addStretch(1);
    m_errorIcon = new QLabel(m_errorPage);
    m_errorIcon->setAlignment(Qt::AlignCenter);
    error->addWidget(m_errorIcon);
    auto* errorTitle = new QLabel(tr_("Couldn’t open folder"), m_errorPage);
    errorTitle->setObjectName(QStringLiteral("errorTitle"));
    errorTitle->setFont(sized(errorTitle->font(), 15, QFont::Bold));
    errorTitle->setAlignment(Qt::AlignCenter);
    error->addWidget(errorTitle);
    m_errorText = new QLabel(m_errorPage);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    // Makes the message selectable with mouse and keyboard, so that a long error can be copied.
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorText->setForegroundRole(QPalette::PlaceholderText);
    error->addWidget(m_errorText);
    auto* errorButtons = new QHBoxLayout;
    errorButtons->addStretch(1);
    auto* retry = new QPushButton(tr_("Try again"), m_errorPage);
    retry->setObjectName(QStringLiteral("tryAgain"));
    // The argument asks for a plain listing of the folder; true, as under Search subfolders,
    // starts the recursive search.
    connect(retry, &QPushButton::clicked, this, [this] { if (m_pane) m_pane->refresh(false); });
    auto* choose = new QPushButton(tr_("Choose folder…"), m_errorPage);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    // The pane is made active first, because chooseFolder() is not told which pane it is for.
    // Either callback may be unset, so each is checked.
    connect(choose, &QPushButton::clicked, this, [this] {
        if (m_pane && m_actions.activate)
            m_actions.activate(m_pane->id());
        if (m_actions.chooseFolder)
            m_actions.chooseFolder();
    });
    errorButtons->addWidget(retry);
    errorButtons->addWidget(choose);
    errorButtons->addStretch(1);
    error->addLayout(errorButtons);
    error->addStretch(1);
    m_main->addWidget(m_errorPage);

    // File area: the banner above the layout and its overlays.
    m_fileArea = new QWidget(m_main);
    m_fileArea->setObjectName(QStringLiteral("fileArea"));
    auto* files = new QVBoxLayout(m_fileArea);
    files->setContentsMargins(0, 0, 0, 0);
    files->setSpacing(0);
    m_banner = new QWidget(m_fileArea);
    m_banner->setObjectName(QStringLiteral("searchBanner"));
    auto* bannerColumn = new QVBoxLayout(m_banner);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(0);
    auto* tint = new Tint(m_settings, m_banner);
    auto* banner = new QHBoxLayout(tint);
    banner->setContentsMargins(10, 10, 10, 10);
    m_bannerIcon = new QLabel(tint);
    auto* bannerText = new QLabel(tr_("Results in this folder and subfolders"), tint);
    auto* clear = new QPushButton(tr_("Clear"), tint);
    clear->setObjectName(QStringLiteral("clearSearch"));
    clear->setFlat(true);
    for (QWidget* widget : {static_cast<QWidget*>(m_bannerIcon), static_cast<QWidget*>(bannerText),
             static_cast<QWidget*>(clear)})
        widget->setFont(sized(widget->font(), 11));
    connect(clear, &QPushButton::clicked, this, [this] {
        if (!m_pane)
            return;
        // The query is emptied before the refresh, so the new listing runs without it. The refresh
        // is not recursive, and the banner disappears once the pane no longer reports a recursive
        // search.
        m_pane->setQuery(QString());
        m_pane->refresh(false);
    });
    banner->addWidget(m_bannerIcon);
    banner->addWidget(bannerText);
    banner->addStretch(1);
    banner->addWidget(clear);
    bannerColumn->addWidget(tint);
    bannerColumn->addWidget(divider(m_banner));
    files->addWidget(m_banner);

    auto* stage = new QWidget(m_fileArea);
    // The layout, the loading card and the empty notice share cell 0,0 and so lie over one
    // another. The later ones are stacked above, which puts both overlays in front of the files.
    auto* stageGrid = new QGridLayout(stage);
    stageGrid->setContentsMargins(0, 0, 0, 0);
    m_layoutSlot = new QWidget(stage);
    m_layoutSlot->setObjectName(QStringLiteral("layoutSlot"));
    (new QVBoxLayout(m_layoutSlot))->setContentsMargins(0, 0, 0, 0);
    // Stands in as a plain list of names until a file layout is set, and is kept for reuse when
    // that is taken away again.
    m_placeholder = new QListWidget(m_layoutSlot);
    m_placeholder->setObjectName(QStringLiteral("items"));
    m_placeholder->setFrameShape(QFrame::NoFrame);
    m_placeholder->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Neither the list nor its viewport paints a background, so the surface of the content box
    // shows through.
    m_placeholder->viewport()->setAutoFillBackground(false);
    m_placeholder->setAutoFillBackground(false);
    m_layoutSlot->layout()->addWidget(m_placeholder);
    stageGrid->addWidget(m_layoutSlot, 0, 0);

    auto* card = new Card(stage);
    card->setObjectName(QStringLiteral("loadingCard"));
    m_loadingCard = card;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(8);
    auto* busy = new QProgressBar(card);
    // An empty range makes the bar run without a percentage, as the length of a listing is not
    // known.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    cardColumn->addWidget(busy, 0, Qt::AlignHCenter);
    m_loadingText = new QLabel(card);
    m_loadingText->setObjectName(QStringLiteral("loadingText"));
    m_loadingText->setFont(sized(m_loadingText->font(), 10));
    m_loadingText->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(m_loadingText);
    m_stop = new QPushButton(tr_("Stop"), card);
    m_stop->setObjectName(QStringLiteral("stop"));
    // Reachable only during a recursive search, since redraw() hides the button for an ordinary
    // load.
    connect(m_stop, &QPushButton::clicked, this, [this] { if (m_pane) m_pane->stopLoading(); });
    cardColumn->addWidget(m_stop, 0, Qt::AlignHCenter);
    stageGrid->addWidget(card, 0, 0, Qt::AlignCenter);

    m_emptyNotice = new QWidget(stage);
    m_emptyNotice->setObjectName(QStringLiteral("emptyNotice"));
    auto* notice = new QVBoxLayout(m_emptyNotice);
    notice->setSpacing(12);
    m_emptyIcon = new QLabel(m_emptyNotice);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_emptyNotice);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_searchSubfolders = new QPushButton(tr_("Search subfolders"), m_emptyNotice);
    m_searchSubfolders->setObjectName(QStringLiteral("searchSubfolders"));
    // Runs the query that is already set again, this time through the subfolders.
    connect(m_searchSubfolders, &QPushButton::clicked, this, [this] { if (m_pane) m_pane->refresh(true); });
    notice->addWidget(m_emptyIcon);
    notice->addWidget(m_emptyText);
    notice->addWidget(m_searchSubfolders, 0, Qt::AlignHCenter);
    // Centred and no larger than its content, so the layout around it can still be reached with
    // the mouse.
    stageGrid->addWidget(m_emptyNotice, 0, 0, Qt::AlignCenter);
    files->addWidget(stage, 1);
    m_main->addWidget(m_fileArea);

    m_statusBar = new QWidget(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    (new QVBoxLayout(m_statusBar))->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_statusBar);
    // Gives the edge the box's geometry and puts it above everything that was just built.
    box->raiseEdge();
}

void ExplorerPane::setSlot(QWidget* slot, QWidget* view)
{
    // A browser may hold the file area; it stays the pane's.
    if (slot == m_archiveSlot || slot == m_serverSlot)
        reclaimFiles();
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The old view goes through deleteLater(), which lets code of its own still on the stack
    // finish. The placeholder is spared because setFileLayout() uses it again.
    while (QLayoutItem* item = slot->layout()->takeAt(0)) {
        if (item->widget() && item->widget() != m_placeholder)
            item->widget()->deleteLater();
        delete item;
    }
    if (view) {
        // Makes the slot the view's parent, so the view is owned from here on and may be passed in
        // without one.
        slot->layout()->addWidget(view);
        // Shown now rather than when the layout gets to it, so that the
        // keyboard can be handed to it at once.
        if (!(view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            view->show();
    }
    // Needed after each swap: an emptied bar must be hidden, and a new browser must be given the
    // file area.
    redraw();
}

// Passing null empties the slot, and redraw() then hides the bar because its layout has no item
// left. The setters below work through the same path.
void ExplorerPane::setCommandBar(QWidget* bar) { setSlot(m_commandBar, bar); }
void ExplorerPane::setStatusBar(QWidget* bar) { setSlot(m_statusBar, bar); }
void ExplorerPane::setArchiveBrowser(QWidget* view) { setSlot(m_archiveSlot, view); }
void ExplorerPane::setServerBrowser(QWidget* view) { setSlot(m_serverSlot, view); }
void ExplorerPane::setHomePage(QWidget* view) { setSlot(m_homeSlot, view); }

// Swaps the real file view in and the placeholder out, or back again for null. A previous layout
// is deleted by setSlot().
void ExplorerPane::setFileLayout(QWidget* view)
{
    m_placeholder->hide();
    m_hasFileLayout = view != nullptr;
    setSlot(m_layoutSlot, view ? view : m_placeholder);
    // Necessary for the way back: the placeholder was hidden explicitly above, and setSlot()
    // leaves such a view hidden.
    m_placeholder->setVisible(!view);
    // With a layout set this merely empties the list; without one it fills the list from the
    // pane's current items.
    fillPlaceholder();
}

// Gives the keyboard to the first suitable control. The layout comes first, also while the file
// area is embedded in a browser, and if nothing fits the focus stays where it is.
void ExplorerPane::focusItems()
{
    for (QWidget* slot : {m_layoutSlot, m_archiveSlot, m_serverSlot, m_homeSlot}) {
        // Visibility is judged relative to the pane, so this also works before the window itself
        // is shown.
        if (!slot->isVisibleTo(this))
            continue;
        for (QWidget* child : slot->findChildren<QWidget*>()) {
            // The whole StrongFocus mask has to be present: a control that takes focus by click
            // alone is passed over, while one with WheelFocus qualifies.
            if (child->isVisibleTo(this) && child->isEnabled()
                && (child->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus) {
                child->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
}

void ExplorerPane::setTabState(bool twoPanes, bool active)
{
    m_twoPanes = twoPanes;
    m_active = active;
    m_box->update();
    // The border is drawn by the edge, a child private to ContentBox, so it is reached by updating
    // the direct children.
    for (QWidget* child : m_box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->update();
}

// Order decides. An archive comes before the general virtual case, and both come before the
// history test, as a virtual pane need not have a current folder. The error page is thus reached
// only for ordinary folders. The pane must exist; callers check that.
ExplorerPane::Content ExplorerPane::content() const
{
    if (m_pane->archiveUrl())
        return Content::archive;
    if (m_pane->isVirtual())
        return Content::server;
    if (!m_pane->history().current())
        return Content::home;
    if (m_pane->error())
        return Content::error;
    return Content::files;
}

// Picks at most one overlay, with loading ahead of the rest. The session checks come before the
// item test, so a pane whose browser is still busy is not called empty.
ExplorerPane::Overlay ExplorerPane::overlay() const
{
    if (m_pane->loading())
        return Overlay::loading;
    // The archive browser shows its own busy bar.
    if (m_pane->archiveUrl() && m_pane->archiveSession().loading())
        return Overlay::none;
    // The server browser shows its own working bar.
    if (m_pane->isVirtual() && !m_pane->archiveUrl() && m_pane->networkSession().busy())
        return Overlay::none;
    const auto visible = m_pane->visibleItems();
    // No list at all and a list without items are treated alike.
    if (!visible || visible->empty())
        return Overlay::empty;
    return Overlay::none;
}

void ExplorerPane::redraw()
{
    if (!m_pane)
        return;
    const model::PaneViewModel& pane = *m_pane;
    // On the home page there is neither a current folder nor a virtual location, so the command
    // bar is hidden there whatever the setting says.
    m_commandBar->setVisible(m_settings.toolbarVisible() && (pane.history().current() || pane.isVirtual())
        && m_commandBar->layout()->count() > 0);
    m_statusBar->setVisible(m_settings.preferences().showStatusBar && m_statusBar->layout()->count() > 0);

    const auto& library = pane.library();
    m_libraryHeader->setVisible(library.has_value());
    if (library) {
        setPlainText(m_libraryName, library->name);
        const auto& current = pane.history().current();
        const QString folder = current ? visibleName(Paths::lastComponent(Paths::localPath(*current))) : QString();
        // The whole sentence is put together before it is translated, for example "3 folders ·
        // saves to Documents" for a library of three folders whose current folder is Documents.
        setPlainText(m_libraryCount, NativeLocalization::text(
            QString::number(library->folders.size()) + QStringLiteral(" folders · saves to ") + folder));
    }

    switch (content()) {
    case Content::archive:
        // The slot can still be empty here, since redraw() runs before updateArchiveBrowser() on a
        // change of location; the redraw after the swap then embeds the files. As this runs on
        // each redraw, embedFiles() is called again and again with the same widget.
        if (auto* browser = m_archiveSlot->findChild<ArchiveBrowserView*>(QString(), Qt::FindDirectChildrenOnly))
            browser->embedFiles(m_fileArea);
        m_main->setCurrentWidget(m_archiveSlot);
        break;
    case Content::server:
        if (auto* browser = m_serverSlot->findChild<NetworkBrowserView*>(QString(), Qt::FindDirectChildrenOnly))
            browser->embedFiles(m_fileArea);
        m_main->setCurrentWidget(m_serverSlot);
        break;
    case Content::home:
        m_main->setCurrentWidget(m_homeSlot);
        break;
    case Content::error:
        // content() returns error only while the pane holds one, so the value can be read without
        // another check.
        setPlainText(m_errorText, NativeLocalization::text(*pane.error()));
        m_main->setCurrentWidget(m_errorPage);
        break;
    case Content::files:
        // The stack can select only a page it contains, so the file area has to come home from a
        // browser first.
        reclaimFiles();
        m_main->setCurrentWidget(m_fileArea);
        break;
    }

    const bool recursive = pane.recursiveSearch();
    const bool queried = !pane.query().isEmpty();
    m_banner->setVisible(recursive);
    const Overlay shown = overlay();
    // Any other state ends the wait and the card at once; only the appearance is delayed, not the
    // disappearance.
    if (shown != Overlay::loading) {
        m_loadingDelay.stop();
        m_loadingCard->setVisible(false);
    } else if (!m_loadingCard->isVisibleTo(m_loadingCard->parentWidget()) && !m_loadingDelay.isActive()) {
        // Started only if the card is hidden and no wait is running. Several redraws can fall
        // within the 150 milliseconds, and restarting the timer at each would put the card off
        // further every time.
        m_loadingDelay.start();
    }
    m_loadingText->setText(recursive ? tr_("Searching…") : tr_("Loading…"));
    m_stop->setVisible(recursive);
    m_emptyNotice->setVisible(shown == Overlay::empty);
    const PaneColors colors = PaneColors::of(m_settings, *this);
    // The pixmaps are made for the screen's scale and redone on each pass, so they follow a
    // changed accent or appearance.
    const qreal ratio = devicePixelRatioF();
    m_emptyIcon->setPixmap(Symbols::pixmap(
        queried ? QStringLiteral("magnifyingglass") : QStringLiteral("folder"), colors.tertiaryText, 35, ratio));
    m_bannerIcon->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"), colors.accent, 13, ratio));
    m_errorIcon->setPixmap(Symbols::pixmap(QStringLiteral("folder.badge.questionmark"), colors.secondaryText, 40, ratio));
    m_emptyText->setText(queried ? tr_("No matching items") : tr_("This folder is empty"));
    // Offered only when a query in this folder found nothing; after a recursive search there is
    // nowhere further to look.
    m_searchSubfolders->setVisible(queried && !recursive);
    // An empty folder's notice lets clicks through to the layout below.
    m_emptyNotice->setAttribute(Qt::WA_TransparentForMouseEvents, !queried);
    m_box->update();
}

void ExplorerPane::fillPlaceholder()
{
    if (!m_pane)
        return;
    // Cleared before the early return, so names left from the time before a layout was set are
    // dropped too.
    m_placeholder->clear();
    // Behind a layout view the list is never seen: a row per item would
    // only hold memory.
    const auto visible = m_pane->visibleItems();
    if (!visible || m_hasFileLayout)
        return;
    for (const auto& item : *visible)
        m_placeholder->addItem(visibleName(item.name()));
}

bool ExplorerPane::eventFilter(QObject* watched, QEvent* event)
{
    // A click anywhere in the pane makes it active; the click goes on to
    // the control under the pointer.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && m_pane && m_actions.activate) {
        auto* widget = static_cast<QWidget*>(watched);
        // isAncestorOf() stays within one window, so a press in a dialog or popup opened from the
        // pane does not count. A press that a control ignores goes on to its parent and passes
        // here again, so activate() may be called more than once for one click.
        if (widget == this || isAncestorOf(widget))
            m_actions.activate(m_pane->id());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick::views
