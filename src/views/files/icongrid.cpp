/*
 * Shows a pane's items as cells flowing left to right: icon grids, list, tiles and the gallery's
 * sideways strip, with one list view and one delegate. The pane holds the selection: pushSelection
 * copies it into the view, selectionChanged carries the user's changes back, and m_updating stops
 * the echo. Scrolling, resizing and model changes start a zero-delay timer whose fillVisible
 * fetches icons and thumbnails for the rows in view; painting only looks thumbnails up. Mouse,
 * hover and touch become selection changes or openRequested, and rename requests open a field over
 * the cell's name.
 */
#include "views/files/icongrid.h"

#include "media/thumbnailcache.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/cloudstate.h"
#include "shared/filedisplayformat.h"
#include "shared/layoutsizing.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicon.h"
#include "views/files/inlinerename.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace tarnwick::views {

namespace {

constexpr int headerHeight = 32;
constexpr int cellSpacing = 4; // on each side of a cell: 8 between cells
constexpr int checkboxSide = 16;

// Levels outside 0 to 3 take the nearest end, so level 5 gives 112. Together with tileIcon each
// level leaves 30 or 32 pixels of height around the icon, as in 78 - 48 = 30, so the two tables
// should change together.
int tileHeight(int level)
{
    static constexpr int heights[] = { 64, 78, 96, 112 };
    return heights[std::clamp(level, 0, 3)];
}

int tileIcon(int level)
{
    static constexpr int sides[] = { 32, 48, 64, 80 };
    return sides[std::clamp(level, 0, 3)];
}

// Asked anew on each call, so cellSize and iconSide follow the settings, while cells already laid
// out keep their size until the next layout pass.
const shared::LayoutSizes& sizes()
{
    return model::SettingsService::shared().layoutSizes();
}

// The name in at most `lines` lines of width, the last one shortened in the
// middle when the name needs more.
QStringList wrapped(const QString& text, const QFont& font, qreal width, int lines)
{
    QStringList result;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int start = 0;
    while (result.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so it must be set before textStart and
        // textLength are read.
        line.setLineWidth(width);
        // The last allowed line takes all the text still left, not just the words that fit, so
        // that shortening the middle keeps the end of the name and its extension in sight. With
        // one line, as in the strip, this happens on the first pass and the whole name is
        // shortened at once.
        if (result.size() == lines - 1) {
            result << QFontMetricsF(font).elidedText(text.mid(start), Qt::ElideMiddle, width);
            break;
        }
        result << text.mid(line.textStart(), line.textLength());
        start = line.textStart() + line.textLength();
    }
    layout.endLayout();
    return result;
}

// Where a cell draws its icon, and its name (and subtitle) beside or below it.
QRectF iconFrame(const QRectF& cell, shared::LayoutMode layout, bool checkboxes)
{
    const int side = IconGrid::iconSide(layout);
    // With checkboxes the icon starts at 30 instead of 8, because the box covers 3 to 19 from the
    // cell's left edge.
    if (shared::horizontal(layout))
        return QRectF(cell.left() + (checkboxes ? 30 : 8), cell.center().y() - side / 2.0, side, side);
    const bool strip = layout == shared::LayoutMode::gallery;
    return QRectF(cell.center().x() - side / 2.0, cell.top() + (strip ? 8 : 10), side, side);
}

// Works from the icon's frame, so text follows the icon when checkboxes push it aside. A tile 300
// wide with a 32 icon at 8 has its icon end at 40, its text start at 50 and 242 pixels left for
// the text, with 8 free at the right. Painting and the rename field both use this, which keeps the
// field over the name.
QRectF textArea(const QRectF& cell, const QRectF& frame, shared::LayoutMode layout)
{
    if (shared::horizontal(layout))
        return QRectF(frame.right() + 10, cell.top(), cell.right() - 8 - frame.right() - 10, cell.height());
    // In the strip's 122 by 106 cell the name starts 8 + 65 + 6 = 79 pixels down and ends at 99.
    // Its width of 106 leaves 8 on either side.
    if (layout == shared::LayoutMode::gallery)
        return QRectF(cell.center().x() - 53, frame.bottom() + 6, 106, 20);
    return QRectF(cell.left() + 5, frame.bottom() + 8, cell.width() - 10, 34);
}

} // namespace

// A cell's name and subtitle lines, laid out once.
struct CellText {
    std::vector<QStaticText> lines;
};

// Holds what shapes a laid-out text apart from the font. The font is left out, which is why
// beginPaint has to empty the cache when it changes.
struct CellTextKey {
    QString text;
    int width; // in 1/64 pixel
    int lines;
    int mode;
    bool operator==(const CellTextKey&) const = default;
};

size_t qHash(const CellTextKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.width, key.lines, key.mode);
}

// A picture at one pixel size.
struct PictureKey {
    qint64 source;
    int pixels;
    bool operator==(const PictureKey&) const = default;
};

size_t qHash(const PictureKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.source, key.pixels);
}

