/*
 * Turns a file name or content type into an icon through a chain of fallbacks: the name gives a
 * MIME type, the type gives theme icon names, and a bundled symbol ends the chain when the theme
 * has none of them. Folders and files share one cache keyed by MIME type name, and directories
 * always go through folder(). useInstalledTheme() sets the search paths and theme name that these
 * lookups depend on, so it belongs before the first of them.
 */
#include "views/look/fileicons.h"

#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <functional>

namespace tarnwick::views::FileIcons {

namespace {

bool themeInstalled(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QString& base : QIcon::themeSearchPaths())
        if (QFileInfo::exists(base + QLatin1Char('/') + name + QStringLiteral("/index.theme")))
            return true;
    return false;
}

QIcon fromTheme(const QString& name)
{
    if (name.isEmpty() || !QIcon::hasThemeIcon(name))
        return {};
    return QIcon::fromTheme(name);
}

// Icons by content type (and the folder's), per thread: a view asks for one
// on every row it paints, and a theme lookup costs far more than the row.
// A changed theme starts the cache again.
QIcon cached(const QString& key, const std::function<QIcon()>& make)
{
    thread_local QString theme;
    thread_local QHash<QString, QIcon> icons;
    // Only the theme's name is compared. The icons kept so far were made under the old name, so
    // all of them go at once.
    if (const QString current = QIcon::themeName(); current != theme) {
        theme = current;
        icons.clear();
    }
    if (const auto found = icons.constFind(key); found != icons.cend())
        return *found;
    return *icons.insert(key, make());
}

} // namespace

void useInstalledTheme()
{
    // Without a desktop platform theme (offscreen, a bare window manager) Qt
    // searches no XDG icon folders at all.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList folders { QDir::homePath() + QStringLiteral("/.icons") };
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/icons");
    // New folders go behind the paths Qt already has, so those keep precedence. The contains()
    // test keeps a second call from adding them again.
    for (const QString& folder : folders)
        if (!paths.contains(folder) && QFileInfo(folder).isDir())
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
    // The hicolor theme is the common fallback of icon themes, so having it as the current name
    // counts as having no theme chosen.
    if (themeInstalled(QIcon::themeName()) && QIcon::themeName() != QLatin1String("hicolor"))
        return;
    for (const QString& name : { QStringLiteral("Adwaita"), QStringLiteral("breeze") }) {
        if (themeInstalled(name)) {
            QIcon::setThemeName(name);
            return;
        }
    }
}

QIcon folder()
{
    return cached(QStringLiteral("inode/directory"), [] {
        QIcon icon = fromTheme(QStringLiteral("folder"));
        if (!icon.isNull())
            return icon;
        return Symbols::icon(QStringLiteral("folder.fill"), Palette::folder(), 32);
    });
}

QIcon forType(const QMimeType& type)
{
    if (type.name() == QLatin1String("inode/directory"))
        return folder();
    return cached(type.name(), [&] {
        for (const QString& name : { type.iconName(), type.genericIconName() }) {
            QIcon icon = fromTheme(name);
            if (!icon.isNull())
                return icon;
        }
        QIcon icon = fromTheme(QStringLiteral("text-x-generic"));
        if (!icon.isNull())
            return icon;
        return Symbols::icon(QStringLiteral("doc"), Palette::secondary(false), 32);
    });
}

QIcon forName(const QString& name, bool directory)
{
    if (directory)
        return folder();
    static const QMimeDatabase database;
    // An extension that is not known gives application/octet-stream, which forType() then takes
    // through the same fallbacks.
    return forType(database.mimeTypeForFile(name, QMimeDatabase::MatchExtension));
}

} // namespace tarnwick::views::FileIcons
