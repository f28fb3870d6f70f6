#include "platform/intentjournal.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filemove.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/trash.h"
#include "platform/treewalk.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace tarnwick::platform {

namespace {

constexpr char ourPrefix[] = ".Tarnwick-";
// Temporary names of case-only renames made by earlier versions.
constexpr char olderRenamePrefix[] = ".tarnwick-rename-";
constexpr char asideFolderName[] = "Set aside";
// Far above any record we write (a rename of 100,000 items is about 25 MB).
constexpr off_t recordLimit = off_t(64) << 20;
// A record this long (a rename of a thousand items) is closed beside its caller.
constexpr std::size_t largeRecord = std::size_t(256) << 10;
// File-system clocks tick coarser than the wall clock.
constexpr std::int64_t clockSlackNs = 50'000'000;

std::int64_t nowNs()
{
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat status;
    if (::fstatat(AT_FDCWD, Paths::encode(path).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

void syncFolder(const QString& folder)
{
    FileDescriptor fd(::open(Paths::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        SystemError::throwErrno(folder);
}

// ---- What a record may name ---------------------------------------------------

[[noreturn]] void refuse(const QString& why)
{
    throw DecodingError(why);
}

// Every value of a record is read through these: the type and range are
// checked, so a damaged record is refused instead of being acted on.
const Json& member(const Json& record, const char* key)
{
    const auto found = requireObject(record).find(key);
    if (found == record.end())
        refuse(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
    return *found;
}

bool flag(const Json& record, const char* key)
{
    return optional<bool>(record, key).value_or(false);
}

const Json& list(const Json& record, const char* key)
{
    const Json& value = member(record, key);
    if (!value.is_array())
        refuse(QStringLiteral("\"%1\" is no list").arg(QLatin1String(key)));
    return value;
}

QString absolutePath(const Json& record, const char* key)
{
    const QString path = IntentJournal::pathOf(member(record, key));
    const QByteArray bytes = Paths::encode(path) + '/';
    if (!bytes.startsWith('/') || bytes.contains('\0') || bytes.contains("//") || bytes.contains("/./")
        || bytes.contains("/../"))
        refuse(QStringLiteral("\"%1\" is no absolute path").arg(QLatin1String(key)));
    return path;
}

bool isOurName(const QString& name)
{
    return name.startsWith(QLatin1String(ourPrefix)) || name.startsWith(QLatin1String(olderRenamePrefix));
}

// One entry of a folder; with `ours`, one of our hidden names.
QString entryName(const Json& record, const char* key, bool ours)
{
    const QString name = IntentJournal::pathOf(member(record, key));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        refuse(QStringLiteral("\"%1\" is no name").arg(QLatin1String(key)));
    if (ours && !isOurName(name))
        refuse(QStringLiteral("\"%1\" is no name of ours").arg(QLatin1String(key)));
    return name;
}

QString ourPath(const Json& record, const char* key)
{
    const QString path = absolutePath(record, key);
    if (!isOurName(Paths::lastComponent(path)))
        refuse(QStringLiteral("\"%1\" is no name of ours").arg(QLatin1String(key)));
    return path;
}

// An identity the record holds under `key`; one that is there but holds
// none is damage, not "not recorded yet".
std::optional<ItemIdentity> recordedIdentity(const Json& record, const char* key)
{
    const auto found = requireObject(record).find(key);
    if (found == record.end())
        return std::nullopt;
    const auto identity = IntentJournal::identityOf(*found);
    if (!identity)
        refuse(QStringLiteral("\"%1\" is no identity").arg(QLatin1String(key)));
    return identity;
}

// When a record was first written: never before 1970, nor later than a day
// ahead of this clock (which may have been set back a little meanwhile).
std::optional<std::int64_t> recordedSince(const Json& record)
{
    const auto since = optional<std::int64_t>(record, "since");
    if (since && (*since < 0 || *since > nowNs() + 86'400'000'000'000))
        refuse(QStringLiteral("\"since\" is out of range"));
    return since;
}

// ---- A record, decoded whole before anything is touched ---------------------

struct TrashEntry {
    QString info;
    QString to;
    std::optional<ItemIdentity> identity;
    // "text": the info file's whole content, recorded before the file is
    // made; with no identity recorded, only a file made after the record
    // that holds this, or the start of it, is ours.
    std::optional<QByteArray> text;
    // "linked from": the item that `to` was made a second name of, for
    // another item to take its place (trashlink.h). While both names still
    // lead to one item, `to` and the info go.
    std::optional<QString> linkedFrom;
};

struct RenameItem {
    QString names[3]; // source, temporary, destination
    std::optional<ItemIdentity> identity;
};

struct CopyRecord {
    QString staging;
    std::optional<ItemIdentity> identity;
};

struct MoveRecord {
    QString from;
    QString staging;
    QString to;
    bool placed = false;
    bool restored = false;
    std::optional<ItemIdentity> stagingIdentity;
    std::optional<ItemIdentity> copy;
    std::optional<ItemIdentity> source;
};

struct TrashRecord {
    std::vector<TrashEntry> entries;
};

struct RenameRecord {
    bool forward = true;
    std::vector<RenameItem> items;
};

struct Record {
    std::optional<std::int64_t> since;
    std::variant<CopyRecord, MoveRecord, TrashRecord, RenameRecord> change;
};

TrashEntry trashEntry(const Json& record)
{
    if (!record.is_object())
        refuse(QStringLiteral("an item is no object"));
    TrashEntry entry{
        absolutePath(record, "info"), absolutePath(record, "to"), recordedIdentity(record, "identity"), {}, {}};
    if (const auto text = optional<QString>(record, "text"))
        entry.text = text->toUtf8();
    if (record.contains("linked from"))
        entry.linkedFrom = absolutePath(record, "linked from");
    const QString infoFolder = Paths::parentOf(entry.info);
    const QString filesFolder = Paths::parentOf(entry.to);
    if (Paths::lastComponent(infoFolder) != QLatin1String("info")
        || Paths::lastComponent(filesFolder) != QLatin1String("files")
        || Paths::parentOf(infoFolder) != Paths::parentOf(filesFolder)
        || Paths::lastComponent(entry.info) != Paths::lastComponent(entry.to) + QStringLiteral(".trashinfo"))
        refuse(QStringLiteral("\"info\" is no Trash information file of \"to\""));
    return entry;
}

MoveRecord moveRecord(const Json& record)
{
    MoveRecord move{absolutePath(record, "from"), ourPath(record, "staging"), absolutePath(record, "to"),
        flag(record, "placed"), flag(record, "restored"), recordedIdentity(record, "staging identity"),
        recordedIdentity(record, "copy"),
        // Older records hold the source's device and inode beside the paths.
        record.contains("identity") ? recordedIdentity(record, "identity") : IntentJournal::identityOf(record)};
    if (move.placed && move.restored && !move.copy)
        refuse(QStringLiteral("a restored move without its copy"));
    return move;
}

RenameRecord renameRecord(const Json& record)
{
    const QString folder = absolutePath(record, "folder");
    const QString direction = required<QString>(record, "direction");
    if (direction != QLatin1String("forward") && direction != QLatin1String("back"))
        refuse(QStringLiteral("unknown direction \"%1\"").arg(direction));
    RenameRecord rename{direction == QLatin1String("forward"), {}};
    for (const Json& entry : list(record, "items")) {
        RenameItem item;
        const char* keys[3] = {"source", "temporary", "destination"};
        for (int i = 0; i < 3; ++i)
            item.names[i] = folder + QLatin1Char('/') + entryName(entry, keys[i], i == 1);
        // Older records hold device and inode beside the names.
        item.identity
            = entry.contains("identity") ? recordedIdentity(entry, "identity") : IntentJournal::identityOf(entry);
        if (!item.identity)
            refuse(QStringLiteral("an item without its identity"));
        rename.items.push_back(item);
    }
    return rename;
}

// Throws DecodingError for a record that breaks the rules; every value is
// read here, so a damaged record is set aside before anything is touched.
Record decodeRecord(const Json& json)
{
    Record record{recordedSince(json), CopyRecord{}};
    const QString kind = required<QString>(json, "kind");
    if (kind == QLatin1String("copy")) {
        record.change = CopyRecord{ourPath(json, "staging"), recordedIdentity(json, "identity")};
    } else if (kind == QLatin1String("move")) {
        record.change = moveRecord(json);
    } else if (kind == QLatin1String("trash")) {
        // One record may hold a run of items.
        TrashRecord trash;
        if (!json.contains("items")) {
            trash.entries.push_back(trashEntry(json));
        } else {
            for (const Json& item : list(json, "items"))
                trash.entries.push_back(trashEntry(item));
        }
        record.change = std::move(trash);
    } else if (kind == QLatin1String("rename")) {
        record.change = renameRecord(json);
    } else {
        refuse(QStringLiteral("unknown intent ") + kind);
    }
    return record;
}

// ---- Settling what a dead process left ------------------------------------

struct Settler {
    QStringList lines;
    // When the record being settled was first written, where it says.
    std::optional<std::int64_t> since;

    // What was done, apart from what went wrong or was kept.
    QStringList done;

    void note(const QString& path, const QString& text)
    {
        lines.append(Paths::displayText(path) + QStringLiteral(": ") + text);
    }
    void acted(const QString& path, const QString& text)
    {
        done.append(Paths::displayText(path) + QStringLiteral(": ") + text);
    }

    // Whether the item at `path` is the one the record means: the recorded
    // one, or, where none was recorded yet, one made after the record.
    bool isRecorded(const QString& path, const std::optional<ItemIdentity>& recorded) const
    {
        const auto current = tryItemIdentity(path);
        if (!current)
            return false;
        if (recorded)
            return recorded->sameItem(*current);
        if (since && current->birthNs)
            return *current->birthNs >= *since - clockSlackNs;
        return true;
    }

    // Whether the regular file at `path` holds `text` or the start of it,
    // as a write cut short leaves it.
    static bool holdsPartOf(const QString& path, const QByteArray& text)
    {
        const FileDescriptor fd(
            ::open(Paths::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd)
            return false;
        QByteArray bytes(text.size() + 1, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t step = ::read(fd.get(), bytes.data() + got, std::size_t(bytes.size() - got));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0)
                return false;
            if (step == 0)
                break;
            got += step;
        }
        return got <= text.size() && text.startsWith(QByteArrayView(bytes.constData(), got));
    }

    bool removeIfRecorded(const QString& path, const std::optional<ItemIdentity>& recorded, const QString& what)
    {
        if (!linkStatus(path))
            return true;
        if (!isRecorded(path, recorded)) {
            note(path, QStringLiteral("kept, since it is not the item the record names"));
            return true;
        }
        try {
            TreeWalk::removeTree(path);
            acted(path, QStringLiteral("removed ") + what);
            return true;
        } catch (const Error& error) {
            note(path, describe(error));
            return false;
        }
    }

    bool copy(const CopyRecord& record)
    {
        return removeIfRecorded(record.staging, record.identity, QStringLiteral("an unfinished copy"));
    }

    bool move(const MoveRecord& record)
    {
        const QString& from = record.from;
        const QString& to = record.to;
        if (!record.placed)
            return removeIfRecorded(record.staging, record.stagingIdentity, QStringLiteral("an unfinished copy"));
        const auto& copied = record.copy;
        if (record.restored)
            return removeIfRecorded(to, copied, QStringLiteral("the copy of a move that was undone"));
        // The source goes only while the copy is whole at its place.
        if (!linkStatus(to) || (copied && !isRecorded(to, copied))) {
            if (linkStatus(from))
                note(from, QStringLiteral("kept, since its copy is not at ") + Paths::displayText(to));
            return true;
        }
        if (!linkStatus(from)) {
            // Died once the source was gone: an item put back from a Trash
            // leaves no information there behind it.
            Trash::forgetInfo(from);
            return true;
        }
        const auto& recorded = record.source;
        if (!recorded || !isRecorded(from, recorded)) {
            note(from, QStringLiteral("kept, since it is not the item that was moved"));
            return true;
        }
        return removeAsCopied(from, to);
    }

    // Removes what is left of a moved source as far as the copy holds it.
    bool removeAsCopied(const QString& from, const QString& to)
    {
        const auto [fromFolder, fromName] = Paths::split(Paths::encode(from));
        const FileDescriptor parent(::open(fromFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const FileDescriptor copy(::open(Paths::encode(to).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!parent || !copy) {
            note(from, describe(SystemError(errno, from)));
            return false;
        }
        try {
            const QStringList kept = FileMove::removeCopied(
                parent.get(), fromName, from, [&](const QByteArray& relative, const struct stat& status) {
                    struct stat there;
                    const QByteArray inCopy = relative.isEmpty() ? QByteArray("") : relative;
                    const int flags = AT_SYMLINK_NOFOLLOW | (relative.isEmpty() ? AT_EMPTY_PATH : 0);
                    return ::fstatat(copy.get(), inCopy.constData(), &there, flags) == 0
                        && (there.st_mode & S_IFMT) == (status.st_mode & S_IFMT);
                });
            acted(from, QStringLiteral("removed, since its move to %1 was complete").arg(Paths::displayText(to)));
            for (const QString& path : kept)
                note(path, QStringLiteral("kept, since it came after the copy was made"));
            Trash::forgetInfo(from);
            return true;
        } catch (const Error& error) {
            note(from, describe(error));
            return false;
        }
    }

    bool trash(const TrashRecord& record)
    {
        bool settled = true;
        for (const TrashEntry& entry : record.entries)
            settled = settleTrash(entry) && settled;
        return settled;
    }

    bool settleTrash(const TrashEntry& entry)
    {
        const QString& info = entry.info;
        if (const auto placed = linkStatus(entry.to)) {
            // A second name of an item nothing replaced yet goes with its
            // info: the item is still whole at its own name.
            const auto own = entry.linkedFrom ? linkStatus(*entry.linkedFrom) : std::nullopt;
            if (!own || own->st_dev != placed->st_dev || own->st_ino != placed->st_ino)
                return true;
            if (::unlink(Paths::encode(entry.to).constData()) != 0 && errno != ENOENT) {
                note(entry.to, describe(SystemError(errno, entry.to)));
                return false;
            }
            acted(entry.to, QStringLiteral("removed, since nothing took the place of ") + Paths::displayText(*entry.linkedFrom));
        }
        const auto status = linkStatus(info);
        if (!status)
            return true;
        if (!S_ISREG(status->st_mode) || !isRecorded(info, entry.identity)
            || (!entry.identity && entry.text && !holdsPartOf(info, *entry.text))) {
            note(info, QStringLiteral("kept, since it is not the item the record names"));
            return true;
        }
        if (::unlink(Paths::encode(info).constData()) != 0 && errno != ENOENT) {
            note(info, describe(SystemError(errno, info)));
            return false;
        }
        acted(info, QStringLiteral("removed, since its item never reached the Trash"));
        return true;
    }

    bool rename(const RenameRecord& record)
    {
        const bool forward = record.forward;
        struct Item : RenameItem {
            int at = -1;
        };
        std::vector<Item> items;
        for (const RenameItem& item : record.items)
            items.push_back({item});
        for (Item& item : items)
            for (int i = 0; i < 3 && item.at < 0; ++i)
                if (isRecorded(item.names[i], item.identity))
                    item.at = i;
        const int target = forward ? 2 : 0;
        const int other = forward ? 0 : 2;
        auto moveTo = [](Item& item, int to) {
            if (::renameat2(AT_FDCWD, Paths::encode(item.names[item.at]).constData(), AT_FDCWD,
                    Paths::encode(item.names[to]).constData(), RENAME_NOREPLACE)
                != 0)
                return false;
            item.at = to;
            return true;
        };
        // As the change itself does: everyone leaves first, then everyone
        // arrives, so swaps and cycles settle too.
        for (Item& item : items)
            if (item.at >= 0 && item.at != target && item.at != 1)
                moveTo(item, 1);
        bool settled = true;
        for (Item& item : items) {
            if (item.at != 1)
                continue;
            if (moveTo(item, target) || moveTo(item, other)) {
                acted(item.names[item.at], QStringLiteral("renamed from its temporary name"));
            } else {
                note(item.names[1], describe(SystemError(errno, item.names[1])));
                settled = false;
            }
        }
        return settled;
    }

    bool settle(const Record& record)
    {
        since = record.since;
        return std::visit([&](const auto& change) { return settleChange(change); }, record.change);
    }
    bool settleChange(const CopyRecord& change) { return copy(change); }
    bool settleChange(const MoveRecord& change) { return move(change); }
    bool settleChange(const TrashRecord& change) { return trash(change); }
    bool settleChange(const RenameRecord& change) { return rename(change); }

    // Moves a record out of the way, keeping it and what it names.
    void setAside(int folder, const QByteArray& name, const QString& path, const QString& why)
    {
        const QString aside = IntentJournal::folder() + QLatin1Char('/') + QLatin1String(asideFolderName);
        int code = ::mkdirat(folder, asideFolderName, 0700) != 0 && errno != EEXIST ? errno : 0;
        const FileDescriptor into(
            code ? -1 : ::openat(folder, asideFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (code == 0 && !into)
            code = errno;
        QByteArray target = name;
        while (code == 0) {
            if (::renameat2(folder, name.constData(), into.get(), target.constData(), RENAME_NOREPLACE) == 0) {
                note(path,
                    QStringLiteral("damaged record (%1) set aside in %2; the items it names are left as they are")
                        .arg(why, Paths::displayText(aside)));
                return;
            }
            code = errno == EEXIST ? 0 : errno;
            target = name + '-' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        }
        note(path,
            QStringLiteral("damaged record (%1) could not be set aside: %2")
                .arg(why, describe(SystemError(code, aside))));
    }
};

} // namespace

// ---- Intent -----------------------------------------------------------------

Intent::Intent(const Json& record, bool synced)
    : m_synced(synced)
    , m_since(nowNs())
{
    open();
    write(record);
}

Intent::Intent(RecordText record, bool synced)
    : m_synced(synced)
    , m_since(nowNs())
{
    open();
    write(std::move(record.object));
}

void Intent::open()
{
    const QString folder = IntentJournal::folder();
    if (!linkStatus(folder)) {
        // Made here rather than by QDir::mkpath, which keeps no errno.
        const QByteArray bytes = Paths::encode(folder);
        for (qsizetype slash = bytes.indexOf('/', 1);; slash = bytes.indexOf('/', slash + 1)) {
            const QByteArray part = slash < 0 ? bytes : bytes.left(slash);
            if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
                throw IntentJournal::Unavailable(errno, AppFolders::state());
            if (slash < 0)
                break;
        }
    }
    m_path = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
}

Intent::~Intent()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so no reconciler ever finds it unlocked.
    ::unlink(Paths::encode(m_path).constData());
    // The last close frees the record's blocks, which for a large record
    // waits on the file system's journal for tens of milliseconds when the
    // disk is busy; with its name gone nothing is left to wait for.
    if (m_bytes >= largeRecord) {
        try {
            std::thread([fd = m_fd] { ::close(fd); }).detach();
            return;
        } catch (const std::system_error&) {
        }
    }
    ::close(m_fd);
}

void Intent::update(const Json& record)
{
    write(record);
}

// Written to a locked file and renamed over the record: a reader sees the
// old record or the new one, and the lock travels with the file. The file is
// made without a name (O_TMPFILE) and locked before it is given one, so a
// reconciler never finds it unlocked; where the file system can't do that,
// it is named at once.
void Intent::write(Json record)
{
    record["since"] = m_since;
    write(record.dump());
}

void Intent::write(std::string text)
{
    Q_ASSERT(text.size() >= 2 && text.front() == '{');
    text.insert(1, "\"since\":" + std::to_string(m_since) + (text.size() > 2 ? "," : ""));
    const QString folder = IntentJournal::folder();
    const QString temporary = m_path + QStringLiteral(".tmp");
    const QByteArray temporaryBytes = Paths::encode(temporary);
    try {
        FileDescriptor fd(::open(Paths::encode(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        const bool unnamed = fd.valid();
        if (!unnamed)
            fd.reset(::open(temporaryBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd || ::flock(fd.get(), LOCK_EX) != 0)
            SystemError::throwErrno(temporary);
        // A first record replaces none, so it is named before it is forced
        // to disk: one sync then carries its bytes and its name, and the
        // folder's finds nothing left to write. Found half-written after a
        // power loss, it guards no change yet and is set aside. A record that
        // replaces another is whole on disk before it takes that one's place.
        const bool replacing = m_fd >= 0;
        bool named = false;
        try {
            writeAll(fd.get(), text.data(), text.size(), temporary);
            if (m_synced && replacing && ::fdatasync(fd.get()) != 0)
                SystemError::throwErrno(temporary);
            if (unnamed) {
                const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
                ::unlink(temporaryBytes.constData());
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temporaryBytes.constData(), AT_SYMLINK_FOLLOW) != 0)
                    SystemError::throwErrno(temporary);
            }
            if (::rename(temporaryBytes.constData(), Paths::encode(m_path).constData()) != 0)
                SystemError::throwErrno(m_path);
            named = true;
            if (m_synced && !replacing && ::fdatasync(fd.get()) != 0)
                SystemError::throwErrno(m_path);
            if (m_synced)
                syncFolder(folder);
        } catch (...) {
            ::unlink(temporaryBytes.constData());
            // A first record whose change is not made goes again.
            if (named && !replacing)
                ::unlink(Paths::encode(m_path).constData());
            throw;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd.release();
        m_bytes = text.size();
    } catch (const SystemError& error) {
        throw IntentJournal::Unavailable(error.code(), AppFolders::state());
    }
}

// ---- IntentJournal ------------------------------------------------------------

namespace IntentJournal {

QString folder()
{
    return AppFolders::state() + QStringLiteral("/Intents");
}

Unavailable::Unavailable(int code, const QString& folder)
    : SystemError(code, folder,
        QStringLiteral("The state folder %1 can't record the change, so it was not made: %2")
            .arg(Paths::displayText(folder), SystemError(code).localizedDescription()))
{
}

std::string pathValue(const QString& path)
{
    return Paths::encode(path).toPercentEncoding("/ ").toStdString();
}

QString pathOf(const Json& value)
{
    if (!value.is_string())
        throw DecodingError(QStringLiteral("expected a path"));
    return Paths::decode(
        QByteArray::fromPercentEncoding(QByteArray::fromStdString(value.get_ref<const std::string&>())));
}

Json identityValue(const ItemIdentity& identity)
{
    Json value{{"device", identity.device}, {"inode", identity.inode}};
    if (identity.birthNs)
        value["birth"] = *identity.birthNs;
    if (identity.generation)
        value["generation"] = *identity.generation;
    return value;
}

std::optional<ItemIdentity> identityOf(const Json& value)
{
    if (!value.is_object() || !value.contains("device") || !value.contains("inode"))
        return std::nullopt;
    ItemIdentity identity{required<std::uint64_t>(value, "device"), required<std::uint64_t>(value, "inode"),
        optional<std::int64_t>(value, "birth"), {}};
    if (const auto generation = optional<std::int64_t>(value, "generation")) {
        if (*generation < 0 || *generation > std::int64_t(UINT32_MAX))
            throw DecodingError(QStringLiteral("generation: number out of range"));
        identity.generation = std::uint32_t(*generation);
    }
    return identity;
}

void checkRecord(const QByteArray& bytes)
{
    (void)decodeRecord(parseJson(bytes));
}

QStringList reconcile(QStringList* settled)
{
    Settler settler;
    const QString here = folder();
    const FileDescriptor dir(::open(Paths::encode(here).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return {};
    std::vector<QByteArray> names;
    {
        FileDescriptor listing(::dup(dir.get()));
        DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
        if (stream) {
            while (const dirent* entry = ::readdir(stream.get())) {
                const QByteArray name(entry->d_name);
                if (name != "." && name != ".." && name != asideFolderName)
                    names.push_back(name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QString path = here + QLatin1Char('/') + Paths::decode(name);
        // Never waits: a fifo opens at once, and nothing is followed.
        FileDescriptor fd(
            ::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) {
            if (errno == ELOOP)
                settler.setAside(dir.get(), name, path, QStringLiteral("a symbolic link"));
            continue;
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode))
            continue;
        TestHooks::reach("reconcile.opened");
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its owner is alive
        // The owner may have put a newer record in its place meanwhile and
        // let go of this one: that one is the record now, and it is locked.
        struct stat now;
        if (::fstatat(dir.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != status.st_dev
            || now.st_ino != status.st_ino)
            continue;
        if (!S_ISREG(status.st_mode)) {
            settler.setAside(dir.get(), name, path, QStringLiteral("no regular file"));
            continue;
        }
        // A record never renamed into place belongs to a change that had not
        // begun.
        if (!name.endsWith(".json")) {
            ::unlinkat(dir.get(), name.constData(), 0);
            continue;
        }
        if (status.st_size > recordLimit) {
            settler.setAside(dir.get(), name, path, QStringLiteral("too large"));
            continue;
        }
        bool settled = false;
        try {
            // Read through the descriptor that holds the lock, never by name.
            QFile file;
            if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                SystemError::throwErrno(path);
            const QByteArray text = file.read(recordLimit + 1);
            if (file.error() != QFileDevice::NoError)
                throw SystemError(EIO, path);
            settled = settler.settle(decodeRecord(parseJson(text)));
        } catch (const std::exception& error) {
            settler.setAside(dir.get(), name, path, describe(error));
            continue;
        }
        if (settled)
            ::unlinkat(dir.get(), name.constData(), 0);
    }
    if (settled)
        *settled += settler.done;
    return settler.lines;
}

} // namespace IntentJournal
} // namespace tarnwick::platform
