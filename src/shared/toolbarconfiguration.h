#pragma once
// The command bar above a pane: buttons per selection context, stored as JSON
// under the user default "toolbarV1" and in exported settings documents.
//
// ToolbarContext is stored by its English title ("Single file"), which is
// also its id, the key of its entries and the localization key; use
// platform::titleOf(), platform::enumFromTitle<ToolbarContext>() and
// platform::allCases<ToolbarContext>(). Decoding checks neither the context
// keys nor the list lengths; validated() does, and throws
// platform::DecodingError (the data is corrupt) when they are wrong.
//
// Plain values; any thread.

#include "platform/json.h"
#include "shared/exploreraction.h"

#include <QString>
#include <QUuid>

#include <array>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::shared {

enum class ToolbarContext {
    always, // shown first in every context
    browsing, // nothing selected
    file, // one item that is not a folder, or a package
    folder, // one folder that is not a package
    multiple, // two or more items
    cloud, // appended when the selection holds cloud items
};

} // namespace tarnwick::shared

template <> struct tarnwick::platform::EnumTitles<tarnwick::shared::ToolbarContext> {
    using C = tarnwick::shared::ToolbarContext;
    static constexpr std::array<std::pair<C, std::string_view>, 6> entries { {
        { C::always, "Always visible" },
        { C::browsing, "No selection" },
        { C::file, "Single file" },
        { C::folder, "Single folder" },
        { C::multiple, "Multiple items" },
        { C::cloud, "Cloud items" },
    } };
};

namespace tarnwick::shared {

// The context's title in the chosen interface language.
QString localizedTitle(ToolbarContext context);

// One button. Identity is `id` within its context; equality compares all
// four fields.
struct ToolbarEntry {
    QUuid id;
    ExplorerAction action = ExplorerAction::separator;
    bool showIcon = true;
    bool showLabel = false;

    // A new random id, the icon shown.
    explicit ToolbarEntry(ExplorerAction action, bool showLabel = false);
    ToolbarEntry(QUuid id, ExplorerAction action, bool showIcon, bool showLabel);

    static ToolbarEntry fromJson(const platform::Json& json);
    platform::Json toJson() const;

    friend bool operator==(const ToolbarEntry&, const ToolbarEntry&) = default;
};

class ToolbarConfiguration {
public:
    // Buttons per context title; a context without a key has none of its own.
    std::map<QString, std::vector<ToolbarEntry>> contexts;

    static constexpr std::size_t maximumEntries = 60;

    ToolbarConfiguration() = default;
    explicit ToolbarConfiguration(std::map<QString, std::vector<ToolbarEntry>> contexts);

    // The built-in command bar, with fresh entry ids on every call.
    static ToolbarConfiguration standard();

    // The stored list of the context, or an empty list.
    std::vector<ToolbarEntry> entries(ToolbarContext context) const;

    // The buttons to show: "Always visible", then the context's own, then
    // (when cloud) "Cloud items"; a later entry of an action already shown is
    // dropped, except separators.
    std::vector<ToolbarEntry> resolved(ToolbarContext context, bool cloud) const;

    // A cleaned copy: repeated ids within one context get fresh ids, an entry
    // showing neither icon nor label shows its icon. Throws
    // platform::DecodingError for an unknown context key or a context of more
    // than maximumEntries entries; this configuration is never changed.
    ToolbarConfiguration validated() const;

    static ToolbarConfiguration fromJson(const platform::Json& json);
    platform::Json toJson() const;

    friend bool operator==(const ToolbarConfiguration&, const ToolbarConfiguration&) = default;
};

} // namespace tarnwick::shared
