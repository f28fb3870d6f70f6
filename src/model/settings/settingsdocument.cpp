/*
 * Moves the settings between three forms: the live service, a struct of plain values, and JSON
 * text. of() copies the service into a document, which toJson() and text() write out; read() and
 * fromJson() go the other way, and apply() runs validate() before it calls the first setter.
 * fromJson() itself looks at no range, limit or path, so a decoded document is unchecked until
 * validate() has run. A new setting needs its line in of(), fromJson(), toJson() and apply(), and
 * one in validate() when its values are limited. store() writes the bytes it gets without looking
 * at them.
 */
#include "model/settings/settingsdocument.h"

#include "model/settings/appearancepalette.h"
#include "model/settings/settingsservice.h"
#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/processservice.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace tarnwick::model {

using platform::Json;

const QString SettingsDocument::invalidMessage = QStringLiteral("Invalid settings document.");

namespace {

// Limits of the lists a document may carry; the program's own lists stay
// far below them.
constexpr std::size_t maximumFavorites = 9999;
constexpr std::size_t maximumLibraries = 1000;
constexpr std::size_t maximumSavedSearches = 1000;
// Counted for each library and each saved search by itself, not over the whole document.
constexpr std::size_t maximumFoldersEach = 1000;
constexpr std::size_t maximumCloudFolders = 1000;
constexpr std::size_t maximumPresentations = 100'000;
constexpr std::size_t maximumExtensions = 10'000;
// Measured in UTF-8 bytes, not in characters: "/" followed by 2000 "€" has 2001 characters but
// 6001 bytes, and is refused.
constexpr qsizetype maximumPathBytes = 4096;

// The names validate() accepts in visibleColumns, compared exactly, so "Name" is refused. A new
// column must be added here too, or a document that shows it no longer passes.
const QStringList columnIdentifiers{u"name"_qs, u"modified"_qs, u"created"_qs, u"kind"_qs, u"size"_qs, u"cloud"_qs,
    u"tags"_qs, u"path"_qs};

// Throws, so the code after a failed check can rely on the check having passed. A detail follows
// the fixed message after a space; without one the message stands alone.
[[noreturn]] void refuse(const QString& detail = {})
{
    throw platform::CommandFailure(
        detail.isEmpty() ? SettingsDocument::invalidMessage : SettingsDocument::invalidMessage + u' ' + detail);
}

// Written out by the pretty printer as null, a number that is not finite
// would change meaning on the way; refused in both directions.
bool allFinite(const Json& json)
{
    // A list of pending values takes the place of recursion, so deep nesting costs heap memory and
    // not call stack. The pointers stay valid because the tree is not changed during the walk.
    // Integers need no test, and iterating an object yields its values, not its keys.
    std::vector<const Json*> pending{&json};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float() && !std::isfinite(value->get<double>()))
            return false;
        if (value->is_structured())
            for (const Json& element : *value)
                pending.push_back(&element);
    }
    return true;
}

// Absolute, without ".", ".." or doubled and trailing separators, bounded.
bool isCleanAbsolute(const QString& path)
{
    // cleanPath() gives the normalised form, so a path that differs from it was not normalised:
    // "/a/../b" becomes "/b" and "/a/" becomes "/a", and both are refused, while "/" passes. A NUL
    // character is refused because a C call would end the path there and look at another item than
    // the one named.
    return path.startsWith(u'/') && QDir::cleanPath(path) == path && !path.contains(QChar(0))
        && path.toUtf8().size() <= maximumPathBytes;
}

enum class Kind { folder, regularFile };

