// Changes of server items that can be undone, with nothing beyond renames: a
// removed item goes into the hidden recovery folder beside it, and each
// change is a list of moves that put things back. An item that sits in a
// recovery folder is recorded as it was put there (its listing, and below it
// for a folder), so that undo never brings back something else in its place.

#include "remote/remoteprovider.h"

#include "platform/testhooks.h"
#include "remote/remotedetail.h"
#include "shared/storageerror.h"

#include <QCryptographicHash>
#include <QUuid>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::CommandFailure;

const QString RemoteProvider::recoveryFolderName = QStringLiteral(".Tarnwick-Recovery");
const QString RemoteProvider::recoveryOccupiedMessage
    = QStringLiteral("The server recovery path is occupied by a file.");

namespace {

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
    hash.addData(line.toUtf8());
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
    return recoveryEntry(folder, name);
}

QString recoveryEntry(const QString& folder, const QString& name)
{
    return RemoteProvider::child(RemoteProvider::child(folder, RemoteProvider::recoveryFolderName),
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + name);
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
