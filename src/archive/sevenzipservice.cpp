#include "archive/sevenzipservice.h"

#include "archive/staging.h"
#include "archive/toolrunner.h"
#include "platform/paths.h"
#include "storage/processservice.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tarnwick::archive::SevenZipService {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;

namespace {

// Without a password the tool is told so: it would otherwise ask for one on
// its closed input and fail with "Break signaled".
QStringList promptless(QStringList arguments, const std::optional<QByteArray>& input)
{
    if (!input)
        arguments.insert(arguments.indexOf(QStringLiteral("--")), QStringLiteral("-p"));
    return arguments;
}

// The tool's own words, except where the user can mend it in the password
// field.
[[noreturn]] void failTool(const QString& text, int status, const std::optional<QByteArray>& input)
{
    if (text.contains(QLatin1String("Wrong password")))
        throw ArchiveFailure(input ? QStringLiteral("The archive password is wrong.")
                                   : QStringLiteral("This archive is encrypted. Enter its password."));
    throw storage::CommandFailure(text.isEmpty() ? storage::ProcessService::failedStatusMessage(status) : text);
}

} // namespace

std::optional<QByteArray> input(const QString& password)
{
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r')) || password.contains(QChar(0)))
        throw ArchiveFailure(QStringLiteral("Archive passwords cannot contain line breaks or NUL characters."));
    if (password.isEmpty())
        return std::nullopt;
    const QByteArray line = password.toUtf8() + '\n';
    return line + line;
}

namespace {

[[noreturn]] void failListing(const char* message)
{
    throw ArchiveFailure(QString::fromLatin1(message));
}

// Reads the listing a line at a time, so that a large listing never has to
// be held whole; each block becomes a member as soon as it ends.
class ListingParser {
public:
    void feed(const QString& text)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !isBreak(text.at(i)))
                continue;
            line(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }

    std::vector<ArchiveMember> finish()
    {
        endBlock();
        return std::move(m_members);
    }

private:
    static bool isBreak(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    }

    void line(QStringView text)
    {
        if (text.isEmpty()) {
            endBlock();
            return;
        }
        // The tool asks for a password on standard output ("Enter password:",
        // or "Enter password (will not be echoed):" for hidden names).
        if (text.startsWith(QLatin1String("Enter password")) && text.endsWith(QLatin1Char(':')))
            return;
        const qsizetype separator = text.indexOf(QLatin1String(" = "));
        if (separator < 0)
            failListing("Unsupported archive entry name or listing.");
        const QStringView key = text.left(separator);
        for (const auto& [known, value] : m_block)
            if (known == key)
                failListing("Ambiguous archive listing.");
        m_block.emplace_back(key.toString(), text.mid(separator + 3).toString());
    }

    const QString* find(QLatin1String key) const
    {
        for (const auto& [known, value] : m_block)
            if (known == key)
                return &value;
        return nullptr;
    }

