#pragma once
// The Home page of a pane: a scrolling column of collapsible cards (quick
// access tiles, drives with capacity bars, network volumes, saved tags,
// recent files, recent folders) drawn from the model's HomePage, redrawn
// whenever it changes.
//
// Main thread. The window model, the pane and the settings must outlive
// the view.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tarnwick::model {
class HomePage;
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
}

namespace tarnwick::views {

class HomeView : public QWidget {
    Q_OBJECT
public:
    // `openWindow` opens a window on a folder.
    HomeView(model::MainPageViewModel& window, model::PaneViewModel& pane, model::SettingsService& settings,
        std::function<void(const QUrl&)> openWindow, QWidget* parent = nullptr);
    ~HomeView() override;

    model::HomePage& page() const { return *m_page; }
    // The sheet over the window with the tag browser for one saved tag;
    // "Done" closes it.
    void showTag(const QString& name);
    QWidget* tagSheet() const { return m_tagSheet; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* card(const QString& title, const QString& actionTitle, std::function<void()> action,
        const std::function<QWidget*()>& content);
    QWidget* quickAccess();
    QWidget* drives();
    QWidget* network();
    QWidget* tags();
    QWidget* recentFiles();
    QWidget* recentFolders();
    int columns(int minimum, int spacing, int limit) const;
    // The column counts of the three grids at this width, in one number.
    int columnKey() const;

    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    model::HomePage* m_page;
    std::function<void(const QUrl&)> m_openWindow;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_cards = nullptr;
    int m_builtColumns = -1;
    bool m_stale = false;
    bool m_rebuildQueued = false;
    QPointer<QWidget> m_tagSheet;
};

} // namespace tarnwick::views
