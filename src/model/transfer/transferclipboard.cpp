/*
 * Stages items for a copy or cut and remembers which pasteboard content came of it. prepare() does
 * the slow copying and fingerprinting first, and touches the pasteboard and the process-wide state
 * only after all of it succeeded. A pasteboard together with its change count identifies one
 * content; the queries compare that pair to notice that something else was written since.
 */
#include "model/transfer/transferclipboard.h"

#include "model/transfer/clipboardstaging.h"

#include <QCoroFuture>

namespace tarnwick::model::TransferClipboard {

namespace {

struct State {
    // Weak, so that this state does not keep a closed pasteboard alive. A count of -1 stands for
    // no content.
    std::weak_ptr<Pasteboard> pasteboard;
    int changeCount = -1;
    std::shared_ptr<TransferCutReceipt> receipt;
    std::weak_ptr<Pasteboard> pastedBoard;
    int pastedCount = -1;
};

State& state()
{
    static State value;
    return value;
}

bool same(const std::weak_ptr<Pasteboard>& stored, const std::shared_ptr<Pasteboard>& pasteboard)
{
    // Compares ownership without locking, so it also works once the stored pasteboard is gone. A
    // null argument matches nothing.
    return pasteboard && !stored.owner_before(pasteboard) && !pasteboard.owner_before(stored);
}

} // namespace

std::vector<VirtualFileReference> topLevel(const std::vector<VirtualFileReference>& references)
{
    std::vector<VirtualFileReference> kept;
    for (const VirtualFileReference& candidate : references) {
        const QUrl url = candidate.item.url();
        // With "/a", "/a/b" and "/ab" listed and "/a" a folder, only "/a/b" is dropped: the slash
        // keeps "/ab" apart. Equal URLs do not count as inside each other, so duplicates both
        // stay.
        const bool inside = std::any_of(references.begin(), references.end(), [&](const VirtualFileReference& other) {
            const QUrl folder = other.item.url();
            if (!other.item.isDirectory() || folder == url || folder.scheme() != url.scheme()
                || folder.host() != url.host())
                return false;
            QString path = folder.path();
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            return url.path().startsWith(path);
        });
        if (!inside)
            kept.push_back(candidate);
    }
    return kept;
}

QCoro::Task<storage::OperationReport> prepare(
    std::vector<VirtualFileReference> references, bool cut, std::shared_ptr<Pasteboard> pasteboard,
    platform::CancelToken cancel)
{
    references = topLevel(references);
    // Held by pointer because a Filling cannot be copied or moved when the vector grows. If an
    // await below throws, their destructors remove the folders made so far.
    std::vector<std::unique_ptr<ClipboardStaging::Filling>> folders;
    std::vector<QUrl> staged;
    std::vector<QByteArray> fingerprints;
    for (const VirtualFileReference& reference : references) {
        // A folder each, so that two items of one name never meet.
        folders.push_back(std::make_unique<ClipboardStaging::Filling>());
        staged.push_back(co_await reference.materialize(folders.back()->url(), cancel));
        if (cut)
            fingerprints.push_back(co_await fingerprintOf(staged.back(), cancel));
    }
    // The last point at which cancelling takes everything back; the folders are kept from here on.
    cancel.check();
    std::vector<QUrl> stagingFolders;
    for (const auto& folder : folders) {
        folder->finish();
        stagingFolders.push_back(folder->url());
    }
    if (pasteboard)
        pasteboard->writeUrls(staged, false);
    State& current = state();
    current.pasteboard = pasteboard;
    // Read after the write, so that it is the count of our own content.
    current.changeCount = pasteboard ? pasteboard->changeCount() : -1;
    // A plain copy also ends the receipt of an earlier cut, as that content has been replaced.
    current.receipt.reset();
    if (cut) {
        current.receipt = std::make_shared<TransferCutReceipt>(std::move(references), std::move(fingerprints));
        current.receipt->stagingFolders = std::move(stagingFolders);
    }
    storage::OperationReport report;
    report.completed = std::move(staged);
    co_return report;
}

std::shared_ptr<TransferCutReceipt> currentReceipt(const std::shared_ptr<Pasteboard>& pasteboard)
{
    const State& current = state();
    // same() refuses a null pasteboard, which is why the change count can be read after it.
    if (!current.receipt || current.receipt->consumed() || !same(current.pasteboard, pasteboard)
        || pasteboard->changeCount() != current.changeCount)
        return nullptr;
    return current.receipt;
}

bool holdsUnpastedCut(const std::shared_ptr<Pasteboard>& pasteboard)
{
    if (!pasteboard || !pasteboard->holdsCut())
        return false;
    const State& current = state();
    // A cut marked as pasted at count 12 stays pasted while the count is 12; new content at 13
    // makes it unpasted again.
    return !(same(current.pastedBoard, pasteboard) && current.pastedCount == pasteboard->changeCount());
}

void markCutPasted(const std::shared_ptr<Pasteboard>& pasteboard)
{
    State& current = state();
    current.pastedBoard = pasteboard;
    current.pastedCount = pasteboard ? pasteboard->changeCount() : -1;
}

} // namespace tarnwick::model::TransferClipboard