    // "yyyy-MM-dd HH:mm:ss", anything after it ignored; the distant past when
    // it does not read. The tool runs in UTC (toolrunner.h).
    static QDateTime utcTime(const QString& text)
    {
        static constexpr int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
        if (text.size() < 19 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-')
            || text.at(10) != QLatin1Char(' ') || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':'))
            return ArchiveMember::distantPast();
        for (int i : digits)
            if (!text.at(i).isDigit())
                return ArchiveMember::distantPast();
        const auto number = [&](int from, int length) { return text.mid(from, length).toInt(); };
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2));
        if (!date.isValid() || !time.isValid())
            return ArchiveMember::distantPast();
        return QDateTime(date, time, Qt::UTC);
    }

    static const QString* nonEmpty(const QString* value) { return value && !value->isEmpty() ? value : nullptr; }

    void endBlock()
    {
        if (m_block.empty())
            return;
        m_members.push_back(convert());
        m_block.clear();
    }

    ArchiveMember convert()
    {
        const QString* path = find(QLatin1String("Path"));
        const QString* sizeText = find(QLatin1String("Size"));
        bool ok = false;
        const std::int64_t size = sizeText ? sizeText->toLongLong(&ok) : 0;
        if (!path || !ok || size < 0)
            failListing("Incomplete archive listing.");
        const QStringList components = ArchivePaths::validatedPath(*path);
        if (components.isEmpty())
            failListing("Empty archive entry.");
        QString normalized = components.join(QLatin1Char('/'));
        if (m_seen.contains(normalized))
            failListing("Duplicate archive paths cannot be extracted safely.");
        m_seen.insert(normalized);

        const QString* attributesValue = find(QLatin1String("Attributes"));
        const QString attributes = attributesValue ? *attributesValue : QString();
        const QString* modeValue = find(QLatin1String("Mode"));
        const QStringList words = attributes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString modeText = words.isEmpty() ? (modeValue ? *modeValue : QString()) : words.last();
        const QString* folder = find(QLatin1String("Folder"));
        // The tool prints both link keys, empty, for every tar member.
        const QString* symbolic = nonEmpty(find(QLatin1String("Symbolic Link")));
        const QString* hard = nonEmpty(find(QLatin1String("Hard Link")));

        ArchiveMember member;
        member.size = size;
        // Windows attribute letters come in any order ("D", "RD", "HD").
        member.directory = (folder && *folder == QLatin1String("+"))
            || (!words.isEmpty() && words.first().contains(QLatin1Char('D')))
            || modeText.startsWith(QLatin1Char('d')) || attributes.contains(QLatin1String(" dr"));
        member.link = symbolic || hard || attributes.contains(QLatin1String(" lr"))
            || (modeValue && modeValue->startsWith(QLatin1Char('l'))) || modeText.startsWith(QLatin1Char('l'));
        const QString* encrypted = find(QLatin1String("Encrypted"));
        member.encrypted = encrypted && *encrypted == QLatin1String("+");
        if (modeText.size() == 10) {
            std::uint16_t bits = 0;
            for (int i = 0; i < 9; ++i)
                if (QStringLiteral("rwxst").contains(modeText.at(i + 1)))
                    bits |= std::uint16_t(1u << (8 - i));
            member.posixPermissions = bits;
        }
        const QString* modified = find(QLatin1String("Modified"));
        member.modified = modified ? utcTime(*modified) : ArchiveMember::distantPast();
        if (symbolic)
            member.linkTarget = *symbolic;
        else if (hard)
            member.linkTarget = *hard;
        member.hardLink = hard != nullptr;
        member.path = member.directory ? normalized + QLatin1Char('/') : normalized;
        return member;
    }

    std::vector<std::pair<QString, QString>> m_block;
    std::vector<ArchiveMember> m_members;
    QSet<QString> m_seen;
};

// Every volume of a split set ("x.001", "x.002"…), else the archive alone:
// what the tool may read.
QStringList volumesOf(const QString& archive)
{
    if (!archive.endsWith(QLatin1String(".001")))
        return {archive};
    QStringList volumes;
    const QString base = archive.left(archive.size() - 3);
    for (int n = 1; n < 1000; ++n) {
        const QString volume = base + QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
        struct stat status {};
        if (::lstat(encode(volume).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            break;
        volumes << volume;
    }
    return volumes.isEmpty() ? QStringList{archive} : volumes;
}

QString privateTemporaryFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : platform::Paths::decode(runtime);
}

QStringList memberCommand(const QString& archive, const QString& member)
{
    return {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-bd"), QStringLiteral("-bsp0"),
        QStringLiteral("-bse2"), QStringLiteral("-spd"), QStringLiteral("--"), archive, member};
}

QStringList parentOf(const QStringList& pieces)
{
    return pieces.mid(0, pieces.size() - 1);
}

QString joined(const QString& root, const QStringList& pieces)
{
    return root + QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

void applyAttributes(int fd, const ArchiveMember& member, const QString& path, mode_t umaskedMode)
{
    if (member.modified != ArchiveMember::distantPast()) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {member.modified.toSecsSinceEpoch(), 0}};
        if (::futimens(fd, times) != 0)
            SystemError::throwErrno(path);
    }
    if (member.posixPermissions && ::fchmod(fd, umaskedMode) != 0)
        SystemError::throwErrno(path);
}

