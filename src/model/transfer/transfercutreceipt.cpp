/*
 * Decides whether a cut may take away its sources, and removes them. Digests are computed off the
 * main thread and awaited. validatePayload() compares the transferred files with the fingerprints;
 * consume() then checks all the sources before it removes the first, merges members of one archive
 * into one removal, and discards the staged copies at the end. Receipts made by subset() share one
 * consumed mark with the receipt they came from, so whichever is consumed first bars the others.
 */
#include "model/transfer/transfercutreceipt.h"

#include "model/transfer/clipboardstaging.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "platform/serialexecutor.h"
#include "storage/processservice.h"
#include "storage/storageservice.h"
#include "shared/transferfingerprint.h"

#include <QCoroFuture>

#include <algorithm>
#include <functional>

namespace tarnwick::model {

QFuture<QByteArray> fingerprintOf(const QUrl& url, platform::CancelToken cancel)
{
    // The path is worked out here and captured by value, so the task does not depend on the
    // caller's URL staying alive.
    return platform::runDetached([path = platform::Paths::localPath(url), cancel] {
        return shared::TransferFingerprint::digest(path, cancel);
    });
}

QFuture<shared::TransferFingerprint::Taken> fingerprintTaken(const QUrl& url, platform::CancelToken cancel)
{
    return platform::runDetached([path = platform::Paths::localPath(url), cancel] {
        return shared::TransferFingerprint::take(path, cancel);
    });
}

TransferCutReceipt::TransferCutReceipt(
    std::vector<VirtualFileReference> references, std::vector<QByteArray> fingerprints, std::vector<QByteArray> stamps)
    : m_references(std::move(references))
    , m_fingerprints(std::move(fingerprints))
    , m_stamps(std::move(stamps))
{
}

shared::TransferFingerprint::Taken TransferCutReceipt::taken(std::size_t index) const
{
    shared::TransferFingerprint::Taken taken;
    // An index past the end leaves the field empty. Stamps are often absent altogether, and the
    // digest is then returned alone.
    if (index < m_fingerprints.size())
        taken.digest = m_fingerprints[index];
    if (index < m_stamps.size())
        taken.stamp = m_stamps[index];
    return taken;
}

std::shared_ptr<TransferCutReceipt> TransferCutReceipt::subset(const std::vector<std::size_t>& indices) const
{
    std::vector<VirtualFileReference> references;
    std::vector<QByteArray> fingerprints;
    std::vector<QByteArray> stamps;
    // The parts are picked in the order of the indices: {2, 0} gives the third item, then the
    // first, in each list. Indices out of range are skipped, separately for each list, so missing
    // stamps do not matter.
    for (std::size_t index : indices) {
        if (index < m_references.size())
            references.push_back(m_references[index]);
        if (index < m_fingerprints.size())
            fingerprints.push_back(m_fingerprints[index]);
        if (index < m_stamps.size())
            stamps.push_back(m_stamps[index]);
    }
    auto part = std::make_shared<TransferCutReceipt>(std::move(references), std::move(fingerprints), std::move(stamps));
    // Replaces the fresh mark of the new receipt with this one's, so both read and write the same
    // bool.
    part->m_consumed = m_consumed;
    part->stagingFolders = stagingFolders;
    return part;
}

// The URLs are taken by value because the coroutine still reads them after it has been suspended;
// the receipt itself must be kept alive by the caller.
QCoro::Task<void> TransferCutReceipt::validatePayload(std::vector<QUrl> urls) const
{
    if (urls.size() != m_fingerprints.size())
        throw storage::CommandFailure(QStringLiteral("The transfer selection changed. Cut the items again."));
    // The copies may be reported in the order they finished: each has to
    // match a fingerprint of its own, whichever.
    std::vector<bool> matched(m_fingerprints.size(), false);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const QByteArray digest = co_await fingerprintOf(urls[i]);
        std::size_t found = 0;
        // With fingerprints A, A, B and files digesting to A, B, A, the files take slots 0, 2 and
        // 1. A third A in place of the B would find both A slots used and fail.
        while (found < m_fingerprints.size() && (matched[found] || m_fingerprints[found] != digest))
            ++found;
        if (found < m_fingerprints.size())
            matched[found] = true;
        else
            throw storage::StorageError::changedItem(platform::Paths::lastComponent(platform::Paths::localPath(urls[i])));
    }
}

