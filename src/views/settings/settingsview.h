#pragma once
// The settings page of a window, shown in place of its sidebar and panes:
// on the left a back button, the search field and the categories; on the
// right the selected category's title and sections, or, while a search is
// typed, every section that matches it. The category "Actions" holds the
// keyboard-shortcut editor, which stays on the page after "Apply".
//
// The right column is built again whenever the category or the search
// changes, so a category left behind keeps no state.
//
// Thread: main thread.

#include "views/settings/homestartupsettings.h"
#include "views/settings/jsondocuments.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tarnwick::model {
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class SidebarButton;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    struct Category {
        // The English title: also the key of its sections.
        QString id;
        QString symbol;
    };
    // The ten categories in the order of the left column.
    static const std::vector<Category>& categories();

    // onClose: the back button. panels: the shortcut editor's import and
    // export. chooseFolders: the panel that adds startup folders.
    SettingsView(model::SettingsService& settings, std::function<void()> onClose, JsonPanels panels,
        HomeStartupSettings::ChooseFolders chooseFolders = {}, QWidget* parent = nullptr);

    const QString& category() const { return m_category; }
    // Selects the category and empties the search, as its button does.
    void setCategory(const QString& id);
    QString search() const;
    void setSearch(const QString& text);
    // What the right column shows under its title.
    QWidget* content() const { return m_content; }
    std::vector<SidebarButton*> categoryButtons() const { return m_buttons; }

private:
    void showContent();

    model::SettingsService& m_settings;
    std::function<void()> m_onClose;
    JsonPanels m_panels;
    HomeStartupSettings::ChooseFolders m_chooseFolders;
    QString m_category = QStringLiteral("General");
    QLineEdit* m_search = nullptr;
    std::vector<SidebarButton*> m_buttons;
    QWidget* m_right = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_rightColumn = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace tarnwick::views
