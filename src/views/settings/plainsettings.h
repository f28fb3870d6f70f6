#pragma once
// The settings sections made of plain bound controls: libraries, language,
// browsing, touch, file name extensions, file operations and access, and the additional sections
// (natural language search, file information, background image and status,
// confirmations, browsing interactions, layout, thumbnails). Each function
// builds one section; the settings page decides when it is shown.
//
// Thread: main thread.

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick::views {

class FormSection;
class SettingsView;

namespace PlainSettings {

FormSection* libraries(SettingsView& page, QWidget* parent);
FormSection* language(SettingsView& page, QWidget* parent);
FormSection* browsing(SettingsView& page, QWidget* parent);
FormSection* touch(SettingsView& page, QWidget* parent);
FormSection* fileNameExtensions(SettingsView& page, QWidget* parent);
FormSection* fileOperations(SettingsView& page, QWidget* parent);
FormSection* fileAccess(SettingsView& page, QWidget* parent);
FormSection* naturalLanguageSearch(SettingsView& page, QWidget* parent);
FormSection* fileInformation(SettingsView& page, QWidget* parent);
FormSection* backgroundImage(SettingsView& page, QWidget* parent);
FormSection* confirmations(SettingsView& page, QWidget* parent);
FormSection* browsingInteractions(SettingsView& page, QWidget* parent);
FormSection* layout(SettingsView& page, QWidget* parent);
FormSection* thumbnails(SettingsView& page, QWidget* parent);

} // namespace PlainSettings

} // namespace tarnwick::views