// Draws the cells and supplies the editor for renames. It is a child of the grid and reads the
// grid's layout, paint snapshot and pending rename directly. Its caches are mutable because Qt's
// paint is const, and they belong to the one grid.
class IconGridDelegate : public QStyledItemDelegate {
public:
    explicit IconGridDelegate(IconGrid& grid)
        : QStyledItemDelegate(&grid)
        , m_grid(grid)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // A group title fills a line of its own: the viewport's width less the spacing on both
        // sides and one pixel, so 800 gives 791 and no cell fits beside it. The lower bound keeps
        // the size valid when the viewport is narrower than that.
        if (m_grid.m_items.isHeaderRow(index.row()))
            return QSize(std::max(m_grid.viewport()->width() - 2 * cellSpacing - 1, 1), headerHeight);
        return IconGrid::cellSize(m_grid.m_layout);
    }

    // Reads what every cell of one paint shares: fonts, colours, metrics.
    void beginPaint()
    {
        const bool dark = Palette::isDark(&m_grid);
        m_primary = Palette::primary(dark);
        m_secondary = Palette::secondary(dark);
        QFont font = ExplorerFont::native(12);
        // The metrics and the laid-out names hold for one font only, so they are replaced together
        // when the native font changes. The first call also fills the empty metrics. Colours are
        // read each time, since a palette can change while the font stays.
        if (font != m_font || !m_metrics) {
            m_font = font;
            m_metrics.emplace(m_font);
            m_texts.clear();
        }
        m_headerFont = ExplorerFont::native(12, QFont::Bold);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // paintEvent runs beginPaint first, but a paint that reaches the delegate another way
        // before that would find m_metrics empty and dereference it below.
        if (!m_metrics)
            const_cast<IconGridDelegate*>(this)->beginPaint();
        // Each way out below must restore the painter, or the next cell would inherit this one's
        // font, pen and opacity.
        painter->save();
        if (const auto title = m_grid.m_items.rowTitle(index.row())) {
            painter->setFont(m_headerFont);
            painter->setPen(m_secondary);
            painter->drawText(option.rect.adjusted(15 - cellSpacing, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, *title);
            painter->restore();
            return;
        }
        const shared::ListedItem* item = m_grid.m_items.rowItem(index.row());
        if (!item) {
            painter->restore();
            return;
        }
        const shared::LayoutMode layout = m_grid.m_layout;
        const QRectF cell = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor accent = m_grid.m_paintAccent;
        // The opacity stays until restore, so the selection tint, icon, name, badges and checkbox
        // of a hidden item all fade together.
        if (item->isHidden())
            painter->setOpacity(0.55);
        const bool strip = layout == shared::LayoutMode::gallery;
        if (selected) {
            QColor fill = accent;
            fill.setAlphaF(0.12);
            // The gallery's tiles are only tinted; grid cells also get a rim.
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(strip ? QPen(Qt::NoPen) : QPen(accent, 1.5));
            painter->setBrush(fill);
            // The inset of 0.75 is half the pen's 1.5, which puts the rim's outer edge on the
            // cell's edge and paints nothing outside it.
            painter->drawRoundedRect(cell.adjusted(0.75, 0.75, -0.75, -0.75), strip ? 6 : 7, strip ? 6 : 7);
            painter->setRenderHint(QPainter::Antialiasing, false);
        }

        const int side = IconGrid::iconSide(layout);
        const bool checkboxes = m_grid.m_paintLook.preferences.selectionCheckboxes;
        const bool horizontal = shared::horizontal(layout);
        const QRectF frame = iconFrame(cell, layout, checkboxes);

        const qreal ratio = painter->device()->devicePixelRatioF();
        // These are device pixels, rounded up so that the picture is never too small: a side of 65
        // at a ratio of 1.5 needs 97.5 and gets 98.
        const int pixels = int(std::ceil(side * ratio));
        // Without a thumbnail, whether unwanted or still on its way, the model's icon is drawn.
        // The arrival of a thumbnail calls update on the cell, which brings it back here.
        const std::optional<QImage> thumbnail = m_grid.thumbnail(*item);
        const QPixmap picture = thumbnail && !thumbnail->isNull()
            ? fitted(*thumbnail, pixels, ratio)
            : fitted(index.data(Qt::DecorationRole).value<QIcon>(), pixels, ratio);
        // Drawn at its own size on whole pixels: scaling in the paint would
        // cost more than the rest of the cell.
        const QSizeF drawn = picture.deviceIndependentSize();
        painter->drawPixmap(QPointF(std::round(frame.center().x() - drawn.width() / 2),
                                std::round(frame.center().y() - drawn.height() / 2)),
            picture);

        if (item->isSymbolicLink())
            FileIcon::paintLinkBadge(*painter, frame, Palette::isDark(&m_grid));
        // The badge fills the lower right corner of the icon's frame and sticks out 3 pixels to
        // the right. An availability without a symbol draws none.
        if (item->cloud().provider) {
            const QString symbol = shared::symbol(item->cloud().availability);
            if (!symbol.isEmpty())
                Symbols::paint(*painter, QRectF(frame.right() + 3 - 16, frame.bottom() - 16, 16, 16), symbol, accent);
        }

        painter->setFont(m_font);
        painter->setPen(m_primary);
        const qreal lineSpacing = m_metrics->lineSpacing();
        const QRectF text = textArea(cell, frame, layout);
        if (m_grid.m_renameField && m_grid.m_renameIndex == index) {
            // The name field covers the name; the rest of it would show
            // below the field's one line.
        } else if (horizontal) {
            const QString name = visibleName(item->displayName());
            std::shared_ptr<const CellText> subtitle;
            // A tile's name may take two lines above its kind and size.
            const bool tile = layout == shared::LayoutMode::tiles;
            // The lines are held by shared pointer because the subtitle's call below may empty the
            // cache while the title is still to be drawn.
            const std::shared_ptr<const CellText> title
                = tile ? cellText(name, text.width(), 2, Wrap) : cellText(name, text.width(), 1, ElideMiddle);
            if (tile) {
                const bool folder = item->isDirectory() && !item->isPackage();
                const QString size = folder && !item->directorySizeCalculated()
                    ? QStringLiteral("—")
                    : shared::FileDisplayFormat::size(item->size());
                subtitle = cellText(
                    shared::localizedKind(*item) + QStringLiteral(" · ") + size, text.width(), 1, ElideRight);
            }
            // Title and subtitle are centred as one block: three lines at a spacing of 16 start 24
            // pixels above the middle.
            const int count = int(title->lines.size() + (subtitle ? subtitle->lines.size() : 0));
            const qreal top = text.center().y() - count * lineSpacing / 2;
            qreal y = top;
            for (const QStaticText& line : title->lines) {
                painter->drawStaticText(QPointF(text.left(), lineTop(y, line, lineSpacing)), line);
                y += lineSpacing;
            }
            if (subtitle) {
                painter->setPen(m_secondary);
                for (const QStaticText& line : subtitle->lines) {
                    painter->drawStaticText(QPointF(text.left(), lineTop(y, line, lineSpacing)), line);
                    y += lineSpacing;
                }
            }
        } else {
            const std::shared_ptr<const CellText> name
                = cellText(visibleName(item->displayName()), text.width(), strip ? 1 : 2, Wrap);
            qreal y = text.top();
            for (const QStaticText& line : name->lines) {
                // Each line is centred by its own width, then rounded so that its text starts on a
                // whole pixel.
                const qreal x = text.left() + (text.width() - line.size().width()) / 2;
                painter->drawStaticText(QPointF(std::round(x), lineTop(y, line, lineSpacing)), line);
                y += lineSpacing;
            }
        }

        if (checkboxes) {
            QStyleOptionButton box;
            box.rect = checkboxRect(option.rect);
            box.state = QStyle::State_Enabled | (selected ? QStyle::State_On : QStyle::State_Off);
            QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, &m_grid);
        }
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        // A click on the checkbox toggles the item alone, without touching
        // the rest of the selection.
        if (!event)
            return false;
        if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress
            && event->type() != QEvent::MouseButtonDblClick)
            return false;
        if (!Look::current().preferences.selectionCheckboxes)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!checkboxRect(option.rect).contains(mouse->position().toPoint()))
            return false;
        // Only the release changes the selection; a press or double click on the box is merely
        // reported as handled. For the double click this keeps Qt from emitting activated, which
        // would open the item.
        if (event->type() == QEvent::MouseButtonRelease) {
            const shared::ListedItem* item = m_grid.m_items.rowItem(index.row());
            if (item) {
                // Works on a copy of the pane's selection and hands the whole set back: if it
                // holds A and B here, A's box leaves B, while C's box gives A, B and C. The view
                // follows through pushSelection.
                QSet<QUrl> selection = m_grid.m_pane.selection();
                if (selection.contains(item->url()))
                    selection.remove(item->url());
                else
                    selection.insert(item->url());
                m_grid.m_pane.setFocusedItemUrl(item->url());
                m_grid.m_pane.setSelection(selection);
            }
        }
        return true;
    }

    // The name field of a rename the grid took: one line over the name.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // takeRename sets the pending request only around its call to edit. At any other time
        // there is none, and returning no editor refuses the edit.
        const std::shared_ptr<InlineRenameRequest> request = m_grid.m_pendingRename;
        if (!request)
            return nullptr;
        auto* field = new RenameField(request, parent);
        field->setFont(ExplorerFont::native(12));
        // Names under icons are centred; the field keeps them where they were.
        if (!shared::horizontal(m_grid.m_layout))
            field->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        IconGrid* grid = &m_grid;
        QObject::connect(
            field, &RenameField::finished, grid, [grid](const std::optional<QString>& name) { grid->endRename(name); });
        return field;
    }

    void setEditorData(QWidget*, const QModelIndex&) const override
    {
        // The field shows its request's full name from the start; a view
        // update during the edit leaves the user's text alone.
    }

    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override
    {
        // A new name goes to the request's commit, never into the model.
    }

    // Called again whenever the grid scrolls or lays out, so the field
    // stays on its cell.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const shared::LayoutMode layout = m_grid.m_layout;
        const QRectF cell = option.rect;
        // Uses the same geometry as paint, so the field covers the name it replaces. Beside an
        // icon the field is centred on the cell's height; below an icon it starts at the name's
        // first line.
        const QRectF text
            = textArea(cell, iconFrame(cell, layout, Look::current().preferences.selectionCheckboxes), layout);
        const int height = editor->sizeHint().height();
        const qreal top = shared::horizontal(layout) ? text.center().y() - height / 2.0 : text.top();
        editor->setGeometry(QRectF(text.left(), top, text.width(), height).toAlignedRect());
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The name field decides itself what Return, Escape and losing the
        // focus do.
        if (qobject_cast<RenameField*>(object))
            return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    // Wrap may break a text over several lines, while the other two make exactly one. Names lose
    // their middle, so the extension stays; a tile's kind and size lose their end.
    enum TextMode {
        Wrap,
        ElideMiddle,
        ElideRight
    };

    // The top of a line's text inside a line box of the font's spacing.
    static qreal lineTop(qreal boxTop, const QStaticText& line, qreal lineSpacing)
    {
        // A line lower than the spacing is centred in its box: a box top of 10, a spacing of 16
        // and a line height of 15 give 10.5, which is drawn at 11.
        return std::round(boxTop + (lineSpacing - line.size().height()) / 2);
    }

    // Breaking and shortening a name is the costliest part of a cell; the
    // same names come back on every scroll, so the laid-out lines are kept.
    std::shared_ptr<const CellText> cellText(const QString& text, qreal width, int lines, TextMode mode) const
    {
        // Whole 1/64 pixels make comparing and hashing exact: a width of 100 becomes 6400, and
        // widths that round to the same number share an entry.
        CellTextKey key{text, int(std::lround(width * 64)), lines, int(mode)};
        const auto found = m_texts.constFind(key);
        if (found != m_texts.constEnd())
            return found.value();
        // Checked before the insert, so the cache reaches 4001 entries at most and is then dropped
        // whole. Lines that a paint still holds live on through their shared pointer.
        if (m_texts.size() > 4000)
            m_texts.clear();
        QStringList parts;
        if (mode == Wrap)
            parts = wrapped(text, m_font, width, lines);
        else
            parts << m_metrics->elidedText(text, mode == ElideMiddle ? Qt::ElideMiddle : Qt::ElideRight, width);
        auto made = std::make_shared<CellText>();
        for (const QString& part : std::as_const(parts)) {
            // Static text would otherwise guess the format and could read a name with tags as
            // markup. Preparing it with the font it is drawn in does the layout here, once,
            // instead of during the first draw.
            QStaticText line(part);
            line.setTextFormat(Qt::PlainText);
            line.prepare(QTransform(), m_font);
            made->lines.push_back(std::move(line));
        }
        m_texts.insert(std::move(key), made);
        return made;
    }

    // An icon or a thumbnail scaled once to fit a square of `pixels`.
    QPixmap fitted(const QIcon& icon, int pixels, qreal ratio) const
    {
        // The icon is rendered inside the callback, so that work is done only when the cache has
        // no picture for this key.
        return fittedPicture(
            PictureKey{icon.cacheKey(), pixels}, ratio, [&] { return icon.pixmap(QSize(pixels, pixels)).toImage(); });
    }

    QPixmap fitted(const QImage& image, int pixels, qreal ratio) const
    {
        return fittedPicture(PictureKey{image.cacheKey(), pixels}, ratio, [&] { return image; });
    }

    template <typename Make>
    QPixmap fittedPicture(const PictureKey& key, qreal ratio, Make&& make) const
    {
        const auto found = m_pictures.constFind(key);
        if (found != m_pictures.constEnd())
            return found.value();
        // A few screens of pictures; thumbnails of rows long gone go.
        if (m_pictureBytes > 64 * 1024 * 1024) {
            m_pictures.clear();
            m_pictureBytes = 0;
        }
        QImage image = make();
        // The proportions are kept and small pictures are enlarged: 200 by 100 for 98 pixels
        // becomes 98 by 49. An image already at the wanted size skips the smooth scaling, and a
        // null image passes through as an empty pixmap.
        if (!image.isNull() && image.size() != image.size().scaled(key.pixels, key.pixels, Qt::KeepAspectRatio))
            image = image.scaled(key.pixels, key.pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap pixmap = QPixmap::fromImage(std::move(image));
        pixmap.setDevicePixelRatio(ratio);
        m_pictures.insert(key, pixmap);
        // Counts four bytes a pixel: 98 by 98 adds 38,416, so about 1,700 such pictures fill the
        // 64 MiB. The limit is tested before a picture is added, so the total can pass it by the
        // last one.
        m_pictureBytes += qint64(pixmap.width()) * pixmap.height() * 4;
        return pixmap;
    }

public:
    // Painting, editorEvent and onCheckbox all take the box from here, so what is drawn and what
    // reacts to a click stay the same. iconFrame's offset of 30 relies on the box ending at 19.
    static QRect checkboxRect(const QRect& cell)
    {
        return QRect(cell.left() + 3, cell.top() + 3, checkboxSide, checkboxSide);
    }

    IconGrid& m_grid;
    QColor m_primary;
    QColor m_secondary;
    QFont m_font;
    QFont m_headerFont;
    std::optional<QFontMetricsF> m_metrics;
    mutable QHash<CellTextKey, std::shared_ptr<const CellText>> m_texts;
    mutable QHash<PictureKey, QPixmap> m_pictures;
    mutable qint64 m_pictureBytes = 0;
};

