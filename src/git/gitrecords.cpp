#include "git/gitrecords.h"

#include <QRegularExpression>

namespace tarnwick::git {

std::vector<GitChange> parseStatus(const QByteArray& bytes)
{
    std::vector<GitChange> changes;
    // Every piece is kept, the empty one after the final NUL too.
    const QList<QByteArray> fields = bytes.split('\0');
    for (qsizetype i = 0; i < fields.size();) {
        const QByteArray& field = fields[i];
        if (field.size() <= 3 || field[2] != ' ') {
            ++i;
            continue;
        }
        GitChange change;
        change.index = QChar(uchar(field[0]));
        change.worktree = QChar(uchar(field[1]));
        change.path = QString::fromUtf8(field.constData() + 3, field.size() - 3);
        const auto movedFrom = [](QChar c) { return c == u'R' || c == u'C'; };
        // A rename or copy is followed by its source path.
        i += movedFrom(change.index) || movedFrom(change.worktree) ? 2 : 1;
        changes.push_back(std::move(change));
    }
    return changes;
}

QString maskedCredentials(const QString& text)
{
    // The user part ends at the first ":"; the password runs to the last "@"
    // before the path, since a password may hold "@" itself.
    static const QRegularExpression address(
        u"([A-Za-z][A-Za-z0-9+.\\-]*://[^/@:\\s]*):[^/\\s]*@"_qs);
    QString masked = text;
    masked.replace(address, u"\\1:***@"_qs);
    return masked;
}

} // namespace tarnwick::git
