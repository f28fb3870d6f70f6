/*
 * Draws named SVG symbols in a given colour by editing the SVG text before it is parsed. The path
 * runs from source(), which loads the file, through coloured(), which puts in colour and opacity,
 * to renderer(), which parses the result. pixmap() and icon() add a pixmap cache on top, while
 * paint() draws straight from the renderer. The static caches have no lock.
 */
#include "views/look/symbols.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

// Q_INIT_RESOURCE must be used outside any namespace, hence this function ahead of the namespace.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace tarnwick::views::Symbols {

namespace {

const QString folderPath = QStringLiteral(":/tarnwick/symbols/");

QByteArray source(const QString& name)
{
    static QHash<QString, QByteArray> loaded;
    static bool initialised = false;
    if (!initialised) {
        initSymbolResources();
        initialised = true;
    }
    const auto found = loaded.constFind(name);
    if (found != loaded.cend())
        return *found;
    QByteArray data;
    // Names come from code, but never let one walk out of the symbol folder.
    if (!name.contains(QLatin1Char('/'))) {
        QFile file(folderPath + name + QStringLiteral(".svg"));
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
    }
    // A name without a file is stored too, as empty data, so it is looked for only once.
    loaded.insert(name, data);
    return data;
}

QByteArray coloured(const QString& name, const QColor& color)
{
    QByteArray data = source(name);
    if (data.isEmpty())
        data = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><rect x=\"5\" y=\"5\" "
                                 "width=\"14\" height=\"14\" rx=\"2\" fill=\"none\" stroke=\"currentColor\" "
                                 "stroke-width=\"1.6\" stroke-dasharray=\"2 2\"/></svg>");
    const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
    const QByteArray opacity = QByteArray::number(color.alphaF(), 'f', 3);
    // Works on this function's own copy, so the loaded text keeps its placeholder for the next
    // colour. A colour with alpha 0.6 adds opacity="0.600" to the svg tag below.
    data.replace("currentColor", rgb);
    // The colour's own opacity applies to the whole glyph.
    data.replace("<svg ", "<svg opacity=\"" + opacity + "\" ");
    return data;
}

// Parsing a symbol costs far more than drawing it, and views paint the same
// few symbols on every repaint: parsed renderers are kept, a bounded number.
QSvgRenderer& renderer(const QString& name, const QColor& color)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> parsed;
    const QString key = name + QLatin1Char(':') + color.name(QColor::HexArgb);
    if (const auto found = parsed.constFind(key); found != parsed.cend())
        return **found;
    // Clearing destroys the renderers, so a returned reference holds only until the next call of
    // renderer(). Callers draw with it at once and do not keep it.
    if (parsed.size() >= 512)
        parsed.clear();
    auto made = std::make_shared<QSvgRenderer>(coloured(name, color));
    made->setAspectRatioMode(Qt::KeepAspectRatio);
    return **parsed.insert(key, std::move(made));
}

} // namespace

bool contains(const QString& name)
{
    return !source(name).isEmpty();
}

QStringList names()
{
    source(QString()); // loads the resources
    QStringList result;
    for (const QString& file : QDir(folderPath).entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name))
        result << file.chopped(4);
    return result;
}

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    const QString key = QStringLiteral("tarnwick-symbol:%1:%2:%3:%4")
                            .arg(name, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap result;
    if (QPixmapCache::find(key, &result))
        return result;
    // Size 16 at ratio 1.5 gives 24 pixels. At least one pixel is kept, since a null pixmap cannot
    // be painted on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    result = QPixmap(pixels, pixels);
    result.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed further and copied into the
        // cache.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer(name, color).render(&painter, QRectF(0, 0, pixels, pixels));
    }
    // Set only after drawing, so that the painter above works in plain pixels and the rectangle
    // covers the whole pixmap.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    QIcon result;
    // For size 16 these are 16 and 32 pixels wide, so the icon stays sharp on a screen of ratio 2.
    result.addPixmap(pixmap(name, color, size, 1.0));
    result.addPixmap(pixmap(name, color, size, 2.0));
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    QSvgRenderer& drawn = renderer(name, color);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawn.render(&painter, rect);
    painter.restore();
}

} // namespace tarnwick::views::Symbols
