/*
 * Draws the page list, the label and value rows and the surrounding frame of a properties view. A
 * click on a row goes through setSelection, which announces a new page, records it in the history
 * and calls refresh to bring the check marks and the Back button into line; back takes the same
 * path after dropping the newest entry. Values are read-only text boxes that report their height
 * for a given width, so the layout grows a row instead of scrolling it. Titles stay English as
 * keys and are translated only for display, tooltips and accessible names.
 */
#include "views/properties/propertiespages.h"

#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/surfaceplate.h"
#include "views/look/symbols.h"
#include "views/look/tonelabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// One entry of the page list, painted by hand. Its checked state only mirrors the sidebar's
// selection, which refresh sets. m_page keeps the English title because the symbol table is keyed
// by it, while text() holds the translation.
class PageRow : public QAbstractButton {
public:
    PageRow(const QString& page, QWidget* parent)
        : QAbstractButton(parent)
        , m_page(page)
    {
        setText(localized(page));
        setToolTip(localized(page));
        setAccessibleName(localized(page));
        setFixedHeight(36);
        // Only Tab gives focus, so a mouse click does not bring up the focus ring.
        setFocusPolicy(Qt::TabFocus);
        setCheckable(true);
        setFont(ExplorerFont::font(13));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = Palette::isDark(this);
        const QColor accent = Look::accent();
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(path, Palette::nativeSurface(dark));
            // At the fixed height of 36 the bar runs from 18 - 8 = 10 to 26, level with the icon.
            QPainterPath bar;
            bar.addRoundedRect(QRectF(0, height() / 2.0 - 8, 3, 16), 2, 2);
            painter.fillPath(bar, accent);
        }
        if (hasFocus()) {
            painter.setPen(QPen(accent, 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        // Positions are worked out from the left and then mirrored. In a row 184 wide the icon
        // spans 12 to 30 and the title 42 to 172; right to left, moveRight puts the icon at 154 to
        // 172 and the title at 12 to 142.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QRectF icon(12, height() / 2.0 - 8, 18, 16);
        QRectF title(12 + 18 + 12, 0, width() - 12 - 18 - 12 - 12, height());
        if (rtl) {
            icon.moveRight(width() - 12);
            title.moveRight(width() - 12 - 18 - 12);
        }
        Symbols::paint(painter, icon, PropertiesSidebar::symbol(m_page), accent);
        painter.setPen(Palette::primary(dark));
        painter.setFont(font());
        // A title wider than its box ends in an ellipsis; the tooltip still holds it in full.
        painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
            fontMetrics().elidedText(text(), Qt::ElideRight, int(title.width())));
    }

private:
    QString m_page;
};

class BackButton : public QAbstractButton {
public:
    explicit BackButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setToolTip(localized(QStringLiteral("Back")));
        setAccessibleName(localized(QStringLiteral("Back")));
        setFixedSize(28, 28);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const bool dark = Palette::isDark(this);
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Look::accent(), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        // The 16 wide symbol is centred in the 28 wide button: (28 - 16) / 2 = 6. The tertiary
        // colour marks the disabled state, when there is no page to go back to.
        Symbols::paint(painter, QRectF(6, 6, 16, 16), QStringLiteral("arrow.left"),
            isEnabled() ? Palette::primary(dark) : Palette::tertiary(dark));
    }
};

// A line in the separator colour of the appearance.
class Divider : public QWidget {
public:
    Divider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::line(Palette::isDark(this)));
    }
};

} // namespace

// Builds the rows in the order of m_pages, so that m_rows[i] belongs to m_pages[i]; pageButton and
// refresh depend on that. The initial selection becomes the first history entry without a
// selectionChanged signal, so the creator must show that page itself.
PropertiesSidebar::PropertiesSidebar(const QStringList& pages, const QString& selection, QWidget* parent)
    : QScrollArea(parent)
    , m_pages(pages)
    , m_selection(selection)
{
    setFixedWidth(200);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* backRow = new QHBoxLayout;
    m_back = new BackButton(column);
    backRow->addWidget(m_back);
    backRow->addStretch();
    layout->addLayout(backRow);
    for (const QString& page : m_pages) {
        auto* row = new PageRow(page, column);
        // The lambda holds its own copy of the title, since it runs long after the loop has ended.
        connect(row, &QAbstractButton::clicked, this, [this, page] { setSelection(page); });
        layout->addWidget(row);
        m_rows.push_back(row);
    }
    layout->addStretch();
    setWidget(column);
    connect(m_back, &QAbstractButton::clicked, this, &PropertiesSidebar::back);
    m_history = { m_selection };
    refresh();
}

