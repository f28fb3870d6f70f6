#include "archive/sevenzipservice.h"

#include "archive/extractedtree.h"
#include "archive/libarchiveroute.h"
#include "archive/staging.h"
#include "archive/toolrunner.h"
#include "platform/paths.h"
#include "shared/visiblename.h"
#include "storage/processservice.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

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

// The tool's words go to the log; the user reads ours.
[[noreturn]] void failTool(const detail::ToolResult& result, const std::optional<QByteArray>& input)
{
    detail::toolFailure(result, input.has_value(), QStringLiteral("The archive tool could not read this archive."));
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

// Reads the listing a piece at a time, so that a large listing is never held
// whole; each block becomes a member as soon as it ends. It works on the
// tool's bytes and decodes only the texts a member keeps: a listing of
// 100,000 members has about a million lines.
class ListingParser {
public:
    void feed(QByteArrayView bytes)
    {
        if (!m_tail.empty()) {
            m_tail.append(bytes.data(), size_t(bytes.size()));
            const std::string joined = std::exchange(m_tail, {});
            lines(joined, false);
            return;
        }
        lines(bytes, false);
    }

    std::vector<ArchiveMember> finish()
    {
        const std::string last = std::exchange(m_tail, {});
        lines(last, true);
        endBlock();
        return std::move(m_members);
    }

    // Each member's listed CRC-32, by its place in the listing.
    const std::vector<std::optional<quint32>>& checksums() const { return m_checksums; }

private:
    struct Field {
        std::string key;
        std::string value;
    };

    // Every whole line; the rest waits for more bytes, or ends the text.
    void lines(QByteArrayView bytes, bool last)
    {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const qsizetype size = bytes.size();
        qsizetype start = 0;
        // The tool ends its lines with a line feed alone; a name may hold
        // any other character, a line or paragraph separator too.
        for (qsizetype i = 0; i < size; ++i) {
            if (data[i] != '\n')
                continue;
            line(bytes.sliced(start, i - start));
            start = i + 1;
        }
        if (last)
            line(bytes.sliced(start));
        else
            m_tail.assign(bytes.data() + start, size_t(size - start));
    }

    void line(QByteArrayView text)
    {
        if (text.isEmpty()) {
            endBlock();
            return;
        }
        // The tool asks for a password on standard output ("Enter password:",
        // or "Enter password (will not be echoed):" for hidden names).
        if (text.startsWith("Enter password") && text.endsWith(':'))
            return;
        const qsizetype separator = text.indexOf(" = ");
        if (separator < 0)
            failListing("Unsupported archive entry name or listing.");
        const QByteArrayView key = text.first(separator);
        for (size_t i = 0; i < m_used; ++i)
            if (QByteArrayView(m_block[i].key) == key)
                failListing("Ambiguous archive listing.");
        // The fields' strings are kept from block to block: no allocation
        // per line once the first blocks are read.
        if (m_used == m_block.size())
            m_block.emplace_back();
        Field& field = m_block[m_used++];
        field.key.assign(key.data(), size_t(key.size()));
        const QByteArrayView value = text.sliced(separator + 3);
        field.value.assign(value.data(), size_t(value.size()));
    }

    const std::string* find(std::string_view key) const
    {
        for (size_t i = 0; i < m_used; ++i)
            if (m_block[i].key == key)
                return &m_block[i].value;
        return nullptr;
    }

    static QString decoded(const std::string& bytes)
    {
        return platform::Paths::decode(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }

    // A path that validatedPath would return unchanged, split into the same
    // names: relative, no empty, "." or ".." names, no backslash or NUL, no
    // drive letter. Most members' paths are; they skip the splitting.
    static bool isPlain(std::string_view path)
    {
        if (path.empty() || path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
            return false;
        size_t start = 0;
        for (;;) {
            const size_t end = std::min(path.find('/', start), path.size());
            const std::string_view name = path.substr(start, end - start);
            if (name.empty() || name == "." || name == ".." || (start == 0 && name.find(':') != std::string_view::npos))
                return false;
            if (end == path.size())
                return true;
            start = end + 1;
        }
    }

    static bool isAscii(std::string_view text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }

    // "yyyy-MM-dd HH:mm:ss", anything after it ignored; the distant past when
    // it does not read. The tool runs in UTC (toolrunner.h).
    static QDateTime utcTime(std::string_view text)
    {
        static constexpr int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
        if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':'
            || text[16] != ':')
            return ArchiveMember::distantPast();
        for (int i : digits)
            if (text[size_t(i)] < '0' || text[size_t(i)] > '9')
                return ArchiveMember::distantPast();
        const auto number = [&](int from, int length) {
            int value = 0;
            for (int i = from; i < from + length; ++i)
                value = value * 10 + (text[size_t(i)] - '0');
            return value;
        };
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2));
        if (!date.isValid() || !time.isValid())
            return ArchiveMember::distantPast();
        return QDateTime(date, time, Qt::UTC);
    }

    static const std::string* nonEmpty(const std::string* value) { return value && !value->empty() ? value : nullptr; }

    void endBlock()
    {
        if (m_used == 0)
            return;
        m_members.push_back(convert());
        m_used = 0;
    }

    // The permission bits of a ten-letter mode ("-rwxr-xr-x").
    static std::optional<std::uint16_t> permissions(const QString& mode)
    {
        if (mode.size() != 10)
            return std::nullopt;
        std::uint16_t bits = 0;
        for (int i = 0; i < 9; ++i)
            if (QStringLiteral("rwxst").contains(mode.at(i + 1)))
                bits |= std::uint16_t(1u << (8 - i));
        return bits;
    }

    ArchiveMember convert()
    {
        const std::string* path = find("Path");
        const std::string* sizeText = find("Size");
        bool ok = false;
        const std::int64_t size
            = sizeText ? QByteArrayView(sizeText->data(), qsizetype(sizeText->size())).toLongLong(&ok) : 0;
        if (!path || !ok || size < 0)
            failListing("Incomplete archive listing.");
        QString normalized;
        if (isPlain(*path)) {
            normalized = decoded(*path);
        } else {
            const QStringList components = ArchivePaths::validatedPath(decoded(*path));
            if (components.isEmpty())
                failListing("Empty archive entry.");
            normalized = components.join(QLatin1Char('/'));
        }
        const std::string* attributesValue = find("Attributes");
        const std::string_view attributes = attributesValue ? std::string_view(*attributesValue) : std::string_view();
        const std::string* modeValue = find("Mode");
        // Words split at spaces, empty ones skipped: the first and the last.
        const size_t firstStart = attributes.find_first_not_of(' ');
        const bool hasWords = firstStart != std::string_view::npos;
        std::string_view firstWord, lastWord;
        if (hasWords) {
            firstWord = attributes.substr(firstStart, attributes.find(' ', firstStart) - firstStart);
            const size_t lastEnd = attributes.find_last_not_of(' ') + 1;
            const size_t lastSpace = attributes.rfind(' ', lastEnd - 1);
            const size_t lastStart = lastSpace == std::string_view::npos ? 0 : lastSpace + 1;
            lastWord = attributes.substr(lastStart, lastEnd - lastStart);
        }
        const std::string_view modeText
            = hasWords ? lastWord : (modeValue ? std::string_view(*modeValue) : std::string_view());
        const std::string* folder = find("Folder");
        // The tool prints both link keys, empty, for every tar member.
        const std::string* symbolic = nonEmpty(find("Symbolic Link"));
        const std::string* hard = nonEmpty(find("Hard Link"));

        ArchiveMember member;
        member.size = size;
        // Windows attribute letters come in any order ("D", "RD", "HD").
        member.directory = (folder && *folder == "+") || firstWord.find('D') != std::string_view::npos
            || modeText.starts_with('d') || attributes.find(" dr") != std::string_view::npos;
        member.link = symbolic || hard || attributes.find(" lr") != std::string_view::npos
            || (modeValue && modeValue->starts_with('l')) || modeText.starts_with('l');
        const std::string* encrypted = find("Encrypted");
        member.encrypted = encrypted && *encrypted == "+";
        if (isAscii(modeText))
            member.posixPermissions = permissions(QString::fromLatin1(modeText.data(), qsizetype(modeText.size())));
        else
            member.posixPermissions
                = permissions(platform::Paths::decode(QByteArray(modeText.data(), qsizetype(modeText.size()))));
        const std::string* modified = find("Modified");
        member.modified = modified ? utcTime(*modified) : ArchiveMember::distantPast();
        if (symbolic)
            member.linkTarget = decoded(*symbolic);
        else if (hard)
            member.linkTarget = decoded(*hard);
        member.hardLink = hard != nullptr;
        member.path = member.directory ? normalized + QLatin1Char('/') : normalized;
        std::optional<quint32> checksum;
        if (const std::string* crc = nonEmpty(find("CRC")); crc && !member.directory) {
            bool read = false;
            const quint32 value = QByteArrayView(crc->data(), qsizetype(crc->size())).toUInt(&read, 16);
            if (read)
                checksum = value;
        }
        m_checksums.push_back(checksum);
        return member;
    }

    std::vector<Field> m_block;
    size_t m_used = 0;
    // The bytes after the last whole line fed.
    std::string m_tail;
    std::vector<ArchiveMember> m_members;
    std::vector<std::optional<quint32>> m_checksums;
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

// The members' data, one after another in archive order, on standard output.
QStringList memberCommand(const QString& archive, const QStringList& members)
{
    return QStringList{QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-bd"), QStringLiteral("-bsp0"),
               QStringLiteral("-bse2"), QStringLiteral("-spd"), QStringLiteral("--"), archive}
        + members;
}

// What the tree makes of a member, at `path`.
helper::Entry entryOf(const ArchiveMember& member, helper::Entry::Kind kind, const QString& path)
{
    helper::Entry entry;
    entry.path = path;
    entry.kind = kind;
    entry.mode = member.posixPermissions.value_or(kind == helper::Entry::Kind::folder ? 0700 : 0600);
    entry.modified = member.modified == ArchiveMember::distantPast()
        ? timespec{0, UTIME_OMIT}
        : timespec{member.modified.toSecsSinceEpoch(), 0};
    entry.size = member.size;
    return entry;
}

// The members in listing order, each with its listed CRC-32.
struct Listing {
    std::vector<ArchiveMember> members;
    std::vector<std::optional<quint32>> checksums;

    std::optional<std::uint32_t> checksum(const ArchiveMember& member) const
    {
        return checksums[size_t(&member - members.data())];
    }
};

// A member's data and the path it is made at: its own, or a hard link's
// whose file was left out of the selection. An empty path passes the
// member's bytes over.
using Placed = std::vector<std::pair<const ArchiveMember*, QString>>;

[[noreturn]] void failSize()
{
    throw ArchiveFailure(QStringLiteral("Extracted entry size does not match its header."));
}

// What the tool sends for `names`: the data of every member of those names,
// folders aside, in archive order. A name the archive holds twice brings
// both; the tree keeps the last, as it does for the other kinds.
Placed sentFor(const Listing& listing, const QSet<QString>& names, const QHash<const ArchiveMember*, QString>& placed)
{
    Placed sent;
    for (const ArchiveMember& member : listing.members)
        if (!member.directory && names.contains(member.path))
            sent.emplace_back(&member, placed.value(&member));
    return sent;
}

// Cuts the tool's standard output into the members it holds one after
// another, in archive order: each member's bytes, cut off at its listed
// size, go to the tree, whose writers check its CRC-32 against the listing,
// or are passed over. More bytes than listed, fewer, or other bytes fail the
// extraction.
class FileStream {
public:
    FileStream(detail::ExtractedTree& tree, const Placed& sent, const Listing& listing)
        : m_tree(tree)
        , m_next(sent.begin())
        , m_end(sent.end())
        , m_listing(listing)
    {
    }

    void feed(QByteArrayView bytes)
    {
        while (!bytes.isEmpty()) {
            settle();
            if (!m_left)
                failSize();
            const auto taken = qsizetype(std::min<std::int64_t>(bytes.size(), m_left));
            if (m_writing)
                m_tree.data(m_offset, bytes.first(taken));
            m_offset += taken;
            m_left -= taken;
            bytes = bytes.sliced(taken);
        }
    }

    // After the tool's end: every member whole.
    void finish()
    {
        settle();
        if (m_left || m_next != m_end)
            failSize();
    }

private:
    // Starts the next member once one is complete; files of no bytes are
    // made on the way.
    void settle()
    {
        while (m_left == 0 && m_next != m_end) {
            const auto& [member, path] = *m_next++;
            m_left = member->size;
            m_offset = 0;
            m_writing = !path.isEmpty();
            if (!m_writing)
                continue;
            // Data decrypted with another password fails its checksum too.
            const QString mismatch = member->encrypted
                ? QStringLiteral("The archive password is wrong.")
                : QStringLiteral("The archive is damaged: a member's contents do not match its checksum.");
            m_tree.entry(entryOf(*member, helper::Entry::Kind::file, path), m_listing.checksum(*member), mismatch);
        }
    }

    detail::ExtractedTree& m_tree;
    Placed::const_iterator m_next;
    Placed::const_iterator m_end;
    const Listing& m_listing;
    std::int64_t m_offset = 0;
    std::int64_t m_left = 0;
    bool m_writing = false;
};

// The selected files through as few runs of the tool as their names' length
// allows: each run decodes a solid block once, where a run per member
// decoded it from its start each time. The names are asked for, not every
// file: a name the tool prints changed is not found, and fails, where the
// whole archive's bytes would be made under the changed name. A name is
// asked for once: the tool sends every member of it.
void streamFiles(detail::ExtractedTree& tree, const QString& archive, const Listing& listing, const Placed& files,
    const std::optional<QByteArray>& passwordInput, const platform::CancelToken& cancel)
{
    QHash<const ArchiveMember*, QString> placed;
    QStringList unique;
    QSet<QString> asked;
    for (const auto& [member, path] : files) {
        placed.insert(member, path);
        if (!asked.contains(member->path)) {
            asked.insert(member->path);
            unique << member->path;
        }
    }
    // A second run decodes a solid block from its start again; the system
    // takes arguments of 2 MiB in all.
    constexpr qsizetype argumentBytes = 1024 * 1024;
    for (qsizetype first = 0; first < unique.size();) {
        QSet<QString> names;
        qsizetype bytes = 0;
        qsizetype last = first;
        for (; last < unique.size() && (names.isEmpty() || bytes < argumentBytes); ++last) {
            names.insert(unique[last]);
            bytes += unique[last].size() + 1;
        }
        detail::ToolRun run;
        run.arguments = promptless(memberCommand(archive, unique.mid(first, last - first)), passwordInput);
        run.input = passwordInput;
        run.readOnly = volumesOf(archive);
        run.separateErrors = true;
        const Placed sent = sentFor(listing, names, placed);
        FileStream stream(tree, sent, listing);
        run.outputSink = [&](QByteArrayView piece) {
            stream.feed(piece);
            cancel.check();
        };
        const detail::ToolResult result = detail::runSevenZip(run, cancel);
        if (result.status != 0)
            failTool(result, passwordInput);
        stream.finish();
        first = last;
    }
}

// A symbolic link's content: listed, or the member's data, which comes
// among the data of every member of its name.
QString linkTarget(const QString& archive, const Listing& listing, const ArchiveMember& member,
    const std::optional<QByteArray>& passwordInput, const platform::CancelToken& cancel)
{
    if (member.linkTarget)
        return *member.linkTarget;
    if (member.size > 65536)
        throw ArchiveFailure(QStringLiteral("Archive link target is too long."));
    std::int64_t before = 0;
    std::int64_t total = 0;
    for (const auto& [sent, path] : sentFor(listing, {member.path}, {})) {
        if (sent == &member)
            before = total;
        total += sent->size;
    }
    QByteArray data;
    std::int64_t offset = 0;
    detail::ToolRun run;
    run.arguments = promptless(memberCommand(archive, {member.path}), passwordInput);
    run.input = passwordInput;
    run.readOnly = volumesOf(archive);
    run.separateErrors = true;
    run.outputSink = [&](QByteArrayView piece) {
        const std::int64_t from = std::clamp<std::int64_t>(before - offset, 0, piece.size());
        const std::int64_t to = std::clamp<std::int64_t>(before + member.size - offset, 0, piece.size());
        data += piece.sliced(from, to - from);
        offset += piece.size();
        if (offset > total)
            throw ArchiveFailure(QStringLiteral("Invalid archive link target."));
        cancel.check();
    };
    const detail::ToolResult result = detail::runSevenZip(run, cancel);
    if (result.status != 0)
        failTool(result, passwordInput);
    const QString target = QString::fromUtf8(data);
    if (offset != total || data.size() != member.size || target.toUtf8() != data)
        throw ArchiveFailure(QStringLiteral("Invalid archive link target."));
    return target;
}

} // namespace

