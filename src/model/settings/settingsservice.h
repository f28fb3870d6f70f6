#pragma once
// The one holder of the user's preferences.
//
// Every preference is a field read once from the user defaults when the
// service is built: a value that is missing, of the wrong type, does not
// decode or does not validate is replaced by its default in memory only, and
// the stored value stays untouched until the field is next assigned. From
// then on every assignment writes its key at once (also when the value is
// unchanged) and then emits the field's change signal and settingChanged(),
// after the change took effect.
// Nothing is written at start-up or at quit. The keys, stored forms and
// defaults are one table (schema()) that loading and writing both read.
//
// Thread: main thread only; each assignment writes synchronously. Other
// threads may read the same keys straight from the user defaults.
// Ownership: shared() is created on first use and lives until the process
// ends; tests build their own instance over their own store and folders, or
// point the standard store at a temporary folder and call resetShared().

#include "model/settings/appearancepalette.h"
#include "model/settings/settingstypes.h"
#include "shared/cloudproviderfolder.h"
#include "shared/explorerpreferences.h"
#include "shared/favorite.h"
#include "shared/folderpresentation.h"
#include "shared/layoutsizing.h"
#include "shared/namedtag.h"
#include "shared/shortcutconfiguration.h"
#include "shared/sorting.h"
#include "shared/toolbarconfiguration.h"
#include "storage/searchoptions.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

// The user's standard folders. An empty path means the desktop reports none.
struct StandardFolders {
    QString home;
    QString desktop;
    QString downloads;
    QString documents;
    QString pictures;
    QString music;
    QString movies; // the Videos folder

    // The folders the desktop reports now (xdg-user-dirs through
    // QStandardPaths).
    static StandardFolders system();
};

// The stored preferences, in declaration order.
enum class Setting {
    namedTags,
    preferences,
    layoutSizes,
    showDotfiles,
    filterVisible,
    backgroundImagePath,
    backgroundImageOpacity,
    idePath,
    shortcuts,
    cloudFolders,
    windowControlStyle,
    appIconChoice,
    sidebarVisible,
    toolbarVisible,
    scrollEmptySpace,
    dragSelectedOnly,
    touchHold,
    keepTouchDragSelection,
    extensionVisibility,
    showExtensions,
    visibleColumns,
    autoFitColumns,
    showHidden,
    filesFirst,
    foldersFirst,
    appearance,
    defaultLayout,
    favorites,
    recentFolders,
    restoreTabs,
    accentHex,
    backgroundHex,
    compactRows,
    libraries,
    language,
    toolbar,
    savedSearches,
    presentations,
};

// How a setting is kept in the user defaults.
enum class StoredForm {
    boolean,
    number, // a double
    string,
    title, // an enumeration's raw text, as a string
    integerDictionary,
    booleanDictionary,
    stringArray,
    jsonData, // compact JSON, stored as data
};

struct SettingInfo {
    Setting setting;
    const char* key;
    StoredForm form;
    // False for the one field whose changes notify nobody (presentations).
    bool published;
};

namespace L10n {
// The language codes the program is localized into: the ".lproj" folders of
// the bundle except "Base", sorted.
QStringList languages();
QStringList languages(const QString& bundle);
} // namespace L10n

class SettingsService : public QObject {
    Q_OBJECT
public:
    // Reads every preference from `defaults` (kept by reference; it must
    // outlive the service) and configures the localization with the
    // program's bundle. Writes nothing.
    SettingsService(platform::UserDefaults& defaults, StandardFolders folders, QObject* parent = nullptr);
    ~SettingsService() override;

    // The process-wide instance over the standard user defaults and the
    // desktop's folders, created on first use.
    static SettingsService& shared();
    // Drops the shared instance, so the next shared() reads the store again.
    static void resetShared();

    static const std::vector<SettingInfo>& schema();
    static const SettingInfo& info(Setting setting);

    platform::UserDefaults& defaults() const { return m_defaults; }
    const StandardFolders& folders() const { return m_folders; }