// The table is built once, on the first call. A title missing from it, such as "Extended
// attributes", gets the plain list symbol.
QString PropertiesSidebar::symbol(const QString& page)
{
    static const QHash<QString, QString> symbols {
        { QStringLiteral("General"), QStringLiteral("info.circle") },
        { QStringLiteral("Details"), QStringLiteral("list.bullet.rectangle") },
        { QStringLiteral("Security"), QStringLiteral("lock.shield") },
        { QStringLiteral("Hashes"), QStringLiteral("number") },
        { QStringLiteral("Customization"), QStringLiteral("paintbrush") },
        { QStringLiteral("Cloud"), QStringLiteral("icloud") },
        { QStringLiteral("Shortcut"), QStringLiteral("arrow.turn.up.right") },
        { QStringLiteral("Library"), QStringLiteral("books.vertical") },
        { QStringLiteral("Signatures"), QStringLiteral("signature") },
        { QStringLiteral("Compatibility"), QStringLiteral("app") },
        { QStringLiteral("Preview"), QStringLiteral("eye") },
    };
    return symbols.value(page, QStringLiteral("list.bullet"));
}

// Returns null for a title that is not in the list.
QAbstractButton* PropertiesSidebar::pageButton(const QString& page) const
{
    const auto index = m_pages.indexOf(page);
    return index < 0 ? nullptr : m_rows[size_t(index)];
}

// The signal goes out before the history entry is added, so a slot that reads history() during a
// new choice does not find the new page there yet. Choosing the current page again neither emits
// nor adds an entry.
void PropertiesSidebar::setSelection(const QString& page)
{
    if (page != m_selection) {
        m_selection = page;
        emit selectionChanged(page);
    }
    if (m_history.isEmpty() || m_history.last() != page)
        m_history.append(page);
    // Needed even when the page stays the same: clicking a checkable row that is already checked
    // unchecks it, and this restores the mark.
    refresh();
}

// With the history General, Details, Security, this drops Security and selects Details. The page
// is announced, but as Details is already the last entry it is not added again, leaving General,
// Details.
void PropertiesSidebar::back()
{
    if (m_history.size() < 2)
        return;
    m_history.removeLast();
    setSelection(m_history.last());
}

void PropertiesSidebar::showEvent(QShowEvent* event)
{
    // Each appearance starts the history again from the page shown.
    m_history = { m_selection };
    refresh();
    QScrollArea::showEvent(event);
}

void PropertiesSidebar::refresh()
{
    // The last entry is the page on show, so going back takes at least two.
    m_back->setEnabled(m_history.size() >= 2);
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setChecked(m_pages[qsizetype(i)] == m_selection);
}

// Builds the rows once and keeps no link to values; changed values need a new PropertyRows. The
// fixed label width lines the values up in one column, and they take the remaining width.
PropertyRows::PropertyRows(const std::vector<storage::PropertyValue>& values, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows' own background.
    auto* column = new SurfacePlate(4);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(0);
    const QFont font = ExplorerFont::font(13);
    for (const storage::PropertyValue& value : values) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(12);
        auto* name = new ToneLabel(localized(value.name), ToneLabel::Tone::secondary);
        name->setFixedWidth(130);
        name->setWordWrap(true);
        name->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        name->setFont(font);
        auto* shown = new PropertyValueText(value.value);
        shown->setFont(font);
        shown->setAccessibleName(localized(value.name));
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(shown, 1);
        layout->addLayout(row);
        layout->addWidget(new Divider);
    }
    // Takes the height left over, so that a few rows stay together at the top.
    layout->addStretch();
    setWidget(column);
}

namespace {

// Shared by the shown document and the measuring one in heightForWidth. If their wrapping
// differed, the computed height would not fit the text on screen.
QTextOption valueTextOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return option;
}

} // namespace