std::vector<ArchiveMember> parseListing(const QString& text)
{
    ListingParser parser;
    parser.feed(platform::Paths::encode(text));
    return parser.finish();
}

namespace {

Listing listWithChecksums(const QString& archive, const QString& password, const platform::CancelToken& cancel)
{
    const QStringList arguments{QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
        QStringLiteral("-bd"), QStringLiteral("-sccUTF-8"), QStringLiteral("--"), archive};
    detail::ToolRun run;
    run.input = input(password);
    run.arguments = promptless(arguments, run.input);
    run.readOnly = volumesOf(archive);
    // The listing is parsed as the tool writes it, a piece at a time: a
    // large archive's listing is never held whole, and the parsing overlaps
    // the tool's reading. A failing tool's words win over a listing that
    // does not parse, so a parse failure waits for the tool's status.
    ListingParser parser;
    std::exception_ptr unparsed;
    QByteArray opening;
    run.outputSink = [&](QByteArrayView piece) {
        if (opening.size() < 4096)
            opening += piece.first(std::min(piece.size(), 4096 - opening.size()));
        if (unparsed)
            return;
        try {
            parser.feed(piece);
        } catch (const ArchiveFailure&) {
            unparsed = std::current_exception();
        }
    };
    detail::ToolResult result = detail::runSevenZip(run, cancel);
    if (result.status != 0) {
        result.output += opening;
        failTool(result, run.input);
    }
    if (unparsed)
        std::rethrow_exception(unparsed);
    Listing listing;
    listing.members = parser.finish();
    listing.checksums = parser.checksums();
    return listing;
}

} // namespace