    // Fields. Each setter writes its key, then notifies.
    const std::vector<shared::NamedTag>& namedTags() const { return m_namedTags; }
    void setNamedTags(std::vector<shared::NamedTag> value);
    const shared::ExplorerPreferences& preferences() const { return m_preferences; }
    // Also writes "displaySizeUnits" and "displayDateFormat".
    void setPreferences(shared::ExplorerPreferences value);
    const shared::LayoutSizes& layoutSizes() const { return m_layoutSizes; }
    void setLayoutSizes(shared::LayoutSizes value);
    bool showDotfiles() const { return m_showDotfiles; }
    void setShowDotfiles(bool value);
    bool filterVisible() const { return m_filterVisible; }
    void setFilterVisible(bool value);
    const QString& backgroundImagePath() const { return m_backgroundImagePath; }
    void setBackgroundImagePath(QString value);
    double backgroundImageOpacity() const { return m_backgroundImageOpacity; }
    void setBackgroundImageOpacity(double value);
    // The editor application of the open-in-IDE commands. setIdePath() is
    // the program's own choice; importIdePath() takes a value that came from
    // outside the program's editors (an imported settings document).
    const QString& idePath() const { return m_idePath; }
    void setIdePath(QString value);
    void importIdePath(QString value);
    const shared::ShortcutConfiguration& shortcuts() const { return m_shortcuts; }
    void setShortcuts(shared::ShortcutConfiguration value);
    const std::vector<shared::CloudProviderFolder>& cloudFolders() const { return m_cloudFolders; }
    void setCloudFolders(std::vector<shared::CloudProviderFolder> value);
    WindowControlStyle windowControlStyle() const { return m_windowControlStyle; }
    void setWindowControlStyle(WindowControlStyle value);
    AppIconChoice appIconChoice() const { return m_appIconChoice; }
    void setAppIconChoice(AppIconChoice value);
    bool sidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool value);
    bool toolbarVisible() const { return m_toolbarVisible; }
    void setToolbarVisible(bool value);
    bool scrollEmptySpace() const { return m_scrollEmptySpace; }
    void setScrollEmptySpace(bool value);
    bool dragSelectedOnly() const { return m_dragSelectedOnly; }
    void setDragSelectedOnly(bool value);
    TouchHold touchHold() const { return m_touchHold; }
    void setTouchHold(TouchHold value);
    bool keepTouchDragSelection() const { return m_keepTouchDragSelection; }
    void setKeepTouchDragSelection(bool value);
    const QHash<QString, bool>& extensionVisibility() const { return m_extensionVisibility; }
    void setExtensionVisibility(QHash<QString, bool> value);
    bool showExtensions() const { return m_showExtensions; }
    void setShowExtensions(bool value);
    const QStringList& visibleColumns() const { return m_visibleColumns; }
    void setVisibleColumns(QStringList value);
    bool autoFitColumns() const { return m_autoFitColumns; }
    void setAutoFitColumns(bool value);
    bool showHidden() const { return m_showHidden; }
    void setShowHidden(bool value);
    // Hidden files as a Linux desktop means them: dot files together with
    // the names of a folder's ".hidden" list.
    bool showsHiddenFiles() const { return m_showHidden && m_showDotfiles; }
    void setShowsHiddenFiles(bool shown);
    // At most one of the two is turned on by an assignment: turning one on
    // turns the other off first.
    bool filesFirst() const { return m_filesFirst; }
    void setFilesFirst(bool value);
    bool foldersFirst() const { return m_foldersFirst; }
    void setFoldersFirst(bool value);
    // "System", "Light" or "Dark"; other texts are kept and apply nothing.
    // Assigning applies it (applyAppearance()).
    const QString& appearance() const { return m_appearance; }
    void setAppearance(QString value);
    shared::LayoutMode defaultLayout() const { return m_defaultLayout; }
    void setDefaultLayout(shared::LayoutMode value);
    // Assigning a list that cannot be encoded keeps the stored list.
    const std::vector<shared::Favorite>& favorites() const { return m_favorites; }
    void setFavorites(std::vector<shared::Favorite> value);
    const QStringList& recentFolders() const { return m_recentFolders; }
    void setRecentFolders(QStringList value);
    bool restoreTabs() const { return m_restoreTabs; }
    void setRestoreTabs(bool value);
    const QString& accentHex() const { return m_accentHex; }
    void setAccentHex(QString value);
    const QString& backgroundHex() const { return m_backgroundHex; }
    void setBackgroundHex(QString value);
    bool compactRows() const { return m_compactRows; }
    void setCompactRows(bool value);
    const std::vector<shared::FolderLibrary>& libraries() const { return m_libraries; }
    void setLibraries(std::vector<shared::FolderLibrary> value);
    // "System" or a code of L10n::languages(). Assigning also writes
    // "AppleLanguages" (removed for "System").
    const QString& language() const { return m_language; }
    void setLanguage(QString value);
    const shared::ToolbarConfiguration& toolbar() const { return m_toolbar; }
    void setToolbar(shared::ToolbarConfiguration value);
    const std::vector<storage::SavedSearch>& savedSearches() const { return m_savedSearches; }
    void setSavedSearches(std::vector<storage::SavedSearch> value);
    // Remembered folder presentations by location key; assigning writes
    // "folderPresentations" and notifies nobody.
    const std::map<QString, shared::FolderPresentation>& presentations() const { return m_presentations; }
    void setPresentations(std::map<QString, shared::FolderPresentation> value);

    // Appearance: the appearance applied last, and applying `appearance()`
    // now: our light or dark palette for the whole application, or the
    // desktop's own colours for any other text. Emits appearanceApplied().
    Appearance appliedAppearance() const { return m_appliedAppearance; }
    void applyAppearance();
    // What the desktop prefers, which "System" follows: our dark or light
    // palette, or, without a preference, the desktop's own colours. Setting
    // it applies the appearance again.
    DesktopScheme desktopScheme() const { return m_desktopScheme; }
    void setDesktopScheme(DesktopScheme scheme);
    // Our palette of the applied appearance; nullptr while following the
    // desktop.
    const AppearancePalette* appliedPalette() const { return AppearancePalette::of(m_appliedAppearance); }

    // Folder presentations.
    // A file URL's path without trailing "/" (as given, not standardized);
    // the full URL text of any other URL, and of a file URL whose path is
    // not UTF-8 (text cannot keep those bytes).
    static QString locationKey(const QUrl& url);
    // From the default layout and the preferences' default sort and grouping.
    shared::FolderPresentation defaultPresentation() const;
    // The stored presentation of the location, else the default one; every
    // folder gets the default while the preferences sync folder
    // presentations. The Downloads folder gets a date grouping once per user.
    shared::FolderPresentation presentation(const QUrl& location);
    // Stores the presentation for the location (while syncing, it also
    // becomes the default for every folder).
    void rememberPresentation(const shared::FolderPresentation& presentation, const QUrl& location);

    // Recent folders: newest first, no duplicates, at most 12. Both lists
    // store paths as text, so a path that is not UTF-8 is left out of them.
    static constexpr int maximumRecentFolders = 12;
    void remember(const QUrl& folder);

    // Favourites: appends the folder unless its path is a favourite already.
    void pin(const QUrl& folder);
    // Desktop, Downloads, Documents, Pictures, Music and Movies, whether or
    // not they exist.
    static std::vector<shared::Favorite> standardFavorites(const StandardFolders& folders);
    std::vector<shared::Favorite> standardFavorites() const { return standardFavorites(m_folders); }

    // Applications chosen by a setting (idePath). A value that arrived by an
    // import is started only after the user confirmed it once; the mark
    // survives restarts ("importedApplicationsV1") and is cleared by the
    // confirmation or by a choice in the program's own editors.
    bool awaitsConfirmation(Setting setting) const;
    void confirmApplication(Setting setting);

    // Themes.
    shared::ExplorerTheme currentTheme() const;
    // Assigns accent, background, appearance (applied) and compact rows, in
    // this order; the theme's name is not kept.
    void applyTheme(const shared::ExplorerTheme& theme);
    // The current theme as a document: pretty-printed, keys sorted.
    QByteArray themeDocument() const;
    // A theme document read back; throws platform::Error when it is no JSON
    // object with all five members of their types, or when the accent is no
    // colour, the background neither empty nor a colour, or the appearance
    // not exactly "System", "Light" or "Dark".
    static shared::ExplorerTheme readTheme(const QByteArray& document);
    // Accent, background colour and compact rows back to their defaults;
    // the appearance stays.
    void resetTheme();