// The pane and the item model are kept by reference and must outlive the grid. The hover helper
// asks Look whenever a hover is scheduled, so a changed preference needs no signal.
IconGrid::IconGrid(model::PaneViewModel& pane, PaneItemModel& items, QWidget* parent)
    : QListView(parent)
    , m_pane(pane)
    , m_items(items)
    , m_hover(new HoverSelection([] { return Look::current().preferences.selectOnHover; }, this))
    , m_touch(new FileTouchGestures(model::SettingsService::shared(), this))
{
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Rows are laid out 2000 at a time, with control going back to the event loop between batches.
    // A row not reached yet has no rectangle, which visibleRows, rowsIn and laidOutIndex each have
    // to allow for.
    setLayoutMode(QListView::Batched);
    setBatchSize(2000);
    setSpacing(cellSpacing);
    // The spacing already puts 4 pixels around each cell, so a margin of 11 brings the distance
    // from the edge to 15.
    setViewportMargins(15 - cellSpacing, 15 - cellSpacing, 15 - cellSpacing, 15 - cellSpacing);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    // Names are renamed through the pane's rename command, not by a double click.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // Without tracking, Qt reports moves only while a button is down, and hover selection runs
    // only when none is.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new IconGridDelegate(*this));
    setModel(&items);
    setModelColumn(int(FileColumn::name));

    m_visibleWork.setSingleShot(true);
    // A zero interval waits for control to return to the event loop, so many calls in a row, such
    // as those of one scroll, end in a single pass.
    m_visibleWork.setInterval(0);
    connect(&m_visibleWork, &QTimer::timeout, this, &IconGrid::fillVisible);

    connect(&pane, &model::PaneViewModel::selectionChanged, this, &IconGrid::pushSelection);
    connect(&pane, &model::PaneViewModel::layoutChanged, this, &IconGrid::reload);
    connect(&pane, &model::PaneViewModel::groupChanged, this, &IconGrid::reload);
    // These connections come after setModel, so the selection model has already followed the
    // change. A URL selected in the pane may get its row only with this insert, and a reset
    // empties the view's selection; pushing again covers both.
    connect(&items, &QAbstractItemModel::rowsInserted, this, [this] {
        pushSelection();
        scheduleVisibleWork();
    });
    connect(&items, &QAbstractItemModel::layoutChanged, this, [this] {
        pushSelection();
        scheduleVisibleWork();
    });
    connect(&items, &QAbstractItemModel::modelReset, this, [this] {
        pushSelection();
        scheduleVisibleWork();
    });
    // The selection model drops removed rows by itself. Other rows move up into view, though, and
    // may need their pictures.
    connect(&items, &QAbstractItemModel::rowsRemoved, this, &IconGrid::scheduleVisibleWork);
    InlineRenameCenter& center = InlineRenameCenter::shared();
    // The centre is shared, so the grid also hears requests meant for other panes; both slots
    // compare the pane's ID and check that the grid is visible.
    connect(&center, &InlineRenameCenter::prepare, this, &IconGrid::prepareRename);
    connect(&center, &InlineRenameCenter::request, this, &IconGrid::takeRename);
    // Qt emits activated for the Return key among others. A left double click on an item outside
    // its checkbox does not come this way, because mouseDoubleClickEvent handles it without the
    // base class.
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) {
        if (const shared::ListedItem* item = m_items.rowItem(index.row()))
            emit openRequested(item->url());
    });
    m_touch->install(viewport(), [this](const QPoint& point) { return touchTarget(point); });
    reload();
}

