/*
 * Hands the question on to the archive module's own path check, adding no rule.
 */
#include "model/archive/archivekinds.h"

#include "archive/archivemember.h"

namespace tarnwick::model::ArchiveKinds {

bool supports(const QUrl& url)
{
    return archive::ArchivePaths::supports(url);
}

} // namespace tarnwick::model::ArchiveKinds
