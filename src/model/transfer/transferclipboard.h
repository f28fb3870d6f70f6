#pragma once
// Copy and cut of items that are not plain local files (members of an
// archive): each top-level item is copied into a staging folder of its own
// and the staged copies go on the pasteboard; a cut also leaves a receipt
// with a fingerprint of each staged copy, which a later paste of this
// pasteboard content uses to remove the sources.
//
// The state (the pasteboard and its change count after the last
// preparation, the receipt of the last cut, the count at which a cut was
// pasted) is one for the whole process. Main thread only.

#include "model/transfer/transfercutreceipt.h"
#include "model/window/windowservices.h"

#include <QCoroTask>

#include <memory>
#include <vector>

namespace tarnwick::model::TransferClipboard {

// Stages the references (those inside another cut or copied folder travel
// with it) one after another, then writes the staged copies to the
// pasteboard as copied files. A failure or cancellation leaves the
// pasteboard and the receipt in force as they were. The report's completed
// are the staged copies.
QCoro::Task<storage::OperationReport> prepare(
    std::vector<VirtualFileReference> references, bool cut, std::shared_ptr<Pasteboard> pasteboard,
    platform::CancelToken cancel = {});

// The receipt of the last cut while the pasteboard still holds what that
// cut wrote and the receipt was not consumed; else none.
std::shared_ptr<TransferCutReceipt> currentReceipt(const std::shared_ptr<Pasteboard>& pasteboard);

// Whether the pasteboard holds items cut (by us or another program) that
// were not pasted yet: a paste moves them once.
bool holdsUnpastedCut(const std::shared_ptr<Pasteboard>& pasteboard);
// Records that the pasteboard's cut was pasted.
void markCutPasted(const std::shared_ptr<Pasteboard>& pasteboard);

// The references that are not inside another one of the list, in order.
std::vector<VirtualFileReference> topLevel(const std::vector<VirtualFileReference>& references);

} // namespace tarnwick::model::TransferClipboard