signals:
    // After a published field was assigned, with the field; once per
    // assignment, after the field's own signal. Presentations notify nobody.
    void settingChanged(model::Setting setting);

    void namedTagsChanged();
    void preferencesChanged();
    void layoutSizesChanged();
    void showDotfilesChanged();
    void filterVisibleChanged();
    void backgroundImagePathChanged();
    void backgroundImageOpacityChanged();
    void idePathChanged();
    void shortcutsChanged();
    void cloudFoldersChanged();
    void windowControlStyleChanged();
    void appIconChoiceChanged();
    void sidebarVisibleChanged();
    void toolbarVisibleChanged();
    void scrollEmptySpaceChanged();
    void dragSelectedOnlyChanged();
    void touchHoldChanged();
    void keepTouchDragSelectionChanged();
    void extensionVisibilityChanged();
    void showExtensionsChanged();
    void visibleColumnsChanged();
    void autoFitColumnsChanged();
    void showHiddenChanged();
    void filesFirstChanged();
    void foldersFirstChanged();
    void appearanceChanged();
    void defaultLayoutChanged();
    void favoritesChanged();
    void recentFoldersChanged();
    void restoreTabsChanged();
    void accentHexChanged();
    void backgroundHexChanged();
    void compactRowsChanged();
    void librariesChanged();
    void languageChanged();
    void toolbarChanged();
    void savedSearchesChanged();

    // After applyAppearance() changed what the application shows.
    void appearanceApplied();

