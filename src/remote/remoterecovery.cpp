// Changes of server items that can be undone, with nothing beyond renames: a
// removed item goes into the hidden recovery folder beside it, and each
// change is a list of moves that put things back. An item that sits in a
// recovery folder is recorded as it was put there (its listing, and below it
// for a folder), so that undo never brings back something else in its place.

#include "remote/remoteprovider.h"

#include "platform/paths.h"
#include "platform/testhooks.h"
#include "remote/remotedetail.h"
#include "shared/storageerror.h"

#include <QCryptographicHash>
#include <QHash>
#include <QUuid>

#include <mutex>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::CommandFailure;

const QString RemoteProvider::recoveryFolderName = QStringLiteral(".Tarnwick-Recovery");
const QString RemoteProvider::recoveryOccupiedMessage
    = QStringLiteral("The server recovery path is occupied by a file.");

namespace {

// A recovery folder listed with another owner than the account's: that
// account could take back what it holds.
const QString recoveryForeignMessage = QStringLiteral("The server recovery folder belongs to another account.");

// What most file systems allow a name.
constexpr qsizetype maximumNameBytes = 255;

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool insideRecovery(const QString& path)
{
    return lastComponent(detail::remoteParent(path)) == RemoteProvider::recoveryFolderName;
}

void describe(QCryptographicHash& hash, const QString& relative, const RemoteItem& item)
{
    const auto text = [](const std::optional<QString>& value) { return value ? QLatin1Char('+') + *value : QString(); };
    const QString line = relative + QChar(0)
        + (item.isLink()         ? u'l'
                : item.directory ? u'd'
                                 : u'f')
        + QChar(0) + (item.directory ? QString() : QString::number(item.size)) + QChar(0) + text(item.linkTarget)
        + QChar(0) + text(item.permissions) + QChar(0) + text(item.owner) + QChar(0) + text(item.group) + QChar(0)
        + (item.modified ? item.modified->toUTC().toString(Qt::ISODateWithMs) : QString()) + u'\n';
    // Byte-exact: names that differ only in bytes that are not UTF-8 differ.
    hash.addData(platform::Paths::encode(line));
}

// The owner a server lists for what this account makes, as that server
// names owners: learnt once per account and process from a folder made for
// the purpose beside `folder` and removed again.
QString accountOwner(const RemoteProvider& provider, const QString& folder, const CancelToken& cancel)
{
    static std::mutex mutex;
    static QHash<QString, QString> learnt;
    const RemoteConnection& account = provider.connection();
    const QString key = rawValue(account.kind) + QChar(0) + account.host + QChar(0) + QString::number(account.port)
        + QChar(0) + account.username;
    {
        std::lock_guard lock(mutex);
        if (const auto it = learnt.constFind(key); it != learnt.constEnd())
            return *it;
    }
    const QString probe = QStringLiteral(".Tarnwick-owner-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    provider.mkdir(probe, folder, cancel);
    const RemoteItem made{probe, true};
    std::optional<QString> owner;
    try {
        for (const RemoteItem& item : provider.listBlocking(folder, cancel))
            if (item.name == probe)
                owner = item.owner;
    } catch (...) {
        try {
            provider.remove(made, folder);
        } catch (const std::exception&) {
        }
        throw;
    }
    provider.remove(made, folder, cancel);
    if (!owner)
        throw CommandFailure(recoveryForeignMessage);
    std::lock_guard lock(mutex);
    learnt.insert(key, *owner);
    return *owner;
}

} // namespace

namespace detail {

QString recordedState(
    const RemoteProvider& provider, const QString& folder, const RemoteItem& item, const CancelToken& cancel)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    describe(hash, {}, item);
    if (item.directory && !item.isLink())
        walkRemoteTree(
            provider, RemoteProvider::child(folder, item.name),
            [&](const RemoteItem& entry, const QString&, const QString& relative) {
                describe(hash, QLatin1Char('/') + relative, entry);
            },
            cancel);
    return QString::fromLatin1(hash.result().toHex());
}

QString recordedState(const RemoteProvider& provider, const QString& path, const CancelToken& cancel)
{
    const QString folder = remoteParent(path).isEmpty() ? QStringLiteral("/") : remoteParent(path);
    const QString name = lastComponent(path);
    for (const RemoteItem& item : provider.listBlocking(folder, cancel))
        if (item.name == name)
            return recordedState(provider, folder, item, cancel);
    throw shared::StorageError::changedItem(name);
}

QString recoveryPathIn(const RemoteProvider& provider, const QString& folder, const std::vector<RemoteItem>& listed,
    const QString& name, const CancelToken& cancel)
{
    const auto found = std::find_if(listed.begin(), listed.end(),
        [](const RemoteItem& item) { return item.name == RemoteProvider::recoveryFolderName; });
    if (found == listed.end())
        provider.mkdir(RemoteProvider::recoveryFolderName, folder, cancel);
    else if (!found->directory || found->isLink())
        throw CommandFailure(RemoteProvider::recoveryOccupiedMessage);
    else if (found->owner && *found->owner != accountOwner(provider, folder, cancel))
        throw CommandFailure(recoveryForeignMessage);
    return recoveryEntry(folder, name);
}

void removeTree(const RemoteProvider& provider, const QString& folder, const QString& name, const CancelToken& cancel)
{
    const std::vector<RemoteItem> listed = provider.listBlocking(folder, cancel);
    const auto found
        = std::find_if(listed.begin(), listed.end(), [&](const RemoteItem& item) { return item.name == name; });
    if (found == listed.end())
        return;
    const QString top = RemoteProvider::child(folder, name);
    QStringList files;
    QStringList folders;
    if (found->directory && !found->isLink()) {
        folders << top;
        walkRemoteTree(
            provider, top,
            [&](const RemoteItem& item, const QString& remote, const QString&) {
                (item.directory && !item.isLink() ? folders : files) << remote;
            },
            cancel);
    } else {
        files << top;
    }
    // Listed parents first: removed children first.
    std::reverse(folders.begin(), folders.end());
    auto lease = provider.session(cancel);
    const auto attempt = [&](const std::function<void()>& remove) {
        try {
            remove();
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            // Gone already, or refused: the rest still goes.
            if (!lease->usable())
                throw;
        }
    };
    for (const QString& path : files)
        attempt([&] { lease->removeFile(path); });
    for (const QString& path : folders)
        attempt([&] { lease->removeFolder(path); });
}

QString recoveryEntry(const QString& folder, const QString& name)
{
    // The UUID makes the entry unique and the step holds the full name, so
    // the name's tail goes where the whole would pass the 255 bytes servers
    // allow a name; never in the middle of a character.
    const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-');
    qsizetype room = maximumNameBytes - prefix.size();
    QString kept;
    for (qsizetype at = 0; at < name.size();) {
        const qsizetype length = name.at(at).isHighSurrogate() && at + 1 < name.size()
                && name.at(at + 1).isLowSurrogate()
            ? 2
            : 1;
        const QStringView character = QStringView(name).mid(at, length);
        room -= platform::Paths::encode(character.toString()).size();
        if (room < 0)
            break;
        kept += character;
        at += length;
    }
    return RemoteProvider::child(RemoteProvider::child(folder, RemoteProvider::recoveryFolderName), prefix + kept);
}

} // namespace detail