// The callbacks of running requests capture this grid, so the requests are cancelled before its
// members go.
IconGrid::~IconGrid()
{
    for (const auto& ticket : std::as_const(m_tickets))
        ticket->cancel();
}

// In the icon grids the height is the icon's side plus 64: 10 above it, 8 below it, 34 for the
// name and 12 to spare, so 48 gives 112. A change to iconSide, iconFrame or textArea has to be
// carried over here.
QSize IconGrid::cellSize(shared::LayoutMode layout)
{
    using shared::LayoutMode;
    switch (layout) {
    case LayoutMode::smallIcons:
        return { 110, 88 };
    case LayoutMode::mediumIcons:
        return { 110, 112 };
    case LayoutMode::largeIcons:
        return { 159, 168 };
    case LayoutMode::extraLargeIcons:
        return { 215, 224 };
    case LayoutMode::list:
        return { 230, shared::LayoutSizing::rowHeight(shared::LayoutSizing::level(layout, sizes())) };
    case LayoutMode::tiles:
        return { 300, tileHeight(shared::LayoutSizing::level(layout, sizes())) };
    case LayoutMode::gallery:
        return { 122, 106 };
    default:
        return { 123, 132 };
    }
}

int IconGrid::iconSide(shared::LayoutMode layout)
{
    using shared::LayoutMode;
    switch (layout) {
    case LayoutMode::smallIcons:
        return 24;
    case LayoutMode::mediumIcons:
        return 48;
    case LayoutMode::largeIcons:
        return 104;
    case LayoutMode::extraLargeIcons:
        return 160;
    case LayoutMode::list:
        // Leaves 5 pixels above and below the icon in a list row.
        return shared::LayoutSizing::rowHeight(shared::LayoutSizing::level(layout, sizes())) - 10;
    case LayoutMode::tiles:
        return tileIcon(shared::LayoutSizing::level(layout, sizes()));
    case LayoutMode::gallery:
        return 65;
    default:
        return 68;
    }
}

