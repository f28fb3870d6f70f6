#pragma once
// The widget style the program draws with: the platform's own (Fusion where
// no desktop theme is loaded), with the outlines of fields, check boxes,
// buttons and group frames kept visible in a dark appearance. Fusion derives
// them from the window colour made darker, which on a dark window is nearly
// the window itself: unchecked boxes and empty fields vanished.
//
// Main thread.

namespace tarnwick::views {

// Installs the style once for the application; later calls do nothing.
void useFrameStyle();

} // namespace tarnwick::views
