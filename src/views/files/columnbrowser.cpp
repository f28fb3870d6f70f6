/*
 * Shows a folder path as side-by-side lists and keeps the widgets in step with the ColumnsLayout
 * state. Choosing an item runs the callback that layoutRows() gave its row, which calls select()
 * on the state; the state's changed signal brings control back to rebuild(), which trims, adds or
 * refills columns and places the preview. The vectors of columns, dividers and folders are
 * parallel and must grow and shrink together. Selection and settings changes take a shorter path
 * that lays out the existing rows again. Renames arrive through the shared InlineRenameCenter and
 * open a field over the row.
 */
#include "views/files/columnbrowser.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/layoutsizing.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicon.h"
#include "views/files/inlinerename.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/files/sharedfilelayout.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

constexpr int columnWidth = 240;
constexpr int previewWidth = 320;
// Around the rows of a column, and between two rows.
constexpr int columnPadding = 5;
constexpr int rowSpacing = 1;
constexpr int rowInset = 10;
constexpr int iconSize = 20;
constexpr int gap = 8;
constexpr int chevronSize = 9;

QFont nameFont()
{
    return ExplorerFont::native(13);
}

// The font of the rows: looking a family up in the font database is too
// slow for every row painted, so it is looked up again only when the
// preferred family changes.
QFont rowFont()
{
    // family starts unset, which differs from any string, so the first call does the lookup too.
    // Both statics are shared by all rows and rely on use from the main thread.
    static std::optional<QString> family;
    static QFont font;
    const QString wanted = Look::current().preferences.fontFamily;
    if (family != wanted) {
        family = wanted;
        font = nameFont();
    }
    return font;
}

} // namespace

// ---- rows ----

// Draws one row: the highlight, the icon, the name and a folder's chevron.
// It takes no input: the row (its host) handles every event.
class ColumnRowContent : public QWidget {
public:
    void setShown(const shared::ListedItem& item, bool highlighted)
    {
        // layoutRows() calls this for the rows in view on each scroll step, so an unchanged row
        // skips the repaint.
        if (m_item && *m_item == item && m_highlighted == highlighted)
            return;
        m_item = item;
        m_highlighted = highlighted;
        update();
    }
    bool highlighted() const { return m_highlighted; }

    // Also used to place the rename field, so it must match what paintEvent() draws. With a width
    // of 230 the name starts at 10 + 20 + 8 = 38 and ends at 220, leaving 182 pixels; a folder
    // gives up 9 + 8 more for the chevron, leaving 165. A very narrow row yields a width of 0
    // rather than a negative one.
    QRect nameRect() const
    {
        const int left = rowInset + iconSize + gap;
        int right = width() - rowInset;
        if (m_item && m_item->isBrowsable())
            right -= chevronSize + gap;
        return QRect(left, (height() - iconSize) / 2, std::max(0, right - left), iconSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_item)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = Palette::isDark(this);
        if (m_highlighted) {
            QColor fill = Look::accent();
            fill.setAlphaF(0.15f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(path, fill);
        }
        const QRectF icon(rowInset, (height() - iconSize) / 2.0, iconSize, iconSize);
        FileIcon::paint(painter, icon, *m_item, std::nullopt, dark);

        const QRect name = nameRect();
        painter.setFont(rowFont());
        painter.setPen(palette().color(QPalette::WindowText));
        const QString text = painter.fontMetrics().elidedText(
            visibleName(m_item->displayName()), Qt::ElideMiddle, name.width());
        painter.drawText(name, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text);

        if (m_item->isBrowsable()) {
            // Drawn from the symbol cache: reading the symbol's drawing anew
            // for every folder row costs more than the rest of the row.
            const QRectF chevron(width() - rowInset - chevronSize, (height() - chevronSize) / 2.0, chevronSize,
                chevronSize);
            painter.drawPixmap(chevron.topLeft(),
                Symbols::pixmap(QStringLiteral("chevron.right"), Palette::secondary(dark), chevronSize,
                    painter.device()->devicePixelRatioF()));
        }
    }

private:
    std::optional<shared::ListedItem> m_item;
    bool m_highlighted = false;
};

ColumnRow::ColumnRow(model::SettingsService& settings, QWidget* parent)
    : ColumnRow(new ColumnRowContent, settings, parent)
{
}

// The public constructor delegates here because the base class needs the content widget before
// m_content can be set; this way one pointer reaches both.
ColumnRow::ColumnRow(ColumnRowContent* content, model::SettingsService& settings, QWidget* parent)
    : FileInteractionHost(content, settings, parent)
    , m_content(content)
{
}

void ColumnRow::setShown(const shared::ListedItem& item, bool highlighted)
{
    m_content->setShown(item, highlighted);
}

bool ColumnRow::highlighted() const
{
    return m_content->highlighted();
}

QRect ColumnRow::nameRect() const
{
    return m_content->nameRect().translated(m_content->pos());
}

// A selection callback run by the base handler reads clickCount() and sees 2. The reset afterwards
// touches this row, so the row must outlive the handler; rebuild() therefore uses deleteLater() on
// the columns it cuts.
void ColumnRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The browser opens a folder's column on a double click.
    m_clicks = 2;
    FileInteractionHost::mouseDoubleClickEvent(event);
    m_clicks = 1;
}

