#pragma once
// Byte counts and dates as the file views, status bar, properties and tools
// show them.
//
// The caller may name the size units ("Decimal", "Binary", "Bytes") and the
// date style ("Application", "System", "Universal"); without a choice the
// user defaults below decide, which the settings service keeps in step with
// the preferences. Choices compare exactly; an unknown one reads as the
// default. Texts are formatted in the system's locale and time zone, not in
// the interface language of the localization.
//
// Thread: any (reads the standard user defaults; formatters are kept per
// thread).

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::shared::FileDisplayFormat {

// Text values in the standard user defaults.
inline constexpr char sizeUnitsKey[] = "displaySizeUnits";   // absent: "Decimal"
inline constexpr char dateFormatKey[] = "displayDateFormat"; // absent: "System"

// "Bytes": the whole count with the locale's grouping and " B".
// "Binary": multiples of 1024 (KiB, MiB, ...). Otherwise multiples of 1000.
QString size(std::int64_t bytes, const std::optional<QString>& units = std::nullopt);

// "Universal": yyyy-MM-dd HH:mm:ss in the system time zone, in every locale.
// "Application": relative to now ("3 days ago") when date is from now back to
// less than 7 days before it, else the full date without time.
// Otherwise the medium date with the short time.
// An invalid date gives an empty text.
QString date(const QDateTime& date, const std::optional<QString>& style = std::nullopt,
    const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace tarnwick::shared::FileDisplayFormat

namespace tarnwick::shared {

class ListedItem;

// The kind text shown for an item: the localized "Folder" for a plain folder
// (whatever its kind), the localized "File" for the generic kind "File",
// else the kind unchanged (the system's description is already localized).
QString localizedKind(const ListedItem& item);

// The size text shown for an item: its size in the user's units for a file,
// a package or a folder whose size was calculated; "—" for other folders.
QString sizeLabel(const ListedItem& item);

} // namespace tarnwick::shared
