/*
 * Locates the user's autostart entry and decides from an entry's text whether it starts the
 * program, scanning line by line and heeding only keys inside the [Desktop Entry] group.
 */
#include "platform/autostart.h"

#include "platform/appfolders.h"

#include <QList>

namespace tarnwick::platform::Autostart {

QString folder() { return AppFolders::configHome() + QStringLiteral("/autostart"); }
QString entryPath(const QString& desktopId) { return folder() + u'/' + desktopId; }

bool startsProgram(const QByteArray& entry)
{
    bool inEntry = false;
    bool seen = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            seen = seen || inEntry;
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf('=');
        // Skips lines without "=" and those with nothing before it.
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    // Text without the group starts nothing, so empty text gives false.
    return seen;
}

} // namespace tarnwick::platform::Autostart
