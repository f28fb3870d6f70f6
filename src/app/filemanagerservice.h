#pragma once
// The program on the session bus: org.freedesktop.FileManager1 (ShowFolders,
// ShowItems, ShowItemProperties) at /org/freedesktop/FileManager1, which
// other applications call to reveal files, and the single-instance channel:
// a second launch finds the name com.pelmo.tarnwick taken and hands its
// folders over through the same interface.
//
// Callers only ever get folders shown: each entry must be a file: URL or an
// absolute path of an item that exists; anything else is dropped, at most
// 64 entries are taken, and no item is opened or run. Only callers of the
// same user are served. Calls are answered at once and gathered: what
// arrives within one short interval is shown together, each folder once and
// at most 16 of them, so that a flood of calls cannot bury the window in tabs.
//
// Thread: main thread.

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "model/tools/informationwindows.h"

#include <chrono>

#include <functional>
#include <optional>

namespace tarnwick::app {

inline constexpr char busName[] = "com.pelmo.tarnwick";
inline constexpr char fileManagerName[] = "org.freedesktop.FileManager1";
inline constexpr char fileManagerPath[] = "/org/freedesktop/FileManager1";
inline constexpr int handOverLimit = 64;
// Folders one gathered request shows at most.
inline constexpr int tabsPerRequestLimit = 16;

// The local items a caller named, checked: file: URLs (no host but
// "localhost") and absolute paths of existing items, at most 64, in order.
QList<QUrl> acceptedItems(const QStringList& entries);

class FileManagerService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Receives the folders to show, in the order first asked for: a folder
    // itself, the folder of a file, the folder holding a revealed item.
    using Handler = std::function<void(const QList<QUrl>& folders)>;

    // Calls within `gather` of the first one waiting are shown together.
    explicit FileManagerService(Handler handler, std::chrono::milliseconds gather = std::chrono::milliseconds(100),
        QObject* parent = nullptr);

    // Claims com.pelmo.tarnwick and exports the object, then tries to take
    // org.freedesktop.FileManager1 too (another file manager may hold it).
    // False when another instance holds com.pelmo.tarnwick.
    bool publish(QDBusConnection connection);

public slots:
    Q_SCRIPTABLE void ShowFolders(const QStringList& uris, const QString& startupId);
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId);
    Q_SCRIPTABLE void ShowItemProperties(const QStringList& uris, const QString& startupId);

private:
    void show(const QStringList& uris, bool reveal);
    bool fromSameUser();
    void deliver();

    Handler m_handler;
    QTimer m_gather;
    QList<QUrl> m_waiting;
};

// A second launch: hands the entries to the running instance. True when it
// took them (this process should then end).
bool handOverToRunningInstance(QDBusConnection connection, const QStringList& entries);

// Asks the program that owns org.freedesktop.FileManager1 to show its
// properties windows for the items, and waits for its answer (at most
// `timeout`). Unavailable, without any call, when nobody owns the name or
// this connection does: the request must never come back to this program.
model::InformationWindows::Answer showPropertiesElsewhere(
    QDBusConnection connection, const std::vector<QUrl>& items, std::chrono::milliseconds timeout);

} // namespace tarnwick::app