private:
    friend struct SettingsSchema;

    platform::UserDefaults& m_defaults;
    StandardFolders m_folders;
    Appearance m_appliedAppearance = Appearance::system;
    DesktopScheme m_desktopScheme = DesktopScheme::noPreference;

    // Their defaults and keys are the rows of the settings table.
    std::vector<shared::NamedTag> m_namedTags;
    shared::ExplorerPreferences m_preferences;
    shared::LayoutSizes m_layoutSizes;
    bool m_showDotfiles{};
    bool m_filterVisible{};
    QString m_backgroundImagePath;
    double m_backgroundImageOpacity{};
    QString m_idePath;
    shared::ShortcutConfiguration m_shortcuts;
    std::vector<shared::CloudProviderFolder> m_cloudFolders;
    WindowControlStyle m_windowControlStyle{};
    AppIconChoice m_appIconChoice{};
    bool m_sidebarVisible{};
    bool m_toolbarVisible{};
    bool m_scrollEmptySpace{};
    bool m_dragSelectedOnly{};
    TouchHold m_touchHold{};
    bool m_keepTouchDragSelection{};
    QHash<QString, bool> m_extensionVisibility;
    bool m_showExtensions{};
    QStringList m_visibleColumns;
    bool m_autoFitColumns{};
    bool m_showHidden{};
    bool m_filesFirst{};
    bool m_foldersFirst{};
    QString m_appearance;
    shared::LayoutMode m_defaultLayout{};
    std::vector<shared::Favorite> m_favorites;
    QStringList m_recentFolders;
    bool m_restoreTabs{};
    QString m_accentHex;
    QString m_backgroundHex;
    bool m_compactRows{};
    std::vector<shared::FolderLibrary> m_libraries;
    QString m_language;
    shared::ToolbarConfiguration m_toolbar;
    std::vector<storage::SavedSearch> m_savedSearches;
    std::map<QString, shared::FolderPresentation> m_presentations;
};

} // namespace tarnwick::model
