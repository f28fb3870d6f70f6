#pragma once
// A request to bring cloud files onto this computer as one window
// operation, "Requesting cloud download": the storage service reads each
// file through so that its provider fetches the content. Not undoable.
//
// Thread: main thread.

#include <QUrl>
#include <QUuid>

#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

namespace CloudDownloadRequest {

inline constexpr char title[] = "Requesting cloud download";

// Queues the operation for the URLs on the window (started at once when the
// queue is idle) and returns its identifier.
QUuid queue(MainPageViewModel& window, std::vector<QUrl> urls);

} // namespace CloudDownloadRequest
} // namespace tarnwick::model