// A missing item passes (it may be on another drive or come later); one
// that exists must be of the kind its setting names.
bool hasKindWhenPresent(const QString& path, Kind kind)
{
    struct stat status { };
    // stat() follows symbolic links, so a link to a folder counts as a folder and a dangling link
    // as missing. Other failures, such as denied access on the way, pass as well.
    if (::stat(platform::Paths::encode(path).constData(), &status) != 0)
        return true;
    return kind == Kind::folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

void checkPath(const QString& path, const char* key, Kind kind)
{
    // Form comes before kind, so the disk is asked about normalised paths and no others. The path
    // and the key go into the message through one arg() call, which fills both places in a single
    // pass: a "%2" inside the path stays as it is. left(200) keeps a long path from flooding the
    // message.
    if (!isCleanAbsolute(path))
        refuse(QStringLiteral("“%1” in “%2” is not an absolute, normalised path.").arg(path.left(200), QLatin1String(key)));
    if (!hasKindWhenPresent(path, kind))
        refuse(QStringLiteral("“%1” in “%2” is not a %3.")
                   .arg(path.left(200), QLatin1String(key),
                       kind == Kind::folder ? QStringLiteral("folder") : QStringLiteral("regular file")));
}

void checkFolderUrls(const std::vector<QUrl>& urls, const char* key)
{
    // The length is checked before the entries, so an overlong list costs no stat() calls.
    if (urls.size() > maximumFoldersEach)
        refuse(QStringLiteral("“%1” lists too many folders.").arg(QLatin1String(key)));
    for (const QUrl& url : urls) {
        // Must come before localPath(): an "https:" address, for example, names nothing on this
        // machine's disk.
        if (!url.isLocalFile())
            refuse(QStringLiteral("“%1” in “%2” is not a local folder.").arg(url.toString().left(200), QLatin1String(key)));
        checkPath(platform::Paths::localPath(url), key, Kind::folder);
    }
}

template <typename T>
T decodeKey(const Json& json, const char* key)
{
    return platform::required<T>(json, key);
}

} // namespace

SettingsDocument SettingsDocument::of(const SettingsService& s)
{
    SettingsDocument d;
    d.namedTags = s.namedTags();
    d.preferences = s.preferences();
    d.folderPresentations = s.presentations();
    d.recentFolders = s.recentFolders();
    d.layoutSizes = s.layoutSizes();
    // Not taken from the service: 1 is the one version validate() accepts.
    d.schemaVersion = 1;
    d.appearance = s.appearance();
    d.defaultLayout = s.defaultLayout();
    d.accentHex = s.accentHex();
    d.backgroundHex = s.backgroundHex();
    d.compactRows = s.compactRows();
    d.language = s.language();
    d.showHidden = s.showHidden();
    d.showDotfiles = s.showDotfiles();
    d.scrollEmptySpace = s.scrollEmptySpace();
    d.dragSelectedOnly = s.dragSelectedOnly();
    d.touchHold = s.touchHold();
    d.keepTouchDragSelection = s.keepTouchDragSelection();
    // The document keeps the extensions in a sorted map; apply() turns them back into a hash. The
    // loop takes its two ends from separate calls, so it relies on extensionVisibility() returning
    // a reference to one container and not a copy.
    std::map<QString, bool> extensions;
    for (auto it = s.extensionVisibility().cbegin(); it != s.extensionVisibility().cend(); ++it)
        extensions.emplace(it.key(), it.value());
    d.extensionVisibility = std::move(extensions);
    d.showExtensions = s.showExtensions();
    d.foldersFirst = s.foldersFirst();
    d.filesFirst = s.filesFirst();
    d.restoreTabs = s.restoreTabs();
    d.sidebarVisible = s.sidebarVisible();
    d.toolbarVisible = s.toolbarVisible();
    d.filterVisible = s.filterVisible();
    d.visibleColumns = s.visibleColumns();
    d.autoFitColumns = s.autoFitColumns();
    d.backgroundImagePath = s.backgroundImagePath();
    d.backgroundImageOpacity = s.backgroundImageOpacity();
    d.idePath = s.idePath();
    d.favorites = s.favorites();
    d.libraries = s.libraries();
    d.savedSearches = s.savedSearches();
    d.shortcuts = s.shortcuts();
    d.toolbar = s.toolbar();
    d.cloudFolders = s.cloudFolders();
    return d;
}

