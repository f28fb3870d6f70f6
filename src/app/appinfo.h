#pragma once
// What a bundle's property list would say about the program: fixed when the
// program is built (CMake), read here only.

namespace tarnwick::app::AppInfo {

inline constexpr char bundleIdentifier[] = "com.pelmo.tarnwick";
// The release version "N.N.N" (CFBundleShortVersionString).
inline constexpr char version[] = TARNWICK_VERSION;
inline constexpr char buildNumber[] = TARNWICK_BUILD_NUMBER;
// The packaged release website; empty when the build names none.
inline constexpr char packagedReleaseSite[] = TARNWICK_RELEASE_SITE;
// The documentation web page Help opens; empty when the build names none.
inline constexpr char helpPage[] = TARNWICK_HELP_PAGE;
// The desktop entry's file name, which names the program to the desktop.
inline constexpr char desktopEntry[] = "tarnwick.desktop";

} // namespace tarnwick::app::AppInfo
