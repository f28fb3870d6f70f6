#pragma once
// The settings sections "Appearance" (light, dark or the desktop's choice,
// and the layout folders open in) and "Custom theme" (accent and background
// colours, compact rows, the background image's opacity, and the theme as a
// small document to import, export or reset).
//
// Thread: main thread; the theme document is read and written at once.

class QWidget;

namespace tarnwick::views {

class FormSection;
class SettingsView;

namespace ThemeSettings {

FormSection* appearance(SettingsView& page, QWidget* parent);
FormSection* customTheme(SettingsView& page, QWidget* parent);

} // namespace ThemeSettings

} // namespace tarnwick::views
