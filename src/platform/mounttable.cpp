/*
 * Turns the kernel's mount table into pairs of mount point and type. Lines are split at spaces
 * first and the fields unescaped afterwards, because a space inside a mount point is written as an
 * escape.
 */
#include "platform/mounttable.h"

#include "platform/paths.h"

#include <QFile>

namespace tarnwick::platform::MountTable {

namespace {

// "\040" and friends.
QByteArray unescaped(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(value);
                // Skips the three digits; the loop steps past the backslash. "\040" is octal for
                // 32, so one space comes out.
                i += 3;
                continue;
            }
        }
        out += field.at(i);
    }
    return out;
}

} // namespace

std::vector<MountEntry> read(const QString& tablePath)
{
    std::vector<MountEntry> entries;
    QFile table(tablePath);
    if (!table.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // id parent major:minor root point options [optional...] - type source super
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        // The number of optional fields varies, so the type is found from the lone dash. The last
        // empty piece of the text is dropped here too.
        if (fields.size() < 5 || dash < 5 || dash + 1 >= fields.size())
            continue;
        entries.push_back({Paths::decode(unescaped(fields.at(4))), QString::fromUtf8(unescaped(fields.at(dash + 1)))});
    }
    return entries;
}

} // namespace tarnwick::platform::MountTable
