/*
 * Parses the typed "/t" command in steps: is it the command at all, which form does it have, and
 * which existing folder does it mean. Text that is not the command gives no value, while a faulty
 * command throws the message to show.
 */
#include "model/terminaladdresscommand.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "shared/visiblename.h"

#include <QDir>
#include <QRegularExpression>

#include <sys/stat.h>

namespace tarnwick::model {

namespace {

bool isFolder(const QString& path)
{
    // stat follows symbolic links, so a link to a folder counts as one.
    struct stat status {};
    return ::stat(platform::Paths::encode(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::optional<QUrl> TerminalAddressCommand::destination(const QString& text, const std::optional<QUrl>& currentFolder)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QString command = text.trimmed();
    const QStringList words = command.split(space, Qt::SkipEmptyParts);
    // The whole first word must match, so "/tmp" is not taken for the command.
    if (words.isEmpty() || words.first() != QLatin1String("/t"))
        return std::nullopt;

    if (words.size() == 1) {
        if (!currentFolder)
            throw platform::Error(QStringLiteral("There is no local folder here to open in Terminal."));
        return currentFolder;
    }
    if (words.at(1) != QLatin1String("cd") || words.size() < 3)
        throw platform::Error(QStringLiteral("Type /t to open Terminal here, or /t cd <folder path>."));

    // The folder is the rest of the text as typed, so names with spaces work.
    QString path = command.mid(command.indexOf(QLatin1String("cd")) + 2).trimmed();
    // stat takes a C string and would stop at the null character, checking a shorter path than the
    // one typed.
    if (path.contains(QChar(0)))
        throw platform::Error(QStringLiteral("The folder path is not valid."));
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (!path.startsWith(QLatin1Char('/'))) {
        if (!currentFolder)
            throw platform::Error(QStringLiteral("Type an absolute folder path after /t cd."));
        path = platform::Paths::localPath(*currentFolder) + QLatin1Char('/') + path;
    }
    // Resolves dots in the text alone: "../b" typed in /home/a becomes /home/b.
    path = QDir::cleanPath(path);
    if (!isFolder(path))
        throw platform::Error(QStringLiteral("The folder “%1” doesn’t exist.").arg(shared::visibleName(path)));
    return platform::Paths::fileUrl(path);
}

} // namespace tarnwick::model
