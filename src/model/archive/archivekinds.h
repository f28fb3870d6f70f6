#pragma once
// Which files open as an archive location: decided by the lower-cased
// extension of the URL's path alone, without touching the file. Any thread.

#include <QUrl>

namespace tarnwick::model::ArchiveKinds {

bool supports(const QUrl& url);

} // namespace tarnwick::model::ArchiveKinds
