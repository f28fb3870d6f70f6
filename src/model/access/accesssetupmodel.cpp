/*
 * Tells whether folders can be read by listing them on the work pool and keeps one result text per
 * name. check looks up a personal folder's path and chooseFolder asks for one; both end in
 * checkPath, which marks the name as being checked, starts the listing and stores the answer. A
 * generation number per name decides which answer counts. The gate at the end combines the stored
 * completion flag with a flag of its own to offer the sheet once.
 */
#include "model/access/accesssetupmodel.h"

#include "model/window/windowservices.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"

#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>

#include <cerrno>

namespace tarnwick::model {

// The folders are looked up once here, so a later change of the user's directories does not reach
// this model. The defaults are held by reference and must outlive it.
AccessSetupModel::AccessSetupModel(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_folders(personalFolders())
{
}

std::vector<AccessSetupModel::Folder> AccessSetupModel::personalFolders()
{
    // QStandardPaths reads user-dirs.dirs of XDG_CONFIG_HOME on every call.
    const auto at = [](QStandardPaths::StandardLocation location) {
        return QStandardPaths::writableLocation(location);
    };
    return {
        {QStringLiteral("Desktop"), at(QStandardPaths::DesktopLocation)},
        {QStringLiteral("Documents"), at(QStandardPaths::DocumentsLocation)},
        {QStringLiteral("Downloads"), at(QStandardPaths::DownloadLocation)},
    };
}

std::optional<QString> AccessSetupModel::result(const QString& name) const
{
    const auto found = m_results.find(name);
    if (found == m_results.end())
        return std::nullopt;
    return *found;
}

// An unknown name, or a folder without a path, does nothing and emits nothing.
void AccessSetupModel::check(const QString& name)
{
    for (const Folder& folder : m_folders)
        if (folder.name == name && !folder.path.isEmpty())
            return checkPath(name, folder.path);
}

bool AccessSetupModel::listable(const QString& path)
{
    platform::FileDescriptor fd(
        ::open(platform::Paths::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const platform::DirectoryStream stream = platform::DirectoryStream::fromDescriptor(fd);
    if (!stream)
        return false;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared first. Opening alone is not enough, as reading the entries can still fail.
    errno = 0;
    while (::readdir(stream.get())) {
    }
    return errno == 0;
}

void AccessSetupModel::checkPath(const QString& name, const QString& path)
{
    m_checking.insert(name);
    m_results.remove(name);
    const int generation = ++m_generation[name];
    emit changed();
    QtConcurrent::run(platform::workPool(), [path] { return listable(path); }).then(this, [this, name, generation](bool ok) {
        // If a name is checked twice, the answers carry 1 and 2. The first finds 2 stored and is
        // dropped, and the name stays marked as checking until the second arrives.
        if (m_generation.value(name) != generation)
            return;
        m_results.insert(name, QString::fromUtf8(ok ? readable : unreadable));
        m_checking.remove(name);
        emit changed();
    });
}

void AccessSetupModel::chooseFolder(WindowDialogs& dialogs)
{
    dialogs.choose(shared::NativeLocalization::text(QStringLiteral("Open")), true, std::nullopt,
        [self = QPointer(this)](const std::optional<QUrl>& chosen) {
            if (self && chosen)
                self->checkPath(QString::fromLatin1(selectedFolder), platform::Paths::localPath(*chosen));
        });
}

void AccessSetupModel::finish()
{
    m_defaults.set(QString::fromLatin1(completedKey), true);
}

bool AccessSetupModel::completed(const platform::UserDefaults& defaults)
{
    return defaults.boolean(QString::fromLatin1(completedKey)).value_or(false);
}

bool AccessSetupGate::offer(const platform::UserDefaults& defaults)
{
    // A finished sheet returns before m_offered is set, so the flag records real offers only.
    if (m_offered || AccessSetupModel::completed(defaults))
        return false;
    m_offered = true;
    return true;
}

AccessSetupGate& AccessSetupGate::shared()
{
    static AccessSetupGate gate;
    return gate;
}

} // namespace tarnwick::model