// The modification time is part of the key, so a file that changed asks for a new picture instead
// of finding its old one. The layout's icon size keeps pictures made for different sizes apart.
QString IconGrid::thumbnailKey(const shared::ListedItem& item, shared::LayoutMode layout)
{
    return platform::Paths::urlPath(item.url()) + QLatin1Char(':')
        + media::shortestDecimal(media::modificationSeconds(item)) + QLatin1Char(':')
        + media::shortestDecimal(shared::iconSize(layout));
}

// Only a lookup, so painting never waits for a picture: fillVisible makes the requests and their
// results land in m_thumbnails.
std::optional<QImage> IconGrid::thumbnail(const shared::ListedItem& item) const
{
    if (!wantsThumbnail(item))
        return std::nullopt;
    const auto found = m_thumbnails.constFind(thumbnailKey(item, m_layout));
    if (found == m_thumbnails.constEnd())
        return std::nullopt;
    return found.value();
}

// Judges by m_paintLook, not by the live preferences, so that all cells of one paint agree;
// fillVisible and paintEvent renew that snapshot first. Packages pass as files, while an item with
// its own icon keeps it.
bool IconGrid::wantsThumbnail(const shared::ListedItem& item) const
{
    return m_paintLook.preferences.showThumbnails && item.url().isLocalFile()
        && (!item.isDirectory() || item.isPackage()) && !item.hasCustomIcon() && item.cloud().canPreview();
}