SettingsDocument SettingsDocument::fromJson(const Json& json)
{
    using platform::optional;
    using namespace shared;
    platform::requireObject(json);
    SettingsDocument d;
    // An absent key stays apart from an empty value here, because apply() treats the two
    // differently: without "recentFolders" the live list stays, with an empty array it is replaced
    // by an empty one.
    d.namedTags = optional<std::vector<NamedTag>>(json, "namedTags");
    d.preferences = optional<ExplorerPreferences>(json, "preferences");
    d.folderPresentations = optional<std::map<QString, FolderPresentation>>(json, "folderPresentations");
    d.recentFolders = optional<QStringList>(json, "recentFolders");
    d.layoutSizes = optional<LayoutSizes>(json, "layoutSizes");
    d.schemaVersion = decodeKey<std::int64_t>(json, "schemaVersion");
    // Kept as text, so an unknown appearance still decodes and is refused later by validate(); an
    // unknown defaultLayout already throws during decoding.
    d.appearance = decodeKey<QString>(json, "appearance");
    d.defaultLayout = decodeKey<LayoutMode>(json, "defaultLayout");
    d.accentHex = decodeKey<QString>(json, "accentHex");
    d.backgroundHex = decodeKey<QString>(json, "backgroundHex");
    d.compactRows = decodeKey<bool>(json, "compactRows");
    d.language = decodeKey<QString>(json, "language");
    d.showHidden = decodeKey<bool>(json, "showHidden");
    d.showDotfiles = decodeKey<bool>(json, "showDotfiles");
    d.scrollEmptySpace = optional<bool>(json, "scrollEmptySpace");
    d.dragSelectedOnly = optional<bool>(json, "dragSelectedOnly");
    d.touchHold = optional<TouchHold>(json, "touchHold");
    d.keepTouchDragSelection = optional<bool>(json, "keepTouchDragSelection");
    d.extensionVisibility = optional<std::map<QString, bool>>(json, "extensionVisibility");
    d.showExtensions = decodeKey<bool>(json, "showExtensions");
    d.foldersFirst = decodeKey<bool>(json, "foldersFirst");
    d.filesFirst = decodeKey<bool>(json, "filesFirst");
    d.restoreTabs = decodeKey<bool>(json, "restoreTabs");
    d.sidebarVisible = decodeKey<bool>(json, "sidebarVisible");
    d.toolbarVisible = decodeKey<bool>(json, "toolbarVisible");
    d.filterVisible = decodeKey<bool>(json, "filterVisible");
    d.visibleColumns = decodeKey<QStringList>(json, "visibleColumns");
    d.autoFitColumns = decodeKey<bool>(json, "autoFitColumns");
    d.backgroundImagePath = decodeKey<QString>(json, "backgroundImagePath");
    d.backgroundImageOpacity = decodeKey<double>(json, "backgroundImageOpacity");
    d.idePath = decodeKey<QString>(json, "idePath");
    d.favorites = decodeKey<std::vector<Favorite>>(json, "favorites");
    d.libraries = decodeKey<std::vector<FolderLibrary>>(json, "libraries");
    d.savedSearches = decodeKey<std::vector<storage::SavedSearch>>(json, "savedSearches");
    d.shortcuts = decodeKey<ShortcutConfiguration>(json, "shortcuts");
    d.toolbar = decodeKey<ToolbarConfiguration>(json, "toolbar");
    d.cloudFolders = decodeKey<std::vector<CloudProviderFolder>>(json, "cloudFolders");
    return d;
}