// Both scroll bars are off, so lines beyond the widget's height would be out of sight. The widget
// therefore relies on its layout asking heightForWidth.
PropertyValueText::PropertyValueText(const QString& text, QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves on to the next widget instead of staying in the text box.
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    document()->setDefaultTextOption(valueTextOption());
    // The row's own background shows through.
    viewport()->setAutoFillBackground(false);
    setPlainText(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The width is kept at 1 or more because a negative text width means no wrapping at all to
// QTextDocument. The height is rounded up, so 31.2 gives 32 and the last line keeps its lower
// edge.
int PropertyValueText::heightForWidth(int width) const
{
    // Measured apart: the shown document follows the widget's own width.
    QTextDocument probe;
    probe.setDefaultFont(font());
    probe.setDocumentMargin(0);
    probe.setDefaultTextOption(valueTextOption());
    probe.setPlainText(toPlainText());
    probe.setTextWidth(std::max(width, 1));
    return int(std::ceil(probe.size().height()));
}

QSize PropertyValueText::sizeHint() const
{
    const int width = std::min(int(std::ceil(document()->idealWidth())) + 1, 360);
    return {width, heightForWidth(width)};
}

// Small on purpose: a long unbroken value can then be squeezed and wrapped by the layout rather
// than forcing the row wider.
QSize PropertyValueText::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 4, metrics.height()};
}

// Only a new width asks for another layout pass. The height change that such a pass may bring ends
// here, which keeps resizing from feeding itself. Starting m_laidOutWidth at -1 makes the first
// resize count.
void PropertyValueText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // Another width lays the text out in another number of lines.
    if (width() != m_laidOutWidth) {
        m_laidOutWidth = width();
        updateGeometry();
    }
}

QLabel* propertiesNote(const QString& english, QWidget* parent)
{
    auto* label = new QLabel(localized(english), parent);
    label->setWordWrap(true);
    label->setFont(ExplorerFont::font(11));
    QPalette look = label->palette();
    look.setColor(QPalette::WindowText, Palette::secondary(Palette::isDark(parent)));
    label->setPalette(look);
    return label;
}

// The object name stays English, so findChild works in any display language; the General page
// finds its "Rename" button this way. With parent as the connection's context, the action is no
// longer called once parent is destroyed.
QPushButton* propertiesButton(const QString& english, QWidget* parent, std::function<void()> action, bool enabled)
{
    auto* pushButton = new QPushButton(localized(english), parent);
    pushButton->setObjectName(english);
    pushButton->setEnabled(enabled);
    QObject::connect(pushButton, &QPushButton::clicked, parent, std::move(action));
    return pushButton;
}

// The widgets belong to owner through Qt's parent chain, so the returned pointers are valid only
// as long as it lives. owner must not have a layout yet.
PropertiesFrame buildPropertiesFrame(
    QWidget* owner, const QStringList& pages, const QString& selection, std::function<void()> cancel)
{
    PropertiesFrame frame;
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    frame.sidebar = new PropertiesSidebar(pages, selection, owner);
    frame.sidebar->setFixedWidth(200);
    layout->addWidget(frame.sidebar);

    auto* panel = new QWidget(owner);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    frame.title = new QLabel(panel);
    frame.title->setObjectName(QStringLiteral("title"));
    // Without this QLabel would guess the format, and a name containing tags could be rendered as
    // rich text.
    frame.title->setTextFormat(Qt::PlainText);
    frame.title->setFont(ExplorerFont::font(15, QFont::DemiBold));
    column->addWidget(frame.title);
    frame.loading = new QWidget(panel);
    auto* loadingRow = new QHBoxLayout(frame.loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(frame.loading);
    // An empty range makes the bar show activity without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(60);
    spinner->setTextVisible(false);
    loadingRow->addWidget(spinner);
    loadingRow->addWidget(new QLabel(localized(QStringLiteral("Loading…")), frame.loading));
    loadingRow->addWidget(propertiesButton(QStringLiteral("Cancel"), frame.loading, std::move(cancel)));
    loadingRow->addStretch(1);
    column->addWidget(frame.loading);
    // The page has a holder of its own, so its content can be swapped without touching the title,
    // the loading row or the message. The stretch gives it the spare height.
    auto* pageHolder = new QWidget(panel);
    frame.page = new QVBoxLayout(pageHolder);
    frame.page->setContentsMargins(0, 0, 0, 0);
    frame.page->setSpacing(10);
    column->addWidget(pageHolder, 1);
    frame.message = new QLabel(panel);
    frame.message->setObjectName(QStringLiteral("message"));
    frame.message->setTextFormat(Qt::PlainText);
    frame.message->setWordWrap(true);
    frame.message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    frame.message->setFont(ExplorerFont::font(11));
    column->addWidget(frame.message);
    layout->addWidget(panel, 1);
    return frame;
}

} // namespace tarnwick::views