std::vector<ArchiveMember> list(const QString& archive, const QString& password, const platform::CancelToken& cancel)
{
    return listWithChecksums(archive, password, cancel).members;
}

namespace {

// What the tree is given before the files' bytes: the folders and links,
// and the files to stream.
struct Plan {
    Placed files;
    // Hard links whose file was left out of the selection, each through a
    // run of its own: the tool sends a member's data once, in archive order.
    Placed linkData;
};

Plan plan(detail::ExtractedTree& tree, detail::StagingFolder& staging, const QString& archive, const Listing& listing,
    const QSet<QString>& selected, const ExtractionOptions& options, const std::optional<QByteArray>& passwordInput,
    const platform::CancelToken& cancel)
{
    const std::vector<ArchiveMember>& members = listing.members;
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
    detail::SpaceGuard(staging.fd()).expect(declared);

    // Folders and links first, then the files, which the tree refuses to
    // write through a link to come.
    Plan plan;
    for (const ArchiveMember& member : members) {
        if (!detail::isSelected(member.path, selected) || member.link || member.directory)
            continue;
        plan.files.emplace_back(&member, member.path);
    }
    for (const ArchiveMember& member : members) {
        if (!detail::isSelected(member.path, selected) || !(member.link || member.directory))
            continue;
        cancel.check();
        using Kind = helper::Entry::Kind;
        if (member.directory) {
            tree.entry(entryOf(member, Kind::folder, member.path));
            continue;
        }
        helper::Entry link = entryOf(member, member.hardLink ? Kind::hardLink : Kind::symlink, member.path);
        link.target = linkTarget(archive, listing, member, passwordInput, cancel);
        // A selected hard link whose file was left out takes the file's data.
        if (member.hardLink) {
            QStringList resolved;
            try {
                resolved = ArchivePaths::validatedPath(link.target);
            } catch (const ArchiveFailure&) {
            }
            const ArchiveMember* file = byPath.value(resolved.join(QLatin1Char('/')));
            if (file && !file->directory && !file->link && !detail::isSelected(file->path, selected)) {
                plan.linkData.emplace_back(file, member.path);
                continue;
            }
        }
        tree.entry(link);
    }
    return plan;
}

} // namespace