// Streams one member's data into a new file at `pieces`; the tool may not
// write more than the listing declared.
void extractFile(detail::StagingFolder& staging, const QString& archive, const QString& memberPath,
    const ArchiveMember& member, const QStringList& pieces, const std::optional<QByteArray>& password,
    const platform::CancelToken& cancel)
{
    staging.folder(parentOf(pieces));
    const QString location = joined(staging.path(), pieces);
    detail::ToolRun run;
    run.arguments = promptless(memberCommand(archive, memberPath), password);
    run.input = password;
    run.outputFile = location;
    run.readOnly = volumesOf(archive);
    run.fileSizeLimit = member.size + 1;
    const detail::ToolResult result = detail::runSevenZip(run, cancel);
    // What a missing password leaves is no sign of a hostile archive.
    if (result.status != 0 && result.output.contains("Wrong password"))
        failTool(QString::fromUtf8(result.output), result.status, password);
    const FileDescriptor file(::openat(staging.folder(parentOf(pieces)), encode(pieces.last()).constData(),
        O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0)
        SystemError::throwErrno(location);
    if (!S_ISREG(status.st_mode) || status.st_size != member.size)
        throw ArchiveFailure(QStringLiteral("Extracted entry size does not match its header."));
    if (result.status != 0)
        failTool(QString::fromUtf8(result.output).trimmed(), result.status, password);
    applyAttributes(file.get(), member, location, staging.mode(member.posixPermissions.value_or(0600)));
}

[[noreturn]] void failEscape()
{
    throw ArchiveFailure(QStringLiteral("Archive link escapes its destination."));
}

using Placed = std::vector<std::pair<const ArchiveMember*, QStringList>>;

// Links after every file: symbolic links checked on disk, one by one and
// all once more at the end; hard links to files already there, or, when
// their file was left out of the selection, to a copy of its data.
void placeLinks(detail::StagingFolder& staging, const QString& archive, const Placed& links,
    const QHash<QString, const ArchiveMember*>& byPath, const QSet<QString>& selected,
    const std::optional<QByteArray>& passwordInput, detail::SpaceGuard& space, const platform::CancelToken& cancel)
{
    std::vector<std::pair<QStringList, QString>> symlinks;
    for (const auto& [member, pieces] : links) {
        cancel.check();
        QString target;
        if (member->linkTarget) {
            target = *member->linkTarget;
        } else {
            if (member->size > 65536)
                throw ArchiveFailure(QStringLiteral("Archive link target is too long."));
            detail::ToolRun run;
            run.arguments = promptless(memberCommand(archive, member->path), passwordInput);
            run.input = passwordInput;
            run.readOnly = volumesOf(archive);
            run.captureLimit = 65536 + 4096;
            const QByteArray data = detail::runSevenZipChecked(run, cancel).output;
            target = QString::fromUtf8(data);
            if (data.size() != member->size || target.toUtf8() != data)
                throw ArchiveFailure(QStringLiteral("Invalid archive link target."));
        }
        if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\'))
            || target.contains(QChar(0)))
            throw ArchiveFailure(QStringLiteral("Unsafe archive link target."));
        const QStringList folder = parentOf(pieces);
        if (!member->hardLink) {
            if (!staging.makeSymlink(pieces, target))
                failEscape();
            symlinks.emplace_back(folder, target);
            continue;
        }
        QStringList resolved;
        try {
            resolved = ArchivePaths::validatedPath(target);
        } catch (const ArchiveFailure&) {
            failEscape();
        }
        if (resolved.isEmpty() || !staging.staysInside({}, target))
            failEscape();
        // A selected link whose file was left out takes the file's data.
        const ArchiveMember* file = byPath.value(resolved.join(QLatin1Char('/')));
        if (file && !file->directory && !file->link && !detail::isSelected(file->path, selected)) {
            space.expect(file->size);
            extractFile(staging, archive, file->path, *file, pieces, passwordInput, cancel);
            continue;
        }
        const std::optional<mode_t> type = staging.typeOf(resolved);
        if (!type)
            throw SystemError(ENOENT, joined(staging.path(), resolved));
        if (*type != S_IFREG)
            throw ArchiveFailure(QStringLiteral("Invalid archive hard link."));
        const FileDescriptor from(::fcntl(staging.folder(parentOf(resolved)), F_DUPFD_CLOEXEC, 0));
        if (::linkat(from.get(), encode(resolved.last()).constData(), staging.folder(folder),
                encode(pieces.last()).constData(), 0)
            != 0)
            SystemError::throwErrno(joined(staging.path(), pieces));
    }
    // Once every link exists, each must still stay inside.
    for (const auto& [folder, target] : symlinks)
        if (!staging.staysInside(folder, target))
            failEscape();
}

} // namespace

