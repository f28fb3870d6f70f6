/*
 * Turns an action or an icon name into a QIcon in the caller's colour. Both public entry points
 * first look the name up in the installed theme, then hand the result, possibly empty, and a
 * bundled symbol to one builder, which draws the theme icon or else the symbol. The builder makes
 * a normal and a dimmed pixmap at two device pixel ratios. Theme pixmaps are kept in a cache that
 * lasts as long as the process.
 */
#include "views/look/actionicons.h"

#include "views/look/symbols.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace tarnwick::views::ActionIcons {

using shared::ExplorerAction;

// Gives only the wished-for name and does not ask the theme about it; icon() does that next and
// still falls back to the bundled symbol when the theme lacks it.
QString themeName(ExplorerAction action)
{
    // With no default case, a compiler that checks enum switches can point out a new action that
    // has no entry here.
    switch (action) {
    case ExplorerAction::rotateLeft: return QStringLiteral("object-rotate-left");
    case ExplorerAction::rotateRight: return QStringLiteral("object-rotate-right");
    case ExplorerAction::wallpaper: return QStringLiteral("preferences-desktop-wallpaper");
    case ExplorerAction::mediaMetadata: return QStringLiteral("document-edit");
    case ExplorerAction::new_: return QStringLiteral("list-add");
    case ExplorerAction::cut: return QStringLiteral("edit-cut");
    case ExplorerAction::copy: return QStringLiteral("edit-copy");
    case ExplorerAction::paste: return QStringLiteral("edit-paste");
    case ExplorerAction::rename: return QStringLiteral("insert-text");
    case ExplorerAction::trash: return QStringLiteral("user-trash");
    case ExplorerAction::properties: return QStringLiteral("document-properties");
    case ExplorerAction::quickLook: return QStringLiteral("view-reveal");
    case ExplorerAction::share: return QStringLiteral("send-to");
    case ExplorerAction::openWith: return QStringLiteral("document-open");
    case ExplorerAction::alias: return QStringLiteral("insert-link");
    case ExplorerAction::compress: return QStringLiteral("package-x-generic");
    case ExplorerAction::bulkRename: return QStringLiteral("edit-find-replace");
    case ExplorerAction::attributes: return QStringLiteral("view-list-bullet");
    case ExplorerAction::permissions: return QStringLiteral("changes-prevent");
    case ExplorerAction::search: return QStringLiteral("system-search");
    case ExplorerAction::palette: return QStringLiteral("input-keyboard");
    case ExplorerAction::network: return QStringLiteral("network-server");
    case ExplorerAction::sort: return QStringLiteral("view-sort-ascending");
    case ExplorerAction::layout: return QStringLiteral("view-grid");
    case ExplorerAction::split: return QStringLiteral("view-dual");
    case ExplorerAction::info: return QStringLiteral("sidebar-show-right");
    case ExplorerAction::refresh: return QStringLiteral("view-refresh");
    case ExplorerAction::terminal: return QStringLiteral("utilities-terminal");
    case ExplorerAction::hidden: return QStringLiteral("view-conceal");
    case ExplorerAction::undo: return QStringLiteral("edit-undo");
    case ExplorerAction::redo: return QStringLiteral("edit-redo");
    case ExplorerAction::download: return QStringLiteral("folder-download");
    case ExplorerAction::duplicate:
    case ExplorerAction::tags:
    case ExplorerAction::hashes:
    case ExplorerAction::shelf:
    case ExplorerAction::git:
    case ExplorerAction::cloud:
    case ExplorerAction::separator: return {};
    }
    // Reached only by a value outside the enumerators above; it then counts as having no standard
    // name.
    return {};
}

namespace {

// The bundled symbol of an action without a standard name.
QString bundled(ExplorerAction action)
{
    if (action == ExplorerAction::shelf)
        return QStringLiteral("tray");
    return shared::symbol(action);
}

QString themeIconName(const QString& name)
{
    if (name.isEmpty())
        return {};
    // The symbolic form is preferred because it can be recoloured. For "edit-cut" the order is
    // "edit-cut-symbolic", then "edit-cut", then an empty string, which makes iconOf draw the
    // bundled symbol.
    const QString symbolic = name + QStringLiteral("-symbolic");
    if (QIcon::hasThemeIcon(symbolic))
        return symbolic;
    return QIcon::hasThemeIcon(name) ? name : QString();
}

// Symbolic theme icons are drawn in one dark grey: take their shape, and
// give it the colour of the text around them.
QPixmap tinted(const QString& name, const QColor& color, int size, qreal ratio)
{
    static QHash<QString, QPixmap> cache;
    // The colour is written with its alpha, so the normal and the dimmed pixmap of one icon get
    // separate entries.
    const QString key = name + u'|' + color.name(QColor::HexArgb) + u'|' + QString::number(size) + u'|'
        + QString::number(ratio);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // Size 16 at ratio 2 gives 32 real pixels.
    const int pixels = qRound(size * ratio);
    QPixmap shape = QIcon::fromTheme(name).pixmap(QSize(pixels, pixels));
    QPixmap result(QSize(pixels, pixels));
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The theme may return a pixmap of another size than asked for; drawing into the full
        // square scales it to fit.
        painter.drawPixmap(QRect(0, 0, pixels, pixels), shape);
        if (name.endsWith(QLatin1String("-symbolic"))) {
            // SourceIn keeps the alpha of the shape and replaces its colour, and a translucent
            // colour thins the shape too. Icons without the suffix skip this and keep their own
            // colours.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(result.rect(), color);
        }
    }
    // Set only after painting, so that the painter above works in real pixels; the painter's block
    // has ended by then, as a pixmap should not be changed or copied while it is painted on.
    result.setDevicePixelRatio(ratio);
    cache.insert(key, result);
    return result;
}

QIcon iconOf(const QString& themeIcon, const QString& fallback, const QColor& color, int size)
{
    QIcon icon;
    // Both ratios go into the icon so that Qt can pick a sharp pixmap on ordinary and on
    // high-density screens.
    for (const qreal ratio : { 1.0, 2.0 }) {
        QPixmap pixmap = themeIcon.isEmpty() ? Symbols::pixmap(fallback, color, size, ratio)
                                             : tinted(themeIcon, color, size, ratio);
        icon.addPixmap(pixmap, QIcon::Normal);
        QColor dimmed = color;
        // The factor applies to the given alpha: 1.0 becomes 0.35, and 0.5 becomes 0.175.
        dimmed.setAlphaF(color.alphaF() * 0.35f);
        icon.addPixmap(themeIcon.isEmpty() ? Symbols::pixmap(fallback, dimmed, size, ratio)
                                           : tinted(themeIcon, dimmed, size, ratio),
            QIcon::Disabled);
    }
    return icon;
}

} // namespace

// Uses the same lookup as themed(), so true means that themed() takes the theme's icon and not its
// fallback.
bool inTheme(const QString& name)
{
    return !themeIconName(name).isEmpty();
}

QIcon themed(const QString& name, const QString& fallback, const QColor& color, int size)
{
    return iconOf(themeIconName(name), fallback, color, size);
}

QIcon icon(ExplorerAction action, const QColor& color, int size)
{
    // The bundled symbol is worked out for every action, also those with a standard name, because
    // the theme may not have that name.
    return iconOf(themeIconName(themeName(action)), bundled(action), color, size);
}

} // namespace tarnwick::views::ActionIcons
