/*
 * Draws a listed item's picture with its badges, and runs the thumbnail request behind it. Showing
 * the widget starts the task and hiding it stops the task; in between, a new item, size or
 * preference restarts it only if the task identity differs from the stored one. A thumbnail comes
 * from the cache at once or later through the request's callback, and either way a repaint
 * follows. The static paint functions use no widget state.
 */
#include "views/look/fileicon.h"

#include "media/thumbnailcache.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace tarnwick::views {

namespace {

// Keeps the proportions and centres the result: a 200 by 100 image in a 48 by 48 frame becomes 48
// by 24, with 12 free above and below. An empty source has no proportions, so it gets the whole
// frame.
QRectF fitted(const QSizeF& source, const QRectF& frame)
{
    if (source.isEmpty())
        return frame;
    const QSizeF size = source.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// Puts a disc in the background colour under the symbol so that it stands out from the picture. It
// changes pen and brush without restoring them; callers save and restore the painter around it.
void drawBadge(QPainter& painter, const QPointF& center, qreal diameter, const QString& symbol, qreal symbolSize,
    const QColor& color, bool dark)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::nativeBackground(dark));
    painter.drawEllipse(center, diameter / 2, diameter / 2);
    const QRectF glyph(center - QPointF(symbolSize / 2, symbolSize / 2), QSizeF(symbolSize, symbolSize));
    Symbols::paint(painter, glyph, symbol, color);
}

// Painting and the tooltip's hit test both use this rectangle, so they agree on where the badge
// is. The disc is 18 wide, leaving 2 around a symbol of 14.
QRectF cloudBadgeRect(const QRectF& frame)
{
    const qreal diameter = 14 + 4;
    return QRectF(frame.right() - diameter, frame.top(), diameter, diameter);
}

} // namespace

FileIcon::FileIcon(shared::ListedItem item, double size, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model::SettingsService::shared(), &model::SettingsService::preferencesChanged, this,
        &FileIcon::preferencesChanged);
}

// Repaints in any case, since the thumbnail switch also decides what paint() draws.
void FileIcon::preferencesChanged()
{
    update();
    if (isVisible() && taskIdentity() != m_identity)
        restartTask();
}

FileIcon::~FileIcon() = default;

void FileIcon::setItem(shared::ListedItem item)
{
    m_item = std::move(item);
    update();
    // A hidden icon starts nothing here; showEvent() starts the task for whatever item it holds by
    // then.
    if (isVisible() && taskIdentity() != m_identity)
        restartTask();
}

void FileIcon::setIconSize(double size)
{
    m_size = size;
    // The size hint follows the icon size, so the layout must be told.
    updateGeometry();
    update();
    if (isVisible() && taskIdentity() != m_identity)
        restartTask();
}

QSize FileIcon::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

QString FileIcon::taskIdentity() const
{
    return media::thumbnailTaskIdentity(
        m_item, m_size, Look::current().preferences.showThumbnails);
}

void FileIcon::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    restartTask();
}

void FileIcon::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopTask();
}

// Clearing the identity marks that no task stands for this icon. The thumbnail stays until
// restartTask() drops it.
void FileIcon::stopTask()
{
    if (m_ticket)
        m_ticket->cancel();
    m_ticket.reset();
    m_identity.clear();
}

