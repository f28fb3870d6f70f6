#pragma once
// The settings page of a window, shown in place of its sidebar and panes:
// on the left a back button, the search field and the categories; on the
// right the selected category's title and sections, or, while a search is
// typed, every section that matches it. The category "Actions" holds the
// keyboard-shortcut editor, which stays on the page after "Apply".
//
// Each section is built the first time it shows, or in the pauses after the
// page appears (shown once there, outside the visible part), and kept,
// hidden while the category or the search leaves it out: a keystroke of a
// search only shows and hides sections, in one batch, and those that start
// below the visible part right after its frame. The shortcut editor alone
// is built again each time it comes back, so that a draft left behind is
// dropped.
//
// The sections of the page are one table (sections()), in page order. A
// section is shown, with an empty search, when the category's list holds
// its category title; with a search, when one of its labels, localized,
// contains the search (case and accents aside). To add a section, add a row
// to that table.
//
// Thread: main thread.

#include "views/settings/homestartupsettings.h"
#include "views/settings/jsondocuments.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
class WindowDialogs;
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
    // Whether the title is one of the section titles of the category (exact
    // text; "Actions" and unknown ids have none).
    static bool categoryHolds(const QString& title, const QString& category);

    struct Section {
        // The English labels a search looks at; the first is the header.
        QStringList labels;
        // The title that places the section in a category; the first label
        // when empty.
        QString categoryTitle;
        std::function<QWidget*(SettingsView& page, QWidget* parent)> build;
        // False for a section that shows on its category only.
        bool searchable = true;
        // For a section with a rule of its own: whether it shows for the
        // search and the category (its labels are then its key alone).
        std::function<bool(const QString& search, const QString& category)> shownBy;
        // For a section that shows parts of itself by the search: tells the
        // built section the search and category now.
        std::function<void(QWidget* built, const QString& search, const QString& category)> filter;

        const QString& key() const { return labels.first(); }
    };
    // Every section in page order.
    static const std::vector<Section>& sections();

    // onClose: the back button. panels: the shortcut editor's import and
    // export. chooseFolders: the panel that adds startup folders.
    SettingsView(model::SettingsService& settings, std::function<void()> onClose, JsonPanels panels,
        HomeStartupSettings::ChooseFolders chooseFolders = {}, QWidget* parent = nullptr);

    model::SettingsService& settings() const { return m_settings; }
    // The window the page belongs to; none in a page of its own (tests).
    model::MainPageViewModel* window() const { return m_window; }
    void setWindow(model::MainPageViewModel* window);
    // The window's dialogs unless others were given.
    std::shared_ptr<model::WindowDialogs> dialogs() const;
    void setDialogs(std::shared_ptr<model::WindowDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    const JsonPanels& panels() const { return m_panels; }
    const HomeStartupSettings::ChooseFolders& chooseFolders() const { return m_chooseFolders; }
    void close();
    // Starts a new instance of the program and quits this one, unless a file
    // operation runs (then says so and stays).
    void restart();

    // Whether the section at this index of sections() shows for the search
    // and category now.
    bool shows(std::size_t index) const;
    // The keys of the sections shown now, in page order.
    QStringList shownSections() const;
    // The shown section with this key, nullptr when it is not shown.
    QWidget* shownSection(const QString& key) const;
    // The line saying that nothing matches, while it shows.
    QWidget* noMatchLine() const;

    const QString& category() const { return m_category; }
    // Selects the category and empties the search, as its button does.
    void setCategory(const QString& id);
    QString search() const;
    void setSearch(const QString& text);
    // What the right column shows under its title, every shown section in
    // place.
    QWidget* content() const;
    std::vector<SidebarButton*> categoryButtons() const { return m_buttons; }

protected:
    // The keys go to the search field when the page appears: the panes it
    // replaces held them, so typing went nowhere.
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showContent();
    void showSections(const QString& search);
    // Shows the sections a keystroke left below the visible part.
    void showBelow();
    static int heightAt(QWidget* section, int width);
    // The width of a section in the form, with the scroll bar shown or not.
    int sectionWidth(bool besideScrollBar) const;
    void showEditor();
    // Builds the section, hidden.
    QWidget* build(std::size_t index);
    // Puts a built section in its place in the form.
    void place(std::size_t index);
    void buildNextHidden();
    bool labelsMatch(std::size_t index, const QString& search) const;

    model::SettingsService& m_settings;
    model::MainPageViewModel* m_window = nullptr;
    std::shared_ptr<model::WindowDialogs> m_dialogs;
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
    // The sections' scroll area, their form and its rows, built once.
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_noMatch = nullptr;
    // The shortcut editor while "Actions" shows it.
    QWidget* m_editor = nullptr;
    // Each section of sections() once it was built, else nullptr.
    std::vector<QWidget*> m_built;
    // Each section's labels, localized.
    std::vector<QStringList> m_labels;
    bool m_buildingHidden = false;
    std::vector<std::pair<QString, QWidget*>> m_shown;
    // The shown sections below the visible part not in place yet, and the
    // room held for them in the form.
    std::vector<std::size_t> m_below;
    QSpacerItem* m_held = nullptr;
    bool m_belowPosted = false;
};

} // namespace tarnwick::views
