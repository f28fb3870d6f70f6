/*
 * Maps tool kinds to their English titles and back by walking one constant table, so both
 * directions agree as long as kinds and titles stay unique in it.
 */
#include "model/window/toolrequest.h"

#include <array>
#include <utility>

namespace tarnwick::model {

namespace {

// The size is written out. An entry beyond 26 does not compile, while a larger number without a
// new entry leaves a zeroed pair with a null title, and toolKind() would then take an empty string
// for tagBrowser.
constexpr std::array<std::pair<ToolKind, const char*>, 26> titles{{
    {ToolKind::tagBrowser, "Tagged items"},
    {ToolKind::diagnostics, "Diagnostics"},
    {ToolKind::settingsFile, "Settings file"},
    {ToolKind::slideshow, "Wallpaper slideshow"},
    {ToolKind::virtualProperties, "Item properties"},
    {ToolKind::providers, "Cloud accounts"},
    {ToolKind::mediaMetadata, "Edit media metadata"},
    {ToolKind::shortcuts, "Keyboard shortcuts"},
    {ToolKind::operations, "Operations"},
    {ToolKind::toolbar, "Customize toolbar"},
    {ToolKind::properties, "Properties"},
    {ToolKind::cloud, "Cloud status"},
    {ToolKind::extract, "Extract archive"},
    {ToolKind::archive, "Archive"},
    {ToolKind::compress, "Compress"},
    {ToolKind::rename, "Bulk rename"},
    {ToolKind::git, "Git repository"},
    {ToolKind::trash, "Trash"},
    {ToolKind::attributes, "Extended attributes"},
    {ToolKind::search, "Advanced search"},
    {ToolKind::palette, "Command palette"},
    {ToolKind::shelf, "File shelf"},
    {ToolKind::tags, "Edit tags"},
    {ToolKind::hashes, "File hashes"},
    {ToolKind::permissions, "Permissions"},
    {ToolKind::network, "Connect to server"},
}};

} // namespace

QString toolTitle(ToolKind kind)
{
    for (const auto& [each, title] : titles) {
        if (each == kind)
            return QString::fromUtf8(title);
    }
    // A kind that has no row in the table gets a null string, which also tests as empty.
    return {};
}

std::optional<ToolKind> toolKind(const QString& title)
{
    for (const auto& [kind, each] : titles) {
        if (title == QLatin1StringView(each))
            return kind;
    }
    return std::nullopt;
}

} // namespace tarnwick::model