QString RemoteProvider::recoveryPath(const QString& folder, const QString& name, const CancelToken& cancel) const
{
    return detail::recoveryPathIn(*this, folder, listBlocking(folder, cancel), name, cancel);
}

RemoteOperationReport RemoteProvider::trash(
    const RemoteItem& item, const QString& folder, const CancelToken& cancel) const
{
    const QString source = child(folder, item.name);
    const std::vector<RemoteItem> listed = listBlocking(folder, cancel);
    const auto found
        = std::find_if(listed.begin(), listed.end(), [&](const RemoteItem& entry) { return entry.name == item.name; });
    if (found == listed.end())
        throw shared::StorageError::changedItem(item.name);
    const QString recovery = detail::recoveryPathIn(*this, folder, listed, item.name, cancel);
    // As listed just now: a rename keeps what the listing shows.
    const QString state = detail::recordedState(*this, folder, *found, cancel);
    move(source, recovery, cancel);
    RemoteOperationReport report;
    report.undo.push_back({recovery, source, state});
    return report;
}

RemoteOperationReport RemoteProvider::renameWithUndo(
    const RemoteItem& item, const QString& newName, const QString& folder, const CancelToken& cancel) const
{
    const QString source = child(folder, item.name);
    const QString target = child(folder, newName);
    move(source, target, cancel);
    RemoteOperationReport report;
    report.undo.push_back({target, source, std::nullopt});
    return report;
}

std::vector<RemoteUndoStep> RemoteProvider::undoRemote(
    const std::vector<RemoteUndoStep>& steps, const CancelToken& cancel) const
{
    std::vector<RemoteUndoStep> done;
    std::vector<RemoteUndoStep> redo;
    try {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            cancel.check();
            if (step->state && detail::recordedState(*this, step->from, cancel) != *step->state)
                throw shared::StorageError::changedItem(lastComponent(step->to));
            move(step->from, step->to, cancel);
            done.push_back(*step);
            // What goes into a recovery folder is recorded there, for the
            // way back.
            std::optional<QString> state;
            if (insideRecovery(step->to))
                state = step->state ? step->state : detail::recordedState(*this, step->to, cancel);
            redo.push_back({step->to, step->from, state});
        }
    } catch (const std::exception& failure) {
        QStringList rollbackFailures;
        for (auto step = done.rbegin(); step != done.rend(); ++step) {
            try {
                move(step->to, step->from);
            } catch (const std::exception& error) {
                rollbackFailures << platform::describe(error);
            }
        }
        if (rollbackFailures.isEmpty())
            throw;
        throw CommandFailure(
            platform::describe(failure) + QStringLiteral("\nRollback: ") + rollbackFailures.join(QLatin1Char('\n')));
    }
    return redo;
}

} // namespace tarnwick::remote
