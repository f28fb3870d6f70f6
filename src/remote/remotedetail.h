#pragma once
// What the provider's edits and transfers share; not for other callers.

#include "platform/cancel.h"

#include <QString>

namespace tarnwick::remote {
class RemoteProvider;
}

namespace tarnwick::remote::detail {

// The folder of a remote path as text: /a/b gives /a, /a gives "/", a path
// without a slash gives "".
QString remoteParent(const QString& path);

// Lists `folder` and throws StorageError::alreadyExists when `name` is
// listed (exact, case-sensitive).
void refuseListedName(
    const RemoteProvider& provider, const QString& folder, const QString& name, const platform::CancelToken& cancel);

} // namespace tarnwick::remote::detail
