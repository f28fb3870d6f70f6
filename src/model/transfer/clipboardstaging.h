#pragma once
// The private folders where the program puts local copies of things that are
// not plain local files (archive members, server items, dropped promises,
// the staged copies of a cut or a copy): $XDG_CACHE_HOME/Tarnwick/Clipboard,
// one folder per request named by an upper-case UUID, every level 0700 and
// owned by us. A folder older than seven days is swept unless a file URL on
// the pasteboard still points inside it.
//
// Stateless; blocking (a few system calls), safe from any thread.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <vector>

namespace tarnwick::model::ClipboardStaging {

inline constexpr std::chrono::seconds lifetime{604800};

// The staging root (which may not exist yet).
QString root();
// Whether a local path lies inside the staging root.
bool contains(const QString& path);

// A new, empty staging folder. The root is made (0700) when missing; a root
// that is a link, not a folder or not ours is refused and a root open to
// others is closed before anything is written. Throws SystemError or
// platform::Error with the reason.
QUrl create();

// Removes UUID-named entries of the root born before now - lifetime unless
// a pasteboard URL points inside them, and at once those of a process that
// is gone (see Filling). Never fails: whatever cannot be read
// or removed stays for the next sweep.
void cleanExpired(const std::vector<QUrl>& pasteboardUrls, const QDateTime& now = QDateTime::currentDateTimeUtc());

// A staging folder of this process, marked with the lock this process holds
// for its whole life: a sweep at the next start removes the folders of a
// process that died (killed half-way, or gone with the clipboard that named
// them) unless the pasteboard still points inside, and never those of a
// running one. finish() keeps the folder; going away unfinished removes it.
class Filling {
public:
    // Throws as create() does.
    Filling();
    ~Filling();
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;
    const QUrl& url() const { return m_url; }
    QString path() const;
    void finish();

private:
    QUrl m_url;
    bool m_finished = false;
};

// Removes one staging folder (or anything inside the root) for good;
// errors are ignored.
void discard(const QUrl& folder);

} // namespace tarnwick::model::ClipboardStaging
