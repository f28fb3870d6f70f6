#include "archive/sevenzipedit.h"

#include "archive/archivelog.h"
#include "archive/libarchiveroute.h"
#include "archive/sevenzipservice.h"
#include "archive/staging.h"
#include "archive/toolrunner.h"
#include "archive/workfolder.h"
#include "archive/zipsplice.h"
#include "platform/copyengine.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "shared/visiblename.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace tarnwick::archive::detail {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;

namespace {

QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

bool isAtOrBelow(const QString& key, const QString& top)
{
    return key == top || (key.startsWith(top) && key.at(top.size()) == QLatin1Char('/'));
}

// The archive's members by their path, when the tool takes each path for
// exactly that member: stored as listed (no piece the validation rewrote),
// UTF-8, and not read as a list file ("@…").
class Names {
public:
    static std::optional<Names> of(const std::vector<ArchiveMember>& members)
    {
        Names names;
        for (const ArchiveMember& member : members) {
            QStringList pieces;
            try {
                pieces = ArchivePaths::validatedPath(member.path);
            } catch (const ArchiveFailure&) {
                return std::nullopt;
            }
            const QString key = pieces.join(QLatin1Char('/'));
            const QString stored = member.directory && member.path.endsWith(QLatin1Char('/')) ? member.path.chopped(1)
                                                                                               : member.path;
            if (key.isEmpty() || key != stored || !plain(key) || names.m_members.contains(key))
                return std::nullopt;
            names.m_members.insert(key);
            if (member.directory)
                names.m_folders.insert(key);
            if (member.link)
                names.m_links.insert(key);
            for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0;
                 slash = key.indexOf(QLatin1Char('/'), slash + 1))
                names.m_folders.insert(key.left(slash));
        }
        return names;
    }

    static bool plain(const QString& name)
    {
        return !name.startsWith(QLatin1Char('@')) && !platform::Paths::hasEscapedBytes(name);
    }

    bool taken(const QString& key) const { return m_members.contains(key) || m_folders.contains(key); }
    bool isFolder(const QString& key) const { return key.isEmpty() || m_folders.contains(key); }
    const QSet<QString>& members() const { return m_members; }

    // Whether a folder on the way to `pieces` (and, with `last`, the item
    // itself) is a link: the rebuild refuses those in its own words.
    bool throughLink(const QStringList& pieces, bool last) const
    {
        QString key;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            key = joined(key, pieces[i]);
            if ((last || i + 1 < pieces.size()) && m_links.contains(key))
                return true;
        }
        return false;
    }

    bool anyAtOrBelow(const QString& top) const
    {
        return std::any_of(m_members.begin(), m_members.end(), [&](const QString& key) { return isAtOrBelow(key, top); });
    }

private:
    QSet<QString> m_members;
    QSet<QString> m_folders;
    QSet<QString> m_links;
};

// The tool's steps and what the archive must list afterwards.
struct Plan {
    QStringList removed;
    QStringList sources;
    // Old and new path of each member (a folder takes what is below it).
    std::vector<std::pair<QString, QString>> renamed;
    // The members that stay as they are, and the tops of what is added.
    QSet<QString> kept;
    QStringList addedTops;
    std::vector<QUrl> added;
    AddedPairs pairs;
};

std::optional<QStringList> piecesOf(const QString& path)
{
    try {
        return ArchivePaths::validatedPath(path);
    } catch (const ArchiveFailure&) {
        return std::nullopt;
    }
}

QSet<QString> keptWithout(const Names& names, const QStringList& removed)
{
    QSet<QString> kept;
    for (const QString& key : names.members())
        if (std::none_of(removed.begin(), removed.end(), [&](const QString& top) { return isAtOrBelow(key, top); }))
            kept.insert(key);
    return kept;
}

