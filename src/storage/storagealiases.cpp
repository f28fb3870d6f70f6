// Aliases (symbolic links), items from templates and retargeting a shortcut.
// Each new item is built under a hidden staging name in the target folder and
// moved to its final name in one step that never replaces anything; the
// staging entry is removed whatever happens.

#include "storage/storageservice.h"

#include "platform/filemove.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "storage/cancellablecopy.h"
#include "storage/processservice.h"

#include <QDir>

#include <cerrno>

namespace tarnwick::storage {

using namespace detail;
using platform::CancelToken;

namespace {

// A link to the source's absolute path at `path`. Like an alias, it can
// only be made for an item that exists.
void makeAliasAt(const QString& source, const QString& path)
{
    platform::fileStatus(source);
    makeSymbolicLink(source, path);
}

// The absolute, cleaned path a link's text names; empty when it cannot be
// read.
QString linkTarget(const QString& link)
{
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(platform::Paths::encode(link).constData(), text.data(), size_t(text.size()));
    if (length <= 0 || length == text.size())
        return {};
    text.truncate(length);
    const QString target = platform::Paths::decode(text);
    return QDir::cleanPath(target.startsWith(QLatin1Char('/')) ? target : parentPath(link) + QLatin1Char('/') + target);
}

// Whether the target is the shortcut, or a link whose chain of targets
// reaches it: the shortcut would then point at itself in a loop.
bool leadsToShortcut(const QString& target, const QString& shortcut)
{
    QString hop = target;
    for (int links = 0; links < 40; ++links) {
        if (sameEntry(hop, shortcut))
            return true;
        const auto status = platform::tryFileStatus(hop);
        if (!status || !status->isSymbolicLink())
            return false;
        hop = linkTarget(hop);
        if (hop.isEmpty())
            return false;
    }
    return false;
}

OperationReport createdReport(const QString& path)
{
    OperationReport report;
    report.completed.push_back(fileUrl(path));
    report.undo.push_back(UndoStep::trash(fileUrl(path), FileIdentity::ofPath(path)));
    return report;
}

} // namespace

OperationReport StorageService::createAliasNow(const QUrl& sourceUrl, const QUrl& folderUrl, const QString& name)
{
    const QString source = requireLocalPath(sourceUrl);
    const QString folder = requireLocalPath(folderUrl);
    validateName(name);
    const QString finalPath = childPath(folder, name);
    const QString staging = childPath(folder, stagingName(QStringLiteral("alias")));
    try {
        makeAliasAt(source, staging);
        platform::FileMove::renameNoReplace(staging, finalPath);
    } catch (...) {
        removeStaging(staging);
        throw;
    }
    return createdReport(finalPath);
}

OperationReport StorageService::createUniqueAliasNow(const QUrl& source, const QUrl& folder)
{
    const QString base = lastComponent(requireLocalPath(source)) + QStringLiteral(" alias");
    requireLocalPath(folder);
    for (int n = 1; n <= 9999; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral(" %1").arg(n);
        try {
            return createAliasNow(source, folder, name);
        } catch (const platform::SystemError& error) {
            if (error.code() != EEXIST)
                throw;
        }
    }
    throw CommandFailure(QStringLiteral("Could not find an available filename."));
}

OperationReport StorageService::createFromTemplateNow(
    const QUrl& templateUrl, const QUrl& folderUrl, const QString& name, const CancelToken& cancel)
{
    requireLocalPath(templateUrl);
    const QString folder = requireLocalPath(folderUrl);
    validateName(name);
    const QString finalPath = childPath(folder, name);
    if (exists(finalPath))
        throw StorageError::alreadyExists(name);
    const QString staging = childPath(folder, stagingName(QStringLiteral("template")));
    try {
        CancellableCopy::copy(templateUrl, fileUrl(staging), cancel);
        platform::FileMove::renameNoReplace(staging, finalPath);
    } catch (...) {
        removeStaging(staging);
        throw;
    }
    return createdReport(finalPath);
}

OperationReport StorageService::retargetShortcutNow(const QUrl& shortcutUrl, const QUrl& targetUrl)
{
    const QString shortcut = requireLocalPath(shortcutUrl);
    const QString target = requireLocalPath(targetUrl);
    if (!platform::fileStatus(shortcut).isSymbolicLink())
        throw CommandFailure(QStringLiteral("Select a macOS alias or symbolic link."));
    if (leadsToShortcut(target, shortcut))
        throw CommandFailure(QStringLiteral("A shortcut cannot target itself."));
    if (!exists(target))
        throw CommandFailure(QStringLiteral("The new shortcut target does not exist."));

    const QString staging = childPath(parentPath(shortcut), stagingName(QStringLiteral("link")));
    QString trashed;
    try {
        makeSymbolicLink(target, staging);
        trashed = platform::Trash::moveToTrash(shortcut);
        if (trashed.isEmpty())
            throw CommandFailure(
                QStringLiteral("The old shortcut is in Trash, but macOS did not return its location."));
        try {
            platform::FileMove::renameNoReplace(staging, shortcut);
        } catch (...) {
            try {
                platform::FileMove::move(trashed, shortcut);
            } catch (const std::exception&) {
            }
            throw;
        }
    } catch (...) {
        removeStaging(staging);
        throw;
    }
    OperationReport report;
    report.completed.push_back(fileUrl(shortcut));
    report.undo.push_back(UndoStep::move(fileUrl(trashed), fileUrl(shortcut), FileIdentity::ofPath(trashed)));
    report.undo.push_back(UndoStep::trash(fileUrl(shortcut), FileIdentity::ofPath(shortcut)));
    return report;
}

} // namespace tarnwick::storage