// Keys, and the choice between put() and putOptional(), must match fromJson(). If a required key
// is renamed here alone, the program's own text no longer reads back; with an optional key the
// value is lost without an error.
Json SettingsDocument::toJson() const
{
    using platform::put;
    using platform::putOptional;
    Json json = Json::object();
    putOptional(json, "namedTags", namedTags);
    putOptional(json, "preferences", preferences);
    putOptional(json, "folderPresentations", folderPresentations);
    putOptional(json, "recentFolders", recentFolders);
    putOptional(json, "layoutSizes", layoutSizes);
    put(json, "schemaVersion", schemaVersion);
    put(json, "appearance", appearance);
    put(json, "defaultLayout", defaultLayout);
    put(json, "accentHex", accentHex);
    put(json, "backgroundHex", backgroundHex);
    put(json, "compactRows", compactRows);
    put(json, "language", language);
    put(json, "showHidden", showHidden);
    put(json, "showDotfiles", showDotfiles);
    putOptional(json, "scrollEmptySpace", scrollEmptySpace);
    putOptional(json, "dragSelectedOnly", dragSelectedOnly);
    putOptional(json, "touchHold", touchHold);
    putOptional(json, "keepTouchDragSelection", keepTouchDragSelection);
    putOptional(json, "extensionVisibility", extensionVisibility);
    put(json, "showExtensions", showExtensions);
    put(json, "foldersFirst", foldersFirst);
    put(json, "filesFirst", filesFirst);
    put(json, "restoreTabs", restoreTabs);
    put(json, "sidebarVisible", sidebarVisible);
    put(json, "toolbarVisible", toolbarVisible);
    put(json, "filterVisible", filterVisible);
    put(json, "visibleColumns", visibleColumns);
    put(json, "autoFitColumns", autoFitColumns);
    put(json, "backgroundImagePath", backgroundImagePath);
    put(json, "backgroundImageOpacity", backgroundImageOpacity);
    put(json, "idePath", idePath);
    put(json, "favorites", favorites);
    put(json, "libraries", libraries);
    put(json, "savedSearches", savedSearches);
    put(json, "shortcuts", shortcuts);
    put(json, "toolbar", toolbar);
    put(json, "cloudFolders", cloudFolders);
    return json;
}

SettingsDocument SettingsDocument::read(const QByteArray& bytes)
{
    // A text of exactly 16,777,216 bytes still passes; one byte more is refused before the parser
    // spends time and memory on it.
    if (bytes.size() > maximumBytes)
        throw platform::Error(QStringLiteral("The settings document is larger than 16 MB."));
    const Json json = platform::parseJson(bytes);
    // Runs on the parsed JSON and not on the decoded document, so it also covers numbers under
    // keys that fromJson() ignores.
    if (!allFinite(json))
        throw platform::Error(QStringLiteral("The settings document holds a number that is not finite."));
    return fromJson(json);
}

QByteArray SettingsDocument::text() const
{
    // validate() is not called here, so text() can also write a document that apply() would
    // refuse.
    const Json json = toJson();
    if (!allFinite(json))
        throw platform::Error(QStringLiteral("The settings can’t be written: a number is not finite."));
    // A "/" appears only inside texts in JSON, so every one of them is
    // written escaped, as the document's form asks.
    QByteArray text = platform::dumpJson(json, true);
    // The path "/home" is written as "\/home". JSON reads "\/" as "/", so the value is the same
    // after read().
    text.replace('/', "\\/");
    return text;
}

