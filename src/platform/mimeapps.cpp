/*
 * Reads and edits one key of the default applications group by working on the file's lines, not on
 * a parsed model, so that unknown content survives an edit. Both defaultFor() and withDefault()
 * walk the lines from the top, note at each group line whether the wanted group has begun, and
 * compare keys through keyOf().
 */
#include "platform/mimeapps.h"

#include "platform/appfolders.h"

#include <QList>

namespace tarnwick::platform::MimeApps {
namespace {

const QByteArray defaultsGroup = "[Default Applications]";

bool isGroupLine(const QByteArray& line) { return line.trimmed().startsWith('['); }

// The key of a "key=value" line, blanks around it dropped; empty for others.
QByteArray keyOf(const QByteArray& line)
{
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0 || line.trimmed().startsWith('#'))
        return {};
    return line.left(equals).trimmed();
}

} // namespace

QString userListPath() { return AppFolders::configHome() + QStringLiteral("/mimeapps.list"); }

bool isDesktopId(const QString& id)
{
    // The suffix alone is 8 characters, so an id needs at least one more in front of it.
    if (!id.endsWith(QStringLiteral(".desktop")) || id.size() <= 8 || id.startsWith(u'-') || id.contains(u'/'))
        return false;
    // This also shuts out blanks, semicolons and line breaks, so an id can't spill into another
    // value or line of the list.
    for (const QChar c : id)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_'))
            return false;
    return true;
}

std::optional<QString> defaultFor(const QByteArray& list, const QString& type)
{
    bool inDefaults = false;
    const QByteArray key = type.toUtf8();
    for (const QByteArray& line : list.split('\n')) {
        // A group line switches the state either way, so a group that appears twice is searched
        // both times and the first match wins.
        if (isGroupLine(line))
            inDefaults = line.trimmed() == defaultsGroup;
        else if (inDefaults && keyOf(line) == key)
            return QString::fromUtf8(line.mid(line.indexOf('=') + 1).trimmed());
    }
    return std::nullopt;
}

QByteArray withDefault(const QByteArray& list, const QString& type, const QString& desktopId)
{
    const QByteArray key = type.toUtf8();
    const QByteArray line = key + '=' + desktopId.toUtf8();
    QList<QByteArray> lines = list.split('\n');
    // A file ending in a line break splits into a last empty piece.
    const bool endsInBreak = list.isEmpty() || list.endsWith('\n');
    // An empty list also splits into one empty piece; dropping it leaves no lines at all.
    if (endsInBreak)
        lines.removeLast();

    // Index of the header of the defaults group being walked, or -1 outside one.
    qsizetype group = -1;
    bool done = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isGroupLine(lines[i])) {
            if (group >= 0 && !done && !desktopId.isEmpty()) {
                // The group ends without the key: it goes after its last key.
                qsizetype at = i;
                // Steps back over blank lines, so the key joins the group's entries and the gap
                // before the next header stays.
                while (at > group + 1 && lines[at - 1].trimmed().isEmpty())
                    --at;
                lines.insert(at, line);
                done = true;
                // The insertion moved the header down by one; i must point at it again before it
                // is examined below.
                ++i;
            }
            group = lines[i].trimmed() == defaultsGroup ? i : -1;
            continue;
        }
        if (group < 0 || keyOf(lines[i]) != key)
            continue;
        // Once the key is set, further copies of it are dropped; with an empty id every copy is.
        // Stepping i back keeps the line that moves up from being skipped.
        if (done || desktopId.isEmpty()) {
            lines.removeAt(i--);
        } else {
            lines[i] = line;
            done = true;
        }
    }
    // Reached unset when the defaults group is the last one or there is none. An empty list with
    // text/plain and a.desktop becomes the header line followed by text/plain=a.desktop.
    if (!done && !desktopId.isEmpty()) {
        if (group >= 0) {
            qsizetype at = lines.size();
            while (at > group + 1 && lines[at - 1].trimmed().isEmpty())
                --at;
            lines.insert(at, line);
        } else {
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines << QByteArray();
            lines << defaultsGroup << line;
        }
    }
    QByteArray out = lines.join('\n');
    // A key set inside the loop leaves a missing final line break missing; a line added after the
    // loop leaves done false and gets one.
    if (!lines.isEmpty() && (endsInBreak || !done))
        out += '\n';
    return out;
}

} // namespace tarnwick::platform::MimeApps
