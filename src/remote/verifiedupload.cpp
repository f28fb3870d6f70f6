// An upload whose final name appears only once the whole item has arrived:
// the source goes up under a hidden staging name, is read back and compared
// with the source's fingerprint taken before it went up when asked, and only
// then takes its final name. An item it replaces goes into the recovery
// folder right before the new one takes its name on the same session, so
// no instant leaves the name empty for long or the old item lost; the source
// is only read.

#include "remote/remoteprovider.h"

#include "platform/appfolders.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/treewalk.h"
#include "remote/remotedetail.h"
#include "shared/listeditem.h"
#include "shared/storageerror.h"
#include "shared/transferfingerprint.h"

#include <QScopeGuard>
#include <QUuid>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::CommandFailure;
namespace Paths = platform::Paths;

const QString RemoteProvider::uploadMismatchMessage
    = QStringLiteral("The uploaded data did not match its source. The source was retained.");

QString RemoteProvider::uploadRollbackMessage(const QString& displaced, const QString& staged, const QString& failure)
{
    return QStringLiteral("Upload failed. The original remains at ") + displaced
        + QStringLiteral("; the pending upload is ") + staged + QStringLiteral(". ") + failure;
}

namespace {

constexpr int transferSessions = RemoteProvider::sftpSessions;

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Where the copy read back goes: the temporary folder the user named, else
// memory when it fits in a quarter of what it has free, since making and
// removing thousands of small files on a disk costs more than sending them.
QString stagingParent(const QString& source, const CancelToken& cancel)
{
    if (qEnvironmentVariableIsSet("TMPDIR"))
        return platform::AppFolders::temporary();
    const auto totals = platform::TreeWalk::sum(Paths::trimmed(source), cancel);
    const std::uint64_t needed = totals.apparentBytes + 4096 * totals.entries;
    struct statvfs memory { };
    if (::statvfs("/dev/shm", &memory) == 0 && needed < std::uint64_t(memory.f_bavail) * memory.f_frsize / 4)
        return QStringLiteral("/dev/shm");
    return platform::AppFolders::temporary();
}

bool listedName(const std::vector<RemoteItem>& listed, const QString& name)
{
    return std::any_of(listed.begin(), listed.end(), [&](const RemoteItem& item) { return item.name == name; });
}

// The first of "name", "name (2)", "name (3)", ... that the listing lacks;
// the number goes before the extension.
QString keepBothName(const QString& name, const std::vector<RemoteItem>& listed)
{
    const QString extension = shared::pathExtension(name);
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    QString candidate = name;
    for (qint64 n = 2; listedName(listed, candidate); ++n) {
        candidate = base + QStringLiteral(" (%1)").arg(n);
        if (!extension.isEmpty())
            candidate += QLatin1Char('.') + extension;
    }
    return candidate;
}

} // namespace

namespace detail {

// Both renames one right after the other on one session: the old item into
// the recovery folder, the staged one to its name.
void swapIntoPlace(const RemoteProvider& provider, const QString& folder, const QString& existing,
    const QString& displaced, const QString& staged, const QString& target, const CancelToken& cancel)
{
    Q_UNUSED(folder);
    auto lease = provider.session(cancel);
    platform::TestHooks::reach("remote.move");
    lease->rename(existing, displaced);
    lease->rename(staged, target);
    platform::TestHooks::reach("remote.moved");
}

} // namespace detail