std::optional<Plan> planRemove(const Names& names, const ArchiveEdit::Remove& change)
{
    if (change.paths.isEmpty())
        return std::nullopt;
    Plan plan;
    for (const QString& path : change.paths) {
        const auto pieces = piecesOf(path);
        if (!pieces || pieces->isEmpty() || names.throughLink(*pieces, false))
            return std::nullopt;
        const QString key = pieces->join(QLatin1Char('/'));
        if (!names.anyAtOrBelow(key) || !Names::plain(key))
            return std::nullopt;
        plan.removed << key;
    }
    plan.kept = keptWithout(names, plan.removed);
    return plan;
}

std::optional<Plan> planRename(const Names& names, const ArchiveEdit::Rename& change)
{
    const QString& name = change.name;
    checkMemberName(name);
    auto pieces = piecesOf(change.path);
    if (!pieces)
        return std::nullopt;
    if (pieces->isEmpty())
        throw ArchiveFailure(QStringLiteral("Cannot rename the archive root."));
    const QString key = pieces->join(QLatin1Char('/'));
    if (names.throughLink(*pieces, false) || !names.anyAtOrBelow(key))
        return std::nullopt;
    pieces->last() = name;
    const QString renamedKey = pieces->join(QLatin1Char('/'));
    if (names.taken(renamedKey))
        throw storage::StorageError::alreadyExists(name);
    checkNameFits(name, QStringLiteral("7z"));
    if (!Names::plain(key) || !Names::plain(renamedKey))
        return std::nullopt;
    Plan plan;
    plan.renamed.emplace_back(key, renamedKey);
    plan.kept = keptWithout(names, {key});
    for (const QString& member : names.members())
        if (isAtOrBelow(member, key))
            plan.kept.insert(renamedKey + member.mid(key.size()));
    return plan;
}

// The tool adds each item at the top level under its own name; one that
// belongs elsewhere or under another name is renamed there next. A top-level
// name that is taken, or two items of one name, need the rebuild.
std::optional<Plan> planAdd(const Names& names, const ArchiveEdit::Add& change)
{
    const auto prefix = piecesOf(change.prefix);
    if (!prefix || names.throughLink(*prefix, true))
        return std::nullopt;
    const QString folder = prefix->join(QLatin1Char('/'));
    if (!names.isFolder(folder))
        return std::nullopt;
    const auto items = placeAdded(folder, change, [&](const QString& key) { return names.taken(key); }, {});
    if (!items)
        return std::nullopt;
    Plan plan;
    QSet<QString> arriving;
    for (const AddedItem& item : *items) {
        const QString& name = item.name;
        const QString& target = item.target.path;
        if (item.target.replaces)
            plan.removed << target;
        if (!Names::plain(name) || !Names::plain(target) || arriving.contains(name))
            return std::nullopt;
        arriving.insert(name);
        plan.sources << item.sourcePath;
        plan.addedTops << target;
        if (target != name)
            plan.renamed.emplace_back(name, target);
        plan.added.push_back(item.source);
        plan.pairs.emplace_back(item.sourcePath, target);
    }
    plan.kept = keptWithout(names, plan.removed);
    for (const QString& name : std::as_const(arriving))
        if (std::any_of(plan.kept.begin(), plan.kept.end(), [&](const QString& key) { return isAtOrBelow(key, name); }))
            return std::nullopt;
    return plan;
}

// Whether the edited archive lists what the plan asks for: the kept members
// (renamed ones under their new paths) and what was added, nothing else.
bool asPlanned(const Plan& plan, const std::vector<ArchiveMember>& listed)
{
    QSet<QString> seen;
    for (const ArchiveMember& member : listed) {
        const QString key = ArchivePaths::validatedPath(member.path).join(QLatin1Char('/'));
        const bool added = std::any_of(
            plan.addedTops.begin(), plan.addedTops.end(), [&](const QString& top) { return isAtOrBelow(key, top); });
        if (!plan.kept.contains(key) && !added)
            return false;
        seen.insert(key);
    }
    return seen.contains(plan.kept)
        && std::all_of(plan.addedTops.begin(), plan.addedTops.end(), [&](const QString& top) { return seen.contains(top); });
}