void SettingsDocument::validate() const
{
    // Called for what they throw; the results are dropped here, and apply() calls validated()
    // again to get them.
    shortcuts.validated();
    toolbar.validated();

    if (!shared::NamedTag::valid(namedTags.value_or(std::vector<shared::NamedTag>())))
        refuse();
    if (preferences && !preferences->isValid())
        refuse();
    if (layoutSizes) {
        for (const auto& [name, level] : *layoutSizes) {
            const auto mode = platform::enumFromTitle<shared::LayoutMode>(name);
            // The key must be the title of a layout mode, and that mode must be one of the
            // families that have sizes. The test for a mode comes first, since *mode may not be
            // read without one.
            const bool family = mode
                && std::find(shared::LayoutSizing::families.begin(), shared::LayoutSizing::families.end(), *mode)
                    != shared::LayoutSizing::families.end();
            // Levels count from 0: where count() gives 5, levels 0 to 4 pass and 5 is refused. An
            // unknown family ends the test before count() reads *mode.
            if (!family || level < 0 || level >= shared::LayoutSizing::count(*mode))
                refuse();
        }
    }
    if (schemaVersion != 1)
        refuse();
    if (!platform::enumFromTitle<Appearance>(appearance))
        refuse();
    // The accent must be a colour: "#12AB34" and "12AB34" pass, "red" does not. The background
    // below may also be empty.
    if (!AppearancePalette::color(accentHex))
        refuse();
    if (!backgroundHex.isEmpty() && !AppearancePalette::color(backgroundHex))
        refuse();
    // The test for a finite number is needed beside the bounds: NaN compares false with both 0 and
    // 1 and would pass them. 0 and 1 themselves are allowed.
    if (!std::isfinite(backgroundImageOpacity) || backgroundImageOpacity < 0 || backgroundImageOpacity > 1)
        refuse();
    // The two orders exclude each other; both may be off.
    if (foldersFirst && filesFirst)
        refuse();
    for (const QString& column : visibleColumns)
        if (!columnIdentifiers.contains(column))
            refuse();
    // A relative favourite fails here with the bare message; one like "/a/" gets past this and is
    // refused further down with the path named.
    for (const shared::Favorite& favorite : favorites)
        if (!favorite.path.startsWith(u'/'))
            refuse();
    if (favorites.size() > maximumFavorites)
        refuse();
    // "System" is accepted beside the names that languages() lists.
    if (language != QLatin1String("System") && !L10n::languages().contains(language))
        refuse();

    // Every path the document names, as the program would act on it.
    if (!backgroundImagePath.isEmpty())
        checkPath(backgroundImagePath, "backgroundImagePath", Kind::regularFile);
    // A favourite may name a file as well as a folder: its kind is free.
    for (const shared::Favorite& favorite : favorites)
        if (!isCleanAbsolute(favorite.path))
            refuse(QStringLiteral("“%1” in “favorites” is not an absolute, normalised path.").arg(favorite.path.left(200)));
    if (recentFolders) {
        // Checked before the loop, which asks the disk about each folder.
        if (recentFolders->size() > SettingsService::maximumRecentFolders)
            refuse(QStringLiteral("“recentFolders” lists too many folders."));
        for (const QString& path : *recentFolders)
            checkPath(path, "recentFolders", Kind::folder);
    }
    // isValid() has already passed above; this adds the form and kind of the start folders.
    if (preferences)
        for (const QString& path : preferences->startupPages)
            checkPath(path, "startupPages", Kind::folder);
    if (libraries.size() > maximumLibraries)
        refuse(QStringLiteral("“libraries” lists too many libraries."));
    for (const shared::FolderLibrary& library : libraries)
        checkFolderUrls(library.folders, "libraries");
    if (savedSearches.size() > maximumSavedSearches)
        refuse(QStringLiteral("“savedSearches” lists too many searches."));
    for (const storage::SavedSearch& search : savedSearches)
        checkFolderUrls(search.roots, "savedSearches");
    if (cloudFolders.size() > maximumCloudFolders)
        refuse(QStringLiteral("“cloudFolders” lists too many folders."));
    // Wrapped into a list of one, so a cloud folder goes through the same URL and path checks as
    // the folders of a library.
    for (const shared::CloudProviderFolder& folder : cloudFolders)
        checkFolderUrls({folder.url}, "cloudFolders");
    // The limit itself is allowed: 100,000 entries pass, 100,001 do not. A document without the
    // key passes too.
    if (folderPresentations && folderPresentations->size() > maximumPresentations)
        refuse(QStringLiteral("“folderPresentations” lists too many folders."));
    if (extensionVisibility && extensionVisibility->size() > maximumExtensions)
        refuse(QStringLiteral("“extensionVisibility” lists too many extensions."));
}

