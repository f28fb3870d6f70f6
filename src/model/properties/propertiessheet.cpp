/*
 * Backs the properties sheet: it loads one page at a time for the requested items and applies the
 * edits made there. load() clears the page state, reads on a worker through loadPage(), and copies
 * the result into the fields on the main thread. Page loads and size walks share one generation
 * counter and one busy flag, so starting either outdates the other. Edits to flags, owner,
 * permissions and ACL run directly and report through the message, while renaming and retargeting
 * become queued jobs that close the sheet. The identity stored by a load lets later edits notice
 * that another item has taken the path.
 */
#include "model/properties/propertiessheet.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/hiddenfiles.h"
#include "platform/inodeflags.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/filedisplayformat.h"
#include "shared/listeditem.h"
#include "shared/nativelocalization.h"
#include "storage/extendedattributes.h"
#include "storage/metadataservice.h"
#include "storage/storageservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

namespace tarnwick::model {

using storage::PropertyValue;

namespace {

// What a page load found, applied on the main thread.
struct Loaded {
    std::vector<PropertyValue> values;
    QString text;
    QString message;
    // The optional fields are set only by the pages that read them; one left empty keeps the
    // sheet's present value when the result is applied.
    std::optional<bool> hidden;
    std::optional<bool> locked;
    std::optional<storage::FileSecurity> security;
    std::optional<storage::FileIdentity> identity;
    std::optional<QString> target;
};

QString lastComponent(const QUrl& url)
{
    return platform::Paths::lastComponent(platform::Paths::trimmed(platform::Paths::localPath(url)));
}

// Digits with at most a leading plus (a minus only before zero), within 32
// bits.
std::optional<std::uint32_t> parseId(const QString& text)
{
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    // The check is needed because toULongLong() would itself accept surrounding spaces or a
    // further sign, as in "++5". A sign with nothing after it is refused as empty.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    // "-0" gives 0 and "-1" is refused. 4294967295 is the largest value taken; ok is false when
    // the digits overflow even 64 bits.
    if (!ok || value > std::numeric_limits<std::uint32_t>::max() || (negative && value != 0))
        return std::nullopt;
    return std::uint32_t(value);
}

QString describe(const std::exception& error)
{
    return platform::describe(error);
}

// Runs on a worker with copies of its arguments and touches nothing of the sheet. The targets must
// not be empty. General passes on all of them, the other pages look at the first. A standard
// exception becomes the message, and whatever was read before it is still returned.
Loaded loadPage(const QString& page, const std::vector<QUrl>& targets)
{
    Loaded loaded;
    const QUrl first = targets.front();
    const QString path = platform::Paths::localPath(first);
    try {
        if (page == u"General") {
            loaded.values = storage::PropertiesService::general(QList<QUrl>(targets.begin(), targets.end()));
            loaded.identity = storage::FileIdentity::ofPath(path);
            loaded.hidden = platform::HiddenFiles::isHidden(path);
            loaded.locked = platform::InodeFlags::isImmutable(path);
        } else if (page == u"Details") {
            loaded.values = storage::PropertiesService::metadata(first);
        } else if (page == u"Security") {
            loaded.identity = storage::FileIdentity::ofPath(path);
            loaded.security = storage::PropertiesService::security(first);
        } else if (page == u"Hashes") {
            // The page shows the hashes tool, which reads the file itself
            // (cancellable, off the main thread); nothing to load here.
        } else if (page == u"Extended attributes") {
            // The size is that of the whole value, but only its first 80 bytes are shown in hex,
            // so a value of 200 bytes is cut short.
            for (const auto& attribute : storage::ExtendedAttributes::list(first))
                loaded.values.emplace_back(attribute.name,
                    shared::FileDisplayFormat::size(attribute.data.size()) + QStringLiteral(" · ")
                        + QString::fromUtf8(attribute.data.left(80).toHex(' ')));
        } else if (page == u"Shortcut") {
            // canonicalFilePath() is empty when the link leads to nothing that exists; the target
            // named by the link itself is then shown instead.
            loaded.target = QFileInfo(path).canonicalFilePath();
            if (loaded.target->isEmpty())
                loaded.target = QFileInfo(path).symLinkTarget();
        } else if (page == u"Compatibility") {
            // result() blocks until the future is done and rethrows its exception into the catch
            // below, which is acceptable only because this is a worker thread.
            loaded.values = storage::PropertiesService::applicationInfo(first).result();
        } else if (page == u"Signatures") {
            loaded.text = storage::PropertiesService::signature(first).result();
        }
    } catch (const std::exception& error) {
        loaded.message = describe(error);
    }
    return loaded;
}

} // namespace

PropertiesSheet::PropertiesSheet(MainPageViewModel& window, ToolRequest request, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_request(std::move(request))
{
}

PropertiesSheet::~PropertiesSheet()
{
    m_cancel.cancel();
}

std::vector<QUrl> PropertiesSheet::targets() const
{
    // Without selected items the sheet describes the directory, so the list has at least one entry
    // and callers can use front().
    if (m_request.urls.empty())
        return {m_request.directory};
    return m_request.urls;
}

QStringList PropertiesSheet::pages() const
{
    QStringList pages{QStringLiteral("General"), QStringLiteral("Details"), QStringLiteral("Security"),
        QStringLiteral("Customization"), QStringLiteral("Hashes"), QStringLiteral("Extended attributes")};
    // These pages describe one item, so they are left out for several. Shortcut is offered only
    // when that item is a symbolic link.
    if (targets().size() == 1) {
        if (QFileInfo(platform::Paths::localPath(targets().front())).isSymLink())
            pages.append(QStringLiteral("Shortcut"));
        pages.append({QStringLiteral("Compatibility"), QStringLiteral("Signatures")});
    }
    if (m_window.activePane().library())
        pages.append(QStringLiteral("Library"));
    return pages;
}

QString PropertiesSheet::header() const
{
    const auto all = targets();
    if (all.size() == 1)
        return lastComponent(all.front());
    return shared::NativeLocalization::plural(QStringLiteral("NativeItemCount"), int(all.size()));
}

bool PropertiesSheet::isFolder() const
{
    const QFileInfo info(platform::Paths::localPath(targets().front()));
    // isDir() follows links, so a link to a folder has to be excluded explicitly. Only the first
    // target is looked at.
    return info.isDir() && !info.isSymLink();
}

void PropertiesSheet::start()
{
    // A requested page that is not offered for these items is ignored and m_page keeps its value.
    if (pages().contains(m_request.initialPage))
        m_page = m_request.initialPage;
    load();
}

void PropertiesSheet::setPage(const QString& page)
{
    // Choosing the page already shown does not reload it, which would clear text that was edited
    // but not applied.
    if (page == m_page)
        return;
    m_page = page;
    load();
}

void PropertiesSheet::cancel()
{
    m_cancel.cancel();
    // The token stops only a size walk, as a page load does not take it. Raising the generation
    // makes the result of either one be dropped.
    ++m_generation;
    m_busy = false;
    emit changed();
}

void PropertiesSheet::setText(const QString& text)
{
    // Unlike setMessage(), this does not emit changed().
    m_text = text;
}

void PropertiesSheet::setMessage(const QString& message)
{
    m_message = message;
    emit changed();
}

void PropertiesSheet::load()
{
    // Ends a size walk still running and outdates any earlier load before the fields are cleared,
    // so that a late result cannot fill them again.
    m_cancel.cancel();
    m_cancel = {};
    const int generation = ++m_generation;
    m_values.clear();
    m_text.clear();
    m_message.clear();
    m_busy = false;
    if (SettingsService* settings = m_window.settings())
        folderLayout = settings->presentation(targets().front()).layout();
    // The pages that go through the worker. Customization and Library are absent, as loadPage()
    // has nothing to read for them.
    static const QStringList loaded{QStringLiteral("General"), QStringLiteral("Details"), QStringLiteral("Security"),
        QStringLiteral("Hashes"), QStringLiteral("Extended attributes"), QStringLiteral("Shortcut"),
        QStringLiteral("Compatibility"), QStringLiteral("Signatures")};
    const bool folderHashes = m_page == u"Hashes" && isFolder();
    // For several items, the Security page shows (and checks edits against)
    // the first one.
    const bool forSeveral = m_page == u"General" || m_page == u"Details" || m_page == u"Security";
    // With two items on Extended attributes, or a folder on Hashes, the sheet just announces the
    // cleared page and never becomes busy.
    if (!loaded.contains(m_page) || folderHashes || (targets().size() > 1 && !forSeveral)) {
        emit changed();
        return;
    }
    m_busy = true;
    emit changed();
    QtConcurrent::run(platform::workPool(), [page = m_page, targets = targets()] { return loadPage(page, targets); })
        .then(qApp, [this, self = QPointer(this), generation](const Loaded& result) {
            // A page change goes through load(), which raises the generation. Once this test
            // passes, m_page is therefore still the page that was read, and the test for General
            // below relies on that.
            if (!self || generation != m_generation)
                return;
            m_values = result.values;
            m_text = result.text;
            m_message = result.message;
            // load() does not clear the identity, so one found by General or Security stays in use
            // after switching to a page that reads none.
            if (result.identity)
                m_identity = result.identity;
            if (result.hidden)
                hidden = *result.hidden;
            if (result.locked)
                locked = *result.locked;
            if (m_page == u"General")
                name = lastComponent(targets().front());
            if (result.security) {
                // The IDs are kept as text because they are edited as text; applyOwner() parses
                // them again.
                owner = QString::number(result.security->uid);
                group = QString::number(result.security->gid);
                permissions = result.security->mode;
                m_text = result.security->acl;
                // The loaded ACL is the baseline: canApplyACL() compares the edited text with it,
                // and exportACL() writes it.
                m_originalACL = m_text;
                m_message = QStringLiteral("Owner: ") + result.security->owner + QStringLiteral(" · Group: ")
                    + result.security->group;
            }
            if (result.target)
                target = *result.target;
            m_busy = false;
            emit changed();
        });
}

bool PropertiesSheet::canRename() const
{
    return !m_busy && name != lastComponent(targets().front());
}

bool PropertiesSheet::canApplyACL() const
{
    return !m_busy && m_text != m_originalACL;
}

bool PropertiesSheet::stillLoaded()
{
    const auto now = storage::FileIdentity::ofPath(platform::Paths::localPath(targets().front()));
    // Both identities must exist and match; a missing one counts as a changed item. On failure the
    // message is already set, so callers just return.
    if (m_identity && now && m_identity->matches(*now))
        return true;
    setMessage(storage::StorageError::changedItem(lastComponent(targets().front())).localizedDescription());
    return false;
}

void PropertiesSheet::confirm(const QString& title, const QString& message, std::function<void()> apply)
{
    // With no dialogs there is nobody to ask, so the change is not made.
    const auto& dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    Question question;
    question.message = shared::NativeLocalization::text(title);
    question.informative = shared::NativeLocalization::text(message);
    question.buttons = {shared::NativeLocalization::text(QStringLiteral("Cancel")),
        shared::NativeLocalization::text(QStringLiteral("Apply"))};
    // Index 0 is Cancel, so accepting the default changes nothing; only answer 1 applies.
    question.defaultButton = 0;
    // The answer may come after the sheet is gone. The apply functions capture a bare this, so
    // self must be tested before they are called.
    dialogs->ask(question, [self = QPointer(this), apply = std::move(apply)](int answer) {
        if (self && answer == 1)
            apply();
    });
}

void PropertiesSheet::queue(const QString& title, std::function<QFuture<storage::OperationReport>()> work)
{
    // The work can run after the sheet has closed, so the functions passed in must capture values
    // or the storage, never the sheet.
    PendingOperation job;
    job.title = title;
    job.pane = m_window.activePaneShared();
    job.recordingUndo = true;
    job.action = [work = std::move(work)](const platform::CancelToken&) { return work(); };
    // The sheet goes with the tool; the job keeps what it needs.
    MainPageViewModel& window = m_window;
    // Closing the tool can destroy this object, which is why the job is complete and the window
    // held in a local by now. No member may be used from here on.
    window.setTool(std::nullopt);
    window.enqueue(std::move(job));
}

void PropertiesSheet::rename()
{
    const QUrl item = targets().front();
    const QString newName = name;
    const auto identity = m_identity;
    queue(QStringLiteral("Renaming"), [&storage = m_window.storage(), item, newName, identity] {
        // The name field was filled from this item; another in its place is
        // not renamed.
        const auto now = storage::FileIdentity::ofPath(platform::Paths::localPath(item));
        // The check is made when the job runs, not when it is queued, since the item may be
        // replaced in between. If no identity was loaded, the rename goes ahead without it. A
        // mismatch is returned as a failed future, so it reaches the job like any other failure of
        // the work.
        if (identity && (!now || !identity->matches(*now)))
            return QtFuture::makeExceptionalFuture<storage::OperationReport>(
                std::make_exception_ptr(storage::StorageError::changedItem(lastComponent(item))));
        return storage.rename(item, newName);
    });
}

void PropertiesSheet::retarget()
{
    confirm(QStringLiteral("Change the shortcut target?"),
        QStringLiteral("The shortcut will point to ") + target + QStringLiteral(". The target file itself is not modified."),
        [this] {
            QString path = target;
            // Only the user's own home is expanded: with a home of "/home/me", "~/docs" becomes
            // "/home/me/docs", while "~other/docs" is left as typed.
            if (path == u"~" || path.startsWith(u"~/"))
                path = QDir::homePath() + path.mid(1);
            const QUrl shortcut = targets().front();
            const QUrl to = platform::Paths::fileUrl(path);
            queue(QStringLiteral("Retargeting shortcut"),
                [&storage = m_window.storage(), shortcut, to] { return storage.retargetShortcut(shortcut, to); });
        });
}

void PropertiesSheet::applyFlags()
{
    if (!stillLoaded())
        return;
    try {
        // The change is made right here and not through queue(), so the sheet stays open and can
        // show the outcome.
        storage::PropertiesService::setFlags(hidden, locked, targets().front(), m_identity);
        m_window.refreshAll();
        setMessage(QStringLiteral("Attributes updated."));
    } catch (const std::exception& error) {
        setMessage(describe(error));
    }
}

void PropertiesSheet::calculateSize()
{
    m_cancel.cancel();
    m_cancel = {};
    // The counter is the one load() uses, so switching pages during the walk drops its total.
    const int generation = ++m_generation;
    m_busy = true;
    emit changed();
    QtConcurrent::run(platform::workPool(), [all = targets(), cancel = m_cancel]() -> std::pair<std::int64_t, std::int64_t> {
        std::vector<QString> paths;
        for (const QUrl& url : all)
            paths.push_back(platform::Paths::trimmed(platform::Paths::localPath(url)));
        std::int64_t bytes = 0;
        std::int64_t count = 0;
        for (const QString& path : paths) {
            // A file inside a selected folder counts once.
            const bool inside = std::any_of(paths.begin(), paths.end(),
                [&](const QString& other) { return other != path && path.startsWith(other + u'/'); });
            // With "/a", "/a/b" and "/ab" selected, "/a/b" is skipped as part of "/a". The slash
            // added for the comparison keeps "/ab" from matching.
            if (inside)
                continue;
            const auto item = shared::ListedItem::fromUrl(platform::Paths::fileUrl(path));
            // A link to a folder is not walked; it counts as one entry with its own size.
            if (item.isDirectory() && !item.isSymbolicLink()) {
                const auto [size, entries] = storage::MetadataService::directorySize(item.url(), cancel);
                bytes += size;
                count += entries;
            } else {
                bytes += item.size();
                count += 1;
            }
        }
        return {bytes, count};
    })
        .then(qApp,
            [this, self = QPointer(this), generation](const std::pair<std::int64_t, std::int64_t>& total) {
                if (!self || generation != m_generation)
                    return;
                // Must come before setMessage(), whose changed() signal makes listeners read the
                // busy state.
                m_busy = false;
                setMessage(shared::NativeLocalization::plural(QStringLiteral("NativeItemCount"), total.second)
                    + QStringLiteral(" · ") + QString::number(total.first)
                    + QStringLiteral(" bytes (") + shared::FileDisplayFormat::size(total.first) + u')');
            })
        .onFailed(qApp, [this, self = QPointer(this), generation](const std::exception& error) {
            if (!self || generation != m_generation)
                return;
            m_busy = false;
            setMessage(describe(error));
        });
}

void PropertiesSheet::applyOwner()
{
    const auto uid = parseId(owner);
    const auto gid = parseId(group);
    // Both IDs must parse before the question is asked; an empty field is refused too.
    if (!uid || !gid) {
        setMessage(QStringLiteral("Enter numeric user and group IDs."));
        return;
    }
    confirm(QStringLiteral("Change ownership?"),
        QStringLiteral("Apply UID ") + QString::number(*uid) + QStringLiteral(" and GID ") + QString::number(*gid)
            + QStringLiteral(" to this item only."),
        [this, uid = *uid, gid = *gid] {
            // The numbers were captured when the question was put, so what is applied is what it
            // named, even if the fields were edited meanwhile. An exception leaves the sheet open
            // with its text as the message.
            try {
                storage::PropertiesService::setOwner(uid, gid, targets().front(), m_identity);
                setMessage(QStringLiteral("Ownership updated."));
            } catch (const std::exception& error) {
                setMessage(describe(error));
            }
        });
}

void PropertiesSheet::applyPermissions()
{
    const auto all = targets();
    // The first item is the one whose page was loaded; the others are
    // changed as the selection names them.
    if (!stillLoaded())
        return;
    try {
        // One mode is passed for all the targets, files and folders alike, although it was loaded
        // from the first.
        storage::MetadataService::setPermissions(permissions, QList<QUrl>(all.begin(), all.end()), {}, m_identity);
        setMessage(QStringLiteral("Permissions updated."));
    } catch (const std::exception& error) {
        setMessage(describe(error));
    }
}

void PropertiesSheet::applyACL()
{
    try {
        // Validated before the question, so a malformed ACL is reported without asking. The
        // confirmed change uses a copy of this same text, not whatever the editor holds later.
        storage::PropertiesService::validateACL(m_text);
    } catch (const std::exception& error) {
        setMessage(describe(error));
        return;
    }
    confirm(QStringLiteral("Replace this item's ACL?"),
        QStringLiteral("This changes which users can access the item. Export the existing ACL first if you need a "
                       "backup."),
        [this, text = m_text] {
            try {
                storage::PropertiesService::setACL(text, targets().front(), m_identity);
                // The applied text becomes the new baseline, so canApplyACL() reports a change
                // only once the text differs from it again.
                m_originalACL = text;
                setMessage(QStringLiteral("ACL updated."));
            } catch (const std::exception& error) {
                setMessage(describe(error));
            }
        });
}

void PropertiesSheet::exportACL()
{
    const auto& dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    const QString suggested = lastComponent(targets().front()) + QStringLiteral(".acl.txt");
    // What is exported is the ACL as loaded or last applied; edits not yet applied are left out.
    // It is copied now, so a later reload does not alter it.
    dialogs->promptName(shared::NativeLocalization::text(QStringLiteral("Export ACL…")), suggested,
        shared::NativeLocalization::text(QStringLiteral("Save")),
        [self = QPointer(this), acl = m_originalACL](std::optional<QString> chosen) {
            if (!self || !chosen || chosen->isEmpty())
                return;
            // A bare name goes beside the item; a path goes where it says.
            const QString folder = platform::Paths::parentOf(
                platform::Paths::trimmed(platform::Paths::localPath(self->targets().front())));
            const QString path = chosen->startsWith(u'/') ? *chosen : folder + u'/' + *chosen;
            // The call returns a text only on failure, so a successful export shows no message.
            if (const auto failure = platform::writeFileAtomically(path, acl.toUtf8()))
                self->setMessage(*failure);
        });
}

void PropertiesSheet::saveFolderLayout()
{
    SettingsService* settings = m_window.settings();
    if (!settings)
        return;
    const QUrl folder = targets().front();
    const auto current = settings->presentation(folder);
    // Only the layout comes from the sheet; sorting and grouping are carried over from what is
    // stored for the folder. Grouping values that are unset become none, ascending and relative.
    const shared::FolderPresentation chosen(folderLayout, current.sort(), current.ascending(),
        current.group().value_or(shared::GroupField::none), current.groupAscending().value_or(true),
        current.groupDateUnit().value_or(shared::GroupDateUnit::relative));
    settings->rememberPresentation(chosen, folder);
    auto& pane = m_window.activePane();
    // setLayout also stores the pane's presentation.
    if (pane.history().current() == folder)
        pane.setLayout(folderLayout);
    setMessage(QStringLiteral("Folder layout saved."));
}

void PropertiesSheet::openTargetFolder()
{
    // For a target of "/docs/a.txt" the new tab opens "/docs". The tool is closed last, because
    // that can destroy the sheet whose target is read here.
    const QString folder = platform::Paths::parentOf(platform::Paths::trimmed(target));
    m_window.newTab(platform::Paths::fileUrl(folder));
    m_window.setTool(std::nullopt);
}

void PropertiesSheet::reveal()
{
    // Without a desktop service this does nothing.
    if (const auto& desktop = m_window.services().desktop)
        desktop->reveal(targets());
}

} // namespace tarnwick::model