void IconGrid::reload()
{
    m_layout = m_pane.effectiveLayout();
    // The gallery's strip: one row of tiles, scrolled sideways, no groups.
    const bool strip = m_layout == shared::LayoutMode::gallery;
    setWrapping(!strip);
    setHorizontalScrollBarPolicy(strip ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(strip ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // The strip's tile is centred in the 125 pixels the gallery reserves: (125 - 106) / 2 is 9,
    // less the spacing of 4 leaves a margin of 5. The scroll bar's height comes on top of that.
    const int margin = strip ? (125 - cellSize(m_layout).height()) / 2 - cellSpacing : 15 - cellSpacing;
    setViewportMargins(margin, margin, margin, margin);
    // Without group rows every cell has one size, which spares the view
    // asking each of 100,000 rows for it.
    setUniformItemSizes(m_pane.group() == shared::GroupField::none);
    // m_strip still holds the previous layout here. Rows are visited only on entering, keeping or
    // leaving the strip; a change from one grid to another is spared a walk over the whole model.
    if (strip || m_strip)
        for (int row = 0; row < m_items.rowCount(); ++row)
            setRowHidden(row, strip && m_items.isHeaderRow(row));
    m_strip = strip;
    // Pictures and running requests belong to the previous layout's icon size. Tickets are
    // cancelled before they are forgotten, since a late result would still be put into
    // m_thumbnails.
    m_thumbnails.clear();
    for (const auto& ticket : std::as_const(m_tickets))
        ticket->cancel();
    m_tickets.clear();
    doItemsLayout();
    pushSelection();
    scheduleVisibleWork();
}

void IconGrid::pushSelection()
{
    // URLs without a row in the model are passed over here but stay in the pane's selection, and
    // are selected once a row for them arrives.
    const QSet<QUrl>& selected = m_pane.selection();
    QItemSelection wanted;
    for (const QUrl& url : selected) {
        const int row = m_items.rowOf(url);
        if (row >= 0) {
            const QModelIndex index = m_items.index(row, int(FileColumn::name));
            wanted.select(index, index);
        }
    }
    QSet<int> now;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        now.insert(index.row());
    QSet<int> next;
    for (const QModelIndex& index : wanted.indexes())
        next.insert(index.row());
    // Comparing rows as sets ignores their order. When nothing differs the view is left alone,
    // which also ends the round trip after the view itself has changed the pane's selection.
    if (now == next)
        return;
    // The select call reaches selectionChanged at once. With the flag set it stops after the base
    // class and does not write the pane's own selection back to it.
    m_updating = true;
    selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_updating = false;
}

void IconGrid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QListView::selectionChanged(selected, deselected);
    if (m_updating)
        return;
    QModelIndexList added = selected.indexes();
    // The lowest added row gets the focus, whatever order the selection ranges come in: adding
    // rows 7, 5 and 6 focuses 5. When rows were only deselected, the focus stays as it is.
    std::sort(added.begin(), added.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    if (!added.isEmpty()) {
        const shared::ListedItem* first = m_items.rowItem(added.front().row());
        m_pane.setFocusedItemUrl(first ? std::optional<QUrl>(first->url()) : std::nullopt);
    }
    // Rebuilt from the whole selection, not from the added and removed parts, because the pane
    // takes a full set. Group titles have no item and drop out.
    QSet<QUrl> urls;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        if (const shared::ListedItem* item = m_items.rowItem(index.row()))
            urls.insert(item->url());
    m_updating = true;
    m_pane.setSelection(urls);
    m_updating = false;
}

// Gives the first and last row in view, both included, or -1 twice when there is none. Two binary
// searches keep this quick in long folders. With five cells a line and the third to fifth lines in
// view, the first row to reach the view is 10 and the first one past it is 25, so the result is 10
// to 24.
std::pair<int, int> IconGrid::visibleRows() const
{
    const int count = m_items.rowCount();
    if (count == 0)
        return { -1, -1 };
    const QRect view = viewport()->rect();
    // Rows flow left to right, line by line (the strip: in one line): a
    // row's place only grows. Hidden rows (the strip's group titles) take
    // the place of the next shown one; rows the batched layout has not
    // reached yet have no place and count as past the view.
    const auto place = [&](int row) {
        while (row < count && isRowHidden(row))
            ++row;
        return row < count ? visualRect(m_items.index(row, int(FileColumn::name))) : QRect();
    };
    // Finds the first row for which the test holds, or the row count when there is none. This
    // works only because the test, once true for a row, stays true for the later ones.
    const auto firstReaching = [&](auto&& past) {
        int low = 0;
        int high = count;
        while (low < high) {
            const int middle = (low + high) / 2;
            const QRect rect = place(middle);
            if (!rect.isValid() || past(rect))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const int first = firstReaching([&](const QRect& r) { return m_strip ? r.right() >= view.left() : r.bottom() >= view.top(); });
    const int end = firstReaching([&](const QRect& r) { return m_strip ? r.left() > view.right() : r.top() > view.bottom(); });
    if (first >= end)
        return { -1, -1 };
    return { first, end - 1 };
}

void IconGrid::scheduleVisibleWork()
{
    // A hidden grid fetches nothing; showEvent asks again when it appears.
    if (isVisible())
        m_visibleWork.start();
}

void IconGrid::fillVisible()
{
    // Renewed here because wantsThumbnail reads it and the preferences may have changed since the
    // last paint.
    m_paintLook = Look::current();
    const auto [first, last] = visibleRows();
    QSet<QUrl> shown;
    if (first >= 0) {
        m_items.fillIcons(first, last);
        const shared::ExplorerPreferences& preferences = m_paintLook.preferences;
        // The cache's size class that covers the tile on this screen.
        const int pixels = int(std::ceil(shared::iconSize(m_layout) * devicePixelRatioF()));
        for (int row = first; row <= last; ++row) {
            const shared::ListedItem* item = m_items.rowItem(row);
            if (!item || !wantsThumbnail(*item))
                continue;
            shown.insert(item->url());
            const QString key = thumbnailKey(*item, m_layout);
            // A picture already at hand or on its way is not asked for twice. After that the
            // shared cache is tried, and only a miss there costs a request.
            if (m_thumbnails.contains(key) || m_tickets.contains(item->url()))
                continue;
            if (preferences.cacheThumbnails) {
                if (auto cached = media::ThumbnailCache::shared().object(key)) {
                    m_thumbnails.insert(key, *cached);
                    continue;
                }
            }
            const QUrl url = item->url();
            // The ticket is kept by URL so that the clean-up below can cancel it once its row is
            // out of view.
            m_tickets.insert(url,
                media::Thumbnailer::shared().request(platform::Paths::localPath(url), pixels, this,
                    [this, url, key](const media::ThumbnailResult& result) {
                        m_tickets.remove(url);
                        if (result.image.isNull())
                            return;
                        // The preferences and the row are looked up again, because both may have
                        // changed while the picture was being made. A URL that no longer has a row
                        // gets no repaint.
                        const shared::ExplorerPreferences now = Look::current().preferences;
                        media::ThumbnailCache::shared().store(result.image, key, now.cacheThumbnails, now.thumbnailCacheMB);
                        m_thumbnails.insert(key, result.image);
                        const int row = m_items.rowOf(url);
                        if (row >= 0)
                            update(m_items.index(row, int(FileColumn::name)));
                    }));
        }
    }
    // Rows that scrolled away drop their requests and pictures.
    for (auto it = m_tickets.begin(); it != m_tickets.end();) {
        if (shown.contains(it.key())) {
            ++it;
        } else {
            it.value()->cancel();
            it = m_tickets.erase(it);
        }
    }
    // The limit is four times the rows that want thumbnails, counted as at least 50: 30 of them
    // allow 200 pictures, 120 allow 480.
    if (m_thumbnails.size() > 4 * std::max<qsizetype>(shown.size(), 50))
        m_thumbnails.clear();
}

// Takes the preferences and the accent colour once, so that the cells of one paint match.
// beginPaint has to follow before the base class calls the delegate for each cell.
void IconGrid::paintEvent(QPaintEvent* event)
{
    m_paintLook = Look::current();
    m_paintAccent = Look::accent();
    static_cast<IconGridDelegate*>(itemDelegate())->beginPaint();
    QListView::paintEvent(event);
}

void IconGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // A cell's size never depends on its data, but the list view would lay
    // out every row again on each change (icons arriving while scrolling).
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void IconGrid::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Header rows span the new width; and the list view leaves the layout
    // alone while a name field is open, which would keep the old number of
    // columns after the rename too.
    if (m_pane.group() != shared::GroupField::none
        || (state() == QAbstractItemView::EditingState && event->size().width() != event->oldSize().width()))
        doItemsLayout();
    scheduleVisibleWork();
}

void IconGrid::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    scheduleVisibleWork();
}

RenameField* IconGrid::renameField() const
{
    return m_renameField;
}

// Gives an index that can be scrolled to and edited. A URL without a row, or a hidden row, gives
// an invalid index, which callers must check.
QModelIndex IconGrid::laidOutIndex(const QUrl& url)
{
    const int row = m_items.rowOf(url);
    if (row < 0 || isRowHidden(row))
        return {};
    const QModelIndex index = m_items.index(row, int(FileColumn::name));
    if (!visualRect(index).isValid())
        layOutAllRows(); // the batches have not reached the row yet
    return index;
}

// Single pass places all rows in one go, however many there are, so it is kept for renames. The
// base class is named outright: the grid's own doItemsLayout would call back here while a name
// field is open.
void IconGrid::layOutAllRows()
{
    setLayoutMode(QListView::SinglePass);
    QListView::doItemsLayout();
    setLayoutMode(QListView::Batched);
}

void IconGrid::doItemsLayout()
{
    // A name field on a row the batches have not reached would be hidden,
    // and losing the focus that way cancels the rename.
    if (m_renameField)
        layOutAllRows();
    else
        QListView::doItemsLayout();
}

// Brings the row into view ahead of the rename but leaves the request unhandled, so it can still
// be taken.
void IconGrid::prepareRename(const std::shared_ptr<InlineRenameRequest>& request)
{
    if (request->paneID != m_pane.id() || !isVisible())
        return;
    const QModelIndex index = laidOutIndex(request->item.url());
    if (index.isValid())
        scrollTo(index, QAbstractItemView::EnsureVisible);
}

void IconGrid::takeRename(const std::shared_ptr<InlineRenameRequest>& request)
{
    if (request->handled || request->paneID != m_pane.id() || !isVisible())
        return;
    const QModelIndex index = laidOutIndex(request->item.url());
    if (!index.isValid())
        return;
    // Set only after the checks have passed, so a grid that cannot show the item leaves the
    // request to another view. From here on the others see it as taken.
    request->handled = true;
    if (m_renameField)
        m_renameField->finish(false);
    scrollTo(index, QAbstractItemView::EnsureVisible);
    // NoUpdate moves the current item without touching the selection.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // edit calls createEditor before it returns, so the request needs to wait in the member only
    // for this one call. Clearing it afterwards keeps any later edit from reusing it.
    m_pendingRename = request;
    edit(index);
    m_pendingRename.reset();
    // edit returns nothing, so the new field is fetched through the index; it is null when no
    // editor was opened.
    m_renameField = qobject_cast<RenameField*>(indexWidget(index));
    if (!m_renameField)
        return;
    m_renameIndex = index;
    m_renameField->setFocus(Qt::OtherFocusReason);
    m_renameField->selectInitial();
    // Repaints the cell so that paint, which now finds the field and its index, leaves out the
    // name behind it.
    update(index);
}

void IconGrid::endRename(const std::optional<QString>& name)
{
    const QPointer<RenameField> field = m_renameField;
    if (!field)
        return;
    const auto request = field->request();
    // Cleared before the field closes: closing takes its focus, and if that finishes the field a
    // second time, the check above returns. It also lets doItemsLayout go back to batches.
    m_renameField = nullptr;
    if (m_renameIndex.isValid())
        update(m_renameIndex);
    m_renameIndex = QPersistentModelIndex();
    closeEditor(field, QAbstractItemDelegate::NoHint);
    setFocus(Qt::OtherFocusReason);
    // The commit comes last, once the grid is out of its editing state, because a new name may
    // change the model. Without a name nothing is committed.
    if (name && request->commit)
        request->commit(*name);
}

// Null for empty space and for group titles alike; callers that must tell the two apart also ask
// indexAt.
const shared::ListedItem* IconGrid::itemAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? m_items.rowItem(index.row()) : nullptr;
}

bool IconGrid::onCheckbox(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() && Look::current().preferences.selectionCheckboxes
        && IconGridDelegate::checkboxRect(visualRect(index)).contains(point);
}

void IconGrid::focusInEvent(QFocusEvent* event)
{
    // As in the table: Qt's unselected current item would take Return and
    // leave Home nothing to select.
    const bool hadCurrent = currentIndex().isValid();
    QListView::focusInEvent(event);
    // Clears only a current item that taking the focus has just created and that is not selected.
    // One that was there before is kept.
    if (!hadCurrent && currentIndex().isValid() && !selectionModel()->isSelected(currentIndex()))
        selectionModel()->clearCurrentIndex();
}

QModelIndex IconGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // With no current item Qt answers every move with the first one.
    if (action == MoveEnd && !currentIndex().isValid() && model() && model()->rowCount() > 0)
        return model()->index(model()->rowCount() - 1, modelColumn());
    return QListView::moveCursor(action, modifiers);
}

