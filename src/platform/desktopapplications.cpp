/*
 * Finds the installed applications for a MIME type from the .desktop entries and mimeapps.list
 * files in the XDG data and config folders. A Catalog holds the entries by ID and a Choices holds
 * the lists by precedence; ordered() joins the two for one type with any explicit default in
 * front, and forType, forTypes and defaultFor rest on it. Nothing is cached between calls: a query
 * builds its own Catalog, so it sees changes on disk but pays for a full scan. launchCommand only
 * puts a command line together and starts nothing.
 */
#include "platform/desktopapplications.h"

#include "platform/detachedprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>
#include <QSet>

#include <map>

#include <algorithm>

namespace tarnwick::platform::DesktopApplications {

namespace {

using Groups = std::map<QString, QHash<QString, QString>>;

// Entries are small; a larger file is not one.
constexpr qint64 fileLimit = 1 << 20;

// A file that is missing, unreadable or above the limit gives an empty map, just like an empty
// file. Values keep their escapes; readEntry resolves them where needed.
Groups readGroups(const QString& path)
{
    Groups groups;
    QFile file(path);
    if (file.size() > fileLimit || !file.open(QIODevice::ReadOnly))
        return groups;
    // Null until the first header, so keys above it are dropped. A header that occurs twice leads
    // to the same map node, and its keys are merged.
    QHash<QString, QString>* group = nullptr;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = &groups[line.mid(1, line.size() - 2)];
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!group || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first of a repeated key counts.
        if (!group->contains(key))
            group->insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

QString unescaped(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next == u'r' ? u'\r' : next;
    }
    return out;
}

// The first argument of an Exec= value (already unescaped as a string):
// either quoted, with \", \`, \$ and \\ standing for the character, or up to
// the first space.
QString execProgram(const QString& exec)
{
    if (!exec.startsWith(u'"'))
        return exec.section(u' ', 0, 0, QString::SectionSkipEmpty);
    QString program;
    for (qsizetype i = 1; i < exec.size(); ++i) {
        if (exec[i] == u'"')
            return program;
        // The character after a backslash is taken as it is, so an escaped quote doesn't end the
        // program.
        if (exec[i] == u'\\' && i + 1 < exec.size())
            ++i;
        program += exec[i];
    }
    return {}; // unterminated: no program
}

// Keeps the order, which callers use as precedence. The usual closing semicolon adds no item:
// "a;b;" gives a and b.
QStringList listOf(const QString& value)
{
    QStringList items;
    for (const QString& item : value.split(u';'))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

// An unset, empty or relative value counts as not set.
QString environmentFolder(const char* name, const QString& fallback)
{
    const QString value = QFile::decodeName(qgetenv(name));
    return value.startsWith(u'/') ? value : fallback;
}

// Relative parts are dropped one by one, and the fallback applies only when none is left:
// "/a:b:/c" gives /a and /c.
QStringList environmentFolders(const char* name, const QString& fallback)
{
    QStringList folders;
    for (const QString& folder : QFile::decodeName(qgetenv(name)).split(u':'))
        if (folder.startsWith(u'/'))
            folders << folder;
    return folders.isEmpty() ? fallback.split(u':') : folders;
}

// The user's own folder comes first. Both the masking in Catalog and the file order in Choices
// depend on this order.
QStringList dataFolders()
{
    return QStringList{environmentFolder("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))}
    + environmentFolders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
}

QStringList configFolders()
{
    return QStringList{environmentFolder("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"))}
    + environmentFolders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
}

// Resolves aliases, so that types compare equal whichever name a file uses. A name the database
// doesn't know stays as it is and still matches itself.
QString canonicalType(const QString& name)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(name);
    return type.isValid() ? type.name() : name;
}

// The type and every type it inherits from, nearest first.
QStringList lineageOf(const QString& name)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(name);
    if (!type.isValid())
        return {name};
    return QStringList{type.name()} + type.allAncestors();
}

// An entry with usable false is still stored, because its ID has to mask entries of the same ID in
// later folders.
struct Entry {
    DesktopApplication application;
    QSet<QString> types;
    bool usable = false;
};

bool tryExecFound(const QString& program)
{
    if (program.isEmpty())
        return true;
    // A folder can count as executable too, hence the second test.
    if (program.startsWith(u'/'))
        return QFileInfo(program).isExecutable() && QFileInfo(program).isFile();
    return DetachedProcess::find(program).has_value();
}

// The ID and path are set in any case; without a readable "Desktop Entry" group the result stays
// unusable.
Entry readEntry(const QString& id, const QString& path)
{
    Entry entry;
    entry.application.id = id;
    entry.application.entryPath = path;
    const Groups groups = readGroups(path);
    const auto found = groups.find(QStringLiteral("Desktop Entry"));
    if (found == groups.end())
        return entry;
    const auto& keys = found->second;
    const QString language = QLocale().name();
    // For the locale de_AT this tries Name[de_AT], then Name[de], then Name.
    entry.application.name = unescaped(keys.value(QStringLiteral("Name[%1]").arg(language),
        keys.value(QStringLiteral("Name[%1]").arg(language.section(u'_', 0, 0)), keys.value(QStringLiteral("Name")))));
    entry.application.icon = unescaped(keys.value(QStringLiteral("Icon")));
    // Two layers of escapes, undone in this order: the text "/opt/a\\$b" %f first becomes
    // "/opt/a\$b" %f, and execProgram then yields /opt/a$b.
    entry.application.program = execProgram(unescaped(keys.value(QStringLiteral("Exec"))));
    for (const QString& type : listOf(keys.value(QStringLiteral("MimeType"))))
        entry.types.insert(canonicalType(type));
    entry.usable = keys.value(QStringLiteral("Type")) == QLatin1String("Application")
        && keys.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && (!keys.value(QStringLiteral("Exec")).isEmpty()
            || keys.value(QStringLiteral("DBusActivatable")) == QLatin1String("true"))
        && tryExecFound(unescaped(keys.value(QStringLiteral("TryExec"))));
    return entry;
}

// Every entry installed under an ID, in the folders' precedence; an ID that
// a folder of higher precedence defines (even as hidden) masks the others.
struct Catalog {
    std::vector<Entry> entries;
    // Holds positions, not pointers, since entries may move its elements as it grows.
    QHash<QString, std::size_t> byId;

