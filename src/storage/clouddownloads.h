#pragma once
// Bringing cloud files onto this computer.
//
// Linux reports no synchronisation state for files: a provider folder is one
// the user registered, or one of the fixed places in the home folder (see
// shared/cloudstate.h), and its items are provider-local. Downloading an
// item therefore reads the whole file once, in 1 MiB chunks that are dropped
// at once, which makes a provider's file system fetch the content. No item
// is ubiquitous in the iCloud sense, so removing a local download always
// fails with its message.
//
// Stateless. download blocks the caller's thread while it reads;
// downloadAsync runs it on the global thread pool.

#include "platform/cancel.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>

namespace tarnwick::storage {

class CloudService {
public:
    CloudService() = delete;

    static const QString regularFileMessage; // "Choose a regular cloud file to download."
    // "Only an uploaded iCloud file without conflicts can have its local download removed."
    static const QString evictMessage;

    static constexpr qint64 chunkSize = 1024 * 1024;

    // Reads every item through, in input order. `completed` lists the items
    // read to the end; every refused or failed item adds the line
    // "<name>: <localized description>" to `errors` and the next item
    // follows. An item outside a provider folder, a folder or a symbolic
    // link is refused with regularFileMessage. The token is checked before
    // each item and after each chunk; a cancelled call throws
    // platform::Cancelled and returns no report.
    static OperationReport download(const QList<QUrl>& urls, const platform::CancelToken& cancel = {});

    // The same on a worker thread; the future carries the report or
    // platform::Cancelled. Cancel through the token.
    static QFuture<OperationReport> downloadAsync(const QList<QUrl>& urls, const platform::CancelToken& cancel = {});

    // Reads the item's status without following a final link (its error is
    // thrown), then refuses with CommandFailure(evictMessage): no item here
    // is an uploaded iCloud file.
    static void evictICloud(const QUrl& url);
};

} // namespace tarnwick::storage
