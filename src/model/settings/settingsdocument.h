#pragma once
// The settings document: the user's preferences as one JSON object, built
// from the live settings, checked, and written back through the settings
// service's ordinary setters. The settings-file editor shows it as text,
// imports and exports it, and on Apply stores it as "settings.json" (never
// read back by the program).
//
// A document may come from anywhere, so reading it is bounded (size, depth,
// finite numbers) and checking it covers every path it names: absolute,
// normalised, of the right kind where the item exists, and limited in
// number. It never chooses a program to run: an imported editor path waits
// for the user's confirmation before it first starts (see
// SettingsService::importIdePath), and the applications of cloud folders
// stay those of this machine.
//
// Thread: main thread (the settings service lives there); read() and text()
// are pure and run anywhere.

#include "model/settings/settingstypes.h"
#include "platform/json.h"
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

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace tarnwick::model {

class SettingsService;

struct SettingsDocument {
    // What a document holds at most: larger texts are refused unparsed.
    static constexpr qsizetype maximumBytes = 16 * 1024 * 1024;
    // The refusal of every check after the two configuration checks.
    static const QString invalidMessage; // "Invalid settings document."

    // Absent optional keys read as no value.
    std::optional<std::vector<shared::NamedTag>> namedTags;
    std::optional<shared::ExplorerPreferences> preferences;
    std::optional<std::map<QString, shared::FolderPresentation>> folderPresentations;
    std::optional<QStringList> recentFolders;
    std::optional<shared::LayoutSizes> layoutSizes;
    std::int64_t schemaVersion = 1;
    QString appearance;
    shared::LayoutMode defaultLayout = shared::LayoutMode::details;
    QString accentHex;
    QString backgroundHex;
    bool compactRows = false;
    QString language;
    bool showHidden = false;
    bool showDotfiles = false;
    std::optional<bool> scrollEmptySpace;
    std::optional<bool> dragSelectedOnly;
    std::optional<TouchHold> touchHold;
    std::optional<bool> keepTouchDragSelection;
    std::optional<std::map<QString, bool>> extensionVisibility;
    bool showExtensions = true;
    bool foldersFirst = true;
    bool filesFirst = false;
    bool restoreTabs = true;
    bool sidebarVisible = true;
    bool toolbarVisible = true;
    bool filterVisible = false;
    QStringList visibleColumns;
    bool autoFitColumns = false;
    QString backgroundImagePath;
    double backgroundImageOpacity = 0.2;
    QString idePath;
    std::vector<shared::Favorite> favorites;
    std::vector<shared::FolderLibrary> libraries;
    std::vector<storage::SavedSearch> savedSearches;
    shared::ShortcutConfiguration shortcuts;
    shared::ToolbarConfiguration toolbar;
    std::vector<shared::CloudProviderFolder> cloudFolders;

    // A snapshot of the live settings; every optional field is filled.
    static SettingsDocument of(const SettingsService& settings);

    // Decoding: unknown keys are ignored; a missing or null required key, a
    // wrong type or an unknown title throws platform::DecodingError.
    static SettingsDocument fromJson(const platform::Json& json);
    platform::Json toJson() const;

    // The bytes of a document: more than maximumBytes, malformed JSON,
    // nesting past the JSON limit or a number that is not finite throw
    // platform::Error before anything is decoded; then fromJson().
    static SettingsDocument read(const QByteArray& bytes);
    // Pretty-printed, keys sorted, every "/" inside a text written as "\/",
    // UTF-8. Throws platform::Error when a number is not finite.
    QByteArray text() const;

    // Throws the first failed check: the shortcut or toolbar configuration's
    // own error, else CommandFailure(invalidMessage…).
    void validate() const;
    // validate(), then every setting in the document's order; nothing is set
    // when the check fails.
    void apply(SettingsService& settings) const;

    // <application support>/settings.json
    static QString location();
    // Writes the bytes as they are to location(), owner-only, replacing the
    // earlier file in one step (the folder is made first). Throws
    // platform::Error; the earlier file stays whole.
    static void store(const QByteArray& bytes);
};

} // namespace tarnwick::model