class Tool {
public:
    Tool(const QString& archive, const QString& staged, const QString& folder, const QString& password, bool encrypting)
        : m_archive(archive)
        , m_staged(staged)
        , m_folder(folder)
        , m_input(encrypting ? SevenZipService::input(password) : std::nullopt)
    {
    }

    // One command of the tool on the staged archive; its words go to the
    // log, ours to the user.
    void run(const QString& command, const QStringList& names, const QStringList& readOnly,
        const platform::CancelToken& cancel) const
    {
        ToolRun run;
        run.arguments = QStringList{command, QStringLiteral("-bd"), QStringLiteral("-bsp0"), QStringLiteral("-spd")};
        if (command == QLatin1String("a"))
            run.arguments << QStringLiteral("-snl");
        // What the tool writes keeps the archive's password and hides the
        // names, as the archives we make with a password do.
        if (m_input)
            run.arguments << QStringLiteral("-p") << QStringLiteral("-mhe=on");
        run.arguments << QStringLiteral("--") << m_staged << names;
        run.input = m_input;
        run.readOnly = readOnly;
        run.writable = {m_folder};
        const ToolResult result = runSevenZip(run, cancel);
        if (result.status != 0)
            toolFailure(result, m_input.has_value(),
                QStringLiteral("‘") + shared::visibleName(platform::Paths::lastComponent(m_archive))
                    + QStringLiteral("’ could not be changed. The archive was not changed."));
    }

private:
    QString m_archive;
    QString m_staged;
    QString m_folder;
    std::optional<QByteArray> m_input;
};