    explicit Catalog()
    {
        for (const QString& data : dataFolders()) {
            const QString root = data + QStringLiteral("/applications");
            QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
            QStringList found;
            while (it.hasNext())
                found << it.next();
            // The iterator promises no order. Sorting makes the catalog order repeatable and
            // settles clashes within one folder: a-b.desktop and a/b.desktop share an ID, and the
            // first sorts ahead and wins.
            found.sort();
            for (const QString& path : found) {
                // The path below the root with dashes for slashes: tools/edit.desktop gets the ID
                // tools-edit.desktop.
                QString id = path.mid(root.size() + 1);
                id.replace(u'/', u'-');
                if (byId.contains(id))
                    continue;
                byId.insert(id, entries.size());
                entries.push_back(readEntry(id, path));
            }
        }
    }

    // Null for an unknown ID and for a masking entry that can't be used. The pointer is good only
    // as long as the catalog lives, so callers copy the application out.
    const Entry* usable(const QString& id) const
    {
        const auto found = byId.find(id);
        if (found == byId.end() || !entries[*found].usable)
            return nullptr;
        return &entries[*found];
    }
};

// The lists of one type in the mimeapps.list files, highest precedence
// first.
struct Choices {
    struct File {
        Groups groups;
        // Walks the keys instead of looking one up, because a file may name the type by an alias.
        // The type passed in must already be canonical, as lineageOf returns it.
        QStringList of(const char* group, const QString& type) const
        {
            const auto found = groups.find(QString::fromLatin1(group));
            if (found == groups.end())
                return {};
            for (auto it = found->second.begin(); it != found->second.end(); ++it)
                if (canonicalType(it.key()) == type)
                    return listOf(it.value());
            return {};
        }
    };
    std::vector<File> files;