void IconGrid::mousePressEvent(QMouseEvent* event)
{
    // A press starts a new click, so the notes of the last one are cleared. The second press of a
    // double click arrives as a double click event instead, where m_pressUrl and m_openedOnRelease
    // still describe the first.
    m_hover->cancel();
    m_doubleClicked = false;
    m_openedOnRelease.reset();
    const shared::ListedItem* item = itemAt(event->position().toPoint());
    m_pressUrl = item ? std::optional(item->url()) : std::nullopt;
    QListView::mousePressEvent(event);
}

void IconGrid::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before the base class sees the release, because that ends the drag and resets the
    // state.
    const bool dragging = state() == QAbstractItemView::DraggingState;
    QListView::mouseReleaseEvent(event);
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton || dragging || m_doubleClicked || (event->modifiers() & held)
        || onCheckbox(point))
        return;
    // One click opens when the user chose that for this kind of item, and
    // only the item the press hit.
    const shared::ListedItem* item = itemAt(point);
    if (!item || item->url() != m_pressUrl
        || !Look::current().preferences.opensOnSingleClick(item->isBrowsable()))
        return;
    m_openedOnRelease = item->url();
    emit openRequested(item->url());
}

void IconGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_hover->cancel();
    // Makes the release that ends the double click open nothing.
    m_doubleClicked = true;
    const QPoint point = event->position().toPoint();
    const shared::ListedItem* item = itemAt(point);
    // A group title has a valid index but no item, so it does not count as empty space and goes on
    // to the base class.
    if (event->button() == Qt::LeftButton && !item && !indexAt(point).isValid()) {
        // Empty space: the parent folder, when the user chose that; no
        // rubber band either way.
        event->accept();
        if (Look::current().preferences.doubleClickUp)
            m_pane.up();
        return;
    }
    if (event->button() == Qt::LeftButton && item && !onCheckbox(point)) {
        // Only a double click whose two presses hit the same item opens
        // it, and an item the first click opened already is not opened
        // again.
        event->accept();
        // If the first click already opened A, m_openedOnRelease holds A and the double click adds
        // nothing. If the first press hit A and the second B, then B is not opened.
        if (item->url() == m_pressUrl && item->url() != m_openedOnRelease)
            emit openRequested(item->url());
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void IconGrid::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const shared::ListedItem* item = itemAt(event->position().toPoint());
    // Over empty space or a group title the waiting selection is dropped, so an item the pointer
    // has already left is not selected.
    if (!item) {
        m_hover->cancel();
        return;
    }
    const QUrl url = item->url();
    // The action runs after a delay, when the grid may be gone or the item removed. It therefore
    // carries a guarded pointer and the URL, and not the item's pointer or row.
    const QPointer<IconGrid> self(this);
    m_hover->schedule(
        [self, url] {
            if (!self || self->m_items.rowOf(url) < 0)
                return;
            self->m_pane.setFocusedItemUrl(url);
            self->m_pane.setSelection({url});
        },
        event->buttons(), event->modifiers());
}