namespace {

QString line(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// The digest of the source as it is now. A local source is read where it
// lies (its digest is the digest of any copy of it), unless it still has
// the stamp of the fingerprint taken of it; an archive member is extracted
// into a staging folder of its own first.
// Made outside the coroutine: g++ 12 destroys a capturing lambda written
// inside a co_await expression twice.
QFuture<QByteArray> fingerprintNow(const QUrl& url, shared::TransferFingerprint::Taken taken)
{
    return platform::runDetached([path = platform::Paths::localPath(url), taken = std::move(taken)] {
        return shared::TransferFingerprint::current(path, taken);
    });
}

QCoro::Task<QByteArray> currentFingerprint(
    const VirtualFileReference& reference, shared::TransferFingerprint::Taken taken)
{
    if (const auto* local = reference.localOrigin())
        co_return co_await fingerprintNow(local->url, std::move(taken));
    // Never finished on purpose: the extracted copy is needed only for its digest, and the folder
    // goes when the coroutine ends, by return or by exception.
    ClipboardStaging::Filling staging;
    const QUrl copy = co_await reference.materialize(staging.url());
    co_return co_await fingerprintOf(copy);
}

} // namespace

QCoro::Task<storage::OperationReport> TransferCutReceipt::consume(storage::StorageService& storage)
{
    storage::OperationReport report;
    // Tested and set before the first await, so that a second call made while this one is
    // suspended finds it set. It stays set after a failure too: the items must then be cut again.
    if (*m_consumed)
        co_return report;
    *m_consumed = true;
    // Every source needs its own fingerprint: with fewer, some source would
    // be removed unchecked.
    if (m_references.size() != m_fingerprints.size()) {
        report.errors.append(line(QStringLiteral("The transfer selection changed. Cut the items again.")));
        co_return report;
    }
    // A loop of its own ahead of the removals, so that a changed last source still leaves the
    // first one in place.
    for (std::size_t i = 0; i < m_references.size(); ++i) {
        try {
            if (co_await currentFingerprint(m_references[i], taken(i)) != m_fingerprints[i])
                throw storage::StorageError::changedItem(m_references[i].item.name());
        } catch (const std::exception& error) {
            report.errors.append(line(platform::describe(error)));
            co_return report;
        }
    }
    // The members of one archive go in one rebuild: one new version of it,
    // which one undo takes back.
    std::vector<std::pair<const VirtualFileReference::Archive*, QSet<QString>>> archives;
    // Stored as functions, not started futures: each removal begins only when the one before it
    // has succeeded. The references they capture stay valid because the receipt and these locals
    // outlive the loop that calls them.
    std::vector<std::function<QFuture<storage::OperationReport>()>> removals;
    for (const VirtualFileReference& reference : m_references) {
        const auto* member = reference.archive();
        if (!member) {
            removals.push_back([&reference, &storage] { return reference.remove(storage); });
            continue;
        }
        // For member x of an archive, a local file f and member y of the same archive, this gives
        // two removals: the archive with {x, y}, then f.
        const auto same = std::find_if(archives.begin(), archives.end(),
            [&](const auto& group) { return group.first->archive == member->archive; });
        if (same != archives.end()) {
            same->second.insert(member->member.path);
            continue;
        }
        archives.emplace_back(member, QSet<QString>{member->member.path});
        // Captures the index because a later emplace_back may move the vector's elements. The set
        // of paths is read when the function is called, so members added after this point are
        // included.
        removals.push_back([&archives, index = archives.size() - 1, &storage] {
            const auto& [first, paths] = archives[index];
            return VirtualFileReference::removeMembers(first->archive, first->password, paths, storage);
        });
    }
    for (const auto& removal : removals) {
        storage::OperationReport removed;
        try {
            removed = co_await removal();
        } catch (const std::exception& error) {
            report.errors.append(line(platform::describe(error)));
            co_return report;
        }
        // Merged before the errors are looked at, so that a removal that partly succeeded still
        // reports what it did and how to undo it.
        report.completed.insert(report.completed.end(), removed.completed.begin(), removed.completed.end());
        report.undo.insert(report.undo.end(), removed.undo.begin(), removed.undo.end());
        report.errors.append(removed.errors);
        if (!removed.errors.isEmpty())
            co_return report;
    }
    // Reached only when every removal went through; after a failure the staged copies remain.
    for (const QUrl& folder : stagingFolders)
        ClipboardStaging::discard(folder);
    co_return report;
}

} // namespace tarnwick::model
