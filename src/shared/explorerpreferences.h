#pragma once
// The program's general preferences: behaviour, appearance, browsing,
// thumbnails, home page cards, startup and tabs.
//
// A plain value (copies are independent; any thread). Every field has a
// default; a default-constructed record holds all of them. Decoding is
// tolerant of absent or null keys (they keep their defaults) but not of wrong
// values: a wrong JSON type or an unknown enumeration title throws
// platform::DecodingError and yields no record. Decoding checks no range;
// isValid() is the one place that does. The settings service stores the
// record under "explorerPreferencesV1" and falls back to the default record,
// as a whole, when decoding fails or isValid() is false.

#include "platform/json.h"
#include "shared/sorting.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::shared {

struct ExplorerPreferences {
    bool openExternalInNewWindow = false;
    bool naturalLanguageSearch = false;
    bool smoothScrolling = true;
    bool reverseTabScroll = false;
    bool showTabActions = true;
    bool showShelfButton = false;
    QStringList hiddenContextActions;
    QString fontFamily = QStringLiteral("System");
    QString backdrop = QStringLiteral("Solid");
    bool closeToBackground = false;
    bool showMenuBarIcon = false;
    QString sizeUnits = QStringLiteral("Decimal");
    QString dateFormat = QStringLiteral("System");
    bool calculateFolderSizes = false;
    bool selectPreviousFolder = true;
    QString backgroundFit = QStringLiteral("Fill");
    QString backgroundHorizontal = QStringLiteral("Center");
    QString backgroundVertical = QStringLiteral("Center");
    bool separateItemCounts = false;
    bool alwaysShowOperations = false;
    bool confirmTrash = true;
    bool extensionWarning = true;
    bool syncFolderPreferences = false;
    SortField defaultSort = SortField::name;
    bool defaultAscending = true;
    GroupField defaultGroup = GroupField::none;
    bool defaultGroupAscending = true;
    GroupDateUnit defaultGroupDateUnit = GroupDateUnit::relative;
    bool showThumbnails = true;
    bool cacheThumbnails = true;
    std::int64_t thumbnailCacheMB = 128;
    bool showStatusBar = true;
    bool showQuickAccess = true;
    bool showDrives = true;
    bool showRecentFiles = true;
    bool showNetwork = true;
    bool showTags = true;
    bool showRecentFolders = false;
    QStringList startupPages;
    bool foldersInNewTab = false;
    bool switchToNewTab = true;
    bool newTabsDualPane = false;
    bool newTabsVerticalSplit = false;
    bool singleClickFiles = false;
    bool singleClickFolders = false;
    bool singleClickColumns = true;
    bool selectOnHover = false;
    bool selectionCheckboxes = false;
    bool doubleClickUp = false;

    // The option lists that isValid() checks the text fields against, in the
    // order the settings offer them.
    static constexpr std::array<std::string_view, 4> backdrops{"Solid", "Sidebar", "Under window", "HUD"};
    static constexpr std::array<std::string_view, 3> sizeUnitsOptions{"Decimal", "Binary", "Bytes"};
    static constexpr std::array<std::string_view, 3> dateFormats{"Application", "System", "Universal"};
    static constexpr std::array<std::string_view, 4> backgroundFits{"None", "Stretch", "Fit", "Fill"};
    static constexpr std::array<std::string_view, 3> backgroundHorizontals{"Left", "Center", "Right"};
    static constexpr std::array<std::string_view, 3> backgroundVerticals{"Top", "Center", "Bottom"};

    static constexpr int maxFontFamilyLength = 256; // user-perceived characters
    static constexpr int maxHiddenContextActions = 100;
    static constexpr int maxStartupPages = 20;
    static constexpr std::int64_t minThumbnailCacheMB = 16;
    static constexpr std::int64_t maxThumbnailCacheMB = 2048;

    // The JSON keys of all fields in declaration order (the field names).
    static std::vector<std::string_view> keys();

    // Throws platform::DecodingError for a non-object, a wrong JSON type or an
    // unknown enumeration title; absent and null keys keep their defaults.
    static ExplorerPreferences fromJson(const platform::Json& json);
    // All keys, always, also those at their default.
    platform::Json toJson() const;

    bool isValid() const;

    // singleClickFolders for a folder, singleClickFiles otherwise.
    bool opensOnSingleClick(bool directory) const { return directory ? singleClickFolders : singleClickFiles; }

    bool operator==(const ExplorerPreferences&) const = default;
};

} // namespace tarnwick::shared