std::vector<ArchiveMember> parseListing(const QString& text)
{
    ListingParser parser;
    parser.feed(text);
    return parser.finish();
}

std::vector<ArchiveMember> list(const QString& archive, const QString& password, const platform::CancelToken& cancel)
{
    const QStringList arguments{QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
        QStringLiteral("-bd"), QStringLiteral("-sccUTF-8"), QStringLiteral("--"), archive};
    detail::ToolRun run;
    run.input = input(password);
    run.arguments = promptless(arguments, run.input);
    run.readOnly = volumesOf(archive);
    // The listing goes through a private file and is parsed a piece at a
    // time: a large archive's listing is never held whole.
    QTemporaryDir folder(privateTemporaryFolder() + QStringLiteral("/Tarnwick-listing-XXXXXX"));
    if (!folder.isValid())
        throw SystemError(EACCES, privateTemporaryFolder());
    run.outputFile = folder.filePath(QStringLiteral("listing"));
    const detail::ToolResult result = detail::runSevenZip(run, cancel);
    QFile file(run.outputFile);
    if (result.status != 0 || !file.open(QIODevice::ReadOnly)) {
        file.open(QIODevice::ReadOnly);
        failTool((QString::fromUtf8(result.output) + QString::fromUtf8(file.read(4096))).trimmed(), result.status,
            run.input);
    }
    ListingParser parser;
    QByteArray pending;
    while (!file.atEnd()) {
        pending += file.read(1 << 20);
        const qsizetype end = pending.lastIndexOf('\n');
        if (end < 0)
            continue;
        parser.feed(platform::Paths::decode(pending.left(end)));
        pending.remove(0, end + 1);
        cancel.check();
    }
    parser.feed(platform::Paths::decode(pending));
    return parser.finish();
}

storage::OperationReport extract(const QString& archive, const QString& destination, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel, const ExtractionOptions& options)
{
    const std::vector<ArchiveMember> members = list(archive, password, cancel);
    const std::optional<QByteArray> passwordInput = input(password);
    detail::StagingFolder staging(destination);

    // Declared sizes against the free space and the caller's cap, before
    // anything is written.
    std::int64_t declared = 0;
    QHash<QString, const ArchiveMember*> byPath;
    for (const ArchiveMember& member : members) {
        byPath.insert(ArchivePaths::validatedPath(member.path).join(QLatin1Char('/')), &member);
        if (!member.directory && !member.link && detail::isSelected(member.path, selected))
            declared += member.size;
    }
    if (options.maxBytes && declared > *options.maxBytes)
        throw ArchiveFailure(QStringLiteral("Archive items are too large to preview."));
    detail::SpaceGuard space(staging.fd());
    space.expect(declared);

    Placed folders;
    Placed links;
    for (const ArchiveMember& member : members) {
        if (!detail::isSelected(member.path, selected))
            continue;
        cancel.check();
        const QStringList pieces = ArchivePaths::validatedPath(member.path);
        staging.folder(member.directory ? pieces : parentOf(pieces));
        if (options.progress)
            options.progress(member.path);
        if (member.link)
            links.emplace_back(&member, pieces);
        else if (!member.directory)
            extractFile(staging, archive, member.path, member, pieces, passwordInput, cancel);
        else
            folders.emplace_back(&member, pieces);
    }

    placeLinks(staging, archive, links, byPath, selected, passwordInput, space, cancel);

    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.second.join(QLatin1Char('/')).size() > b.second.join(QLatin1Char('/')).size();
    });
    for (const auto& [member, pieces] : folders)
        applyAttributes(staging.folder(pieces), *member, joined(staging.path(), pieces),
            staging.mode(member->posixPermissions.value_or(0700)));
    return staging.place(ArchivePaths::resultName(archive));
}

