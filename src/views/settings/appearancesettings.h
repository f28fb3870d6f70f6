#pragma once
// The settings section for the app font, the backdrop material and the
// item context-menu entries the user hides. Every change writes the whole
// preferences record back. Main thread.

#include "shared/explorerpreferences.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;

namespace tarnwick::views {

class AppearanceSettings : public QWidget {
public:
    using Read = std::function<shared::ExplorerPreferences()>;
    using Write = std::function<void(const shared::ExplorerPreferences&)>;

    // The English titles of the context-menu entries that can be hidden.
    static const QStringList& hideableActions();

    // search: the settings page's search text, which decides the sections
    // shown. families: the installed font families (the system's list when
    // empty).
    AppearanceSettings(const QString& search, Read read, Write write, QStringList families = {},
        QWidget* parent = nullptr);

    // Shows the sections the search matches (both while it is empty).
    void filter(const QString& search);

    QGroupBox* fontSection() const { return m_fontSection; }
    QGroupBox* menuSection() const { return m_menuSection; }
    QComboBox* fontPicker() const { return m_font; }
    QComboBox* backdropPicker() const { return m_backdrop; }
    QCheckBox* actionToggle(const QString& title) const;
    QPushButton* resetButton() const { return m_reset; }

    // Shows the record's values again (after a change from elsewhere).
    void reload();

    // The list after switching one entry on (every occurrence removed) or
    // off (removed, then appended once).
    static QStringList toggled(QStringList hidden, const QString& title, bool shown);

private:
    Read m_read;
    Write m_write;
    QGroupBox* m_fontSection;
    QGroupBox* m_menuSection;
    QComboBox* m_font;
    QComboBox* m_backdrop;
    QList<QCheckBox*> m_toggles;
    QPushButton* m_reset;
    bool m_loading = false;
};

} // namespace tarnwick::views
