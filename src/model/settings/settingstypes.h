#pragma once
// Small choices the settings service stores by their raw text: the style of
// the window buttons, the application icon variant, how long a touch press
// lasts before it counts as a hold, and the appearance the program applies.
// Use platform::titleOf() and platform::enumFromTitle<E>() for the raw texts
// (exact match; anything else gives no value). Plain constants; any thread.

#include "platform/json.h"

#include <array>
#include <string_view>
#include <utility>

namespace tarnwick::model {

enum class WindowControlStyle {
    windows,
    macOS,
};

enum class AppIconChoice {
    blue,
    dark,
    clearLight,
    clearDark,
    tintedLight,
    tintedDark,
};

// `system` means the desktop's own press duration.
enum class TouchHold {
    shortPress,
    system,
    longPress,
};

// What the program applies to the whole application: `system` follows the
// desktop's own colours, the other two force our palettes.
enum class Appearance {
    system,
    light,
    dark,
};

// The colour scheme the desktop prefers.
enum class DesktopScheme {
    noPreference,
    dark,
    light,
};

} // namespace tarnwick::model

namespace tarnwick::platform {

template <>
struct EnumTitles<model::WindowControlStyle> {
    using E = model::WindowControlStyle;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::windows, "Windows"},
        {E::macOS, "macOS"},
    }};
};

template <>
struct EnumTitles<model::AppIconChoice> {
    using E = model::AppIconChoice;
    static constexpr std::array<std::pair<E, std::string_view>, 6> entries{{
        {E::blue, "Default"},
        {E::dark, "Dark"},
        {E::clearLight, "ClearLight"},
        {E::clearDark, "ClearDark"},
        {E::tintedLight, "TintedLight"},
        {E::tintedDark, "TintedDark"},
    }};
};

template <>
struct EnumTitles<model::TouchHold> {
    using E = model::TouchHold;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::shortPress, "short"},
        {E::system, "system"},
        {E::longPress, "long"},
    }};
};

// The texts of the "appearance" setting that force a palette; any other text
// ("System" among them) gives `system`.
template <>
struct EnumTitles<model::Appearance> {
    using E = model::Appearance;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::system, "System"},
        {E::light, "Light"},
        {E::dark, "Dark"},
    }};
};

} // namespace tarnwick::platform