    Choices()
    {
        QStringList desktops;
        // A name with a slash would point into another folder, so it is left out.
        for (const QString& name : QString::fromUtf8(qgetenv("XDG_CURRENT_DESKTOP")).split(u':'))
            if (!name.isEmpty() && !name.contains(u'/'))
                desktops << name.toLower();
        QStringList paths;
        // With the desktops A:B, each folder gives a-mimeapps.list, b-mimeapps.list and then
        // mimeapps.list.
        auto add = [&](const QString& folder) {
            for (const QString& desktop : desktops)
                paths << folder + u'/' + desktop + QStringLiteral("-mimeapps.list");
            paths << folder + QStringLiteral("/mimeapps.list");
        };
        for (const QString& folder : configFolders())
            add(folder);
        for (const QString& folder : dataFolders())
            add(folder + QStringLiteral("/applications"));
        for (const QString& path : paths)
            if (QFileInfo(path).isFile())
                files.push_back({readGroups(path)});
    }
};

// The type is the outer loop, so a default for the nearest type in the last file beats one for an
// ancestor in the first. IDs without a usable entry are passed over.
std::optional<DesktopApplication> explicitDefault(
    const Catalog& catalog, const Choices& choices, const QStringList& lineage)
{
    for (const QString& type : lineage)
        for (const auto& file : choices.files)
            for (const QString& id : file.of("Default Applications", type))
                if (const Entry* entry = catalog.usable(id))
                    return entry->application;
    return std::nullopt;
}

std::vector<DesktopApplication> associated(const Catalog& catalog, const Choices& choices, const QStringList& lineage)
{
    std::vector<DesktopApplication> found;
    QSet<QString> taken;
    // The first mention of an application fixes its place; later ones and null are ignored.
    auto take = [&](const Entry* entry) {
        if (entry && !taken.contains(entry->application.id)) {
            taken.insert(entry->application.id);
            found.push_back(entry->application);
        }
    };
    for (const QString& type : lineage) {
        // Starts empty for each type, so a removal holds for that type alone, and the application
        // may still come in through an ancestor.
        QSet<QString> removed;
        for (const auto& file : choices.files) {
            // Additions are read before the removals of the same file, so a removal affects only
            // files of lower precedence and the types that entries declare themselves.
            for (const QString& id : file.of("Added Associations", type))
                if (!removed.contains(id))
                    take(catalog.usable(id));
            for (const QString& id : file.of("Removed Associations", type))
                removed.insert(id);
        }
        for (const Entry& entry : catalog.entries)
            if (entry.usable && entry.types.contains(type) && !removed.contains(entry.application.id))
                take(&entry);
    }
    return found;
}

std::vector<DesktopApplication> ordered(const Catalog& catalog, const Choices& choices, const QString& mimeType)
{
    const QStringList lineage = lineageOf(mimeType);
    auto list = associated(catalog, choices, lineage);
    if (const auto chosen = explicitDefault(catalog, choices, lineage)) {
        // Moves the default to the front, or adds it if it wasn't associated: A, B, C with default
        // C becomes C, A, B.
        std::erase(list, *chosen);
        list.insert(list.begin(), *chosen);
    }
    return list;
}

} // namespace

std::vector<DesktopApplication> forType(const QString& mimeType)
{
    return ordered(Catalog(), Choices(), mimeType);
}

// Keeps the applications that can open every type, in the order of the first one: A, B, C and then
// C, A leave A, C. The folders are scanned once for all types.
std::vector<DesktopApplication> forTypes(const QStringList& mimeTypes)
{
    if (mimeTypes.isEmpty())
        return {};
    const Catalog catalog;
    const Choices choices;
    auto list = ordered(catalog, choices, mimeTypes.front());
    for (const QString& type : mimeTypes.mid(1)) {
        const auto others = ordered(catalog, choices, type);
        std::erase_if(list, [&](const DesktopApplication& app) {
            return std::find(others.begin(), others.end(), app) == others.end();
        });
    }
    return list;
}

std::optional<DesktopApplication> defaultFor(const QString& mimeType)
{
    // Without a chosen default the most preferred association stands in, as
    // the desktop's own opener does.
    const auto list = forType(mimeType);
    if (list.empty())
        return std::nullopt;
    return list.front();
}

// Entries without a name are left out, and those with equal names keep their catalog order.
std::vector<DesktopApplication> all()
{
    const Catalog catalog;
    std::vector<DesktopApplication> list;
    for (const Entry& entry : catalog.entries)
        if (entry.usable && !entry.application.name.isEmpty())
            list.push_back(entry.application);
    std::stable_sort(list.begin(), list.end(), [](const DesktopApplication& a, const DesktopApplication& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    return list;
}

std::optional<DesktopApplication> byId(const QString& id)
{
    const Catalog catalog;
    if (const Entry* entry = catalog.usable(id))
        return entry->application;
    return std::nullopt;
}

// Compares cleaned path text without resolving links. An entry masked by a folder of higher
// precedence isn't in the catalog and so isn't found.
std::optional<DesktopApplication> atPath(const QString& path)
{
    const QString wanted = QDir::cleanPath(path);
    const Catalog catalog;
    for (const Entry& entry : catalog.entries)
        if (entry.usable && QDir::cleanPath(entry.application.entryPath) == wanted)
            return entry.application;
    return std::nullopt;
}

// Passes the entry's path rather than its program, leaving the Exec line to gio. Each file is one
// argument in encoded form, so a space becomes %20.
LaunchCommand launchCommand(const DesktopApplication& application, const std::vector<QUrl>& files)
{
    LaunchCommand command{QStringLiteral("/usr/bin/gio"), {QStringLiteral("launch"), application.entryPath}, {}};
    for (const QUrl& url : files)
        command.arguments << url.toString(QUrl::FullyEncoded);
    return command;
}

} // namespace tarnwick::platform::DesktopApplications
