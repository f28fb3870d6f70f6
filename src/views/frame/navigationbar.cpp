/*
 * Shows the active pane's location in one capsule that switches between breadcrumbs, an address
 * field and a search field, and sends clicks and typed text back to the pane. setPane binds the
 * bar to a pane; paneMoved rebuilds the breadcrumbs only when the location really changed, while
 * refresh derives enablement, texts and the shown page from the pane and two flags. Code that
 * changes a flag must call refresh afterwards to make it visible. A submitted address is tried as
 * a Terminal command, then as a URL, and then as a path.
 */
#include "views/frame/navigationbar.h"

#include "model/settings/settingsservice.h"
#include "model/window/terminaladdresscommand.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "shared/keychord.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "views/frame/breadcrumbfolders.h"
#include "views/frame/menubar.h"
#include "views/look/palette.h"
#include "views/look/panecolors.h"
#include "views/look/symbols.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace tarnwick::views {

namespace Paths = platform::Paths;
using shared::NativeLocalization;
using shared::visibleName;

namespace {

// Also the height of the breadcrumb scroll area and of the empty area after the crumbs, so that a
// click anywhere in the capsule's height is caught there.
constexpr int capsuleHeight = 36;
const QString locationAlert = QStringLiteral("Couldn’t open this location");

// The rounded field that holds the location; painted here so that it
// follows the surface and line colours of the settings.
class Capsule final : public QWidget {
public:
    Capsule(model::SettingsService& settings, QWidget* parent)
        : QWidget(parent)
        , m_settings(settings)
    {
        setFixedHeight(capsuleHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Read at each paint, so changed settings need only a repaint.
        const PaneColors colors = PaneColors::of(m_settings, *this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one pixel wide is centred on its path. The half pixel inset keeps the whole line
        // inside the widget and on whole pixels.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(colors.line, 1));
        painter.setBrush(colors.surface);
        // The radius is half of capsuleHeight, which makes the ends half circles; change the two
        // together.
        painter.drawRoundedRect(box, 18, 18);
    }

private:
    model::SettingsService& m_settings;
};

// The space after the last breadcrumb: a click there starts the address.
class EmptyArea final : public QWidget {
public:
    explicit EmptyArea(std::function<void()> clicked, QWidget* parent)
        : QWidget(parent)
        , m_clicked(std::move(clicked))
    {
        setMinimumSize(2, capsuleHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        m_clicked();
    }

private:
    std::function<void()> m_clicked;
};

// A tool button showing one of our symbols in the label colour of the
// appearance it is drawn in.
class SymbolButton final : public QToolButton {
public:
    SymbolButton(const QString& symbol, bool tertiary, QWidget* parent)
        : QToolButton(parent)
        , m_symbol(symbol)
        , m_tertiary(tertiary)
    {
        recolor();
    }

protected:
    // The icon is made in one fixed colour, so it has to be made again when the palette switches
    // between light and dark.
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange)
            recolor();
        QToolButton::changeEvent(event);
    }

private:
    void recolor()
    {
        const bool dark = Palette::isDark(this);
        setIcon(Symbols::icon(m_symbol, m_tertiary ? Palette::tertiary(dark) : Palette::primary(dark)));
    }

    QString m_symbol;
    bool m_tertiary;
};

// The button has no text, so the translated tooltip also serves as its name for screen readers.
QToolButton* iconButton(QWidget* parent, const QString& symbol, const QString& tooltip, bool tertiary = false)
{
    auto* button = new SymbolButton(symbol, tertiary, parent);
    button->setToolTip(NativeLocalization::text(tooltip));
    button->setAccessibleName(button->toolTip());
    button->setAutoRaise(true);
    button->setFixedSize(30, 30);
    return button;
}

// Strips line feeds and carriage returns from both ends only: "\n/srv/a \n" becomes "/srv/a ",
// with its space kept because a file name may end in one. Text of nothing but line breaks becomes
// empty.
QString withoutLineBreaks(QString text)
{
    auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBreak(text.at(start)))
        ++start;
    while (end > start && isBreak(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// stat follows links, so a link to a folder counts as one. A path that is missing or cannot be
// reached gives false.
bool isFolder(const QString& path)
{
    struct stat status {};
    return ::stat(Paths::encode(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

NavigationBar::NavigationBar(model::SettingsService& settings, WindowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_actions(std::move(actions))
{
    // The widgets must exist first, because showChords and refresh use them unchecked.
    build();
    showChords();
    connect(&m_settings, &model::SettingsService::shortcutsChanged, this, &NavigationBar::showChords);
    connect(&m_settings, &model::SettingsService::filterVisibleChanged, this, &NavigationBar::refresh);
    refresh();
}

NavigationBar::~NavigationBar() = default;

void NavigationBar::build()
{
    auto* bar = new QVBoxLayout(this);
    bar->setContentsMargins(8, 6, 8, 6);
    bar->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(1);
    bar->addLayout(row);

    m_back = iconButton(this, QStringLiteral("arrow.left"), QStringLiteral("Back"));
    m_back->setObjectName(QStringLiteral("back"));
    m_forward = iconButton(this, QStringLiteral("arrow.right"), QStringLiteral("Forward"));
    m_forward->setObjectName(QStringLiteral("forward"));
    m_up = iconButton(this, QStringLiteral("arrow.up"), QStringLiteral("Up one level"));
    m_up->setObjectName(QStringLiteral("up"));
    m_refresh = iconButton(this, QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"));
    m_refresh->setObjectName(QStringLiteral("refresh"));
    for (auto* button : {m_back, m_forward, m_up, m_refresh})
        row->addWidget(button);
    // The handlers read m_pane at the time of the click, so the buttons need no new connections
    // when the pane changes.
    connect(m_back, &QToolButton::clicked, this, [this] { if (m_pane) m_pane->back(); });
    connect(m_forward, &QToolButton::clicked, this, [this] { if (m_pane) m_pane->forward(); });
    connect(m_up, &QToolButton::clicked, this, [this] { if (m_pane) m_pane->up(); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { if (m_pane) m_pane->refresh(false); });

    m_capsule = new Capsule(m_settings, this);
    m_capsule->setObjectName(QStringLiteral("capsule"));
    row->addSpacing(5);
    row->addWidget(m_capsule, 1);
    auto* capsule = new QHBoxLayout(m_capsule);
    capsule->setContentsMargins(11, 0, 11, 0);
    capsule->setSpacing(5);

    m_home = iconButton(m_capsule, QStringLiteral("house"), QStringLiteral("Home"));
    m_home->setObjectName(QStringLiteral("home"));
    connect(m_home, &QToolButton::clicked, this, [this] { if (m_pane) m_pane->navigate(std::nullopt); });
    capsule->addWidget(m_home);

    // The pages are chosen by index in refresh: 0 breadcrumbs, 1 address, 2 search. They must be
    // added in this order.
    m_middle = new QStackedWidget(m_capsule);
    capsule->addWidget(m_middle, 1);

    // Breadcrumbs and the edit button.
    auto* crumbs = new QWidget(m_middle);
    auto* crumbsLayout = new QHBoxLayout(crumbs);
    crumbsLayout->setContentsMargins(0, 0, 0, 0);
    crumbsLayout->setSpacing(5);
    m_crumbScroll = new QScrollArea(crumbs);
    m_crumbScroll->setFrameShape(QFrame::NoFrame);
    m_crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow to the width of the viewport, so that the empty area after a short path
    // fills the rest and takes clicks.
    m_crumbScroll->setWidgetResizable(true);
    m_crumbScroll->setFixedHeight(capsuleHeight);
    m_crumbScroll->setAutoFillBackground(false);
    m_crumbScroll->viewport()->setAutoFillBackground(false);
    m_crumbRow = new QWidget;
    m_crumbRow->setObjectName(QStringLiteral("breadcrumbs"));
    m_crumbRow->setAutoFillBackground(false);
    m_crumbLayout = new QHBoxLayout(m_crumbRow);
    m_crumbLayout->setContentsMargins(0, 0, 0, 0);
    m_crumbLayout->setSpacing(7);
    m_crumbScroll->setWidget(m_crumbRow);
    // The scroll area fills its widget's background; the capsule shows through.
    m_crumbRow->setAutoFillBackground(false);
    crumbsLayout->addWidget(m_crumbScroll, 1);
    m_edit = iconButton(crumbs, QStringLiteral("chevron.right.to.line"),
        QStringLiteral("Edit address"), true);
    m_edit->setObjectName(QStringLiteral("edit"));
    connect(m_edit, &QToolButton::clicked, this, &NavigationBar::beginEditing);
    crumbsLayout->addWidget(m_edit);
    m_middle->addWidget(crumbs);

    // The address field.
    m_address = new QLineEdit(m_middle);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setFrame(false);
    m_address->setPlaceholderText(NativeLocalization::text(QStringLiteral("Folder path")));
    m_address->installEventFilter(this);
    // textEdited reports the user's changes only, not setText. m_path is what submitAddress reads,
    // so beginEditing has to set it along with the field.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString& text) { m_path = text; });
    connect(m_address, &QLineEdit::returnPressed, this, &NavigationBar::submitAddress);
    m_middle->addWidget(m_address);

    // The search field and its clear button.
    auto* search = new QWidget(m_middle);
    auto* searchLayout = new QHBoxLayout(search);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(search);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFrame(false);
    m_search->installEventFilter(this);
    searchLayout->addWidget(m_search, 1);
    m_clear = iconButton(search, QStringLiteral("xmark"), QStringLiteral("Clear"));
    m_clear->setObjectName(QStringLiteral("clear"));
    connect(m_clear, &QToolButton::clicked, this, &NavigationBar::endSearch);
    searchLayout->addWidget(m_clear);
    m_middle->addWidget(search);

    auto* separator = new QFrame(m_capsule);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setFixedHeight(20);
    m_searchSeparator = separator;
    capsule->addWidget(separator);
    m_searchButton = iconButton(m_capsule, QStringLiteral("magnifyingglass"), QStringLiteral("Search folder"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &NavigationBar::beginSearch);
    capsule->addWidget(m_searchButton);

    // As this signal stays silent on setText, refresh can copy the pane's query into the field
    // without sending it back to the pane.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_pane)
            m_pane->setQuery(text);
    });
    connect(m_search, &QLineEdit::returnPressed, this, &NavigationBar::submitSearch);

    // A second way to edit the same query. Typing here changes the pane's query, and refresh then
    // copies it into the search field too.
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setClearButtonEnabled(false);
    connect(m_filter, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_pane)
            m_pane->setQuery(text);
    });
    connect(m_filter, &QLineEdit::returnPressed, this, &NavigationBar::submitSearch);
    bar->addWidget(m_filter);
}

void NavigationBar::setPane(model::PaneViewModel* pane)
{
    // Setting the same pane again must not close an address or a search that is in progress.
    if (pane == m_pane)
        return;
    // Without this, the pane shown before would go on changing the bar.
    for (const auto& connection : m_paneConnections)
        disconnect(connection);
    m_paneConnections.clear();
    m_pane = pane;
    m_editing = false;
    m_searching = false;
    if (pane) {
        // These signals can also come without a move, so they share one handler that compares the
        // location itself.
        for (auto signal : {&model::PaneViewModel::historyChanged, &model::PaneViewModel::virtualLocationChanged,
                 &model::PaneViewModel::libraryChanged, &model::PaneViewModel::changed})
            m_paneConnections.push_back(connect(pane, signal, this, &NavigationBar::paneMoved));
        // A changed query needs no new crumbs, so it goes straight to refresh and leaves an open
        // search as it is.
        m_paneConnections.push_back(connect(pane, &model::PaneViewModel::queryChanged, this, &NavigationBar::refresh));
        // Remembered so that the first signal from this pane is not taken for a move.
        m_seenCurrent = pane->history().current();
        m_seenPath = pane->navigationPath();
        m_seenVirtual = pane->isVirtual();
    }
    rebuildCrumbs();
    refresh();
}

// Search goes before editing, and a query that is not empty keeps the search page up even when
// m_searching is false, for instance after typing in the filter line. To reach another page, the
// query must be cleared as well as the flag.
NavigationBar::Mode NavigationBar::mode() const
{
    if (m_searching || (m_pane && !m_pane->query().isEmpty()))
        return Mode::search;
    return m_editing ? Mode::editing : Mode::breadcrumbs;
}

void NavigationBar::focusAddress()
{
    if (m_pane)
        beginEditing();
}

void NavigationBar::focusSearch()
{
    if (m_pane)
        beginSearch();
}

// Compares the pane's location with the one last seen. Only a real move closes the address or the
// search and rebuilds the crumbs; a signal for any other change leaves half-typed text alone.
void NavigationBar::paneMoved()
{
    if (!m_pane)
        return;
    const auto current = m_pane->history().current();
    const QString path = m_pane->navigationPath();
    const bool isVirtual = m_pane->isVirtual();
    if (current != m_seenCurrent || path != m_seenPath || isVirtual != m_seenVirtual) {
        m_seenCurrent = current;
        m_seenPath = path;
        m_seenVirtual = isVirtual;
        m_editing = false;
        m_searching = false;
        rebuildCrumbs();
    }
    refresh();
}

// Gives the buttons that have a command their tooltip and accessible name again, with the current
// chord, as in "Back · Alt+Left". Runs at the start and on each change of the shortcuts.
void NavigationBar::showChords()
{
    const auto tip = [this](QWidget* button, const QString& title, const QString& command, const QString& more = {}) {
        QString text = titleWithChord(title, command, m_settings);
        if (!more.isEmpty())
            text += QStringLiteral(". ") + NativeLocalization::text(more);
        button->setToolTip(text);
        button->setAccessibleName(text);
    };
    tip(m_back, QStringLiteral("Back"), QStringLiteral("back"));
    tip(m_forward, QStringLiteral("Forward"), QStringLiteral("forward"));
    tip(m_up, QStringLiteral("Up one level"), QStringLiteral("up"));
    tip(m_refresh, QStringLiteral("Refresh"), QStringLiteral("refresh"));
    tip(m_edit, QStringLiteral("Edit address"), QStringLiteral("address"),
        QStringLiteral("Type /t to open Terminal here, or /t cd <folder path>."));
}

// Sets everything but the crumbs and the address text from the present state. It changes neither
// the pane nor the mode flags, so it can be called after any change, and also without a pane.
void NavigationBar::refresh()
{
    model::PaneViewModel* pane = m_pane;
    const bool hasPane = pane != nullptr;
    for (QWidget* widget : {static_cast<QWidget*>(m_refresh), static_cast<QWidget*>(m_capsule)})
        widget->setEnabled(hasPane);
    m_back->setEnabled(hasPane && pane->canGoBack());
    m_forward->setEnabled(hasPane && pane->canGoForward());
    // An archive can be left upwards even from its own root, while another virtual location ends
    // at "/". A local pane lacks the step only on the home page, so it is still offered at the
    // local root.
    bool up = false;
    if (hasPane) {
        if (pane->archiveUrl())
            up = true;
        else if (pane->isVirtual())
            up = pane->navigationPath() != QLatin1String("/");
        else
            up = pane->history().current().has_value();
    }
    m_up->setEnabled(up);

    const QString title = hasPane ? pane->title() : QString();
    const QString query = hasPane ? pane->query() : QString();
    m_search->setPlaceholderText(NativeLocalization::text(QStringLiteral("Search ") + title));
    m_filter->setPlaceholderText(
        NativeLocalization::text(QStringLiteral("Search ") + title + QStringLiteral(" · Return searches subfolders")));
    // setText moves the cursor to the end, so it is called only for a real difference. While the
    // user types in the middle of the text, field and query already agree.
    if (m_search->text() != query)
        m_search->setText(query);
    if (m_filter->text() != query)
        m_filter->setText(query);
    // Hidden on the home page, which has no current folder.
    m_filter->setVisible(hasPane && m_settings.filterVisible() && pane->history().current().has_value());

    const Mode current = mode();
    m_middle->setCurrentIndex(current == Mode::breadcrumbs ? 0 : current == Mode::editing ? 1 : 2);
    const bool searchButton = current != Mode::search;
    m_searchSeparator->setVisible(searchButton);
    m_searchButton->setVisible(searchButton);
}

// Walks from the folder up to the root and puts each parent in front: /srv/data gives /, /srv,
// /srv/data. The limit counts the folder itself and drops the root end first, so a limit of 2
// gives /srv, /srv/data. The folder is in the list even when the limit is lower than 1.
std::vector<QUrl> NavigationBar::breadcrumbs(const QUrl& folder, int limit)
{
    std::vector<QUrl> list{folder};
    QString path = Paths::localPath(folder);
    while (path != QLatin1String("/") && int(list.size()) < limit && !path.isEmpty()) {
        path = Paths::parentOf(path);
        list.insert(list.begin(), Paths::fileUrl(path));
    }
    return list;
}

// Lists the crumbs from the root to the present location; local tells crumbClicked which kind of
// navigation to use. For /srv/a.zip opened at /docs, the list is / and /srv as local crumbs, then
// / and /docs inside the archive.
std::vector<NavigationBar::Crumb> NavigationBar::crumbList() const
{
    std::vector<Crumb> list;
    if (!m_pane)
        return list;
    if (!m_pane->isVirtual()) {
        if (const auto& current = m_pane->history().current())
            for (const QUrl& url : breadcrumbs(*current))
                list.push_back({url, true});
        return list;
    }
    // Starts at the folder that holds the archive. The archive itself is shown by the root crumb
    // of the inner path.
    if (const auto archive = m_pane->archiveUrl())
        for (const QUrl& url : breadcrumbs(Paths::fileUrl(Paths::parentOf(Paths::localPath(*archive)))))
            list.push_back({url, true});
    for (const QUrl& url : breadcrumbs(Paths::fileUrl(m_pane->navigationPath())))
        list.push_back({url, false});
    // Two paths together can pass the limit of either. The crumbs nearest the location are kept:
    // of 35, the first 5 go.
    constexpr std::size_t limit = 30;
    if (list.size() > limit)
        list.erase(list.begin(), list.end() - limit);
    return list;
}

// Replaces the whole row of crumbs. Without a pane the list is empty, so the loop below may use
// m_pane unchecked.
void NavigationBar::rebuildCrumbs()
{
    while (QLayoutItem* item = m_crumbLayout->takeAt(0)) {
        // Hidden at once: a crumb of the pane shown before must not stay
        // drawn under the new ones until it is deleted.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Deleted later because the click of one of these very buttons can be what led here.
            // The layout item does not own the widget and is deleted separately.
            widget->deleteLater();
        }
        delete item;
    }
    auto* row = m_crumbRow;
    // The home page has no folder and so no crumbs; a label stands in their place.
    if (m_pane && !m_pane->isVirtual() && !m_pane->history().current()) {
        auto* home = new QLabel(NativeLocalization::text(QStringLiteral("Home")), row);
        home->setObjectName(QStringLiteral("homeText"));
        m_crumbLayout->addWidget(home);
    }
    const auto list = crumbList();
    for (size_t index = 0; index < list.size(); ++index) {
        const Crumb& crumb = list[index];
        if (index == 0) {
            auto* chevron = new QLabel(QStringLiteral("›"), row);
            chevron->setObjectName(QStringLiteral("leadingChevron"));
            chevron->setForegroundRole(QPalette::PlaceholderText);
            m_crumbLayout->addWidget(chevron);
        }
        const QString path = Paths::localPath(crumb.url);
        QString name;
        // The root path has no last component to show. Inside an archive or on a server, the
        // pane's title names the root instead.
        if (path == QLatin1String("/"))
            name = crumb.local ? NativeLocalization::text(QStringLiteral("Macintosh HD")) : m_pane->title();
        else
            name = Paths::lastComponent(path);
        auto* segment = new QToolButton(row);
        segment->setObjectName(QStringLiteral("segment"));
        segment->setAutoRaise(true);
        // Folder and server names come from strangers: their controls and
        // reordering marks show, never act; "&" is no shortcut mark.
        segment->setText(visibleName(name).replace(u'&', QStringLiteral("&&")));
        segment->setProperty("location", crumb.url);
        const bool last = index + 1 == list.size();
        // The crumb is captured by value, since the list ends with this method.
        connect(segment, &QToolButton::clicked, this, [this, crumb, last] { crumbClicked(crumb, last); });
        m_crumbLayout->addWidget(segment);
        auto* folders = new BreadcrumbFolders(*m_pane, crumb.url, m_actions.remoteFolders, row);
        folders->setLocal(crumb.local);
        m_crumbLayout->addWidget(folders);
    }
    m_crumbLayout->addWidget(new EmptyArea([this] { beginEditing(); }, row), 1);
    // The new scroll range is known only after the layout has run, so the scroll to the end waits
    // for the event loop. It keeps the current folder in view when the path is wider than the
    // capsule.
    QTimer::singleShot(0, this, [this] {
        m_crumbScroll->horizontalScrollBar()->setValue(m_crumbScroll->horizontalScrollBar()->maximum());
    });
}

// The last crumb is the present location, so a click there edits the address instead of
// navigating. In an archive, a local crumb leaves the archive and the others move within it.
void NavigationBar::crumbClicked(const Crumb& crumb, bool last)
{
    if (!m_pane)
        return;
    if (last)
        beginEditing();
    else if (crumb.local)
        m_pane->navigate(crumb.url);
    else
        m_pane->navigateVirtualPath(Paths::localPath(crumb.url));
}

// Opens the address field with the present location selected. Also called by the empty area, which
// does not check for a pane.
void NavigationBar::beginEditing()
{
    if (!m_pane)
        return;
    m_searching = false;
    // A query left in place would keep mode() at search, and the address page would not show.
    m_pane->setQuery(QString());
    if (m_actions.activate)
        m_actions.activate(m_pane->id());
    // A virtual location starts with its inner path, a local one with its folder, and the home
    // page with the user's home folder.
    if (m_pane->isVirtual())
        m_path = m_pane->navigationPath();
    else if (const auto& current = m_pane->history().current())
        m_path = Paths::localPath(*current);
    else
        m_path = QDir::homePath();
    m_address->setText(m_path);
    // Set after the calls above, because a setPane or a move during them would clear it again.
    m_editing = true;
    refresh();
    // Focus is given after the current click or key press has been handled. Editing can end before
    // then, hence the second check.
    QTimer::singleShot(0, this, [this] {
        if (!m_editing)
            return;
        m_address->setFocus(Qt::ShortcutFocusReason);
        m_address->selectAll();
    });
}

void NavigationBar::beginSearch()
{
    // Both flags change before refresh hides the address field. The loss of focus this causes then
    // finds m_editing false and does nothing more.
    m_searching = true;
    m_editing = false;
    refresh();
    QTimer::singleShot(0, this, [this] {
        if (mode() == Mode::search)
            m_search->setFocus(Qt::ShortcutFocusReason);
    });
}

// Leaves search for good: both the flag and the query must go, or mode() would stay at search. The
// pane is then refreshed without the deeper search that submitSearch asks for.
void NavigationBar::endSearch()
{
    m_searching = false;
    if (m_search->hasFocus())
        m_search->clearFocus();
    if (m_pane) {
        m_pane->setQuery(QString());
        m_pane->refresh(false);
    }
    refresh();
}

// Return in the search or filter field extends the search to subfolders. With an empty query it
// does nothing.
void NavigationBar::submitSearch()
{
    if (m_pane && !m_pane->query().isEmpty())
        m_pane->refresh(true);
}

void NavigationBar::alertLocation(const QString& text)
{
    if (m_actions.alert)
        m_actions.alert(locationAlert, text);
}

// Closes the field first, so it is gone even when the address is refused, and then tries the
// meanings of the text in a fixed order. Each branch ends in a return, so only one of them acts.
void NavigationBar::submitAddress()
{
    // Cleared before refresh so that the focus loss of the hidden field is not handled as a second
    // close.
    m_editing = false;
    refresh();
    emit addressClosed();
    if (!m_pane)
        return;
    model::PaneViewModel& pane = *m_pane;
    const QString text = withoutLineBreaks(m_path);
    if (text.isEmpty())
        return;

    // An archive or server location has no local folder for Terminal.
    std::optional<QUrl> currentFolder;
    // The home page counts as the user's home folder here, as it does in beginEditing.
    if (!pane.isVirtual())
        currentFolder = pane.history().current() ? *pane.history().current() : Paths::fileUrl(QDir::homePath());
    // There are three outcomes: a folder means a Terminal command, no value means ordinary text
    // that goes on to the checks below, and an error means a command that could not be carried
    // out.
    try {
        if (const auto folder = model::TerminalAddressCommand::destination(text, currentFolder)) {
            if (m_actions.terminal)
                m_actions.terminal(*folder);
            return;
        }
    } catch (const platform::Error& error) {
        if (m_actions.alert)
            m_actions.alert(QStringLiteral("Couldn’t open Terminal"), error.localizedDescription());
        return;
    }

    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("tarnwick://"))) {
        const QUrl url(text, QUrl::StrictMode);
        // An invalid URL, a missing handler and an unknown address all end in the same alert.
        const auto folder = url.isValid() && m_actions.programFolder ? m_actions.programFolder(url) : std::nullopt;
        if (!folder)
            return alertLocation(text);
        pane.navigate(*folder);
        return;
    }
    if (lower.startsWith(QLatin1String("file://"))) {
        // Strict parsing refuses a malformed URL instead of repairing it: a percent sign in a name
        // must be written %25.
        QUrl url(text, QUrl::StrictMode);
        const QString host = url.host();
        // Only an empty host or localhost means this computer; a URL that names another host is
        // refused.
        if (!url.isValid() || !url.isLocalFile()
            || !(host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0))
            return alertLocation(text);
        url.setHost(QString());
        const QString path = Paths::localPath(url);
        // %00 in the URL decodes to a null character, at which a C string would end, so another
        // path than the typed one would be opened.
        if (path.isEmpty() || path.contains(QChar(0)))
            return alertLocation(text);
        // A file URL is the way out of an archive or server location by address, and there it must
        // name an existing folder. Elsewhere openPath decides what to do with the path.
        if (pane.isVirtual()) {
            if (!isFolder(path))
                return alertLocation(text);
            pane.navigate(Paths::fileUrl(path));
            return;
        }
        if (m_actions.openPath)
            m_actions.openPath(path, pane);
        return;
    }
    // Text without one of these schemes stays inside the virtual location, even when it looks like
    // a local path.
    if (pane.isVirtual()) {
        if (!pane.navigateVirtualPath(text))
            alertLocation(text);
        return;
    }
    if (m_actions.openPath)
        m_actions.openPath(text, pane);
}

// Handles keys and focus of the address and search fields before the fields see them; returning
// true keeps the event from the field. The filter line is not watched, so Escape does nothing
// special there.
bool NavigationBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_address) {
        // Drops the typed text without submitting it; the next beginEditing writes m_path anew.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            m_editing = false;
            refresh();
            emit addressClosed();
            return true;
        }
        // The address chord pressed again in the field selects its text, so
        // that typing replaces a refused path instead of adding to it.
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const auto chord = shared::KeyChord::fromKeyEvent(key->key(), key->modifiers());
            // A chord without a command gives no value, which compares unequal, so ordinary typing
            // passes on to the field.
            if (chord && m_settings.shortcuts().action(*chord) == u"address") {
                m_address->selectAll();
                return true;
            }
        }
        // A click elsewhere closes the field as Escape does, but without addressClosed. After
        // Escape or Return the flag is already false, so this is skipped.
        if (event->type() == QEvent::FocusOut && m_editing) {
            m_editing = false;
            refresh();
        }
    } else if (watched == m_search) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            endSearch();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick::views