storage::OperationReport compress(const QStringList& sources, const QString& destination, ArchiveFormat format,
    const QString& password, std::optional<std::int64_t> volumeBytes,
    const std::optional<ArchiveCompressionOptions>& options, const platform::CancelToken& cancel)
{
    QSet<QString> names;
    for (const QString& source : sources) {
        const QString name = platform::Paths::lastComponent(source);
        if (names.contains(name))
            throw ArchiveFailure(QStringLiteral("Select uniquely named items to archive."));
        names.insert(name);
    }
    if (format != ArchiveFormat::zip && format != ArchiveFormat::sevenZip)
        throw ArchiveFailure(QStringLiteral("Split archives use ZIP or 7z format."));
    const QString folder = platform::Paths::parentOf(destination);
    detail::StagingFolder staging(folder, detail::StagingFolder::archivePrefix);

    QStringList arguments{QStringLiteral("a"), format == ArchiveFormat::zip ? QStringLiteral("-tzip") : QStringLiteral("-t7z"),
        QStringLiteral("-bd"), QStringLiteral("-bsp0"), QStringLiteral("-snl")};
    if (options)
        arguments << options->arguments(format);
    if (!password.isEmpty())
        arguments << QStringLiteral("-p")
                  << (format == ArchiveFormat::sevenZip ? QStringLiteral("-mhe=on") : QStringLiteral("-mem=AES256"));
    if (volumeBytes) {
        if (*volumeBytes < 1024)
            throw ArchiveFailure(QStringLiteral("Volumes must be at least 1 KiB."));
        arguments << QStringLiteral("-v%1b").arg(*volumeBytes);
    }
    const QString listName = QStringLiteral("empty.list");
    if (sources.isEmpty()) {
        const FileDescriptor list(::openat(staging.fd(), encode(listName).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!list)
            SystemError::throwErrno(staging.path() + QLatin1Char('/') + listName);
        arguments << QStringLiteral("-i@") + staging.path() + QLatin1Char('/') + listName;
    }
    arguments << QStringLiteral("--") << staging.path() + QLatin1Char('/') + platform::Paths::lastComponent(destination)
              << sources;

    detail::ToolRun run;
    run.arguments = arguments;
    run.input = input(password);
    for (const QString& source : sources)
        run.readOnly << platform::Paths::parentOf(source);
    run.writable << staging.path();
    detail::runSevenZipChecked(run, cancel);
    ::unlinkat(staging.fd(), encode(listName).constData(), 0);

    QStringList products;
    {
        FileDescriptor fd(::openat(staging.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        platform::DirectoryStream stream = platform::DirectoryStream::fromDescriptor(fd);
        if (!stream)
            SystemError::throwErrno(staging.path());
        while (const dirent* entry = ::readdir(stream.get())) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                products << platform::Paths::decode(name);
        }
    }
    std::sort(products.begin(), products.end());
    if (products.isEmpty())
        throw ArchiveFailure(QStringLiteral("No archive was produced."));
    for (const QString& product : products) {
        struct stat status {};
        if (::fstatat(staging.destinationFd(), encode(product).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            throw storage::StorageError::alreadyExists(product);
    }
    storage::OperationReport report;
    QStringList moved;
    for (const QString& product : products) {
        const QByteArray name = encode(product);
        if (::renameat2(staging.fd(), name.constData(), staging.destinationFd(), name.constData(), RENAME_NOREPLACE)
            != 0) {
            const int error = errno;
            for (const QString& done : moved)
                ::unlinkat(staging.destinationFd(), encode(done).constData(), 0);
            if (error == EEXIST)
                throw storage::StorageError::alreadyExists(product);
            throw SystemError(error, folder + QLatin1Char('/') + product);
        }
        moved << product;
        const QString target = folder + QLatin1Char('/') + product;
        report.completed.push_back(platform::Paths::fileUrl(target));
        report.undo.push_back(
            storage::UndoStep::trash(platform::Paths::fileUrl(target), storage::FileIdentity::ofPath(target)));
    }
    return report;
}

} // namespace tarnwick::archive::SevenZipService
