#pragma once
// What the system sections of the settings page share: whether a section
// shows for the page's category and search, and its caption lines.
//
// Thread: main thread.

#include <QColor>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace tarnwick::views::SettingsSection {

// On its category's page while the search is empty; otherwise when one of
// its terms (translated) contains the search text.
bool shown(const QStringList& terms, const QString& ownCategory, const QString& search, const QString& pageCategory);

// The English text translated.
QString text(const QString& english);

// A caption line in the secondary tone (or red for messages), plain text,
// wrapped, selectable when asked.
QLabel* caption(const QString& text, QWidget* parent, bool selectable = false);
QLabel* failureCaption(QWidget* parent);

} // namespace tarnwick::views::SettingsSection
