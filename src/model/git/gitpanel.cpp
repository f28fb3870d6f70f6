/*
 * Runs git for one folder and keeps a snapshot, a text for the diff area and an error, which a
 * view reads again on changed(). Reads go straight to m_git and come back through a continuation
 * bound to the panel, so they lapse when it is destroyed. Changes go through execute(), which
 * queues a job, works on copies in a worker, reads the repository again and then updates the panel
 * if it still lives. reload() and execute() share m_busy, so each turns away a call made while it
 * is set; diffs ignore it.
 */
#include "model/git/gitpanel.h"

#include "model/window/mainpageviewmodel.h"
#include "model/queue/operationqueue.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"

#include <QCoreApplication>
#include <QPointer>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace tarnwick::model {

using git::GitRepository;
using git::GitService;
using platform::CancelToken;

// loadDiff() puts this in m_detail when there is no snapshot or no selection; until its first call
// m_detail is empty.
const QString GitPanel::selectHint = QStringLiteral("Select a file to view its diff.");
const QString GitPanel::hooksNote
    = QStringLiteral("Commit, Pull, Push, Sync and switching branches run this repository's own hooks.");

namespace {

// Trailing slashes go first, because QFileInfo gives an empty file name for a path that ends in
// one: "/work/app//" yields "app". The loop stops at one character, so "/" stays whole and yields
// an empty name.
QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return QFileInfo(trimmed).fileName();
}

// What a queued job hands back to the main thread.
struct Outcome {
    QString text;
    // Unset when the read after the work failed, or was cancelled after a clone; m_repository then
    // keeps its older snapshot.
    std::optional<GitRepository> repository;
    // Kept as a text rather than thrown in the worker, so that the result of work that did succeed
    // still reaches the panel before the job is failed.
    std::optional<QString> rereadFailure;
};

} // namespace