// ---- one column ----

ColumnList::ColumnList(model::ColumnsLayout& state, model::MainPageViewModel& window,
    model::SettingsService& settings, int index, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_state(state)
    , m_window(window)
    , m_settings(settings)
    , m_index(index)
{
    setFixedWidth(columnWidth);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

ColumnList::~ColumnList() = default;

void ColumnList::setItems(model::ColumnsLayout::Column items, bool sameFolder)
{
    // The list is replaced before the range is set, because a smaller range can clamp the scroll
    // value and so run layoutRows() at once, which would otherwise lay out the old list.
    m_items = std::move(items);
    updateRange();
    if (!sameFolder)
        verticalScrollBar()->setValue(0);
    layoutRows();
}

void ColumnList::setRowHeight(int height)
{
    if (height == m_rowHeight)
        return;
    m_rowHeight = height;
    updateRange();
    layoutRows();
}

void ColumnList::refreshRows()
{
    layoutRows();
}

void ColumnList::scrollContentsBy(int, int)
{
    layoutRows();
}

void ColumnList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    layoutRows();
}

void ColumnList::updateRange()
{
    const int count = m_items ? int(m_items->size()) : 0;
    // An unset list counts as empty. Three rows of 34 need 2 * 5 + 3 * 35 - 1 = 114 pixels, the
    // last row having no spacing after it; in a viewport 100 high the scroll value then runs from
    // 0 to 14.
    const int content = count == 0 ? 0 : 2 * columnPadding + count * (m_rowHeight + rowSpacing) - rowSpacing;
    const int page = viewport()->height();
    verticalScrollBar()->setRange(0, std::max(0, content - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(m_rowHeight + rowSpacing);
}

QRect ColumnList::rowRect(int row) const
{
    const int top = columnPadding + row * (m_rowHeight + rowSpacing) - verticalScrollBar()->value();
    return QRect(columnPadding, top, viewport()->width() - 2 * columnPadding, m_rowHeight);
}

int ColumnList::rowOfUrl(const QUrl& url) const
{
    if (!m_items)
        return -1;
    for (int row = 0; row < int(m_items->size()); ++row)
        if ((*m_items)[size_t(row)].url() == url)
            return row;
    return -1;
}

void ColumnList::reveal(int row)
{
    // A row fully in view moves nothing. With rows of 34, a viewport 200 high and a scroll value
    // of 100, row 8 spans 185 to 218, so the value becomes 100 + 218 - 200 + 5 = 123 and the row
    // ends about 5 pixels above the lower edge. The index is not checked here.
    const QRect rect = rowRect(row);
    QScrollBar* bar = verticalScrollBar();
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top() - columnPadding);
    else if (rect.bottom() > viewport()->height())
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + columnPadding);
}

void ColumnList::layoutRows()
{
    const int count = m_items ? int(m_items->size()) : 0;
    const int step = m_rowHeight + rowSpacing;
    const int offset = verticalScrollBar()->value();
    // With a step of 35, a scroll value of 100 and a viewport 200 high, first is 95 / 35 = 2 and
    // last is 295 / 35 = 8, so seven widgets are used, including those cut by an edge. An empty
    // list makes last -1 and shown 0.
    const int first = std::max(0, (offset - columnPadding) / step);
    const int last = std::min(count - 1, (offset + viewport()->height() - columnPadding) / step);
    const int shown = std::max(0, last - first + 1);
    // The pool grows to the largest number of rows in view so far and does not shrink. A widget
    // belongs to a slot, not to an item, so scrolling hands it another item.
    while (int(m_pool.size()) < shown)
        m_pool.push_back(new ColumnRow(m_settings, viewport()));
    const auto& pane = m_state.sharedPane();
    for (int slot = 0; slot < shown; ++slot) {
        ColumnRow* row = m_pool[size_t(slot)];
        const shared::ListedItem& item = (*m_items)[size_t(first + slot)];
        row->setGeometry(rowRect(first + slot));
        row->setShown(item, m_state.isHighlighted(item.url(), m_index));
        // The choice redraws the rows, which replaces this callback while it
        // runs: it copies what it needs first.
        row->update(item, pane, &m_window, [list = this, row](std::optional<bool> expandFolder) {
            const shared::ListedItem chosen = *row->item();
            const int column = list->m_index;
            const int clicks = row->clickCount();
            list->m_state.select(chosen, column, expandFolder, clicks);
        });
        row->show();
    }
    for (int slot = shown; slot < m_shown; ++slot)
        m_pool[size_t(slot)]->hide();
    m_shown = shown;
}

std::vector<ColumnRow*> ColumnList::rows() const
{
    return {m_pool.begin(), m_pool.begin() + m_shown};
}

ColumnRow* ColumnList::rowOf(const QUrl& url) const
{
    // Looks only at widgets in view, unlike rowOfUrl(), which searches the whole list; a row
    // scrolled out of view gives null until reveal() brings it in.
    for (int slot = 0; slot < m_shown; ++slot)
        if (const auto& item = m_pool[size_t(slot)]->item(); item && item->url() == url)
            return m_pool[size_t(slot)];
    return nullptr;
}

// ---- the browser ----

ColumnBrowser::ColumnBrowser(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
    model::SettingsService& settings, FilePreview::Materializer materializer, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_pane(std::move(pane))
    , m_settings(settings)
    , m_materializer(std::move(materializer))
    , m_state(std::make_unique<model::ColumnsLayout>(m_pane, window, settings))
    , m_error(new QLabel)
    , m_scroller(new QScrollArea)
    , m_row(new QWidget)
    , m_rowLayout(new QHBoxLayout(m_row))
{
    // m_state was built from m_pane, not from the pane argument, which had already been moved
    // from; the declaration order of the members makes m_pane come first.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(ExplorerFont::font(10));
    m_error->setContentsMargins(8, 8, 8, 8);
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setWidgetResizable(true);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroller->setWidget(m_row);
    layout->addWidget(m_scroller, 1);

    connect(m_state.get(), &model::ColumnsLayout::changed, this, &ColumnBrowser::rebuild);
    connect(m_pane.get(), &model::PaneViewModel::visibleItemsChanged, this, &ColumnBrowser::rebuild);
    connect(m_pane.get(), &model::PaneViewModel::selectionChanged, this, [this] {
        for (ColumnList* column : m_columns)
            column->refreshRows();
    });
    using S = model::SettingsService;
    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others.
    for (auto signal : {&S::layoutSizesChanged, &S::preferencesChanged, &S::accentHexChanged,
             &S::extensionVisibilityChanged, &S::showExtensionsChanged})
        connect(&m_settings, signal, this, &ColumnBrowser::applySettings);

    InlineRenameCenter& center = InlineRenameCenter::shared();
    connect(&center, &InlineRenameCenter::prepare, this, [this](const std::shared_ptr<InlineRenameRequest>& request) {
        if (request->paneID != m_pane->id() || !isVisible())
            return;
        for (ColumnList* column : m_columns)
            if (const int row = column->rowOfUrl(request->item.url()); row >= 0)
                column->reveal(row);
    });
    connect(&center, &InlineRenameCenter::request, this, &ColumnBrowser::takeRename);
    if (!m_window.beginInlineRename)
        m_window.beginInlineRename = &InlineRenameRequest::open;

    colour();
    rebuild();
}

// The scroller owns the row widget and with it the columns, dividers, preview and rename field.
// Members such as m_state are destroyed after this body but before QWidget deletes the remaining
// children, so without this delete the rows would outlive the state they refer to.
ColumnBrowser::~ColumnBrowser()
{
    // Rows hold callbacks into the state; they go first.
    delete m_scroller;
}

int ColumnBrowser::rowHeight() const
{
    namespace Sizing = shared::LayoutSizing;
    return Sizing::rowHeight(Sizing::level(shared::LayoutMode::columns, m_settings.layoutSizes()));
}

void ColumnBrowser::applySettings()
{
    const int height = rowHeight();
    for (ColumnList* column : m_columns) {
        column->setRowHeight(height);
        column->refreshRows();
    }
}

void ColumnBrowser::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colour();
}

// Sets palettes on child widgets only, so changeEvent() can call it without causing another
// PaletteChange for this widget.
void ColumnBrowser::colour()
{
    const bool dark = Palette::isDark(this);
    QPalette palette = m_error->palette();
    palette.setColor(QPalette::WindowText, dark ? QColor(255, 69, 58) : QColor(255, 59, 48));
    m_error->setPalette(palette);
    for (QFrame* divider : m_dividers) {
        QPalette line = divider->palette();
        line.setColor(QPalette::WindowText, Palette::line(dark));
        divider->setPalette(line);
    }
}

void ColumnBrowser::rebuild()
{
    const model::ColumnsLayout& state = *m_state;
    const int count = state.columnCount();
    while (int(m_columns.size()) > count) {
        // Hidden at once: the rows may be handling the click that cut the
        // path.
        m_columns.back()->hide();
        m_columns.back()->deleteLater();
        m_dividers.back()->hide();
        m_dividers.back()->deleteLater();
        m_columns.pop_back();
        m_dividers.pop_back();
        m_folders.pop_back();
    }
    bool added = false;
    for (int index = 0; index < count; ++index) {
        const model::ColumnsLayout::Column items = state.column(index);
        const std::optional<QUrl> folder
            = index == 0 ? std::nullopt : std::optional<QUrl>(state.choices()[size_t(index - 1)]);
        if (index >= int(m_columns.size())) {
            auto* column = new ColumnList(*m_state, m_window, m_settings, index, m_row);
            column->setRowHeight(rowHeight());
            auto* divider = new QFrame(m_row);
            divider->setFrameShape(QFrame::VLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setFixedWidth(1);
            m_columns.push_back(column);
            m_dividers.push_back(divider);
            m_folders.push_back(folder);
            column->setItems(items, true);
            added = true;
            continue;
        }
        ColumnList* column = m_columns[size_t(index)];
        // A folder listed anew keeps its scroll position, while a column that now lists another
        // folder starts at the top. m_folders still holds the previous folder here and is updated
        // below.
        if (column->items() != items)
            column->setItems(items, m_folders[size_t(index)] == folder);
        else
            column->refreshRows();
        m_folders[size_t(index)] = folder;
    }

    const std::optional<shared::ListedItem> previewed = state.previewItem();
    bool previewMoved = false;
    if (!previewed) {
        // Deleting a widget also takes it out of its layout, so the preview's removal alone does
        // not force the row to be laid out anew.
        delete m_preview;
        m_preview = nullptr;
    } else if (!m_preview) {
        m_preview = new FilePreview(*previewed, m_materializer, m_row);
        m_preview->setFixedWidth(previewWidth);
        previewMoved = true;
    } else if (!(m_preview->item() == *previewed)) {
        m_preview->setItem(*previewed);
    }

    // The expected count is two entries for each column, one for a preview and one for the
    // stretch: two columns with a preview give 4 + 1 + 1 = 6. A cut column stays in the layout
    // until its deferred deletion, so the count differs and the row is filled again.
    if (added || previewMoved || m_rowLayout->count() != 2 * count + (m_preview ? 1 : 0) + 1) {
        while (m_rowLayout->count() > 0)
            delete m_rowLayout->takeAt(0);
        for (size_t index = 0; index < m_columns.size(); ++index) {
            m_rowLayout->addWidget(m_columns[index]);
            m_rowLayout->addWidget(m_dividers[index]);
        }
        if (m_preview)
            m_rowLayout->addWidget(m_preview);
        m_rowLayout->addStretch(1);
        // New dividers do not have their line colour yet.
        if (added)
            colour();
    }
    // Widgets created under a parent that is already visible stay hidden until shown.
    for (ColumnList* column : m_columns)
        column->show();
    for (QFrame* divider : m_dividers)
        divider->show();
    if (m_preview)
        m_preview->show();

    if (const std::optional<QString>& error = state.error()) {
        m_error->setText(shared::NativeLocalization::text(*error));
        m_error->show();
    } else {
        m_error->hide();
    }
}

void ColumnBrowser::takeRename(const std::shared_ptr<InlineRenameRequest>& request)
{
    if (request->handled || request->paneID != m_pane->id() || !isVisible())
        return;
    // The rightmost column holding the item: the one the user works in.
    for (auto column = m_columns.rbegin(); column != m_columns.rend(); ++column) {
        const int row = (*column)->rowOfUrl(request->item.url());
        if (row < 0)
            continue;
        (*column)->reveal(row);
        // reveal() scrolls synchronously and so lays the rows out, which is why a row that was out
        // of view can be found now.
        ColumnRow* shown = (*column)->rowOf(request->item.url());
        if (!shown)
            return;
        request->handled = true;
        // The old field is ended before m_renameField names the new one, because endRename() acts
        // on the field that pointer holds.
        if (m_renameField)
            m_renameField->finish(false);
        auto* field = new RenameField(request, (*column)->viewport());
        field->setFont(nameFont());
        // Brings the name rectangle into the coordinates of the viewport, the field's parent. A
        // name 20 high allows a field of at most 24 pixels, and the field reaches 2 pixels past
        // the name at the left and right.
        const QRect name = shown->nameRect().translated(shown->pos());
        const int height = std::min(name.height() + 4, field->sizeHint().height());
        field->setGeometry(name.x() - 2, name.center().y() - height / 2, name.width() + 4, height);
        connect(field, &RenameField::finished, this, &ColumnBrowser::endRename);
        m_renameField = field;
        field->show();
        field->setFocus(Qt::OtherFocusReason);
        field->selectInitial();
        return;
    }
}

void ColumnBrowser::endRename(const std::optional<QString>& name)
{
    const QPointer<RenameField> field = m_renameField;
    if (!field)
        return;
    const auto request = field->request();
    // Cleared before hide(): should hiding end the field again, the second call returns at the
    // check above. The field may be the sender of the signal being handled, so it is deleted
    // later, and the new name is committed last, when the field is already out of the way.
    m_renameField = nullptr;
    field->hide();
    field->deleteLater();
    if (name && request->commit)
        request->commit(*name);
}

void ColumnBrowser::install()
{
    SharedFileLayout::registerLayout(SharedFileLayout::Kind::columns,
        [](model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
            model::SettingsService& settings, QWidget* parent) -> QWidget* {
            // The reference is taken before pane is moved from, since the order in which the
            // arguments below are evaluated is not fixed; the object stays alive through the moved
            // pointer.
            auto& shown = *pane;
            return new ColumnBrowser(window, std::move(pane), settings, FilePreview::of(shown), parent);
        });
}

} // namespace tarnwick::views
