#pragma once
// The record of a cut: what was cut and one fingerprint each (the digest of
// what was staged or read when the cut was made). A paste asks it whether
// what it transferred is what was cut, then lets it remove the sources; it
// removes them only once, and only after each source was checked again
// against its fingerprint.
//
// Main thread: its calls start there and resume there after every await.
// Held by shared pointer (the clipboard state and the paste that uses it).

#include "model/properties/virtualfilereference.h"
#include "shared/transferfingerprint.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <vector>

namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::model {

class TransferCutReceipt {
public:
    // `stamps` (empty, or one per reference) are the stamps of fingerprints
    // taken of local sources themselves: a source that still has its stamp
    // is not read again before it is removed.
    TransferCutReceipt(std::vector<VirtualFileReference> references, std::vector<QByteArray> fingerprints,
        std::vector<QByteArray> stamps = {});

    const std::vector<VirtualFileReference>& references() const { return m_references; }
    const std::vector<QByteArray>& fingerprints() const { return m_fingerprints; }
    // The fingerprint of the i-th source as taken, with its stamp if any.
    shared::TransferFingerprint::Taken taken(std::size_t index) const;
    bool consumed() const { return *m_consumed; }

    // The staging folders of the cut's copies; discarded once the receipt
    // removed its sources.
    std::vector<QUrl> stagingFolders;

    // The receipt of some of the cut items (indices into references()); it
    // shares the consumed mark, so that the cut is still removed only once.
    std::shared_ptr<TransferCutReceipt> subset(const std::vector<std::size_t>& indices) const;

    // Succeeds when the files, in any order, have the recorded fingerprints,
    // one each. Fails with "The transfer selection changed. Cut
    // the items again." when the counts differ, StorageError::changedItem
    // (the file's name) at the first file that differs, or the digest's
    // error.
    QCoro::Task<void> validatePayload(std::vector<QUrl> urls) const;

    // Checks every source against its fingerprint, then removes them one
    // after another. Does its work on the first call only (later calls give
    // an empty report); never throws: a failure is a line of the report, and
    // a failed check removes nothing at all.
    QCoro::Task<storage::OperationReport> consume(storage::StorageService& storage);

private:
    std::vector<VirtualFileReference> m_references;
    std::vector<QByteArray> m_fingerprints;
    std::vector<QByteArray> m_stamps;
    std::shared_ptr<bool> m_consumed = std::make_shared<bool>(false);
};

// The fingerprint of a local item, computed off the main thread.
QFuture<QByteArray> fingerprintOf(const QUrl& url, platform::CancelToken cancel = {});
// The same with the stamp that lets it be reused.
QFuture<shared::TransferFingerprint::Taken> fingerprintTaken(const QUrl& url, platform::CancelToken cancel = {});

} // namespace tarnwick::model
