#pragma once
// The application delegate: the registry of browser windows and their
// models (held weakly), which model is active, the folders handed over by
// the desktop, a second launch and "tarnwick:" URLs, the quit guard while a
// file operation runs, the last-window rule and the one keyboard and wheel
// monitor of the process.
//
// Thread: main thread.

#include "app/browsermodel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QWidget;

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::app {

class Alerts;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(model::SettingsService& settings, Alerts& alerts, QObject* parent = nullptr);

    // Opens a new "folder" window for a folder; installed by every browser
    // window when it is first shown, the newest one winning.
    std::function<void(const QUrl&)> openFolderWindow;
    // The number of running file operations of all windows (the process's
    // operation activity; tests replace it).
    std::function<int()> runningOperations;

    // The model commands address: the key window's if alive, else any live
    // one, else none.
    BrowserModel* model() const;
    // The active model as published for the menus.
    BrowserModel* activeModel() const { return m_active; }

    // Folders handed over (file: URLs, "tarnwick:" URLs): each opens as a
    // new tab of the active window, or a new "folder" window when the user
    // asked for that; they wait while no window exists.
    void open(const QList<QUrl>& urls);

    // A browser window shows its model.
    void registerWindow(QWidget* window, BrowserModel* model);

    // The quit guard: quits unless a file operation runs (then says so).
    // Returns whether the application quits.
    bool requestQuit();

    // Installs the keyboard and wheel monitor once.
    void installKeyboardMonitor();
    bool keyboardMonitorInstalled() const { return m_monitor != nullptr; }

    const QList<QUrl>& pendingUrls() const { return m_pending; }

signals:
    void activeModelChanged(tarnwick::app::BrowserModel* model);

private:
    void setActive(BrowserModel* model);
    // The folders to show for handed-over URLs: folders as they are, a
    // file's folder for a file; URLs naming no local folder are dropped.
    static QList<QUrl> targetsOf(const QList<QUrl>& urls);
    void openTargets(const QList<QUrl>& targets);
    void lastWindowClosed();

    model::SettingsService& m_settings;
    Alerts& m_alerts;
    QHash<QWidget*, QPointer<BrowserModel>> m_models;
    QHash<QWidget*, QMetaObject::Connection> m_observers;
    QPointer<BrowserModel> m_active;
    QList<QUrl> m_pending;
    QObject* m_monitor = nullptr;
};

} // namespace tarnwick::app
