/*
 * Lets a pane work on the members of an archive as if they were files. attach puts hooks into the
 * pane and fills the pane's ArchiveBrowserSession with a listing; handleCommand then turns command
 * words into calls here. Changes travel as ArchiveEdit values to editAndRelist, which edits the
 * archive and lists it again before its future ends. Session and pane each hold a selection, and
 * sessionChanged and paneSelectionChanged carry changes between them. Answers arrive later through
 * QPointers, because the session or the browser may be gone by then.
 */
#include "model/archive/archivebrowser.h"

#include "archive/archiveservice.h"
#include "archive/workfolder.h"
#include "model/archive/archivebrowsersession.h"
#include "model/window/mainpageviewmodel.h"
#include "model/queue/operationqueue.h"
#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

namespace tarnwick::model {

using archive::ArchiveEdit;
using storage::OperationReport;

namespace {

// The pane property naming the browser whose hooks the pane holds.
// Shared with the server browser: one browser of either kind owns the
// pane's hooks.
constexpr char hookOwner[] = "tarnwickVirtualHooks";

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Shown as plain text: names in it (a system error's path) in the
// visible-name form.
QString describe(const std::exception_ptr& failure)
{
    // An exception_ptr shows its type only by being thrown again. It must not be null, which holds
    // for callers that pass current_exception from inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return shared::visibleText(platform::describe(error));
    } catch (...) {
        return QStringLiteral("Archive operation failed.");
    }
}

// Lists the archive into the session while it still belongs to that
// archive; a failure shows in the session (after a change, the change stays).
void relist(const std::shared_ptr<archive::ArchiveService>& service, ArchiveBrowserSession* target, const QUrl& url,
    const QString& password, std::function<void()> done)
{
    // Answers go through the application object: a continuation checks its
    // context on the thread that finished the listing, and a session closed
    // meanwhile on the main thread would be posted to after it is freed.
    service->list(url, password)
        .then(qApp, [service, session = QPointer(target), url, done](QFuture<std::vector<ArchiveMember>> listing) {
            // done must run even without a session, or the promise that editAndRelist waits to
            // finish would stay open.
            if (!session) {
                done();
                return;
            }
            try {
                // result() throws the listing's failure again, which leads to the catch below; the
                // entries the session had are left in place.
                auto members = listing.result();
                // The session may have been reset to another archive while the tool was reading,
                // and these members would then be shown under the wrong one.
                if (session->archive() == url)
                    session->setEntries(std::move(members));
            } catch (...) {
                if (session->archive() == url)
                    session->setError(describe(std::current_exception()));
            }
            done();
        });
}

// Runs the edit and then lists the archive; the future ends with the edit's
// report (or its failure) once the listing was applied.
QFuture<OperationReport> editAndRelist(const std::shared_ptr<archive::ArchiveService>& service,
    const std::shared_ptr<PaneViewModel>& owner, const QUrl& url, const ArchiveEdit& change, const QString& password,
    bool clearSelection, const platform::CancelToken& cancel)
{
    // Shared because QPromise can only be moved, while the std::function passed to relist must be
    // copyable.
    auto promise = std::make_shared<QPromise<OperationReport>>();
    promise->start();
    const QPointer<ArchiveBrowserSession> session = &owner->archiveSession();
    // The continuation holds the service and the pane, so both last until the answer is handled.
    // The cancel token reaches the edit but not the listing after it.
    service->edit(url, change, password, cancel)
        .then(qApp, [service, owner, session, url, password, clearSelection, promise](QFuture<OperationReport> done) {
            OperationReport report;
            try {
                report = done.result();
            } catch (...) {
                // A failed edit passes its own exception on, and the archive is not listed again.
                promise->setException(std::current_exception());
                promise->finish();
                return;
            }
            // A closed session has nothing to show again; the edit is done.
            if (!session) {
                promise->addResult(report);
                promise->finish();
                return;
            }
            // Selected keys may name members the edit removed or renamed, so they go before the
            // new listing arrives.
            if (clearSelection && session->archive() == url)
                session->setSelected({});
            // A failing listing shows in the session only; the future still ends with the edit's
            // report, because the change was made.
            relist(service, session, url, password, [promise, report] {
                promise->addResult(report);
                promise->finish();
            });
        });
    return promise->future();
}

} // namespace

// Gives one spelling to paths that come from pane URLs and from members: "/docs/a/" and "docs/a"
// both become "docs/a", and "/" becomes empty. Slashes inside stay. Both sides of a comparison
// have to go through here.
QString memberKey(const QString& path)
{
    QString key = path;
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

// Connects to the session and the pane, but leaves the pane's hooks alone until attach. The
// session is reached through m_pane, so the pane must not be null.
ArchiveBrowser::ArchiveBrowser(
    MainPageViewModel& window, std::shared_ptr<PaneViewModel> pane, ToolRequest request, QObject* parent)
    : QObject(parent)
    , m_window(&window)
    , m_pane(std::move(pane))
    , m_request(std::move(request))
    , m_archive(std::make_shared<archive::ArchiveService>(window.storage()))
{
    connect(&session(), &ArchiveBrowserSession::changed, this, &ArchiveBrowser::sessionChanged);
    connect(m_pane.get(), &PaneViewModel::selectionChanged, this, &ArchiveBrowser::paneSelectionChanged);
}

ArchiveBrowser::~ArchiveBrowser()
{
    detach();
}

// The first URL of the request is the archive. Without one, the methods that need it return early,
// and paste returns a failed future.
std::optional<QUrl> ArchiveBrowser::archiveUrl() const
{
    if (m_request.urls.empty())
        return std::nullopt;
    return m_request.urls.front();
}

ArchiveBrowserSession& ArchiveBrowser::session() const
{
    return m_pane->archiveSession();
}

// Takes over the pane's hooks and makes sure the session holds this archive. A session that
// already has its members is used as it is, without another listing.
void ArchiveBrowser::attach()
{
    m_attached = true;
    // A newer browser of the same pane (its view was rebuilt) owns the
    // hooks from now on; an older one going away leaves them alone.
    m_pane->setProperty(hookOwner, QVariant::fromValue<QObject*>(this));
    // The hooks may outlive this browser (the pane moved on meanwhile).
    m_pane->virtualAction = [self = QPointer(this)](const QString& word) {
        if (self)
            self->handleCommand(word);
    };
    m_pane->virtualPaste = [self = QPointer(this)](const std::vector<QUrl>& urls,
                               const std::optional<QUrl>& destination, const PasteCheck& check) {
        if (self)
            return self->paste(urls, destination, check.verify);
        // The caller of the hook expects a future, so a browser that is gone answers with one that
        // has failed.
        return QtFuture::makeExceptionalFuture<OperationReport>(
            std::make_exception_ptr(archive::ArchiveFailure(QStringLiteral("No archive is open."))));
    };
    auto& s = session();
    // Recorded before reset and load touch the session, because sessionChanged compares with these
    // values to find out what changed.
    m_lastPrefix = s.prefix();
    m_lastSelected = s.selected();
    m_lastReload = s.reloadToken();
    // Members, password and history of another archive are not this one's.
    if (const auto url = archiveUrl(); url && s.archive() != *url) {
        s.reset(*url);
        load();
        return;
    }
    if (s.entries().empty())
        load();
}

// A second call returns at once, so an explicit detach followed by the destructor does no harm.
// The hooks are cleared only while the property still names this browser.
void ArchiveBrowser::detach()
{
    if (!m_attached)
        return;
    m_attached = false;
    if (m_pane->property(hookOwner).value<QObject*>() == this) {
        m_pane->setProperty(hookOwner, QVariant());
        m_pane->virtualAction = nullptr;
        m_pane->virtualPaste = nullptr;
    }
}

// Lists the archive into the session and shows rows as they come in. The loading flag keeps a
// second listing from starting, and startPreview sets the same flag, so a refresh during a preview
// does nothing.
void ArchiveBrowser::load()
{
    const auto url = archiveUrl();
    auto& s = session();
    if (!url || s.loading())
        return;
    s.setLoading(true);
    s.setError(std::nullopt);
    const QPointer<ArchiveBrowserSession> session = &s;
    // Rows of a large archive show while it is still being read; a listing
    // that fails after all leaves the members it had before.
    const auto before = std::make_shared<const std::vector<ArchiveMember>>(s.entries());
    // Behind a shared pointer, so that the partial callback copies just that pointer and the
    // session is looked at only in the application object's thread.
    const auto guard = std::make_shared<const QPointer<ArchiveBrowserSession>>(session);
    archive::PartialListing partial = [guard, url = *url](const std::vector<ArchiveMember>& soFar) {
        // soFar is a reference that may not outlast the callback, so the queued call carries a
        // copy.
        QMetaObject::invokeMethod(
            qApp,
            [guard, url, soFar] {
                ArchiveBrowserSession* session = *guard;
                // Once loading is off, a late partial listing must not replace the complete one
                // with fewer rows.
                if (session && session->loading() && session->archive() == url)
                    session->setEntries(soFar);
            },
            Qt::QueuedConnection);
    };
    // Through the application object, as in relist: the session may close
    // while the tool still reads.
    m_archive->list(*url, s.password(), {}, std::move(partial))
        .then(qApp, [service = m_archive, session, url = *url, before](QFuture<std::vector<ArchiveMember>> listing) {
            if (!session)
                return;
            try {
                auto members = listing.result();
                if (session->archive() == url)
                    session->setEntries(std::move(members));
            } catch (...) {
                // Puts back the entries from before, so a half-read listing does not pass for the
                // archive's contents.
                if (session->archive() == url) {
                    session->setEntries(*before);
                    session->setError(describe(std::current_exception()));
                }
            }
            session->setLoading(false);
        });
}

// Maps a command word to its action. Some act on the archive here, others go to the window, the
// pane or the session's history. A word not in the chain shows an alert.
void ArchiveBrowser::handleCommand(const QString& word)
{
    if (!m_window)
        return;
    MainPageViewModel& window = *m_window;
    auto& s = session();
    if (word == QLatin1String("extractAll"))
        extract({});
    else if (word == QLatin1String("extractSelected"))
        extract(s.selected());
    else if (word == QLatin1String("addFiles"))
        addEntries();
    else if (word == QLatin1String("open") || word == QLatin1String("quickLook"))
        openSelected();
    else if (word == QLatin1String("copy"))
        window.copy(false);
    else if (word == QLatin1String("cut"))
        window.copy(true);
    else if (word == QLatin1String("paste"))
        window.paste(false, std::nullopt);
    else if (word == QLatin1String("new"))
        createEntry(true);
    else if (word == QLatin1String("newFile"))
        createEntry(false);
    else if (word == QLatin1String("rename"))
        renameEntry();
    else if (word == QLatin1String("trash"))
        removeEntries();
    else if (word == QLatin1String("refresh"))
        load();
    else if (word == QLatin1String("selectAll"))
        window.selectAll();
    else if (word == QLatin1String("clear")) {
        // Both selections are emptied directly instead of leaving one to follow the other.
        s.setSelected({});
        m_pane->setSelection({});
    } else if (word == QLatin1String("invert")) {
        const auto visible = m_pane->visibleItems();
        // Column items win when there are some, and they are also used when the pane has no
        // visible list, so *visible is read only when it is set.
        const auto& items = !m_pane->columnItems().empty() || !visible ? m_pane->columnItems() : *visible;
        QSet<QUrl> inverted;
        for (const auto& item : items)
            if (!m_pane->selection().contains(item.url()))
                inverted.insert(item.url());
        m_pane->setSelection(inverted);
        // Carries the pane's new selection over to the session, which extract and remove read.
        m_pane->synchronizeVirtualSelection();
    } else if (word == QLatin1String("back"))
        s.step(-1);
    else if (word == QLatin1String("forward"))
        s.step(1);
    else if (word == QLatin1String("up"))
        m_pane->up();
    else if (word == QLatin1String("undo"))
        window.undo();
    else if (word == QLatin1String("redo"))
        window.redo();
    else
        window.alert(QStringLiteral("Action unavailable"), QStringLiteral("Use Copy or Extract to transfer archive contents."));
}

// Queues a change instead of running it at once. URL and password are captured now, and the job
// shares the service and the pane, so it does not need this browser when its turn comes. The
// selection is cleared once the edit succeeds.
void ArchiveBrowser::edit(ArchiveEdit change)
{
    const auto url = archiveUrl();
    if (!url || !m_window)
        return;
    PendingOperation job;
    job.title = QStringLiteral("Updating archive");
    job.pane = m_window->activePaneShared();
    job.recordingUndo = true;
    job.action = [service = m_archive, owner = m_pane, url = *url, change = std::move(change),
                     password = session().password()](const platform::CancelToken& cancel) {
        return editAndRelist(service, owner, url, change, password, true, cancel);
    };
    m_window->enqueue(std::move(job));
}

// True means the files were queued, not that they are in the archive yet. A running operation
// refuses the drop. The last field of Add is the verify flag, which only paste can turn on.
bool ArchiveBrowser::drop(const std::vector<QUrl>& urls)
{
    if (urls.empty() || !m_window || m_window->operationTitle())
        return false;
    edit({ArchiveEdit::Add{urls, session().prefix(), storage::ConflictPolicy::keepBoth, false}});
    return true;
}

// An explicit destination comes first, then the open column, then the session's folder. The slash
// is added back after memberKey: "/docs/a" gives "docs/a/", and the root "/" gives an empty
// prefix.
QString ArchiveBrowser::prefixOf(const std::optional<QUrl>& destination) const
{
    const auto folder = destination ? destination : m_pane->columnDirectory();
    if (!folder)
        return session().prefix();
    const QString key = memberKey(folder->path());
    return key.isEmpty() ? QString() : key + QLatin1Char('/');
}

// Starts the edit at once and returns its future instead of queueing a job as edit does. The
// selection is kept, and the token passed is a fresh one.
QFuture<OperationReport> ArchiveBrowser::paste(
    const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, bool verify)
{
    const auto url = archiveUrl();
    if (!url)
        return QtFuture::makeExceptionalFuture<OperationReport>(
            std::make_exception_ptr(archive::ArchiveFailure(QStringLiteral("No archive is open."))));
    return editAndRelist(m_archive, m_pane, *url,
        {ArchiveEdit::Add{urls, prefixOf(destination), storage::ConflictPolicy::keepBoth, verify}},
        session().password(), false, {});
}

// Without a search these are the children of the current folder. With one, members from the whole
// archive are matched on their full path, so a hit on a folder's name also brings the members
// below it.
std::vector<ArchiveMember> ArchiveBrowser::visible() const
{
    const auto& s = session();
    if (s.search().isEmpty())
        return ArchiveMember::children(s.prefix(), s.entries());
    std::vector<ArchiveMember> found;
    for (const ArchiveMember& member : s.entries())
        if (platform::TextMatching::localizedStandardContains(member.path, s.search()))
            found.push_back(member);
    return found;
}

// Enters a folder or previews a file; links do nothing. Only one member is opened even when
// several are selected.
void ArchiveBrowser::openSelected()
{
    auto& s = session();
    if (s.selected().isEmpty())
        return;
    // The item the user sees first among the selected, so that "open" acts
    // on what the view shows as the selection's start.
    QString key = memberKey(*s.selected().begin());
    // A QSet has no useful order, so its first element is just a fallback for when no pane item
    // matches the session's selection.
    for (const auto& item : m_pane->selectedItems()) {
        const QString candidate = memberKey(item.url().path());
        if (s.selected().contains(candidate)) {
            key = candidate;
            break;
        }
    }
    const auto matches = [&](const ArchiveMember& member) { return memberKey(member.path) == key; };
    std::optional<ArchiveMember> member;
    if (auto found = std::find_if(s.entries().begin(), s.entries().end(), matches); found != s.entries().end())
        member = *found;
    // A key with no stored member is looked up among the shown rows, which children() makes from
    // the prefix and the entries.
    if (!member) {
        const auto shown = visible();
        if (auto found = std::find_if(shown.begin(), shown.end(), matches); found != shown.end())
            member = *found;
    }
    if (!member)
        return;
    if (member->directory) {
        // Opening "docs" sets the prefix "docs/". The search is cleared as well, since visible()
        // would otherwise go on listing hits from the whole archive instead of this folder.
        s.setPrefix(key + QLatin1Char('/'));
        s.setSelected({});
        s.setSearch(QString());
        return;
    }
    if (member->link)
        return;
    startPreview(*member);
}

// Extracts one member into a work folder and points the session's preview at the result. The same
// token goes to the session, the extraction and the continuation, so a preview cancelled on the
// way is discarded when it ends. The loading flag is cleared on each path where the session still
// exists.
void ArchiveBrowser::startPreview(const ArchiveMember& member)
{
    const auto url = archiveUrl();
    if (!url)
        return;
    auto& s = session();
    const platform::CancelToken token;
    s.setPreviewToken(token);
    s.setPreview(std::nullopt);
    s.setLoading(true);
    QString folder;
    try {
        // What is decrypted for a preview stays in memory.
        const bool encrypted = member.encrypted || !s.password().isEmpty();
        // After release() this code answers for the folder: the continuation either removes it or
        // hands it to the session with setTemporary.
        folder = archive::WorkFolder(archive::WorkFolder::previewPrefix,
            encrypted ? archive::WorkFolder::Place::memory : archive::WorkFolder::Place::disk)
                     .release();
    } catch (...) {
        s.setError(describe(std::current_exception()));
        s.setLoading(false);
        return;
    }
    QStringList pieces;
    try {
        pieces = archive::ArchivePaths::validatedPath(member.path);
    } catch (...) {
    }
    const QPointer<ArchiveBrowserSession> session = &s;
    archive::ExtractionOptions options;
    // Caps how much a preview may unpack.
    options.maxBytes = previewLimit;
    m_archive->extract(*url, platform::Paths::fileUrl(folder), {member.path}, s.password(), token, options)
        .then(qApp, [service = m_archive, session, folder, pieces, token](QFuture<OperationReport> done) {
            // With the session gone nobody would take the folder over, so it is removed here.
            if (!session) {
                archive::WorkFolder::removeFolder(folder);
                return;
            }
            OperationReport report;
            try {
                report = done.result();
            } catch (...) {
                // The folder goes in either case, but the error is shown only if the preview was
                // not cancelled, as a cancelled extraction may end in an exception too.
                archive::WorkFolder::removeFolder(folder);
                if (!token.isCancelled())
                    session->setError(describe(std::current_exception()));
                session->setLoading(false);
                return;
            }
            // The extraction can finish before it notices the cancellation, so a successful end is
            // checked as well.
            if (token.isCancelled()) {
                archive::WorkFolder::removeFolder(folder);
                session->setLoading(false);
                return;
            }
            session->setTemporary(folder);
            // The first completed URL is the folder the members went into, and the member's own
            // path is added to it: "/w/photos" and "a/b.png" give "/w/photos/a/b.png".
            if (report.completed.empty())
                session->setPreview(std::nullopt);
            else
                session->setPreview(platform::Paths::fileUrl(platform::Paths::localPath(report.completed.front())
                    + QLatin1Char('/') + pieces.join(QLatin1Char('/'))));
            session->setLoading(false);
        });
}

// Extracts nothing itself; it hands the window a tool request that has the user choose a
// destination. extractAll passes an empty set, so extractSelected with nothing selected makes the
// same request.
void ArchiveBrowser::extract(const QSet<QString>& selection)
{
    const auto url = archiveUrl();
    if (!url || !m_window)
        return;
    ToolRequest request;
    request.id = QUuid::createUuid();
    request.kind = ToolKind::extract;
    request.urls = {*url};
    request.directory = m_request.directory;
    request.archiveSelection = selection;
    request.archivePassword = session().password();
    request.chooseExtractionDestination = true;
    m_window->setTool(request);
}

// The prefix is read when the dialog answers, so files go into the folder the session shows at
// that moment.
void ArchiveBrowser::addEntries()
{
    const auto& dialogs = m_window ? m_window->services().dialogs : nullptr;
    if (!archiveUrl() || !dialogs)
        return;
    QPointer<ArchiveBrowser> self(this);
    dialogs->chooseItems(localized(QStringLiteral("Add to archive")), [self](std::optional<std::vector<QUrl>> urls) {
        if (self && urls && !urls->empty())
            self->edit({ArchiveEdit::Add{*urls, self->session().prefix(), storage::ConflictPolicy::keepBoth, false}});
    });
}

// Unlike addEntries this goes through prefixOf, so a new entry lands in the open column when there
// is one.
void ArchiveBrowser::createEntry(bool directory)
{
    const auto& dialogs = m_window ? m_window->services().dialogs : nullptr;
    if (!archiveUrl() || !dialogs)
        return;
    QPointer<ArchiveBrowser> self(this);
    dialogs->promptName(localized(directory ? QStringLiteral("New archive folder") : QStringLiteral("New archive file")),
        localized(directory ? QStringLiteral("New folder") : QStringLiteral("Untitled.txt")),
        localized(QStringLiteral("Create")), [self, directory](std::optional<QString> name) {
            if (self && name)
                self->edit({ArchiveEdit::Create{*name, self->prefixOf(std::nullopt), directory}});
        });
}

// Runs in two steps, the inline editor and then the question about a changed extension, and checks
// after both that the browser still exists. Item and path are fixed at the start, so a selection
// that moves meanwhile does not redirect the rename.
void ArchiveBrowser::renameEntry()
{
    if (!m_window || !m_window->beginInlineRename)
        return;
    // The member renamed is the one whose name the editor shows.
    const auto items = m_pane->selectedItems();
    if (items.empty())
        return;
    const shared::ListedItem item = items.front();
    const QString path = memberKey(item.url().path());
    QPointer<ArchiveBrowser> self(this);
    m_window->beginInlineRename(*m_pane, item, item.name(), [self, item, path](QString name) {
        if (!self || !self->m_window)
            return;
        self->m_window->confirmExtensionChange(item.name(), name, item.isDirectory(), [self, path, name](bool rename) {
            if (self && rename)
                self->edit({ArchiveEdit::Rename{path, name}});
        });
    });
}

void ArchiveBrowser::removeEntries()
{
    const auto& dialogs = m_window ? m_window->services().dialogs : nullptr;
    if (!archiveUrl() || !dialogs)
        return;
    Question question;
    question.message = localized(QStringLiteral("Remove selected entries from the archive?"));
    question.informative = localized(QStringLiteral("The original archive remains recoverable with Undo."));
    question.buttons = {localized(QStringLiteral("Cancel")), localized(QStringLiteral("Remove"))};
    // Button 0, Cancel, is both the default and the escape choice, so a stray key press removes
    // nothing; removal needs button 1.
    question.defaultButton = 0;
    question.cancelButton = 0;
    QPointer<ArchiveBrowser> self(this);
    dialogs->ask(question, [self](int chosen) {
        // The selection is read when the answer comes, not when the question was asked.
        if (self && chosen == 1)
            self->edit({ArchiveEdit::Remove{self->session().selected()}});
    });
}

// The session has one signal for whatever changed, so each part is compared with its last seen
// value. That value is stored before the pane is touched, because the calls below can lead back
// here, and the nested call must find nothing new.
void ArchiveBrowser::sessionChanged()
{
    auto& s = session();
    // Query, selection and columns belong to the folder that was left, so they are dropped before
    // the pane restores its presentation.
    if (s.prefix() != m_lastPrefix) {
        m_lastPrefix = s.prefix();
        m_pane->setQuery(QString());
        m_pane->setSelection({});
        m_pane->setColumnItems({});
        m_pane->setColumnDirectory(std::nullopt);
        m_pane->restorePresentation();
        // A preview shows a member of the folder it was opened in; one still
        // being extracted would land in the wrong folder.
        if (s.previewToken())
            s.setPreviewToken(std::nullopt);
        if (s.preview())
            s.setPreview(std::nullopt);
    }
    if (s.selected() != m_lastSelected) {
        m_lastSelected = s.selected();
        // Session keys become pane URLs before the comparison. Setting the pane only when the sets
        // differ ends the round trip through paneSelectionChanged.
        QSet<QUrl> urls;
        for (const QString& path : s.selected())
            urls.insert(m_pane->virtualUrl(path));
        if (urls != m_pane->selection())
            m_pane->setSelection(urls);
    }
    // A new token value is the session's request for a fresh listing; load may still decline it
    // while loading is set.
    if (s.reloadToken() != m_lastReload) {
        m_lastReload = s.reloadToken();
        load();
    }
}

// The pane may have moved on to another place, whose selection must not be written into this
// archive's session.
void ArchiveBrowser::paneSelectionChanged()
{
    if (m_pane->archiveUrl() == archiveUrl())
        m_pane->synchronizeVirtualSelection();
}

} // namespace tarnwick::model
