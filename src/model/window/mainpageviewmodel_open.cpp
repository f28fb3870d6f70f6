// Opening what the user asked for: typed paths, listed items (through their
// link chains), a folder from the open panel, revealing the selection.
// Every way of opening an item ends in open(), the one place that decides
// what may run.

#include "model/window/mainpageviewmodel.h"

#include "model/archive/archivekinds.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"

#include <QCoreApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::model {

namespace {

using platform::Paths::decode;
using platform::Paths::encode;
using platform::Paths::fileUrl;
using platform::Paths::localPath;
using shared::ListedItem;

// Limit on the links open() follows in one chain. Reaching it gives the same message as a loop.
constexpr int aliasLimit = 32;

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// "~" alone or before "/" is our home folder; "~name" that user's.
QString expandTilde(const QString& text)
{
    // Other text comes back unchanged, so openPath() may pass in whatever was typed.
    if (!text.startsWith(QLatin1Char('~')))
        return text;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // With "~ann/docs" the slash is at 4, so user is the 3 characters "ann" and rest is "/docs".
    // Without a slash the length -1 takes everything after the tilde.
    const QString user = text.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : text.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // An unknown user is not an error for getpwnam_r: it returns 0 and leaves found null, hence
    // both tests. The text then stays as typed, and openPath() treats it as a name inside the
    // current folder. The strings in entry point into buffer, so they must be decoded before this
    // function returns.
    if (::getpwnam_r(encode(user).constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return text;
    return decode(found->pw_dir) + rest;
}

QUrl standardized(const QUrl& url)
{
    // cleanPath works on the text alone: "/a/../b/" becomes "/b", and the disk is not consulted.
    // Links are left for open() to follow.
    return fileUrl(QDir::cleanPath(localPath(url)));
}

// A plain file that runs when opened: an executable file or a desktop entry.
bool runsWhenOpened(const QString& path)
{
    struct stat status;
    // stat follows links, so the answer is about the target. The regular-file test is needed
    // because folders normally carry exec bits too.
    if (::stat(encode(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // One exec bit of the three is enough, whoever it is for: mode 0750 leaves 0110 and counts,
    // 0640 leaves 0. A desktop entry counts by its name, even with mode 0644.
    return (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0
        || path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive);
}

// Desktop entries, scripts and AppImages: the desktop's opener may run them
// (some run a desktop entry's Exec line), whatever their exec bit says.
bool isLauncher(const QString& path)
{
    // The name is judged before the file is opened, so a desktop entry or AppImage that cannot be
    // read still counts.
    const QString name = platform::Paths::lastComponent(path);
    if (name.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)
        || name.endsWith(QStringLiteral(".appimage"), Qt::CaseInsensitive))
        return true;
    // Only a regular file is looked into, and without waiting: a FIFO would
    // hold the window until someone writes to it.
    const platform::FileDescriptor file(::open(encode(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // A file shorter than two bytes fails the length test and goes on to the type check.
    char start[2] = {};
    if (::read(file.get(), start, 2) == 2 && start[0] == '#' && start[1] == '!')
        return true;
    // inherits() also accepts types derived from the listed ones, so a more specific script type
    // is caught without being named here.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* launcher : {"application/x-desktop", "application/vnd.appimage",
             "application/x-iso9660-appimage", "application/x-shellscript"})
        if (type.inherits(QLatin1String(launcher)))
            return true;
    // Executable and text together mean a script in some language. A compiled program is
    // executable but not text, so it is left to runsWhenOpened() and the question in open().
    return type.inherits(QStringLiteral("application/x-executable")) && type.inherits(QStringLiteral("text/plain"));
}

// Inside one of the XDG applications folders, where the user's installed
// programs live.
bool isInstalled(const QString& path)
{
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        // An empty result has to be skipped: with the slash added it would be the prefix "/",
        // which every absolute path starts with. The slash itself keeps a sibling such as
        // "applications-old" from matching "applications".
        const QString real = platform::Paths::canonical(folder);
        if (!real.isEmpty() && path.startsWith(real + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

// Relative text is joined to the pane's current folder, or to the home folder when that location
// is not a local one: "docs" typed at "/srv" gives "/srv/docs". openChecked() then removes any
// ".." and reads the item.
void MainPageViewModel::openPath(const QString& text, const std::shared_ptr<PaneViewModel>& pane)
{
    if (!pane)
        return;
    const QString expanded = expandTilde(text);
    QUrl target;
    if (expanded.startsWith(QLatin1Char('/'))) {
        target = fileUrl(expanded);
    } else {
        const auto& current = pane->history().current();
        const QString base = current && current->isLocalFile() ? localPath(*current) : QDir::homePath();
        target = fileUrl(base + QLatin1Char('/') + expanded);
    }
    openChecked(target, pane);
}

// URLs that are not local files are dropped without a message.
void MainPageViewModel::openUrl(const QUrl& url)
{
    if (url.isLocalFile())
        openChecked(url, activePaneShared());
}

// Reads the item on the worker pool, so a slow disk does not hold the window, and continues on the
// application's thread. Each call overwrites the pane's entry in m_pathRequests, so of two quick
// requests for one pane the later one wins and the earlier result is dropped.
void MainPageViewModel::openChecked(const QUrl& target, const std::shared_ptr<PaneViewModel>& pane)
{
    const QUuid request = QUuid::createUuid();
    const QUuid paneID = pane->id();
    m_pathRequests[paneID] = request;
    // Where the pane stands now. If it has moved elsewhere by the time the item is read, the
    // result is dropped, with neither an open nor an alert.
    const auto location = pane->history().current();
    const auto virtualLocation = pane->virtualLocation();
    const QUrl checked = standardized(target);

    struct Outcome {
        std::optional<ListedItem> item;
        QString failure;
    };
    // Failures are turned into text inside the worker. An exception leaving it would make the
    // future skip the continuation below, and the user would see no alert.
    QtConcurrent::run(platform::workPool(), [checked] {
        try {
            return Outcome{ListedItem::fromUrl(checked), QString()};
        } catch (const std::exception& error) {
            return Outcome{std::nullopt, platform::describe(error)};
        }
    }).then(qApp, [this, self = QPointer(this), request, paneID, pane, location, virtualLocation](
                      const Outcome& outcome) {
        if (!self)
            return;
        const auto entry = m_pathRequests.find(paneID);
        const bool current = entry != m_pathRequests.end() && entry->second == request
            && pane->history().current() == location && pane->virtualLocation() == virtualLocation;
        if (current) {
            if (outcome.item)
                open(*outcome.item, pane);
            else
                alert(QStringLiteral("Couldn’t open this location"), outcome.failure);
        }
        // Looked up again because open() or alert() may have changed the map since the first
        // search. Comparing the id keeps a newer request's entry from being erased by an older
        // one.
        const auto still = m_pathRequests.find(paneID);
        if (still != m_pathRequests.end() && still->second == request)
            m_pathRequests.erase(still);
    });
}

// The order of the tests matters. A virtual pane handles the item itself; otherwise links are
// followed first, so that every later test judges the final target and not the link. Then come
// folders, archives, launchers shown as text, and last the files given to the desktop, with a
// question first for those that would run.
void MainPageViewModel::open(const ListedItem& item, std::shared_ptr<PaneViewModel> pane)
{
    // Noted before pane is filled in below, since afterwards a pane given by the caller can't be
    // told from the active one.
    const bool givenPane = pane != nullptr;
    if (!pane)
        pane = activePaneShared();
    // The virtual action receives just a word, not the item, so the selection is set and
    // synchronized first to say what "open" is about.
    if (pane->isVirtual()) {
        setActivePaneID(pane->id());
        pane->setSelection({item.url()});
        pane->synchronizeVirtualSelection();
        if (pane->virtualAction)
            pane->virtualAction(QStringLiteral("open"));
        return;
    }
    if (!item.url().isLocalFile())
        return;

    // Follow links to the final item, refusing chains that loop or run long.
    std::optional<ListedItem> final;
    QString path = localPath(item.url());
    QSet<QString> followed;
    try {
        for (;;) {
            struct stat status;
            // lstat looks at the link itself; stat would follow it and the loop would not see a
            // link.
            if (::lstat(encode(path).constData(), &status) != 0)
                platform::SystemError::throwErrno(path);
            if (!S_ISLNK(status.st_mode)) {
                // When no link was followed, the item given is reused instead of being read again.
                // An exception from fromUrl() ends in the alert below.
                final = fileUrl(path) == item.url() ? item : ListedItem::fromUrl(fileUrl(path));
                break;
            }
            const QString key = QDir::cleanPath(path);
            if (followed.size() >= aliasLimit || followed.contains(key))
                throw platform::Error(QStringLiteral("This alias contains a target cycle."));
            followed.insert(key);
            char resolved[PATH_MAX];
            // realpath resolves the whole chain in one call, so the next round normally finds no
            // link and stops. The set and the limit matter when the disk changes between rounds. A
            // loop that realpath finds itself arrives as ELOOP and gets the same message.
            if (!::realpath(encode(path).constData(), resolved)) {
                if (errno == ELOOP)
                    throw platform::Error(QStringLiteral("This alias contains a target cycle."));
                platform::SystemError::throwErrno(path);
            }
            path = decode(resolved);
        }
    } catch (const std::exception& error) {
        alert(QStringLiteral("Couldn’t resolve alias"), platform::describe(error));
        return;
    }

    // A directory that counts as a package is not browsed; it falls through to the tests for
    // files.
    if (final->isDirectory() && !final->isPackage()) {
        if (m_env.settings->preferences().foldersInNewTab)
            newTab(final->url());
        else
            (givenPane ? pane : activePaneShared())->navigate(final->url());
        return;
    }
    if (ArchiveKinds::supports(final->url())) {
        // The tab is made before activePane() is asked for, and the session is saved after the
        // archive's location is set, so that the saved state includes it.
        newTab(std::nullopt, true);
        activePane().openVirtual(shared::VirtualLocation::archive(final->url(), QString()));
        saveSession();
        return;
    }
    const QUrl url = final->url();
    const QString name = final->name();
    const QString target = localPath(url);
    // Holds a guarded pointer and a copy of the name, because it may run from the question's
    // answer, after open() has returned.
    auto refused = [self = QPointer(this), name] {
        if (self)
            self->alert(QStringLiteral("Couldn’t open this file"),
                QStringLiteral("No application could open ‘") + shared::visibleName(name) + QStringLiteral("’."));
    };
    const auto& desktop = m_env.services.desktop;
    // A stranger's launcher is read, never run.
    if (isLauncher(target) && !isInstalled(target)) {
        if (!desktop || !desktop->openAsText(url))
            refused();
        return;
    }
    auto handOver = [self = QPointer(this), url, refused] {
        if (!self)
            return;
        // Fetched again through self, since this may run long after open() returned.
        const auto& desktop = self->m_env.services.desktop;
        if (!desktop || !desktop->openDocument(url)) {
            refused();
            return;
        }
        // The Home page lists what was opened; the list is a file of the
        // desktop's, so it is written off the main thread.
        (void)QtConcurrent::run(platform::workPool(), [url, list = platform::RecentDocuments::filePath()] {
            // MatchExtension takes the type from the name, without reading the file.
            const QString type = QMimeDatabase().mimeTypeForFile(platform::Paths::localPath(url), QMimeDatabase::MatchExtension).name();
            platform::RecentDocuments::add(url, type, QDateTime::currentDateTimeUtc(), list);
        });
    };
    if (!runsWhenOpened(target)) {
        handOver();
        return;
    }
    // A program or desktop entry would run: only when the user says so.
    const auto& dialogs = m_env.services.dialogs;
    if (!dialogs)
        return;
    Question question;
    question.message
        = localized(QStringLiteral("Open the program ‘") + shared::visibleName(name) + QStringLiteral("’?"));
    question.informative
        = localized(QStringLiteral("Opening it may run it. Open it only when you trust where it came from."));
    question.buttons = {localized(QStringLiteral("Cancel")), localized(QStringLiteral("Open"))};
    question.cancelButton = 0;
    // The answer is an index into the buttons: 0 is Cancel, 1 is Open. Any other value opens
    // nothing.
    dialogs->ask(question, [handOver](int answer) {
        if (answer == 1)
            handOver();
    });
}

// The active pane is asked for again when the answer comes, so the folder opens in the pane active
// then, which need not be the one whose location the panel started from.
void MainPageViewModel::chooseFolder()
{
    const auto& dialogs = m_env.services.dialogs;
    if (!dialogs)
        return;
    dialogs->choose(localized(QStringLiteral("Open folder")), true, activePane().history().current(),
        [self = QPointer(this)](std::optional<QUrl> folder) {
            if (self && folder)
                self->activePane().navigate(*folder);
        });
}

// With nothing selected the desktop still gets the call, with an empty list.
void MainPageViewModel::reveal()
{
    std::vector<QUrl> urls;
    for (const auto& item : activePane().selectedItems())
        urls.push_back(item.url());
    if (m_env.services.desktop)
        m_env.services.desktop->reveal(urls);
}

} // namespace tarnwick::model
