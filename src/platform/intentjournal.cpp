#include "platform/intentjournal.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/treewalk.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace tarnwick::platform {

namespace {

std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat status;
    if (::fstatat(AT_FDCWD, Paths::encode(path).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

void writeAll(int fd, const std::string& text, const QString& path)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            SystemError::throwErrno(path);
        written += std::size_t(step);
    }
}

void syncFolder(const QString& folder)
{
    FileDescriptor fd(::open(Paths::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        SystemError::throwErrno(folder);
}

// ---- Settling what a dead process left ------------------------------------

struct Settler {
    QStringList lines;

    bool sameItem(const QString& path, const Json& record) const
    {
        const auto status = linkStatus(path);
        return status && std::uint64_t(status->st_dev) == record.at("device").get<std::uint64_t>()
            && std::uint64_t(status->st_ino) == record.at("inode").get<std::uint64_t>();
    }

    bool removeIfThere(const QString& path)
    {
        if (!linkStatus(path))
            return true;
        try {
            TreeWalk::removeTree(path);
            return true;
        } catch (const Error& error) {
            lines.append(path + QStringLiteral(": ") + describe(error));
            return false;
        }
    }

    bool copy(const Json& record) { return removeIfThere(IntentJournal::pathOf(record.at("staging"))); }

    bool move(const Json& record)
    {
        if (!record.value("placed", false))
            return removeIfThere(IntentJournal::pathOf(record.at("staging")));
        // The copy is whole and on disk; what is left of the source goes,
        // unless something else has taken its place meanwhile.
        const QString from = IntentJournal::pathOf(record.at("from"));
        if (!sameItem(from, record))
            return true;
        return removeIfThere(from);
    }

    bool trash(const Json& record)
    {
        if (linkStatus(IntentJournal::pathOf(record.at("to"))))
            return true;
        const QString info = IntentJournal::pathOf(record.at("info"));
        if (::unlink(Paths::encode(info).constData()) != 0 && errno != ENOENT) {
            lines.append(info + QStringLiteral(": ") + describe(SystemError(errno, info)));
            return false;
        }
        return true;
    }

    bool rename(const Json& record)
    {
        const QString folder = IntentJournal::pathOf(record.at("folder"));
        const bool forward = record.at("direction").get<std::string>() == "forward";
        struct Item {
            QString names[3]; // source, temporary, destination
            int at = -1;
        };
        std::vector<Item> items;
        for (const Json& entry : record.at("items")) {
            Item item;
            const char* keys[3] = {"source", "temporary", "destination"};
            for (int i = 0; i < 3; ++i) {
                item.names[i] = folder + QLatin1Char('/') + IntentJournal::pathOf(entry.at(keys[i]));
                if (item.at < 0 && sameItem(item.names[i], entry))
                    item.at = i;
            }
            items.push_back(item);
        }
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
            if (!moveTo(item, target) && !moveTo(item, other)) {
                lines.append(item.names[1] + QStringLiteral(": ") + describe(SystemError(errno, item.names[1])));
                settled = false;
            }
        }
        return settled;
    }

    bool settle(const Json& record)
    {
        const std::string kind = record.at("kind").get<std::string>();
        if (kind == "copy")
            return copy(record);
        if (kind == "move")
            return move(record);
        if (kind == "trash")
            return trash(record);
        if (kind == "rename")
            return rename(record);
        throw DecodingError(QStringLiteral("unknown intent ") + QString::fromStdString(kind));
    }
};

} // namespace

// ---- Intent -----------------------------------------------------------------

Intent::Intent(const Json& record, bool synced)
    : m_synced(synced)
{
    const QString folder = IntentJournal::folder();
    if (!linkStatus(folder)) {
        QDir().mkpath(folder);
        ::chmod(Paths::encode(folder).constData(), 0700);
    }
    m_path = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    write(record);
}

Intent::~Intent()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so no reconciler ever finds it unlocked.
    ::unlink(Paths::encode(m_path).constData());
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
void Intent::write(const Json& record)
{
    const QString folder = IntentJournal::folder();
    const QString temporary = m_path + QStringLiteral(".tmp");
    const QByteArray temporaryBytes = Paths::encode(temporary);
    FileDescriptor fd(::open(Paths::encode(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool unnamed = fd.valid();
    if (!unnamed)
        fd.reset(::open(temporaryBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0)
        SystemError::throwErrno(temporary);
    try {
        writeAll(fd.get(), record.dump(), temporary);
        if (m_synced && ::fdatasync(fd.get()) != 0)
            SystemError::throwErrno(temporary);
        if (unnamed) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
            ::unlink(temporaryBytes.constData());
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temporaryBytes.constData(), AT_SYMLINK_FOLLOW) != 0)
                SystemError::throwErrno(temporary);
        }
        if (::rename(temporaryBytes.constData(), Paths::encode(m_path).constData()) != 0)
            SystemError::throwErrno(m_path);
        if (m_synced)
            syncFolder(folder);
    } catch (...) {
        ::unlink(temporaryBytes.constData());
        throw;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd.release();
}

// ---- IntentJournal ------------------------------------------------------------

namespace IntentJournal {

QString folder()
{
    return AppFolders::state() + QStringLiteral("/Intents");
}

std::string pathValue(const QString& path)
{
    return Paths::encode(path).toPercentEncoding("/ ").toStdString();
}

QString pathOf(const Json& value)
{
    return Paths::decode(QByteArray::fromPercentEncoding(QByteArray::fromStdString(value.get<std::string>())));
}

QStringList reconcile()
{
    Settler settler;
    const QString here = folder();
    QDir dir(here);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString path = here + QLatin1Char('/') + name;
        FileDescriptor fd(::open(Paths::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its owner is alive
        // A record never renamed into place belongs to a change that had not
        // begun.
        bool settled = !name.endsWith(QLatin1String(".json"));
        if (!settled) {
            QFile file(path);
            try {
                if (!file.open(QIODevice::ReadOnly))
                    SystemError::throwErrno(path);
                settled = settler.settle(Json::parse(file.readAll().toStdString()));
            } catch (const std::exception&) {
                settler.lines.append(path + QStringLiteral(": damaged intent record removed"));
                settled = true;
            }
        }
        if (settled)
            ::unlink(Paths::encode(path).constData());
    }
    return settler.lines;
}

} // namespace IntentJournal
} // namespace tarnwick::platform
