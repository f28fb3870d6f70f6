/*
 * Converts the preferences record to and from JSON and checks its values. One table pairs each
 * JSON key with a pointer to its member, and keys(), fromJson() and toJson() all loop over it, so
 * a member without a row is neither saved nor loaded. isValid() stands apart from the table and
 * names the members it checks; fromJson() does not call it, so a decoded record still has to be
 * checked before use.
 */
#include "shared/explorerpreferences.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <variant>

namespace tarnwick::shared {

namespace {

using P = ExplorerPreferences;
using Member = std::variant<bool P::*, std::int64_t P::*, QString P::*, QStringList P::*, SortField P::*,
    GroupField P::*, GroupDateUnit P::*>;

// One row of the schema. The key is also the stored name, so changing it makes values saved under
// the old key fall back to their defaults.
struct Field {
    std::string_view key;
    // The alternative held here fixes the C++ type the value is decoded as; a member of a new type
    // needs its own alternative in Member.
    Member member;
};

// The one schema of the record: decoding, encoding and the key list read it.
const std::array<Field, 49> fields{{
    {"openExternalInNewWindow", &P::openExternalInNewWindow},
    {"naturalLanguageSearch", &P::naturalLanguageSearch},
    {"smoothScrolling", &P::smoothScrolling},
    {"reverseTabScroll", &P::reverseTabScroll},
    {"showTabActions", &P::showTabActions},
    {"showShelfButton", &P::showShelfButton},
    {"hiddenContextActions", &P::hiddenContextActions},
    {"fontFamily", &P::fontFamily},
    {"backdrop", &P::backdrop},
    {"closeToBackground", &P::closeToBackground},
    {"showMenuBarIcon", &P::showMenuBarIcon},
    {"sizeUnits", &P::sizeUnits},
    {"dateFormat", &P::dateFormat},
    {"calculateFolderSizes", &P::calculateFolderSizes},
    {"selectPreviousFolder", &P::selectPreviousFolder},
    {"backgroundFit", &P::backgroundFit},
    {"backgroundHorizontal", &P::backgroundHorizontal},
    {"backgroundVertical", &P::backgroundVertical},
    {"separateItemCounts", &P::separateItemCounts},
    {"alwaysShowOperations", &P::alwaysShowOperations},
    {"confirmTrash", &P::confirmTrash},
    {"extensionWarning", &P::extensionWarning},
    {"syncFolderPreferences", &P::syncFolderPreferences},
    {"defaultSort", &P::defaultSort},
    {"defaultAscending", &P::defaultAscending},
    {"defaultGroup", &P::defaultGroup},
    {"defaultGroupAscending", &P::defaultGroupAscending},
    {"defaultGroupDateUnit", &P::defaultGroupDateUnit},
    {"showThumbnails", &P::showThumbnails},
    {"cacheThumbnails", &P::cacheThumbnails},
    {"thumbnailCacheMB", &P::thumbnailCacheMB},
    {"showStatusBar", &P::showStatusBar},
    {"showQuickAccess", &P::showQuickAccess},
    {"showDrives", &P::showDrives},
    {"showRecentFiles", &P::showRecentFiles},
    {"showNetwork", &P::showNetwork},
    {"showTags", &P::showTags},
    {"showRecentFolders", &P::showRecentFolders},
    {"startupPages", &P::startupPages},
    {"foldersInNewTab", &P::foldersInNewTab},
    {"switchToNewTab", &P::switchToNewTab},
    {"newTabsDualPane", &P::newTabsDualPane},
    {"newTabsVerticalSplit", &P::newTabsVerticalSplit},
    {"singleClickFiles", &P::singleClickFiles},
    {"singleClickFolders", &P::singleClickFolders},
    {"singleClickColumns", &P::singleClickColumns},
    {"selectOnHover", &P::selectOnHover},
    {"selectionCheckboxes", &P::selectionCheckboxes},
    {"doubleClickUp", &P::doubleClickUp},
}};

// The match is exact, including case: "solid" is not "Solid".
template <size_t N>
bool isOneOf(const QString& text, const std::array<std::string_view, N>& options)
{
    // Kept in a named variable because the view below points into its bytes.
    const QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    return std::find(options.begin(), options.end(), view) != options.end();
}

// Counts user-perceived characters, stopping once past the limit.
bool hasAtMostGraphemes(const QString& text, int limit)
{
    // size() counts UTF-16 units and a character takes at least one, so a text this short cannot
    // exceed the limit and needs no scan.
    if (text.size() <= limit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at position 0, so each boundary it reaches ends one character. 300 units
    // made of 150 surrogate-pair characters count as at most 150 and pass a limit of 256.
    while (finder.toNextBoundary() != -1)
        if (++count > limit)
            return false;
    return true;
}

} // namespace

// The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> ExplorerPreferences::keys()
{
    std::vector<std::string_view> result;
    result.reserve(fields.size());
    for (const Field& field : fields)
        result.push_back(field.key);
    return result;
}

ExplorerPreferences ExplorerPreferences::fromJson(const platform::Json& json)
{
    platform::requireObject(json);
    // Starts from the defaults, so a key that yields no value leaves its member as it is. If a
    // later key throws, this partly filled record is lost and the caller gets none.
    ExplorerPreferences preferences;
    for (const Field& field : fields) {
        // visit calls the lambda with the concrete member pointer. The expression's type is a
        // reference, which is stripped so that T is, for example, plain bool.
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(preferences.*member)>;
                // Tests whether a value is present, not what it is, so a stored false still
                // replaces a default of true.
                if (auto value = platform::optional<T>(json, field.key))
                    preferences.*member = std::move(*value);
            },
            field.member);
    }
    return preferences;
}

platform::Json ExplorerPreferences::toJson() const
{
    platform::Json json = platform::Json::object();
    for (const Field& field : fields)
        std::visit([&](auto member) { platform::put(json, field.key, this->*member); }, field.member);
    return json;
}

bool ExplorerPreferences::isValid() const
{
    if (!hasAtMostGraphemes(fontFamily, maxFontFamilyLength))
        return false;
    // Just the number of hidden actions is checked; an unknown action name does not make the
    // record invalid.
    if (!isOneOf(backdrop, backdrops) || hiddenContextActions.size() > maxHiddenContextActions)
        return false;
    if (!isOneOf(sizeUnits, sizeUnitsOptions) || !isOneOf(dateFormat, dateFormats)
        || !isOneOf(backgroundFit, backgroundFits) || !isOneOf(backgroundHorizontal, backgroundHorizontals)
        || !isOneOf(backgroundVertical, backgroundVerticals))
        return false;
    // Both bounds are allowed: 16 and 2048 pass, 15 and 2049 fail.
    if (thumbnailCacheMB < minThumbnailCacheMB || thumbnailCacheMB > maxThumbnailCacheMB)
        return false;
    if (startupPages.size() > maxStartupPages)
        return false;
    // An empty list passes, since startup pages are optional. An empty string or a relative path
    // fails, and whether the folder exists is not checked.
    return std::all_of(startupPages.begin(), startupPages.end(),
        [](const QString& page) { return page.startsWith(QLatin1Char('/')); });
}

} // namespace tarnwick::shared