void SettingsDocument::apply(SettingsService& s) const
{
    // Must stay ahead of the first setter: nothing below undoes a setting, so a check that failed
    // halfway would leave old and new values mixed.
    validate();
    // Named tags, preferences, folder presentations and recent folders keep their live values when
    // the document lacks them.
    if (namedTags)
        s.setNamedTags(*namedTags);
    if (preferences)
        s.setPreferences(*preferences);
    if (folderPresentations)
        s.setPresentations(*folderPresentations);
    if (recentFolders)
        s.setRecentFolders(*recentFolders);
    // From here on an absent optional key sets a default and does not keep the live value: a
    // document without "touchHold" puts it back to the system's choice, and one without
    // "layoutSizes" sets default sizes.
    s.setLayoutSizes(layoutSizes.value_or(shared::LayoutSizes()));
    s.setAppearance(appearance);
    s.setDefaultLayout(defaultLayout);
    s.setAccentHex(accentHex);
    s.setBackgroundHex(backgroundHex);
    s.setCompactRows(compactRows);
    s.setLanguage(language);
    s.setShowHidden(showHidden);
    s.setShowDotfiles(showDotfiles);
    s.setScrollEmptySpace(scrollEmptySpace.value_or(false));
    s.setDragSelectedOnly(dragSelectedOnly.value_or(false));
    s.setTouchHold(touchHold.value_or(TouchHold::system));
    s.setKeepTouchDragSelection(keepTouchDragSelection.value_or(false));
    // An absent map gives an empty hash, so the extensions stored in the service are replaced by
    // none.
    QHash<QString, bool> extensions;
    for (const auto& [extension, shown] : extensionVisibility.value_or(std::map<QString, bool>()))
        extensions.insert(extension, shown);
    s.setExtensionVisibility(std::move(extensions));
    s.setShowExtensions(showExtensions);
    s.setFoldersFirst(foldersFirst);
    s.setFilesFirst(filesFirst);
    s.setRestoreTabs(restoreTabs);
    s.setSidebarVisible(sidebarVisible);
    s.setToolbarVisible(toolbarVisible);
    s.setFilterVisible(filterVisible);
    s.setVisibleColumns(visibleColumns);
    s.setAutoFitColumns(autoFitColumns);
    s.setBackgroundImagePath(backgroundImagePath);
    s.setBackgroundImageOpacity(backgroundImageOpacity);
    // Which program runs is this machine's choice: a path from a document
    // starts only after the user confirmed it once.
    s.importIdePath(idePath);
    s.setFavorites(favorites);
    s.setLibraries(libraries);
    s.setSavedSearches(savedSearches);
    // The service gets what validated() returns, not the configuration as it was decoded.
    s.setShortcuts(shortcuts.validated());
    s.setToolbar(toolbar.validated());
    // The same for the applications of cloud folders: kept from this
    // machine's entry for the same folder, never taken from the document.
    std::vector<shared::CloudProviderFolder> folders = cloudFolders;
    for (shared::CloudProviderFolder& folder : folders) {
        // Cleared first, so a folder this machine does not know ends up without an application.
        // Entries are matched by id(), and the live list must be read before setCloudFolders()
        // below replaces it.
        folder.application.reset();
        for (const shared::CloudProviderFolder& current : s.cloudFolders())
            if (current.id() == folder.id())
                folder.application = current.application;
    }
    s.setCloudFolders(std::move(folders));
}

QString SettingsDocument::location()
{
    return platform::AppFolders::applicationSupport() + QStringLiteral("/settings.json");
}

void SettingsDocument::store(const QByteArray& bytes)
{
    const QString path = location();
    const QString folder = platform::Paths::parentOf(path);
    // mkpath() makes missing parent folders as well and also succeeds when the folder already
    // exists.
    if (!QDir().mkpath(folder))
        throw platform::Error(QStringLiteral("The folder “%1” couldn’t be created.").arg(folder));
    // A returned value is the reason of a failure and becomes the error's text; no value means the
    // file was written.
    if (const auto failure = platform::writeFileAtomically(path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw platform::Error(*failure);
}

} // namespace tarnwick::model