void FileIcon::restartTask()
{
    stopTask();
    // Stored even when no thumbnail is wanted, so that later changes with the same identity do not
    // come back here.
    m_identity = taskIdentity();
    m_thumbnail.reset();
    update();
    const shared::ExplorerPreferences preferences = Look::current().preferences;
    // Icons of 30 or less do without a thumbnail, and so do plain folders; a package is a
    // directory but counts as a file here.
    const bool wanted = preferences.showThumbnails && m_item.url().isLocalFile() && m_size > 30
        && (!m_item.isDirectory() || m_item.isPackage()) && !m_item.hasCustomIcon() && m_item.cloud().canPreview();
    if (!wanted)
        return;
    const QString key = media::thumbnailKey(m_item);
    if (preferences.cacheThumbnails) {
        // A hit ends the task without a request, and thumbnailShown() is not emitted.
        if (auto cached = media::ThumbnailCache::shared().object(key)) {
            m_thumbnail = *cached;
            update();
            return;
        }
    }
    m_ticket = media::Thumbnailer::shared().request(platform::Paths::localPath(m_item.url()),
        // The cache's size class that covers the icon on this screen.
        int(std::ceil(m_size * devicePixelRatioF())), this,
        [this, key](const media::ThumbnailResult& result) {
            // Cleared first, so loading() is already false when the signal goes out, and also when
            // no image came.
            m_ticket.reset();
            if (result.image.isNull())
                return;
            m_thumbnail = result.image;
            // Read again because the preferences may have changed while the request was out.
            const shared::ExplorerPreferences now = Look::current().preferences;
            media::ThumbnailCache::shared().store(result.image, key, now.cacheThumbnails, now.thumbnailCacheMB);
            update();
            emit thumbnailShown();
        });
}

void FileIcon::paintLinkBadge(QPainter& painter, const QRectF& frame, bool dark)
{
    // In a 48 frame at the origin the glyph is 14 and the disc 16, centred at (8, 40), so the disc
    // touches the left and bottom edges. Small frames use a glyph of 8.
    const qreal glyph = frame.width() > 30 ? 14 : 8;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawBadge(painter, QPointF(frame.left() + glyph / 2 + 1, frame.bottom() - glyph / 2 - 1), glyph + 2,
        QStringLiteral("arrow.turn.up.right"), glyph, Palette::primary(dark), dark);
    painter.restore();
}

void FileIcon::paint(QPainter& painter, const QRectF& frame, const shared::ListedItem& item,
    const std::optional<QImage>& thumbnail, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool showThumbnails = Look::current().preferences.showThumbnails;
    // A custom icon wins over a thumbnail, and a thumbnail still held is ignored once thumbnails
    // are off.
    if (!item.hasCustomIcon() && showThumbnails && thumbnail && !thumbnail->isNull()) {
        painter.drawImage(fitted(thumbnail->size(), frame), *thumbnail);
    } else {
        // A package gets the icon of a file and a link to a folder that of a folder.
        const QIcon icon
            = FileIcons::forName(item.name(), (item.isDirectory() && !item.isPackage()) || item.linksToFolder());
        // Asks for real device pixels: a frame of 48 at ratio 1.5 needs 72.
        const int side = int(std::ceil(frame.width() * painter.device()->devicePixelRatioF()));
        const QPixmap pixmap = icon.pixmap(QSize(side, side));
        painter.drawPixmap(fitted(pixmap.size(), frame), pixmap, QRectF(pixmap.rect()));
    }

    const qreal size = frame.width();
    if (item.isSymbolicLink())
        paintLinkBadge(painter, frame, dark);
    if (item.cloud().provider && size > 30) {
        const QString symbol = shared::symbol(item.cloud().availability);
        if (!symbol.isEmpty()) {
            const QRectF badge = cloudBadgeRect(frame);
            drawBadge(painter, badge.center(), badge.width(), symbol, 14,
                Look::accent(), dark);
        }
    }
    painter.restore();
}

void FileIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Centres the square in the widget: size 48 in a width of 60 starts at 6. The tooltip test in
    // event() repeats this sum and must stay equal to it.
    const QRectF frame = QRectF(QPointF(0, 0), QSizeF(m_size, m_size)).translated(
        (width() - m_size) / 2, (height() - m_size) / 2);
    paint(painter, frame, m_item, m_thumbnail, Palette::isDark(this));
}

bool FileIcon::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QRectF frame = QRectF(QPointF(0, 0), QSizeF(m_size, m_size)).translated(
            (width() - m_size) / 2, (height() - m_size) / 2);
        if (m_item.cloud().provider && m_size > 30 && cloudBadgeRect(frame).contains(help->pos())
            && !m_item.cloud().detail.isEmpty()) {
            QToolTip::showText(help->globalPos(), shared::NativeLocalization::text(m_item.cloud().detail), this);
        } else {
            QToolTip::hideText();
            // An ignored tooltip event is offered by Qt to the parent widget, which can then show
            // its own.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace tarnwick::views