storage::OperationReport extract(const QString& archive, const QString& destination, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel, const ExtractionOptions& options)
{
    const Listing listing = listWithChecksums(archive, password, cancel);
    const std::optional<QByteArray> passwordInput = input(password);
    detail::StagingFolder staging(destination);
    detail::ExtractedTree tree(staging, selected, options);
    tree.fill([&] {
        const Plan planned = plan(tree, staging, archive, listing, selected, options, passwordInput, cancel);
        streamFiles(tree, archive, listing, planned.files, passwordInput, cancel);
        for (auto data = planned.linkData.begin(); data != planned.linkData.end(); ++data)
            streamFiles(tree, archive, listing, Placed(data, data + 1), passwordInput, cancel);
    });
    storage::OperationReport report = staging.place(ArchivePaths::resultName(archive));
    tree.noteStoredTwice(report);
    return report;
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
    detail::checkNamesFit(sources, format, cancel);
    const QString folder = platform::Paths::parentOf(destination);
    detail::StagingFolder staging(folder, detail::StagingFolder::archivePrefix);

    // -spd: a source's name is itself, never a pattern ("a*" would take
    // its siblings along).
    QStringList arguments{QStringLiteral("a"), format == ArchiveFormat::zip ? QStringLiteral("-tzip") : QStringLiteral("-t7z"),
        QStringLiteral("-bd"), QStringLiteral("-bsp0"), QStringLiteral("-snl"), QStringLiteral("-spd")};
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
