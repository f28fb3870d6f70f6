#pragma once
// Text matching on ICU, for listing filters, search and tag names.
// Thread-safe: each thread keeps its own collators.

#include <QByteArray>
#include <QString>

namespace tarnwick::platform::TextMatching {

// Localized standard containment: case- and diacritic-insensitive,
// locale-aware substring test. An empty needle is contained in nothing, as
// with the system containment test that searches were designed around.
bool localizedStandardContains(const QString& text, const QString& needle);
// Opens this thread's containment test ahead, so that the first text that
// needs collation does not wait for it: the first in a process costs a few
// milliseconds (ICU builds its tables). Cheap once done.
void prepareContainment();

// The standard order of names ("Finder order"): locale-aware, numbers
// compared by value. Negative, zero or positive.
int localizedStandardCompare(const QString& a, const QString& b);
// A key of the same order: comparing two keys bytewise (memcmp, then length)
// orders their texts as localizedStandardCompare does. For sorting many
// names, where one key per name costs less than a collation per comparison.
QByteArray localizedStandardSortKey(const QString& text);

// Localized case-insensitive equality (accents still count).
bool localizedCaseInsensitiveEquals(const QString& a, const QString& b);

// Localized case-insensitive order (accents count), for sorting names.
int localizedCaseInsensitiveCompare(const QString& a, const QString& b);

} // namespace tarnwick::platform::TextMatching
