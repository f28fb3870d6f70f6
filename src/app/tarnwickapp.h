#pragma once
// The program: the windows of the groups "main" and "folder", the tray
// extra, the application menu items, the single-instance channel and the
// launch steps. main() builds the QApplication and hands over here.
//
// Thread: main thread.

#include "app/appdelegate.h"
#include "app/filemanagerservice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

class QSystemTrayIcon;

namespace tarnwick::app {

class ExplorerWindow;

class TarnwickApp : public QObject {
    Q_OBJECT
public:
    TarnwickApp();
    ~TarnwickApp() override;

    // Command-line entries (paths, file: or "tarnwick:" URLs) as URLs; paths
    // are made absolute against the working folder. A file URL of another
    // host, or with a query or fragment, is left out and added to refused.
    static QList<QUrl> entriesFromArguments(const QStringList& arguments, QStringList* refused = nullptr);

    // Launch: hands the entries to a running instance and returns false
    // (this process should end), or takes the bus names, opens the first
    // "main" window and queues the entries for it.
    bool launch(const QStringList& arguments);

    // Opens a window of the group; a "folder" window for a folder already
    // shown in one is brought to the front instead.
    ExplorerWindow* openWindow(const QString& group, const QUrl& folder = {});

    AppDelegate& delegate() { return m_delegate; }

private:
    void updateTray();
    void applyIcon();
    // What the settings sections ask of the program (tarnwickapp_system.cpp).
    void connectSystemActions();

    AppDelegate m_delegate;
    FileManagerService m_service;
    QList<QPointer<ExplorerWindow>> m_windows;
    QSystemTrayIcon* m_tray = nullptr;
};

} // namespace tarnwick::app
