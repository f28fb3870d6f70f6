/*
 * Paints two layers that let the mouse through: a plain tint chosen by material name and theme,
 * and a picture scaled and aligned within the widget. The setters store a value and schedule a
 * repaint, and the painting reads the stored values afresh. For a picture file, showPicture()
 * checks the path, asks the thumbnailer and passes the answer to setImage(). The ticket it holds
 * meanwhile marks the request as running and lets a newer call cancel it.
 */
#include "views/frame/background.h"

#include "views/look/palette.h"

#include "media/thumbnailer.h"
#include "platform/paths.h"

#include <QPainter>

#include <sys/stat.h>

namespace tarnwick::views {

ExplorerBackdrop::ExplorerBackdrop(const QString& kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ExplorerBackdrop::setKind(const QString& kind)
{
    m_kind = kind;
    update();
}

QColor ExplorerBackdrop::material(const QString& kind, bool dark)
{
    if (kind == QLatin1String("Sidebar"))
        return dark ? QColor(44, 44, 50) : QColor(226, 228, 234);
    // This tint is dark in both themes.
    if (kind == QLatin1String("HUD"))
        return QColor(28, 28, 32);
    return dark ? QColor(36, 36, 38) : QColor(236, 236, 236);
}

void ExplorerBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), material(m_kind, Palette::isDark(this)));
}

ExplorerBackground::ExplorerBackground(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ExplorerBackground::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void ExplorerBackground::setPlacement(const QString& fit, const QString& horizontal, const QString& vertical)
{
    m_fit = fit;
    m_horizontal = horizontal;
    m_vertical = vertical;
    update();
}

void ExplorerBackground::setImageOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

// Works out the size first, then the position. A 200 by 100 picture in a 400 by 400 area at the
// origin becomes 400 by 200 at y = 100 with "Fit". With "Fill" it becomes 800 by 400, and centred
// it starts at x = -200, so 200 units are cut off on either side. "Stretch" returns before the
// alignment is looked at.
QRectF ExplorerBackground::placement(const QSizeF& imageSize, const QRectF& area, const QString& fit,
    const QString& horizontal, const QString& vertical, bool rightToLeft)
{
    QSizeF size = imageSize;
    if (fit == QLatin1String("Stretch"))
        return area;
    if (fit == QLatin1String("Fit"))
        size = imageSize.scaled(area.size(), Qt::KeepAspectRatio);
    else if (fit != QLatin1String("None"))
        size = imageSize.scaled(area.size(), Qt::KeepAspectRatioByExpanding);

    bool leading = horizontal == QLatin1String("Left");
    bool trailing = horizontal == QLatin1String("Right");
    // Centred pictures have both flags false, so the swap leaves them alone.
    if (rightToLeft)
        std::swap(leading, trailing);
    const qreal x = leading ? area.left() : trailing ? area.right() - size.width() : area.center().x() - size.width() / 2;
    const qreal y = vertical == QLatin1String("Top") ? area.top()
        : vertical == QLatin1String("Bottom")        ? area.bottom() - size.height()
                                                     : area.center().y() - size.height() / 2;
    return { QPointF(x, y), size };
}

void ExplorerBackground::showPicture(const QString& path)
{
    // Every change of the look asks again; the same picture stays.
    if (path == m_path && (m_ticket || !m_image.isNull()))
        return;
    m_path = path;
    // The old request must be cancelled before its ticket is dropped, or its late answer could
    // replace the newer picture.
    if (m_ticket)
        m_ticket->cancel();
    m_ticket.reset();
    struct stat status { };
    // stat() follows links, so a link to a regular file passes, while folders, pipes and devices
    // stop here.
    if (path.isEmpty() || ::stat(platform::Paths::encode(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // With no ticket and a null image, a later call with the same path gets past the check at
        // the top and tries again, so a file that appears later is found.
        setImage({});
        return;
    }
    // The previous picture stays on screen until the answer arrives.
    m_ticket = media::Thumbnailer::shared().request(path, 1024, this, [this](const media::ThumbnailResult& result) {
        m_ticket.reset();
        setImage(result.image);
    });
}

void ExplorerBackground::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Dividing by the device pixel ratio gives the logical size: 400 pixels at ratio 2 are placed
    // as 200 units.
    const QRectF target = placement(QSizeF(m_image.size()) / m_image.devicePixelRatio(), QRectF(rect()), m_fit,
        m_horizontal, m_vertical, layoutDirection() == Qt::RightToLeft);
    painter.drawImage(target, m_image);
}

} // namespace tarnwick::views
