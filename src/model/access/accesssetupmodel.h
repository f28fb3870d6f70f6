#pragma once
// The first-run file access sheet: the personal folders Desktop, Documents
// and Downloads (where xdg-user-dirs puts them) and any folder the user
// picks, each checked by listing it, and the stored flag that the sheet was
// finished, so that it does not come back by itself.
//
// On Linux a check is a plain permission check: the folder is readable or
// it is not; nothing asks for consent and nothing is granted here.
//
// Thread: main thread. A check lists its folder on the global pool and never
// blocks; checks of different names run side by side, and each name's
// result is the one of its newest check.

#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

class WindowDialogs;

class AccessSetupModel : public QObject {
    Q_OBJECT
public:
    static constexpr char completedKey[] = "accessSetupCompletedV1";
    // The result key of the picked folder.
    static constexpr char selectedFolder[] = "Selected folder";
    static constexpr char readable[] = "Readable";
    static constexpr char unreadable[] = "Couldn’t read folder. Review macOS permissions.";

    struct Folder {
        // English; localized where it is shown.
        QString name;
        // Empty when the desktop names no such folder.
        QString path;
    };

    explicit AccessSetupModel(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // Desktop, Documents and Downloads as xdg-user-dirs names them now
    // ($XDG_CONFIG_HOME/user-dirs.dirs).
    static std::vector<Folder> personalFolders();
    const std::vector<Folder>& folders() const { return m_folders; }

    // The last result of a name (one of the two texts above), if any.
    std::optional<QString> result(const QString& name) const;
    bool checking(const QString& name) const { return m_checking.contains(name); }

    // Checks a personal folder by name; a folder without a path stays idle.
    void check(const QString& name);
    // Checks a folder under a name: any earlier result of that name goes
    // until the new one arrives.
    void checkPath(const QString& name, const QString& path);
    // A folder panel; a chosen folder is checked as "Selected folder".
    void chooseFolder(WindowDialogs& dialogs);

    // Stores that the sheet was finished (either button).
    void finish();
    static bool completed(const platform::UserDefaults& defaults);

    // Whether the folder can be listed now (blocking).
    static bool listable(const QString& path);

signals:
    void changed();

private:
    platform::UserDefaults& m_defaults;
    std::vector<Folder> m_folders;
    QHash<QString, QString> m_results;
    QSet<QString> m_checking;
    // Per name, the newest check: an older one that ends later is dropped.
    QHash<QString, int> m_generation;
};

// Whether a window that comes on screen shows the sheet by itself: only the
// first one per process to ask, and only while the sheet was never
// finished.
class AccessSetupGate {
public:
    bool offer(const platform::UserDefaults& defaults);
    // The gate of this process.
    static AccessSetupGate& shared();

private:
    bool m_offered = false;
};

} // namespace tarnwick::model