// Another name of the archive in the staging folder: the tool replaces it
// with its new version and never writes to the archive itself. A volume
// without hard links gets a copy.
QString linkInto(const QString& archive, const StagingFolder& staging, const platform::CancelToken& cancel)
{
    const QString name = platform::Paths::lastComponent(archive);
    const QString staged = staging.path() + QLatin1Char('/') + name;
    if (::linkat(AT_FDCWD, encode(archive).constData(), staging.fd(), encode(name).constData(), 0) == 0)
        return staged;
    const FileDescriptor in(::open(encode(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        SystemError::throwErrno(archive);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        SystemError::throwErrno(archive);
    const FileDescriptor out(
        ::openat(staging.fd(), encode(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        SystemError::throwErrno(staged);
    copyRange(in.get(), 0, std::uint64_t(status.st_size), out.get(), staged, cancel);
    return staged;
}

// What a rename asks the tool for, from the change alone: the old and the
// new path, when both are names the tool takes as they are.
std::optional<std::pair<QString, QString>> renamedPaths(const ArchiveEdit::Rename& change)
{
    auto pieces = piecesOf(change.path);
    if (!pieces || pieces->isEmpty() || change.name.isEmpty() || change.name.contains(QLatin1Char('/'))
        || change.name == QLatin1String(".") || change.name == QLatin1String(".."))
        return std::nullopt;
    const QString key = pieces->join(QLatin1Char('/'));
    pieces->last() = change.name;
    const QString renamedKey = pieces->join(QLatin1Char('/'));
    if (!Names::plain(key) || !Names::plain(renamedKey))
        return std::nullopt;
    return std::pair{key, renamedKey};
}

} // namespace

std::optional<storage::OperationReport> editSevenZip(const QString& archive, const ArchiveEdit& edit,
    const QString& password, const std::function<const std::vector<ArchiveMember>&()>& listed,
    const platform::FileStatus& status, const std::optional<storage::FileIdentity>& identity,
    storage::StorageService& storage, const platform::CancelToken& cancel)
{
    const auto* add = std::get_if<ArchiveEdit::Add>(&edit.change);
    const auto* remove = std::get_if<ArchiveEdit::Remove>(&edit.change);
    const auto* rename = std::get_if<ArchiveEdit::Rename>(&edit.change);
    if (!add && !remove && !rename)
        return std::nullopt;

    // Recorded before the new version exists, so that a kill at any instant
    // leaves nothing of it after the next start.
    Staging installed(archive, Staging::Deferred{});
    std::optional<storage::OperationReport> report;
    std::optional<Plan> plan;
    bool encrypting = false;
    {
        StagingFolder staging(platform::Paths::parentOf(archive), StagingFolder::archivePrefix);
        const QString staged = linkInto(archive, staging, cancel);
        // A rename without a password asks the tool for nothing the listing
        // says: it renames on the staged copy while the archive is listed,
        // and the plan must then ask for the same.
        const auto ahead = rename && password.isEmpty() ? renamedPaths(*rename) : std::nullopt;
        std::future<void> renaming;
        if (ahead)
            renaming = std::async(std::launch::async, [&] {
                Tool(archive, staged, staging.path(), {}, false)
                    .run(QStringLiteral("rn"), {ahead->first, ahead->second}, {}, cancel);
            });
        const std::vector<ArchiveMember>& members = listed();
        const std::optional<Names> names = Names::of(members);
        if (!names)
            return std::nullopt;
        plan = add ? planAdd(*names, *add) : remove ? planRemove(*names, *remove) : planRename(*names, *rename);
        if (!plan || (ahead && (plan->renamed.size() != 1 || plan->renamed.front() != *ahead)))
            return std::nullopt;
        encrypting = !password.isEmpty()
            && std::any_of(members.begin(), members.end(), [](const ArchiveMember& member) { return member.encrypted; });

        // The tool would change a name it cannot hold without a word.
        checkNamesFit(plan->sources, ArchiveFormat::sevenZip, cancel);

        const Tool tool(archive, staged, staging.path(), password, encrypting);
        if (ahead)
            renaming.get();
        if (!plan->removed.isEmpty())
            tool.run(QStringLiteral("d"), plan->removed, {}, cancel);
        platform::TestHooks::reach("archiveEdit.splicing");
        if (!plan->sources.isEmpty()) {
            QStringList folders;
            for (const QString& source : plan->sources)
                folders << platform::Paths::parentOf(source);
            tool.run(QStringLiteral("a"), plan->sources, folders, cancel);
            platform::TestHooks::reach("archiveEdit.splicing");
        }
        if (!plan->renamed.empty() && !ahead) {
            QStringList pairs;
            for (const auto& [from, to] : plan->renamed)
                pairs << from << to;
            tool.run(QStringLiteral("rn"), pairs, {}, cancel);
        }
        // The new version goes to the disk while it is listed again; it is
        // installed only once both are done.
        auto flushed = std::async(std::launch::async, [&] {
            const FileDescriptor product(::open(encode(staged).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            return product && ::fsync(product.get()) == 0;
        });
        const std::vector<ArchiveMember> relisted
            = SevenZipService::list(staged, encrypting ? password : QString(), cancel);
        // What did not reach the disk is written by the install's own sync.
        flushed.wait();
        if (!asPlanned(*plan, relisted)) {
            qCWarning(lcArchive) << "the 7-Zip tool's edit did not list as planned; rebuilding instead";
            return std::nullopt;
        }
        installed.adopt(staged);
    }
    // The new version is the user's file as the old one was: mode, owner,
    // tags and other attributes, ACL.
    const FileDescriptor original(::open(encode(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!original)
        SystemError::throwErrno(archive);
    platform::CopyEngine::copyAttributes(original.get(), installed.fd(), archive);
    installed.close();
    platform::TestHooks::reach("archiveEdit.rebuilt");

    if (add && add->verifyContents && !plan->pairs.empty()) {
        const WorkFolder verification(
            WorkFolder::editPrefix, encrypting ? WorkFolder::Place::memory : WorkFolder::Place::disk);
        verifyAdded(installed.path(), verification.path(), plan->pairs, encrypting ? password : QString(), cancel);
    }
    cancel.check();
    report = installEdit(installed.path(), archive, identity, status, storage);
    if (add)
        report->completed = report->completed.empty() ? std::vector<QUrl>() : plan->added;
    return report;
}

} // namespace tarnwick::archive::detail