GitPanel::GitPanel(MainPageViewModel& window, QString folder, GitService service, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_folder(std::move(folder))
    , m_git(std::move(service))
{
}

GitPanel::~GitPanel()
{
    // Only the reload is stopped. A queued job goes on without the panel: its callbacks hold a
    // QPointer and check it before they touch a member.
    if (m_reloadToken)
        m_reloadToken->cancel();
}

QString GitPanel::headerPath() const
{
    return m_repository ? m_repository->root : m_folder;
}

bool GitPanel::canCommit() const
{
    // Only blanks and tabs count as nothing: a message of line breaks goes
    // to git's own check, which refuses it in words.
    const bool blank = std::all_of(
        m_commitMessage.begin(), m_commitMessage.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
    // An empty message is blank too, as all_of over nothing is true: "" and " \t" give false, a
    // lone line break gives true. commit() does not consult this; through execute() it checks
    // m_busy alone.
    return !m_busy && !blank;
}

QString GitPanel::root() const
{
    return m_repository ? m_repository->root : m_folder;
}

QStringList GitPanel::actionable() const
{
    QStringList paths;
    if (!m_repository)
        return paths;
    // Walks the selection, not the changes, so the result keeps the user's order. Paths are
    // compared as exact strings.
    for (const QString& path : m_selected) {
        const auto& changes = m_repository->changes;
        if (std::any_of(changes.begin(), changes.end(), [&](const git::GitChange& c) { return c.path == path; }))
            paths << path;
    }
    return paths;
}

void GitPanel::setSelected(const QStringList& paths)
{
    // An equal list, order included, starts no new diff. The order matters because loadDiff()
    // shows the first path.
    if (paths == m_selected)
        return;
    m_selected = paths;
    emit changed();
    loadDiff();
}

void GitPanel::setStagedDiff(bool staged)
{
    if (staged == m_stagedDiff)
        return;
    m_stagedDiff = staged;
    emit changed();
    loadDiff();
}

void GitPanel::setCommitMessage(const QString& text)
{
    m_commitMessage = text;
    emit changed();
}

void GitPanel::setBranchName(const QString& text)
{
    m_branchName = text;
    emit changed();
}

void GitPanel::setCloneUrl(const QString& text)
{
    m_cloneUrl = text;
    emit changed();
}

void GitPanel::setTab(const QString& tab)
{
    m_tab = tab;
    emit changed();
}

// Reads the snapshot only: the diff text and the selection stay, even if a selected path is no
// longer among the changes. When the read fails or is cancelled, the old snapshot stays beside the
// error.
void GitPanel::reload()
{
    if (m_busy)
        return;
    m_busy = true;
    m_error.reset();
    const CancelToken token;
    // Kept so that cancel(), close() and the destructor can stop the read; the continuation clears
    // it again.
    m_reloadToken = token;
    emit changed();
    m_git.inspect(m_folder, token).then(this, [this](QFuture<GitRepository> done) {
        try {
            // result() rethrows what the read threw, so m_repository is assigned on success only.
            m_repository = done.result();
        } catch (const std::exception& failure) {
            m_error = platform::describe(failure);
        }
        m_reloadToken.reset();
        m_busy = false;
        emit changed();
    });
}

void GitPanel::loadDiff()
{
    if (!m_repository || m_selected.isEmpty()) {
        m_detail = selectHint;
        emit changed();
        return;
    }
    // With several paths selected, the first alone is shown.
    const QString path = m_selected.first();
    m_git.diff(path, m_repository->root, m_stagedDiff).then(this, [this, path](QFuture<QString> done) {
        try {
            QString text = done.result();
            // The selection may have changed while git ran. A text for a path no longer in it is
            // dropped without a signal, so it can't replace what a later call showed.
            if (!m_selected.contains(path))
                return;
            m_detail = std::move(text);
        } catch (const std::exception& failure) {
            m_detail = platform::describe(failure);
        }
        emit changed();
    });
}

// The panel is busy from here, while the job still waits in the queue, until the job finishes or
// onCancel runs. Nothing is returned to the caller: a refused call simply does nothing, and
// failures end up in m_error and in the job's own future.
void GitPanel::execute(Prepare prepare, bool cloning, std::function<void()> succeeded)
{
    if (m_busy)
        return;
    m_busy = true;
    m_error.reset();

    PendingOperation job;
    job.title = QStringLiteral("Git operation in ") + lastComponent(m_folder);
    job.pane = m_window.activePaneShared();
    job.recordingUndo = false;
    const QPointer<GitPanel> self(this);
    job.onCancel = [self] {
        if (!self)
            return;
        self->m_busy = false;
        self->m_jobId.reset();
        emit self->changed();
    };
    // The worker gets copies of the service and the folder, so it never reaches into the panel,
    // which may be destroyed meanwhile.
    const GitService service = m_git;
    const QString folder = m_folder;
    job.action = [self, service, folder, prepare, cloning, succeeded](const CancelToken& token) {
        // Called as the job starts, not when it is queued, so that changeSelected() can look at
        // the selection and snapshot of that moment. The other actions ignore the argument and use
        // values captured at the call.
        const Work run = prepare(self);
        return platform::runDetached([service, folder, run, token, cloning] {
            Outcome outcome;
            outcome.text = run(service, token);
            try {
                // Reads the panel's folder, also after a clone, whose target lies elsewhere. That
                // folder need not be in a repository, which is why a clone tolerates a failure
                // here.
                outcome.repository = service.inspectNow(folder, token);
            } catch (const platform::Cancelled&) {
                // A clone is already complete at this point, so a late cancel doesn't undo its
                // success; for the other actions it ends the job as cancelled.
                if (!cloning)
                    throw;
            } catch (const std::exception& failure) {
                outcome.rereadFailure = platform::describe(failure);
            }
            // The continuation is bound to the application, not the panel: bound to the panel it
            // would not run once that is gone, and the job would lose its result.
            return outcome;
        }).then(QCoreApplication::instance(), [self, cloning, succeeded](QFuture<Outcome> done) {
            // Clears busy and the job id, then signals once, so listeners see the new text,
            // snapshot and error together.
            const auto finish = [self](std::optional<QString> error) {
                if (!self)
                    return;
                if (error)
                    self->m_error = std::move(error);
                self->m_busy = false;
                self->m_jobId.reset();
                emit self->changed();
            };
            Outcome outcome;
            try {
                outcome = done.result();
            } catch (const std::exception& failure) {
                finish(platform::describe(failure));
                // Thrown on so that the job's future fails as well; catching it for m_error alone
                // would let the job pass as successful.
                throw;
            }
            if (self && !outcome.text.isEmpty())
                self->m_detail = outcome.text;
            if (self && outcome.repository)
                self->m_repository = outcome.repository;
            // Runs even when the panel is gone, and before a failed reread is reported, since the
            // work itself succeeded.
            if (succeeded)
                succeeded();
            if (outcome.rereadFailure && !cloning) {
                finish(outcome.rereadFailure);
                throw platform::CommandFailure(*outcome.rereadFailure);
            }
            finish(std::nullopt);
            return storage::OperationReport();
        });
    };
    // The id is taken before the job is moved into the queue, and cancel() needs it from then on.
    m_jobId = job.id;
    emit changed();
    m_window.enqueue(std::move(job));
}

// The name and root are copied now, so a later reload or edit can't redirect a job that is still
// waiting. The `false` asks for an existing branch; createBranch() passes true.
void GitPanel::switchBranch(const QString& name)
{
    const QString at = root();
    execute([name, at](auto) {
        return [name, at](const GitService& git, const CancelToken& token) {
            git.switchBranchNow(name, at, false, token);
            return QStringLiteral("Switched to ") + name;
        };
    });
}

void GitPanel::createBranch()
{
    const QString name = m_branchName;
    const QString at = root();
    execute([name, at](auto) {
        return [name, at](const GitService& git, const CancelToken& token) {
            git.switchBranchNow(name, at, true, token);
            return QStringLiteral("Created ") + name;
        };
    });
}

void GitPanel::remote(const QString& action)
{
    const QString at = root();
    execute([action, at](auto) {
        return [action, at](const GitService& git, const CancelToken& token) {
            return git.operationNow(action, at, token);
        };
    });
}

void GitPanel::stageSelected()
{
    changeSelected(true);
}

void GitPanel::unstageSelected()
{
    changeSelected(false);
}

void GitPanel::changeSelected(bool stage)
{
    // Nothing to act on is no job: no record, and no word of success.
    if (actionable().isEmpty())
        return;
    const QString at = root();
    execute([at, stage](const QPointer<GitPanel>& self) {
        // The selection can change while the job waits, so the paths are worked out again here; a
        // panel that is gone gives an empty list.
        const QStringList paths = self ? self->actionable() : QStringList();
        return [paths, at, stage](const GitService& git, const CancelToken& token) {
            // Nothing selected by the time the job runs: nothing done, nothing said.
            if (paths.isEmpty())
                return QString();
            if (stage)
                git.stageNow(paths, at, token);
            else
                git.unstageNow(paths, at, token);
            return stage ? QStringLiteral("Staged selected files") : QStringLiteral("Unstaged selected files");
        };
    });
}

// Unlike the selected files, the list is fixed at the call: changes that appear while the job
// waits are not in it.
void GitPanel::stageAll()
{
    QStringList paths;
    if (m_repository) {
        for (const auto& change : m_repository->changes)
            paths << change.path;
    }
    const QString at = root();
    execute([paths, at](auto) {
        return [paths, at](const GitService& git, const CancelToken& token) {
            git.stageNow(paths, at, token);
            return QStringLiteral("Staged all changes");
        };
    });
}

void GitPanel::commit()
{
    const QString message = m_commitMessage;
    const QString at = root();
    execute([message, at](auto) {
        return [message, at](const GitService& git, const CancelToken& token) {
            git.commitNow(message, at, token);
            return QStringLiteral("Commit created");
        };
    });
}

void GitPanel::initialize()
{
    // The folder itself, not root(): inside an existing repository the two can differ.
    const QString at = m_folder;
    execute([at](auto) {
        return [at](const GitService& git, const CancelToken& token) {
            return git.operationNow(QStringLiteral("Initialize"), at, token);
        };
    });
}

// Takes the last part of the path and cuts it at its last dot: "/team/app.git" gives "app". A dot
// in first place is kept, so ".config" stays whole. An address that doesn't parse strictly, or has
// no path, gives "Repository".
QString GitPanel::suggestedCloneName(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid()) {
        QString name = lastComponent(url.path());
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > 0)
            name.truncate(dot);
        if (!name.isEmpty() && name != u"/")
            return name;
    }
    return QStringLiteral("Repository");
}

