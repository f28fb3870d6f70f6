/*
 * Turns an address such as "/t cd ~/work" into the URL of the folder where a terminal should open.
 * The command words are split off first, then the remaining path is unquoted and resolved as a
 * file URL, a home path, an absolute path or one relative to the current folder. The result must
 * be an existing folder. No value means the text is not this command at all, while a command with
 * a bad argument throws an error with its message.
 */
#include "model/window/terminaladdresscommand.h"

#include "platform/error.h"
#include "platform/paths.h"

#include <QDir>

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::model {

const QString TerminalAddressCommand::usageMessage = QStringLiteral("Use /t or /t cd <folder path>.");
const QString TerminalAddressCommand::localPathMessage = QStringLiteral("Enter a local folder path after /t cd.");
const QString TerminalAddressCommand::folderMessage = QStringLiteral("Choose a folder.");

namespace {

// The first word after any leading white space, and everything after the
// one white-space character that ends it, unchanged.
struct Split {
    QString word;
    std::optional<QString> rest;
};

// Keeps "no rest" apart from an empty one: "/t" has no rest, "/t " has an empty one. For "/t  cd"
// with two spaces the rest is " cd", and the next split skips the leading space.
Split splitOnce(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    qsizetype end = start;
    while (end < text.size() && !text[end].isSpace())
        ++end;
    Split split{text.mid(start, end - start), std::nullopt};
    if (end < text.size())
        split.rest = text.mid(end + 1);
    return split;
}

QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

platform::Error unsupportedAddress()
{
    return platform::Error(QStringLiteral("Only a local folder address can be opened in Terminal."));
}

// "~" and "~/…" are the user's home, "~name/…" that user's home; a name
// that no user has stays as typed.
QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~bob/x" the slash is at 4, so three characters from position 1 give "bob" and the rest
    // is "/x". Without a slash the length of -1 takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const QByteArray name = platform::Paths::encode(user);
    std::vector<char> buffer(16384);
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return path;
    // pw_dir points into the buffer, so it is decoded before the buffer goes out of scope.
    return platform::Paths::decode(found->pw_dir) + rest;
}

} // namespace

std::optional<QUrl> TerminalAddressCommand::destination(const QString& text, const std::optional<QUrl>& currentFolder)
{
    const Split first = splitOnce(text);
    if (first.word != QLatin1String("/t"))
        return std::nullopt;
    QString path;
    if (first.rest) {
        const Split second = splitOnce(*first.rest);
        // An empty second word is accepted, so "/t" followed by blanks acts like "/t" alone. "/t
        // /tmp" is refused because the path needs "cd" before it.
        if (!second.word.isEmpty() && second.word != QLatin1String("cd"))
            throw platform::Error(usageMessage);
        if (second.rest)
            path = trimmedSpacesAndTabs(*second.rest);
    }
    // One pair of matching quotes around the whole path.
    if (path.size() >= 2 && (path.front() == u'"' || path.front() == u'\'') && path.back() == path.front())
        path = path.mid(1, path.size() - 2);

    QString target;
    if (path.toLower().startsWith(QLatin1String("file://"))) {
        const QUrl url(path, QUrl::StrictMode);
        const QString host = url.host().toLower();
        if (!url.isValid() || !url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost"))
            || url.hasQuery() || url.hasFragment())
            throw unsupportedAddress();
        target = platform::Paths::urlPath(url);
    } else {
        const QString expanded = expandTilde(path);
        // An absolute path needs no current folder. An empty one means the current folder itself,
        // and anything else is appended to it after a slash.
        if (expanded.startsWith(u'/'))
            target = expanded;
        else if (!currentFolder)
            throw platform::Error(localPathMessage);
        else
            target = platform::Paths::localPath(*currentFolder) + (expanded.isEmpty() ? QString() : u'/' + expanded);
    }
    // Tested before stat, whose C string would end at the null character and so name a different
    // path.
    if (target.contains(QChar(0)))
        throw platform::SystemError(EINVAL, target);
    // Works on the text alone, so ".." after a link leads to the folder that holds the link, not
    // to the parent of its target.
    target = QDir::cleanPath(target);

    struct stat status { };
    // stat follows links, so a link to a folder is accepted; a missing or unreachable path throws
    // the system's error.
    if (::stat(platform::Paths::encode(target).constData(), &status) != 0)
        platform::SystemError::throwErrno(target);
    if (!S_ISDIR(status.st_mode))
        throw platform::Error(folderMessage);
    return platform::Paths::fileUrl(target);
}

} // namespace tarnwick::model