RemoteOperationReport RemoteProvider::uploadWithConflicts(const QString& source, const QString& folder,
    storage::ConflictPolicy conflict, bool verifyContents, const CancelToken& cancel,
    const std::optional<shared::TransferFingerprint::Taken>& known) const
{
    const std::vector<RemoteItem> listed = listBlocking(folder, cancel);
    const QString sourceName = Paths::lastComponent(Paths::trimmed(source));
    const QString normalized = sourceName.normalized(QString::NormalizationForm_C);
    const auto existing = std::find_if(listed.begin(), listed.end(),
        [&](const RemoteItem& item) { return item.name.normalized(QString::NormalizationForm_C) == normalized; });
    RemoteOperationReport report;
    QString finalName = sourceName;
    if (existing != listed.end()) {
        if (conflict == storage::ConflictPolicy::skip) {
            report.skipped = true;
            return report;
        }
        if (conflict == storage::ConflictPolicy::keepBoth)
            finalName = keepBothName(sourceName, listed);
    }
    const bool replacing = existing != listed.end() && conflict == storage::ConflictPolicy::replace;
    const QString target = child(folder, finalName);

    const QString stagedName = QStringLiteral(".Tarnwick-upload-") + uuidText();
    const QString staged = child(folder, stagedName);
    const detail::ItemSender sender(*this, source, staged);
    // The source's fingerprint as it is before it goes up: whatever changes
    // in it from here on differs from what is read back.
    QByteArray sourceDigest;
    if (verifyContents)
        sourceDigest = known ? shared::TransferFingerprint::current(Paths::trimmed(source), *known, cancel)
                             : shared::TransferFingerprint::digest(Paths::trimmed(source), cancel);
    platform::TestHooks::reach("remote.upload.fingerprinted");
    // What went up and never took its name goes again, unless a message
    // names it as the pending upload.
    bool stagedPending = true;
    const auto removeStaged = qScopeGuard([&] {
        if (!stagedPending)
            return;
        try {
            detail::removeTree(*this, folder, stagedName, {});
        } catch (const std::exception&) {
        }
    });
    sender.send(transferSessions, cancel);
    platform::TestHooks::reach("remote.upload.sent");

    if (verifyContents) {
        const QString staging
            = stagingParent(source, cancel) + QStringLiteral("/Tarnwick-upload-") + uuidText();
        if (::mkdir(Paths::encode(staging).constData(), 0700) != 0)
            platform::SystemError::throwErrno(staging);
        const auto removeStaging = qScopeGuard([&] {
            try {
                platform::TreeWalk::removeTree(staging);
            } catch (const std::exception&) {
            }
        });
        const QString copy = staging + QLatin1Char('/') + stagedName;
        // What was sent is known: no listing to read it back by.
        try {
            sender.fetchBack(copy, transferSessions, cancel);
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            if (!listedName(listBlocking(folder, cancel), stagedName))
                throw shared::StorageError::changedItem(finalName);
            throw;
        }
        if (shared::TransferFingerprint::digest(copy, cancel) != sourceDigest)
            throw CommandFailure(uploadMismatchMessage);
    }

    // Where the new item goes on undo, reserved before it takes its name so
    // that an upload in place always has its way back.
    const std::vector<RemoteItem> current = listBlocking(folder, cancel);
    const QString newRecovery = detail::recoveryPathIn(*this, folder, current, finalName, cancel);
    const auto still = replacing ? std::find_if(current.begin(), current.end(),
                           [&](const RemoteItem& item) { return item.name == existing->name; })
                                 : current.end();
    if (still == current.end()) {
        // The listing just made is the check a move would make.
        if (listedName(current, finalName))
            throw shared::StorageError::alreadyExists(finalName);
        detail::renameOnServer(*this, staged, target, folder, cancel);
    } else {
        const QString displaced = detail::recoveryEntry(folder, existing->name);
        const QString state = detail::recordedState(*this, folder, *still, cancel);
        const QString existingPath = child(folder, existing->name);
        try {
            detail::swapIntoPlace(*this, folder, existingPath, displaced, staged, target, cancel);
        } catch (const std::exception&) {
            // The old item may have gone into the recovery folder before the
            // new one failed to take its name: it comes back.
            if (listedName(listBlocking(folder), existing->name))
                throw;
            try {
                move(displaced, existingPath);
            } catch (const std::exception& rollback) {
                stagedPending = false;
                throw CommandFailure(uploadRollbackMessage(displaced, staged, platform::describe(rollback)));
            }
            throw;
        }
        report.undo.push_back({displaced, target, state});
    }
    stagedPending = false;
    report.undo.push_back({target, newRecovery, std::nullopt});
    report.destination = target;
    return report;
}

} // namespace tarnwick::remote
