#include "platform/trash.h"
#include "platform/paths.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filemove.h"
#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/mounttable.h"
#include "platform/testhooks.h"
#include "platform/trashlink.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tarnwick::platform::Trash {

namespace {

constexpr int nameMax = 255;
const QByteArray infoSuffix = QByteArrayLiteral(".trashinfo");

QString cleanAbsolute(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    return QDir::cleanPath(Paths::canonical(QStringLiteral(".")) + QLatin1Char('/') + path);
}

QString parentOf(const QString& cleanPath)
{
    const qsizetype slash = cleanPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : cleanPath.left(slash);
}

QString nameOf(const QString& cleanPath)
{
    return cleanPath.mid(cleanPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// The whole of a small regular file, not through a final link.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    constexpr qsizetype limit = 1 << 20;
    FileDescriptor fd(::open(Paths::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit)
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0 || bytes.size() + got > limit)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat status;
    if (::lstat(Paths::encode(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// A folder we may keep trashed items in: a real folder, not a link, and
// (where it matters) ours.
bool isOwnFolder(const QString& path, bool checkOwner)
{
    const auto status = linkStatus(path);
    return status && S_ISDIR(status->st_mode) && (!checkOwner || status->st_uid == ::getuid());
}

bool ensureFolder(const QString& path, bool checkOwner)
{
    if (::mkdir(Paths::encode(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnFolder(path, checkOwner);
}

bool prepareTrash(const QString& trash, bool checkOwner)
{
    return ensureFolder(trash, checkOwner) && ensureFolder(trash + QStringLiteral("/files"), checkOwner)
        && ensureFolder(trash + QStringLiteral("/info"), checkOwner);
}

// The mount point that holds `canonicalPath`: the longest one it lies in.
QString topFolderOf(const QString& canonicalPath)
{
    QString best = QStringLiteral("/");
    for (const MountEntry& mount : MountTable::read()) {
        const QString& point = mount.point;
        const bool inside = point == QLatin1String("/") || canonicalPath == point
            || canonicalPath.startsWith(point + QLatin1Char('/'));
        if (inside && point.size() > best.size())
            best = point;
    }
    return best;
}

QString uidText()
{
    return QString::number(::getuid());
}

// "$topdir/.Trash/$uid" when ".Trash" is a real sticky folder, else
// "$topdir/.Trash-$uid"; empty when neither can be used.
QString volumeTrash(const QString& top, bool create)
{
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString shared = base + QStringLiteral("/.Trash");
    const auto sharedStatus = linkStatus(shared);
    if (sharedStatus && S_ISDIR(sharedStatus->st_mode) && (sharedStatus->st_mode & S_ISVTX)) {
        const QString trash = shared + QLatin1Char('/') + uidText();
        if (create ? prepareTrash(trash, true) : isOwnFolder(trash + QStringLiteral("/files"), true))
            return trash;
    }
    const QString own = base + QStringLiteral("/.Trash-") + uidText();
    if (create ? prepareTrash(own, true) : isOwnFolder(own + QStringLiteral("/files"), true))
        return own;
    return {};
}

// The device of the volume that holds the home Trash (or would hold it).
std::optional<dev_t> homeDevice()
{
    QString path = homeTrash();
    while (true) {
        if (const auto status = linkStatus(path))
            return status->st_dev;
        if (path == QLatin1String("/") || path.isEmpty())
            return std::nullopt;
        path = parentOf(path);
    }
}

// The Trash of an item on another volume than the home Trash, under `top`,
// else (and for `top` empty) the home Trash; set up.
QString trashFor(const QString& top)
{
    if (!top.isEmpty()) {
        const QString trash = volumeTrash(top, true);
        if (!trash.isEmpty())
            return trash;
    }
    const QString homeFolder = homeTrash();
    QDir().mkpath(parentOf(homeFolder));
    if (!prepareTrash(homeFolder, false))
        throw SystemError(errno ? errno : EACCES, homeFolder);
    return homeFolder;
}

// "<base> (<n>).<ext>", shortened so that "<name>.trashinfo" stays a legal
// file name.
QString candidateName(const QString& name, int n)
{
    QString base = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        base = name.left(dot);
        extension = name.mid(dot);
    }
    const QString suffix = n == 1 ? QString() : QStringLiteral(" (%1)").arg(n);
    QString candidate = base + suffix + extension;
    while (Paths::encode(candidate).size() + infoSuffix.size() > nameMax && !base.isEmpty()) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
        candidate = base + suffix + extension;
    }
    return candidate;
}

// "yyyy-MM-ddTHH:mm:ss" of now in local time, made again only when the
// second changes: each making looks the time zone up on disk.
QByteArray deletionDate()
{
    thread_local std::time_t second = -1;
    thread_local QByteArray text;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    }
    return text;
}

QByteArray infoText(const QString& storedPath)
{
    QByteArray text("[Trash Info]\nPath=");
    text += Paths::encode(storedPath).toPercentEncoding("/");
    text += "\nDeletionDate=";
    text += deletionDate();
    text += '\n';
    return text;
}

// Creates the info file `name` exclusively in the open info folder, in one
// write; false when the name is taken. `path` names it in errors.
bool writeInfo(int infoFolder, const QByteArray& name, const QString& path, const QByteArray& text)
{
    FileDescriptor fd(
        ::openat(infoFolder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST)
            return false;
        SystemError::throwErrno(path);
    }
    TestHooks::reach("trash.info.made");
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(fd.get(), text.constData() + written, std::size_t(text.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0) {
            const int code = errno;
            ::unlinkat(infoFolder, name.constData(), 0);
            throw SystemError(code, path);
        }
        written += step;
    }
    return true;
}

// The folder a relative Path= is relative to: the top folder of the volume.
// "yyyy-MM-ddTHH:mm:ss" in local time. Read by hand: the general parser
// looks the time zone up several times per date, which a Trash of
// thousands of items feels.
QDateTime parseDeletionDate(const QByteArray& text)
{
    auto number = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const char c = text.at(i);
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    if (text.size() != 19 || text.at(4) != '-' || text.at(7) != '-' || text.at(10) != 'T' || text.at(13) != ':'
        || text.at(16) != ':')
        return {};
    const QDate day(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!day.isValid() || !time.isValid())
        return {};
    return QDateTime(day, time);
}

QString topFolderOfTrash(const QString& trash)
{
    const QString name = nameOf(trash);
    if (name.startsWith(QLatin1String(".Trash-")))
        return parentOf(trash);
    const QString parent = parentOf(trash);
    if (nameOf(parent) == QLatin1String(".Trash"))
        return parentOf(parent);
    const QString canonical = Paths::canonical(trash);
    return topFolderOf(canonical.isEmpty() ? trash : canonical);
}

} // namespace

QString homeTrash()
{
    return AppFolders::dataHome() + QStringLiteral("/Trash");
}

QString moveToTrash(const QString& path, const CancelToken& cancel)
{
    return Mover().move(path, cancel);
}

struct Mover::State {
    // The Trash set up for the items of a device under a top folder (empty
    // for the home Trash's device).
    std::map<std::pair<dev_t, QString>, QString> trashes;
    // Its files and info folders, opened once: names are looked up, info
    // files made and items moved there without walking the whole path
    // again for each.
    struct Folders {
        FileDescriptor files;
        FileDescriptor info;
    };
    std::map<QString, Folders> folders;
    std::optional<std::optional<dev_t>> homeDevice;
    // The source folder of the item before, opened, its real path and,
    // found when first needed, the top folder of its volume.
    QString parent;
    std::shared_ptr<const FileDescriptor> parentFolder;
    QString canonicalParent;
    std::optional<QString> top;
    std::mutex preparing;
};

namespace {

// The hashes of the names in an open folder, a name in info/ without its
// ".trashinfo"; nullopt when the folder can't be read.
std::optional<std::vector<std::size_t>> nameHashes(int folder, bool info)
{
    const FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::vector<std::size_t> hashes;
    std::vector<char> buffer(1 << 16);
    const bool read = readEntries(fd.get(), buffer.data(), buffer.size(), [&](const struct dirent64& entry) {
        QByteArrayView name(entry.d_name);
        if (info && name.endsWith(infoSuffix))
            name.chop(infoSuffix.size());
        hashes.push_back(qHash(name));
        return true;
    });
    if (!read)
        return std::nullopt;
    return hashes;
}

// What the names of one call are picked against: the names given to its
// earlier items, which may not be in the Trash yet, and for a Trash small
// beside the call, the names its files and info folders held when first
// met, read once rather than asked about name by name. A name is known by
// its hash there: one that only shares a hash with a name taken is passed
// over as if taken.
struct Picking {
    QSet<QString> picked;
    // Items of the call not named yet.
    std::size_t remaining = 0;
    // Read on threads of their own while the first names are asked about
    // one by one, so that nothing waits for the reading.
    struct Listing {
        std::future<std::optional<std::vector<std::size_t>>> reading;
        std::optional<std::vector<std::size_t>> taken;
    };
    std::map<int, Listing> listings;

    bool takenIn(const std::vector<std::size_t>& taken, const QByteArray& name) const
    {
        return std::binary_search(taken.begin(), taken.end(), qHash(QByteArrayView(name)));
    }

    // The names taken in the Trash of these folders, once they were read.
    const std::vector<std::size_t>* listed(int files, int info)
    {
        auto [known, added] = listings.try_emplace(files);
        Listing& listing = known->second;
        if (added && worthReading(files, info))
            listing.reading = std::async(std::launch::async, read, files, info);
        if (listing.reading.valid() && listing.reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            listing.taken = listing.reading.get();
        return listing.taken ? &*listing.taken : nullptr;
    }

    bool worthReading(int files, int info) const
    {
        // The folders' sizes tell their entries roughly (some 80 bytes for
        // an item's entry in both); the names of an item cost about what
        // some dozens of entries read in a row do.
        constexpr off_t bytesPerEntry = 80;
        constexpr std::size_t entriesPerLookup = 32;
        struct stat filesStatus;
        struct stat infoStatus;
        return ::fstat(files, &filesStatus) == 0 && ::fstat(info, &infoStatus) == 0
            && std::size_t((filesStatus.st_size + infoStatus.st_size) / bytesPerEntry)
            <= remaining * entriesPerLookup;
    }

    static std::optional<std::vector<std::size_t>> read(int files, int info)
    {
        auto infoNames = std::async(std::launch::async, nameHashes, info, true);
        auto taken = nameHashes(files, false);
        const auto more = infoNames.get();
        if (!taken || !more)
            return std::nullopt;
        taken->insert(taken->end(), more->begin(), more->end());
        std::sort(taken->begin(), taken->end());
        return taken;
    }
};

} // namespace

// An item with its Trash, a free name there and its info file's text, not
// yet moved.
struct Mover::Prepared {
    QString path;
    QString item;
    QString name;
    // The item's folder, opened, and its name there.
    std::shared_ptr<const FileDescriptor> source;
    QByteArray sourceName;
    dev_t device = 0;
    std::optional<ItemIdentity> identity;
    QString trash;
    const State::Folders* folders = nullptr;
    // The path the info file names, and the info file's text.
    QString stored;
    QByteArray text;
    int n = 0;
    // The free name in files/, as bytes.
    QByteArray chosen;
    QString target;
    QString info;
    std::exception_ptr error;

    void makeText() { text = infoText(stored); }

    // The next name free in files/ and info/, from candidate `from` on,
    // and not one given to an earlier item of the call. Where files/ holds
    // a name, so does info/ mostly: info/ is asked only about a name free
    // in files/. A name someone takes after it was found free is refused
    // when the info file is made or the item moved.
    void pickName(int from, Picking* picking = nullptr)
    {
        struct stat status;
        const auto taken = [&](int folder, const QByteArray& entry) {
            return ::fstatat(folder, entry.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        };
        const std::vector<std::size_t>* listed
            = picking ? picking->listed(folders->files.get(), folders->info.get()) : nullptr;
        for (n = from;; ++n) {
            const QString candidate = candidateName(name, n);
            target = trash + QStringLiteral("/files/") + candidate;
            if (picking && picking->picked.contains(target))
                continue;
            chosen = Paths::encode(candidate);
            if (listed ? !picking->takenIn(*listed, chosen)
                       : !taken(folders->files.get(), chosen) && !taken(folders->info.get(), chosen + infoSuffix)) {
                info = trash + QStringLiteral("/info/") + candidate + QLatin1String(infoSuffix);
                break;
            }
        }
        if (picking)
            picking->picked.insert(target);
    }

    // Written before the info file exists, so it holds the file's text: a
    // file of that name someone else makes is told apart by what it holds.
    Json record() const
    {
        return Json{{"info", IntentJournal::pathValue(info)}, {"to", IntentJournal::pathValue(target)},
            {"text", text.toStdString()}};
    }

    // Without a journal an item may still go where one rename takes it.
    void checkJournalNeeded(const std::exception_ptr& unavailable) const
    {
        if (!unavailable)
            return;
        const auto files = linkStatus(trash + QStringLiteral("/files"));
        if (!files || files->st_dev != device)
            std::rethrow_exception(unavailable);
    }

    // The info file is ours and its item not in the Trash (yet).
    bool infoWritten = false;

    bool writeOwnInfo()
    {
        infoWritten = writeInfo(folders->info.get(), chosen + infoSuffix, info, text);
        return infoWritten;
    }

    void forgetOwnInfo()
    {
        if (std::exchange(infoWritten, false))
            ::unlinkat(folders->info.get(), (chosen + infoSuffix).constData(), 0);
    }

    // Moves the item in once its info is written; nullopt when another
    // process took the chosen name meanwhile (the info is removed again).
    std::optional<QString> moveIn(const CancelToken& cancel)
    {
        // By the folders held open, in one rename; only an item on another
        // file system than its Trash takes the long way, by copy.
        if (::renameat2(source->get(), sourceName.constData(), folders->files.get(), chosen.constData(),
                RENAME_NOREPLACE)
            == 0) {
            infoWritten = false;
            // An item trashed out of a Trash leaves its info there behind.
            if (QStringView(item).chopped(name.size() + 1).endsWith(u"/files"))
                forgetInfo(item);
            return target;
        }
        if (const int code = errno; code != EXDEV) {
            forgetOwnInfo();
            if (code == EEXIST)
                return std::nullopt;
            throw SystemError(code, item);
        }
        try {
            FileMove::move(item, target, cancel);
            infoWritten = false;
            return target;
        } catch (const FileMove::SourceNotRemoved& error) {
            // The item is whole in the Trash with its info; what could not
            // be removed stays at the original place.
            infoWritten = false;
            throw Error(QStringLiteral("The item was moved to the Trash, but part of it could not be removed from "
                                       "its original place. ")
                + describe(error));
        } catch (const SystemError& error) {
            forgetOwnInfo();
            if (error.code() != EEXIST || error.path() != target)
                throw;
        } catch (...) {
            forgetOwnInfo();
            throw;
        }
        return std::nullopt;
    }

    // What lies at the item's place in the Trash now: the item read before
    // the move when one status read finds it there, else what is there.
    std::optional<ItemIdentity> identityThere() const
    {
        try {
            const FileStatus status = fileStatusAt(folders->files.get(), chosen, FollowLinks::no, target);
            if (identity && identity->sameItem({status.device, status.inode, status.birthNs, {}}))
                return identity;
            return itemIdentityAt(folders->files.get(), chosen, target);
        } catch (const SystemError&) {
            return std::nullopt;
        }
    }
};

Mover::Mover()
    : m_state(std::make_unique<State>())
{
}

Mover::~Mover() = default;

Mover::Prepared Mover::prepare(const QString& path)
{
    // moveAll looks names up on a thread of its own while an item that
    // goes alone may do so here.
    const std::lock_guard lock(m_state->preparing);
    Prepared prepared;
    prepared.path = path;
    const QString item = cleanAbsolute(path);
    const QString name = nameOf(item);
    if (name.isEmpty() || item == QLatin1String("/"))
        throw SystemError(EINVAL, path);
    if (!m_state->parentFolder || m_state->parent != parentOf(item)) {
        m_state->parent = parentOf(item);
        m_state->parentFolder.reset();
        m_state->top.reset();
        m_state->canonicalParent = Paths::canonical(m_state->parent);
        if (m_state->canonicalParent.isEmpty())
            SystemError::throwErrno(path);
        auto folder = std::make_shared<FileDescriptor>(
            ::open(Paths::encode(m_state->parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!*folder)
            SystemError::throwErrno(path);
        m_state->parentFolder = std::move(folder);
    }
    const QByteArray sourceName = Paths::encode(name);
    // Read before the move, away from it: after the move one status read
    // confirms that this is what went.
    const ItemIdentity identity = itemIdentityAt(m_state->parentFolder->get(), sourceName, path);
    const QString& canonicalParent = m_state->canonicalParent;
    const QString original
        = (canonicalParent == QLatin1String("/") ? QString() : canonicalParent) + QLatin1Char('/') + name;

    if (!m_state->homeDevice)
        m_state->homeDevice = homeDevice();
    const dev_t device = dev_t(identity.device);
    if (*m_state->homeDevice != device && !m_state->top)
        m_state->top = topFolderOf(canonicalParent);
    const std::pair key{device, *m_state->homeDevice == device ? QString() : *m_state->top};
    auto known = m_state->trashes.find(key);
    if (known == m_state->trashes.end())
        known = m_state->trashes.emplace(key, trashFor(key.second)).first;
    const QString& trash = known->second;
    auto opened = m_state->folders.find(trash);
    if (opened == m_state->folders.end()) {
        const auto open = [](const QString& folder) {
            FileDescriptor fd(
                ::open(Paths::encode(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd)
                SystemError::throwErrno(folder);
            return fd;
        };
        opened = m_state->folders
                     .emplace(trash,
                         State::Folders{open(trash + QStringLiteral("/files")), open(trash + QStringLiteral("/info"))})
                     .first;
    }
    prepared.folders = &opened->second;
    QString stored = original;
    if (trash != homeTrash()) {
        const QString top = topFolderOfTrash(trash);
        stored = original.mid(top == QLatin1String("/") ? 1 : top.size() + 1);
    }
    prepared.item = item;
    prepared.name = name;
    prepared.source = m_state->parentFolder;
    prepared.sourceName = sourceName;
    prepared.device = device;
    prepared.identity = identity;
    prepared.trash = trash;
    prepared.stored = std::move(stored);
    return prepared;
}

// Writes the info file, then moves the item; nullopt when another process
// took the chosen name meanwhile (nothing is left behind then).
std::optional<QString> Mover::place(Prepared& prepared, const CancelToken& cancel)
{
    if (!prepared.writeOwnInfo())
        return std::nullopt;
    TestHooks::reach("trash.info");
    return prepared.moveIn(cancel);
}

namespace {

// The rename a link is made for (trashlink.h), run by Mover::link while its
// record lives.
thread_local const Replace* replaceAfterLink = nullptr;

} // namespace

QString linkToTrash(const QString& path)
{
    return Mover().link(path);
}

QString linkToTrash(const QString& path, const Replace& replace)
{
    const Replace* outer = std::exchange(replaceAfterLink, &replace);
    const auto restore = qScopeGuard([&] { replaceAfterLink = outer; });
    return Mover().link(path);
}

QString Mover::link(const QString& path)
{
    const Replace* replace = std::exchange(replaceAfterLink, nullptr);
    Prepared prepared = prepare(path);
    prepared.makeText();
    const auto files = linkStatus(prepared.trash + QStringLiteral("/files"));
    if (!files || files->st_dev != prepared.device)
        throw SystemError(EXDEV, path);
    for (int from = 1;; from = prepared.n + 1) {
        prepared.pickName(from);
        Json record = prepared.record();
        record["kind"] = "trash";
        // While the second name and the item's own lead to one item, nothing
        // took its place yet: a dead process leaves no entry in the Trash.
        record["linked from"] = IntentJournal::pathValue(prepared.item);
        const Intent intent(record, false);
        if (!writeInfo(prepared.folders->info.get(), prepared.chosen + infoSuffix, prepared.info, prepared.text))
            continue;
        TestHooks::reach("trash.info");
        if (::linkat(prepared.source->get(), prepared.sourceName.constData(), prepared.folders->files.get(),
                prepared.chosen.constData(), 0)
            == 0) {
            if (replace && *replace)
                (*replace)(prepared.target);
            return prepared.target;
        }
        const int error = errno;
        ::unlinkat(prepared.folders->info.get(), (prepared.chosen + infoSuffix).constData(), 0);
        if (error != EEXIST)
            throw SystemError(error, path);
    }
}

QString Mover::move(const QString& path, const CancelToken& cancel)
{
    cancel.check();
    Prepared prepared = prepare(path);
    prepared.makeText();
    for (int from = 1;; from = prepared.n + 1) {
        prepared.pickName(from);
        // A process that dies before the item is in place leaves no info
        // file without its item: the journal names the info to remove.
        Json record = prepared.record();
        record["kind"] = "trash";
        std::optional<Intent> intent;
        try {
            intent.emplace(record, false);
        } catch (const IntentJournal::Unavailable&) {
            prepared.checkJournalNeeded(std::current_exception());
        }
        if (auto placed = place(prepared, cancel))
            return *placed;
    }
}

namespace {

// Hands the runs of a Trash operation from one stage to the next, holding
// a few, so that a stage slowed for a moment does not hold up the others.
template <typename Run>
class Handover {
public:
    // False when the next stage stopped taking; the run is dropped then.
    bool put(std::unique_ptr<Run> run)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held.size() < held || m_abandoned; });
        if (m_abandoned)
            return false;
        m_held.push_back(std::move(run));
        m_changed.notify_all();
        return true;
    }

    // Null once the stage before has finished and nothing is held, or once
    // abandoned.
    std::unique_ptr<Run> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_held.empty() || m_finished || m_abandoned; });
        if (m_abandoned || m_held.empty())
            return nullptr;
        std::unique_ptr<Run> run = std::move(m_held.front());
        m_held.pop_front();
        m_changed.notify_all();
        return run;
    }

    void finish()
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    void abandon()
    {
        std::deque<std::unique_ptr<Run>> dropped;
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
        dropped.swap(m_held);
        m_changed.notify_all();
    }

private:
    static constexpr std::size_t held = 2;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Run>> m_held;
    bool m_finished = false;
    bool m_abandoned = false;
};

} // namespace

void Mover::moveAll(const std::vector<QString>& paths, const CancelToken& cancel, const Next& next, const Done& done)
{
    // Bounded so that names picked ahead stay few and a record stays small.
    constexpr std::size_t run = 64;
    struct Run {
        std::size_t first = 0;
        std::vector<Prepared> items;
        std::unique_ptr<Intent> intent;
        std::exception_ptr unavailable;

        // Removes the info files of the items that were not moved, then
        // the record.
        ~Run()
        {
            for (Prepared& item : items)
                item.forgetOwnInfo();
        }
    };
    Picking picking;
    const auto nameRun = [&](std::size_t first) {
        auto named = std::make_unique<Run>();
        named->first = first;
        const std::size_t end = std::min(paths.size(), first + run);
        named->items.reserve(end - first);
        for (std::size_t index = first; index < end; ++index) {
            try {
                picking.remaining = paths.size() - index;
                named->items.push_back(prepare(paths[index]));
                named->items.back().pickName(1, &picking);
            } catch (...) {
                named->items.emplace_back();
                named->items.back().error = std::current_exception();
            }
        }
        return named;
    };
    const auto writeInfos = [](Run& named) {
        Json items = Json::array();
        for (Prepared& item : named.items) {
            if (!item.error) {
                item.makeText();
                items.push_back(item.record());
            }
        }
        // One record names every info file of the run before the first of
        // them is made.
        try {
            if (!items.empty()) {
                Json record = Json::object();
                record["kind"] = "trash";
                record["items"] = std::move(items);
                named.intent = std::make_unique<Intent>(record, false);
            }
        } catch (const IntentJournal::Unavailable&) {
            named.unavailable = std::current_exception();
        }
        for (Prepared& item : named.items) {
            try {
                if (!item.error) {
                    item.checkJournalNeeded(named.unavailable);
                    // A name taken since it was looked up: this item goes
                    // alone, under a record of its own.
                    item.writeOwnInfo();
                }
            } catch (...) {
                item.error = std::current_exception();
            }
        }
    };
    // False when asked to stop.
    const auto moveRun = [&](Run& ready) {
        for (std::size_t offset = 0; offset < ready.items.size(); ++offset) {
            const std::size_t index = ready.first + offset;
            if (!next(index))
                return false;
            Prepared& item = ready.items[offset];
            QString trashed;
            std::optional<ItemIdentity> identity;
            std::exception_ptr error = item.error;
            try {
                if (!error) {
                    cancel.check();
                    std::optional<QString> placed;
                    if (item.infoWritten) {
                        TestHooks::reach("trash.info");
                        placed = item.moveIn(cancel);
                    }
                    if (placed) {
                        trashed = *placed;
                        identity = item.identityThere();
                    } else {
                        trashed = move(item.path, cancel);
                        identity = tryItemIdentity(trashed);
                    }
                }
            } catch (...) {
                error = std::current_exception();
            }
            item.forgetOwnInfo();
            done(index, trashed, identity, error);
        }
        return true;
    };
    if (paths.size() <= run) {
        const auto only = nameRun(0);
        writeInfos(*only);
        moveRun(*only);
        return;
    }
    // Three stages, each on a thread of its own: names are looked up; the
    // run's record is written and its info files made (one at a time in
    // their folder, whichever thread makes them); the items move.
    // The runs' records go with them, after their unused info files.
    Handover<Run> named;
    Handover<Run> written;
    std::thread namer([&] {
        for (std::size_t first = 0; first < paths.size(); first += run)
            if (!named.put(nameRun(first)))
                break;
        named.finish();
    });
    std::thread writer([&] {
        while (auto run = named.take()) {
            writeInfos(*run);
            if (!written.put(std::move(run)))
                break;
        }
        named.abandon();
        written.finish();
    });
    const auto stop = qScopeGuard([&] {
        written.abandon();
        named.abandon();
        writer.join();
        namer.join();
    });
    while (const auto ready = written.take())
        if (!moveRun(*ready))
            return;
}

std::optional<QString> trashDirectoryOf(const QString& trashedItemPath)
{
    const QString item = cleanAbsolute(trashedItemPath);
    const QString files = parentOf(item);
    if (nameOf(files) != QLatin1String("files") || nameOf(item).isEmpty() || item == QLatin1String("/"))
        return std::nullopt;
    const QString trash = parentOf(files);
    const auto info = linkStatus(trash + QStringLiteral("/info"));
    if (!info || !S_ISDIR(info->st_mode))
        return std::nullopt;
    return trash;
}

std::optional<QString> infoPathOf(const QString& trashedItemPath)
{
    const auto trash = trashDirectoryOf(trashedItemPath);
    if (!trash)
        return std::nullopt;
    return *trash + QStringLiteral("/info/") + nameOf(cleanAbsolute(trashedItemPath)) + QLatin1String(infoSuffix);
}

Info readInfo(const QString& infoFilePath)
{
    const std::optional<QByteArray> content = readSmallFile(infoFilePath);
    if (!content)
        throw SystemError(ENOENT, infoFilePath);
    bool inGroup = false;
    bool sawGroup = false;
    std::optional<QByteArray> path;
    QByteArray date;
    for (QByteArray line : content->split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Trash Info]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        if (line.startsWith("Path=") && !path)
            path = line.mid(5);
        else if (line.startsWith("DeletionDate=") && date.isEmpty())
            date = line.mid(13);
    }
    if (!sawGroup || !path || path->isEmpty())
        throw Error(QStringLiteral("The Trash information file is damaged."));
    const QByteArray bytes = QByteArray::fromPercentEncoding(*path);
    if (bytes.contains('\0'))
        throw Error(QStringLiteral("The Trash information file is damaged."));
    Info info;
    info.originalPath = Paths::decode(bytes);
    if (!info.originalPath.startsWith(QLatin1Char('/'))) {
        // A path relative to the drive's top folder stays on the drive: a
        // stranger's drive must not name a place to put an item back to
        // elsewhere.
        const QString trash = parentOf(parentOf(cleanAbsolute(infoFilePath)));
        const QString top = topFolderOfTrash(trash);
        info.originalPath = QDir::cleanPath(top + QLatin1Char('/') + info.originalPath);
        if (bytes.split('/').contains("..") || info.originalPath == top)
            throw Error(QStringLiteral("The Trash information file is damaged."));
    }
    info.deletionDate = parseDeletionDate(date);
    return info;
}

std::optional<Info> infoOf(const QString& trashedItemPath)
{
    const auto infoPath = infoPathOf(trashedItemPath);
    if (!infoPath)
        return std::nullopt;
    try {
        return readInfo(*infoPath);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void forgetInfo(const QString& formerItemPath)
{
    const auto infoPath = infoPathOf(formerItemPath);
    if (!infoPath || linkStatus(formerItemPath))
        return;
    ::unlink(Paths::encode(*infoPath).constData());
}

QString putBack(const QString& trashedItemPath, const CancelToken& cancel)
{
    const auto info = infoOf(trashedItemPath);
    if (!info)
        throw Error(QStringLiteral("The original location of this item is unknown."));
    FileMove::move(trashedItemPath, info->originalPath, cancel);
    return info->originalPath;
}

QStringList trashDirectories()
{
    QStringList found;
    const QString home = homeTrash();
    if (isOwnFolder(home + QStringLiteral("/files"), false))
        found.append(home);
    for (const MountEntry& mount : MountTable::read()) {
        const QString trash = volumeTrash(mount.point, false);
        if (!trash.isEmpty() && !found.contains(trash) && trash != home)
            found.append(trash);
    }
    return found;
}

QStringList trashDirectoriesOn(const QStringList& topFolders)
{
    QStringList found;
    const QString home = homeTrash();
    if (linkStatus(home))
        found.append(home);
    for (const QString& top : topFolders) {
        const QString base = top == QLatin1String("/") ? QString() : top;
        const QString shared = base + QStringLiteral("/.Trash");
        const auto sharedStatus = linkStatus(shared);
        QStringList candidates;
        if (sharedStatus && S_ISDIR(sharedStatus->st_mode) && (sharedStatus->st_mode & S_ISVTX))
            candidates.append(shared + QLatin1Char('/') + uidText());
        candidates.append(base + QStringLiteral("/.Trash-") + uidText());
        for (const QString& trash : candidates) {
            if (isOwnFolder(trash, true) && !found.contains(trash))
                found.append(trash);
        }
    }
    return found;
}

} // namespace tarnwick::platform::Trash
