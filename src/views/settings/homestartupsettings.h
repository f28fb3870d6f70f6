#pragma once
// The settings sections "Home" (which cards the Home page shows, and the
// status bar) and "Startup and tabs" (what a new window opens and how tabs
// open). Each section shows on the General page, or when one of its
// keywords contains the search text. Every control writes its value into
// the settings service at once; the sections follow changes made elsewhere.
//
// Thread: main thread.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::model {
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class HomeStartupSettings : public QWidget {
public:
    // An open panel choosing folders; `answer` receives them in the panel's
    // order, or nothing when it was cancelled.
    using ChooseFolders = std::function<void(std::function<void(std::optional<std::vector<QUrl>>)> answer)>;

    static constexpr int maximumStartupFolders = 20;

    // search: the settings page's search text; category: its selected
    // category, which counts only while the search is empty.
    HomeStartupSettings(model::SettingsService& settings, const QString& search, const QString& category,
        ChooseFolders chooseFolders, QWidget* parent = nullptr);

    // Shows each of the two sections by its own rule for the page's search
    // and category.
    void filter(const QString& search, const QString& category);

    QGroupBox* homeSection() const { return m_home; }
    QGroupBox* startupSection() const { return m_startup; }
    // A toggle by its English label.
    QCheckBox* toggle(const QString& label) const;
    QPushButton* addFoldersButton() const { return m_add; }
    // The "Remove" buttons of the startup folders, in list order.
    std::vector<QPushButton*> removeButtons() const { return m_removes; }

    // The list after appending the folders' paths in order, each once, up
    // to the limit; the rest are skipped without a word.
    static QStringList withFolders(QStringList pages, const std::vector<QUrl>& folders);

private:
    void reload();
    void showFolders();

    model::SettingsService& m_settings;
    ChooseFolders m_chooseFolders;
    QGroupBox* m_home;
    QGroupBox* m_startup;
    QVBoxLayout* m_folderRows;
    QPushButton* m_add;
    std::vector<QCheckBox*> m_toggles;
    std::vector<QPushButton*> m_removes;
    QStringList m_shownFolders;
    bool m_loading = false;
};

} // namespace tarnwick::views
