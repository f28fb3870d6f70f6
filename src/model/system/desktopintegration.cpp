/*
 * Turns two user choices, folder viewer and launch at login, into edits of desktop configuration
 * files that can be taken back. Each edit goes through change(), which records the file's first
 * state and the bytes written under a key in the user defaults; giveBack() reads that record to
 * decide whether the old state may return. The folder viewer choice is checked afterwards by
 * asking xdg-mime again, because the desktop's answer counts and not the file. Errors thrown on
 * the way come back to the caller as text.
 */
#include "model/system/desktopintegration.h"

#include "model/system/systemactions.h"
#include "platform/appfolders.h"
#include "platform/autostart.h"
#include "platform/desktopentry.h"
#include "platform/error.h"
#include "platform/mimeapps.h"
#include "platform/paths.h"
#include "platform/subprocess.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace tarnwick::model {
namespace {

namespace Entry = platform::DesktopEntry;

const QString folderType = QStringLiteral("inode/directory");
// Holds a plain desktop entry name, while the three keys below each hold a map with "before" and
// "written".
const QString previousHandlerKey = QStringLiteral("previousFolderHandler");
const QString mimeAppsKey = QStringLiteral("previousMimeApps");
const QString serviceKey = QStringLiteral("previousFileManagerService");
const QString autostartKey = QStringLiteral("previousAutostartEntry");

// A run that fails, or ends with a status other than 0, reads as no default at all, so callers see
// an empty name instead of an exception. Trimming matters: the output is compared whole with the
// program's desktopId, and a trailing newline would make "tarnwick.desktop" differ.
QString queryFolderDefault()
{
    try {
        const auto result = platform::Subprocess::run({QStringLiteral("/usr/bin/xdg-mime"),
            {QStringLiteral("query"), QStringLiteral("default"), folderType}, {}, {}, std::nullopt});
        return result.status == 0 ? QString::fromUtf8(result.output).trimmed() : QString();
    } catch (const platform::Error&) {
        return {};
    }
}

// What was there before the first change, and what the change wrote.
struct Kept {
    Entry::Snapshot before;
    // The last bytes change() wrote; giveBack() takes any difference from them as someone else's
    // edit.
    QByteArray written;
};

// A record with a missing or mistyped part counts as no record, so nothing is ever restored from
// half of one.
std::optional<Kept> kept(const platform::UserDefaults& defaults, const QString& key)
{
    const auto map = defaults.dictionary(key);
    if (!map)
        return std::nullopt;
    const auto before = Entry::Snapshot::fromMap(map->value(QStringLiteral("before")).toMap());
    const QVariant written = map->value(QStringLiteral("written"));
    if (!before || written.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return Kept{*before, written.toByteArray()};
}

// Writes bytes into a file of the desktop's configuration, keeping the
// file's first state for the way back (a second change keeps the first).
void change(platform::UserDefaults& defaults, const QString& key, const QString& path, const QByteArray& bytes,
    bool validate)
{
    // With a file holding A, writing B and then C leaves a record of before A and written C.
    // Taking a new snapshot on the second change would record B, and the user's own A would be
    // lost.
    const auto earlier = kept(defaults, key);
    const Entry::Snapshot before = earlier ? earlier->before : Entry::snapshotOf(path);
    if (validate)
        Entry::install(path, bytes);
    else
        Entry::write(path, bytes);
    // Recorded only after the write: when that throws, the earlier record, if there is one, still
    // stands.
    defaults.set(key, QVariantMap{{QStringLiteral("before"), before.toMap()}, {QStringLiteral("written"), bytes}});
}

// Puts a file back as it was when nothing changed it since our write;
// answers false when it was changed by someone else (left to the caller).
bool giveBack(platform::UserDefaults& defaults, const QString& key, const QString& path)
{
    const auto earlier = kept(defaults, key);
    if (!earlier)
        return false;
    const Entry::Snapshot now = Entry::snapshotOf(path);
    // The record is dropped here as well, since its old bytes would undo the other edit. The next
    // change() then takes a fresh snapshot.
    if (!now.existed || now.bytes != earlier->written) {
        defaults.remove(key);
        return false;
    }
    Entry::restore(path, earlier->before);
    defaults.remove(key);
    return true;
}

QString reason(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const platform::Error*>(&error))
        return ours->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

// Keeps a reference to the defaults, which must outlive this object.
DesktopIntegration::DesktopIntegration(platform::UserDefaults& defaults, Program program)
    : m_defaults(defaults)
    , m_program(std::move(program))
{
}

DesktopIntegration& DesktopIntegration::shared()
{
    // The program's names are read from SystemActions once, on the first call; later changes there
    // do not reach this object, so they must be filled in before.
    static DesktopIntegration* integration = [] {
        const SystemActions& actions = SystemActions::shared();
        const QString executable
            = actions.executable.isEmpty() ? QCoreApplication::applicationFilePath() : actions.executable;
        return new DesktopIntegration(
            platform::UserDefaults::standard(), {actions.desktopId, executable, QStringLiteral("Vostrel")});
    }();
    return *integration;
}

QString DesktopIntegration::fileManagerServicePath()
{
    return platform::AppFolders::dataHome() + QStringLiteral("/dbus-1/services/org.freedesktop.FileManager1.service");
}

QString DesktopIntegration::autostartPath() const { return platform::Autostart::entryPath(m_program.desktopId); }

bool DesktopIntegration::isFolderViewer() const { return queryFolderDefault() == m_program.desktopId; }

QString DesktopIntegration::folderViewer() { return queryFolderDefault(); }

std::optional<QString> DesktopIntegration::setFolderViewer(bool enabled)
{
    const QString current = queryFolderDefault();
    // Covers both directions: already the viewer and asked to be, or not the viewer and asked not
    // to be. No file is touched then.
    if ((current == m_program.desktopId) == enabled)
        return std::nullopt;
    if (!enabled)
        return giveBackViewer();
    try {
        const QString list = platform::MimeApps::userListPath();
        const QByteArray bytes = Entry::snapshotOf(list).bytes;
        // Passes false for validation because neither this list nor the service file below is a
        // desktop entry.
        change(m_defaults, mimeAppsKey, list, platform::MimeApps::withDefault(bytes, folderType, m_program.desktopId),
            false);
        change(m_defaults, serviceKey, fileManagerServicePath(),
            Entry::render(QStringLiteral("D-BUS Service"),
                {{QStringLiteral("Name"), QStringLiteral("org.freedesktop.FileManager1")},
                    {QStringLiteral("Exec"), Entry::activationArgument(m_program.executable)}}),
            false);
        // Without the removal, a name left by an earlier change could later be offered as the
        // viewer to go back to.
        if (platform::MimeApps::isDesktopId(current))
            m_defaults.set(previousHandlerKey, current);
        else
            m_defaults.remove(previousHandlerKey);
    } catch (const std::exception& error) {
        return reason(error);
    }
    if (queryFolderDefault() != m_program.desktopId) {
        // Not taken (our entry is not installed, say): nothing stays changed.
        giveBackViewer();
        return QStringLiteral("The desktop did not take the folder viewer change.");
    }
    return std::nullopt;
}

// Looks for the previous entry before any file is touched. With no name kept there is nothing to
// look for, and the files are given back directly.
std::optional<QString> DesktopIntegration::restorePreviousViewer()
{
    const QString previous = m_defaults.string(previousHandlerKey).value_or(QString());
    if (!previous.isEmpty()
        && QStandardPaths::locate(QStandardPaths::ApplicationsLocation, previous).isEmpty())
        return QStringLiteral("The previous folder viewer is no longer installed.");
    return giveBackViewer();
}

std::optional<QString> DesktopIntegration::giveBackViewer()
{
    // Read before the files change, since the fallback below may need it to replace our key.
    const QString previous = m_defaults.string(previousHandlerKey).value_or(QString());
    try {
        const QString list = platform::MimeApps::userListPath();
        if (!giveBack(m_defaults, mimeAppsKey, list)) {
            // Changed since by someone else: only our key goes back.
            const Entry::Snapshot now = Entry::snapshotOf(list);
            // If the list names another program by now, that newer choice is left alone.
            if (platform::MimeApps::defaultFor(now.bytes, folderType) == m_program.desktopId)
                Entry::write(list, platform::MimeApps::withDefault(now.bytes, folderType, previous));
        }
        // The answer is ignored: a service file that changed since our write stays as it is.
        giveBack(m_defaults, serviceKey, fileManagerServicePath());
    } catch (const std::exception& error) {
        return reason(error);
    }
    // Reached only when nothing was thrown, so after a failure the name is still there for another
    // try.
    m_defaults.remove(previousHandlerKey);
    if (queryFolderDefault() == m_program.desktopId)
        return QStringLiteral("The desktop still names Vostrel as its folder viewer.");
    return std::nullopt;
}

// An entry that exists is not enough, its content must start the program too. An unreadable one
// counts as off.
bool DesktopIntegration::launchesAtLogin() const
{
    try {
        const Entry::Snapshot entry = Entry::snapshotOf(autostartPath());
        return entry.existed && platform::Autostart::startsProgram(entry.bytes);
    } catch (const platform::Error&) {
        return false;
    }
}

std::optional<QString> DesktopIntegration::setLaunchAtLogin(bool enabled)
{
    try {
        if (enabled) {
            // Goes through the validating install, as this is a desktop entry. Its Exec value
            // needs execArgument and not activationArgument: a percent sign begins a field code
            // here, but not in a D-Bus service file.
            change(m_defaults, autostartKey, autostartPath(),
                Entry::render(QStringLiteral("Desktop Entry"),
                    {{QStringLiteral("Type"), QStringLiteral("Application")}, {QStringLiteral("Name"), m_program.name},
                        {QStringLiteral("Exec"), Entry::execArgument(m_program.executable)},
                        {QStringLiteral("Terminal"), QStringLiteral("false")},
                        {QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")}}),
                true);
        } else if (!giveBack(m_defaults, autostartKey, autostartPath()) && launchesAtLogin()) {
            // An entry we did not write, or changed since: it goes.
            Entry::restore(autostartPath(), {});
        }
    } catch (const std::exception& error) {
        return reason(error);
    }
    return std::nullopt;
}

QString folderLink(const QString& absolutePath)
{
    if (!absolutePath.startsWith(u'/'))
        return {};
    return QStringLiteral("tarnwick://")
        + QString::fromLatin1(platform::Paths::encode(absolutePath).toPercentEncoding(QByteArrayLiteral("/")));
}

} // namespace tarnwick::model