void IconGrid::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    m_hover->cancel();
}

void IconGrid::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // Catches up on what scheduleVisibleWork skipped while the grid was hidden.
    scheduleVisibleWork();
}

std::optional<FileTouchTarget> IconGrid::touchTarget(const QPoint& point)
{
    const QModelIndex index = indexAt(point);
    const shared::ListedItem* item = index.isValid() ? m_items.rowItem(index.row()) : nullptr;
    // The checkbox keeps its touches: Qt's mouse events made of them toggle
    // it.
    if (!item || !isEnabled() || onCheckbox(point))
        return std::nullopt;
    const QPointer<IconGrid> self(this);
    const QUrl url = item->url();
    FileTouchTarget target { *item, &m_pane, {}, {}, {} };
    target.select = [self, url] {
        // The row is looked up when the gesture selects, since the model may have changed since
        // the touch began. A destroyed grid and a vanished item both end as -1.
        const int row = self ? self->m_items.rowOf(url) : -1;
        if (row < 0)
            return;
        // Whoever listens to presses makes the pane the active one.
        emit self->pressed(self->m_items.index(row, int(FileColumn::name)));
        self->m_pane.setFocusedItemUrl(url);
        self->m_pane.setSelection({ url });
    };
    target.open = [self, url] {
        if (self)
            emit self->openRequested(url);
    };
    target.menu = [self](const QPoint& global) {
        // The signal carries viewport coordinates, as Qt sends them for scroll areas, so the
        // global point is mapped back first.
        if (self && self->contextMenuPolicy() == Qt::CustomContextMenu)
            emit self->customContextMenuRequested(self->viewport()->mapFromGlobal(global));
    };
    return target;
}

// Takes a rectangle in viewport coordinates, like visualRect. With five cells a line, one touching
// the second and third cells of the second and third lines narrows the search to rows 5 to 14, and
// the test on each cell keeps 6, 7, 11 and 12.
std::vector<int> IconGrid::rowsIn(const QRect& rect) const
{
    const int count = m_items.rowCount();
    // Cells flow in row order, so the rows that can meet the rectangle lie
    // between the first one reaching its start and the first one past its
    // end. Hidden rows (the strip's group titles) have no place.
    const auto place = [&](int row) {
        QRect cell;
        // A row without a rectangle is answered with the next one that has one. When none follows,
        // the result is invalid and the search counts it as past the end.
        while (row < count && !(cell = visualRect(m_items.index(row, int(FileColumn::name)))).isValid())
            ++row;
        return cell;
    };
    const auto firstReaching = [&](auto&& past) {
        int low = 0;
        int high = count;
        while (low < high) {
            const int middle = (low + high) / 2;
            const QRect cell = place(middle);
            if (!cell.isValid() || past(cell))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const int first = firstReaching(
        [&](const QRect& cell) { return m_strip ? cell.right() >= rect.left() : cell.bottom() >= rect.top(); });
    const int end = firstReaching(
        [&](const QRect& cell) { return m_strip ? cell.left() > rect.right() : cell.top() > rect.bottom(); });
    std::vector<int> rows;
    // The range still holds cells to the side of the rectangle and group titles, so each row is
    // tested. The result stays in row order.
    for (int row = first; row < end; ++row)
        if (m_items.rowItem(row) && visualRect(m_items.index(row, int(FileColumn::name))).intersects(rect))
            rows.push_back(row);
    return rows;
}

} // namespace tarnwick::views