void GitPanel::clone()
{
    if (m_busy || m_cloneUrl.isEmpty() || !m_chooseDestination)
        return;
    const QPointer<GitPanel> self(this);
    m_chooseDestination(shared::NativeLocalization::text(QStringLiteral("Clone repository")),
        shared::NativeLocalization::text(QStringLiteral("Clone")), suggestedCloneName(m_cloneUrl), m_folder,
        [self](std::optional<QString> destination) {
            if (!self || !destination)
                return;
            // The address is read when the answer arrives, not when the chooser opened. execute()
            // checks m_busy again, as another job may have begun in between.
            const QString address = self->m_cloneUrl;
            const QString target = *destination;
            QPointer<MainPageViewModel> window(&self->m_window);
            self->execute(
                [address, target](auto) {
                    return [address, target](const GitService& git, const CancelToken& token) {
                        git.cloneNow(address, target, token);
                        return QStringLiteral("Cloned ") + lastComponent(target);
                    };
                },
                true,
                [window, target] {
                    // The window has its own guard because this callback outlives the panel.
                    if (window)
                        window->newTab(platform::Paths::fileUrl(target));
                });
        });
}

void GitPanel::cancel()
{
    // The queued job goes first; the reload is stopped only when there is no job id.
    if (m_jobId)
        m_window.cancelJob(*m_jobId);
    else if (m_reloadToken)
        m_reloadToken->cancel();
}

void GitPanel::close()
{
    // Leaves a queued job running; cancel() is the way to stop that.
    if (m_reloadToken)
        m_reloadToken->cancel();
    m_window.refreshAll();
}

} // namespace tarnwick::model
