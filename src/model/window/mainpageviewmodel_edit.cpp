// Undo and redo, new items, copy, cut, paste and duplicate.

#include "model/window/mainpageviewmodel.h"

#include "model/pane/paneviewmodel.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "storage/storageservice.h"

#include <QCoreApplication>
#include <QPointer>


namespace tarnwick::model {

namespace {

using storage::FileOperation;
using storage::OperationReport;

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Keeps the order of the items; an empty selection gives an empty list.
std::vector<QUrl> urlsOf(const PaneViewModel::ItemList& items)
{
    std::vector<QUrl> urls;
    for (const auto& item : items)
        urls.push_back(item.url());
    return urls;
}

} // namespace

// Returns true when a text field took the action, and the caller must then stop. Without the
// service, or with no field being edited, it returns false and the journal is used.
bool MainPageViewModel::handOverToTextField(TextEditing::Action action)
{
    const auto& field = m_env.services.textEditing;
    if (!field || !field->isEditing())
        return false;
    field->send(action);
    return true;
}

// While a name or other text is being edited, undo reverts the typing and leaves the file
// operations alone.
void MainPageViewModel::undo()
{
    if (handOverToTextField(TextEditing::Action::undo))
        return;
    queueUndo(false);
}

void MainPageViewModel::redo()
{
    // Like undo, redo belongs to the text field being edited.
    if (handOverToTextField(TextEditing::Action::redo))
        return;
    queueUndo(true);
}

// Takes the newest group off one journal list, runs it as a job and files the outcome back. The
// group leaves its list when the job is queued, not when it ends, so every outcome must go through
// file() or the group would be lost.
void MainPageViewModel::queueUndo(bool redo)
{
    // Stands before any journal access, so a refused call leaves both lists as they were.
    if (running())
        return;
    UndoJournal& journal = *m_env.journal;
    // This is a copy of the list; the journal changes only when the shortened copy is set again
    // below.
    auto from = redo ? journal.redo() : journal.undo();
    if (from.empty())
        return;
    // The group is moved out before pop_back() destroys its slot.
    UndoGroup group = std::move(from.back());
    from.pop_back();
    if (redo)
        journal.setRedo(std::move(from));
    else
        journal.setUndo(std::move(from));

    // Undoing files what stays undoable back on its own list and what it
    // reversed on the other; redoing the same with the lists exchanged.
    auto file = [redo](UndoJournal& journal, const UndoGroup& stay, const UndoGroup& reversed) {
        auto append = [&](bool toRedo, const UndoGroup& steps) {
            // An empty group would become an entry that uses up an undo without reversing
            // anything.
            if (steps.empty())
                return;
            // Reads the list afresh instead of reusing the earlier copy, because it may have
            // changed while the job was running.
            auto list = toRedo ? journal.redo() : journal.undo();
            list.push_back(steps);
            toRedo ? journal.setRedo(std::move(list)) : journal.setUndo(std::move(list));
        };
        // Suppose an undo reverses two of three steps: the remaining one returns to the undo list
        // and the inverse of the two goes to the redo list. With redo set, the two destinations
        // swap.
        append(redo, stay);
        append(!redo, reversed);
    };
    queueJob(redo ? QStringLiteral("Redoing") : QStringLiteral("Undoing"), false,
        [self = QPointer(this), &storage = *m_env.storage, &journal, group, file](const platform::CancelToken& cancel) {
            // Serves both directions, since the redo list holds inverse groups and undoing an
            // inverse is the redo. The qApp context brings the continuations to the main thread,
            // where the journal and the QPointer can be used; if the window is gone, the journal
            // is not touched.
            return storage.undo(group, cancel)
                .then(qApp,
                    [self, &journal, file](const OperationReport& report) {
                        if (self)
                            file(journal, report.undo, report.inverse);
                        return report;
                    })
                .onFailed(qApp, [self, &journal, group, file](const std::exception& error) -> OperationReport {
                    // Nothing was reversed: the group goes back where it was.
                    if (self)
                        file(journal, group, {});
                    // Thrown again after the group is restored, so the job still ends as a failure
                    // and not as an empty success.
                    throw platform::Error(platform::describe(error));
                });
        });
}

// Asks for a name and then queues the creation of a folder or, with false, a text file. A virtual
// pane gets the request through its own handler before running() is tested.
void MainPageViewModel::create(bool directory)
{
    auto& pane = activePane();
    if (pane.isVirtual()) {
        if (pane.virtualAction)
            pane.virtualAction(directory ? QStringLiteral("new") : QStringLiteral("newFile"));
        return;
    }
    if (running())
        return;
    const auto folder = pane.operationDirectory();
    const auto& dialogs = m_env.services.dialogs;
    if (!folder || !dialogs)
        return;
    dialogs->promptName(localized(directory ? QStringLiteral("New folder") : QStringLiteral("New text file")),
        directory ? QStringLiteral("New folder") : QStringLiteral("Untitled.txt"), localized(QStringLiteral("Create")),
        [self = QPointer(this), folder = *folder, directory](std::optional<QString> name) {
            // The answer comes later, when the window may be gone; no name means the prompt was
            // cancelled.
            if (!self || !name)
                return;
            self->queueJob(QStringLiteral("Creating ") + *name, true,
                [&storage = *self->m_env.storage, folder, name = *name, directory](
                    const platform::CancelToken&) { return storage.create(folder, name, directory); });
        });
}

// Chains two dialogs, the template and then the name, before any job is queued. The target folder
// is fixed at the start, so navigating meanwhile does not change where the file goes.
void MainPageViewModel::createFromTemplate()
{
    if (running())
        return;
    const auto folder = activePane().operationDirectory();
    const auto& dialogs = m_env.services.dialogs;
    if (!folder || !dialogs)
        return;
    dialogs->choose(localized(QStringLiteral("Choose a template file")), false, std::nullopt,
        [self = QPointer(this), folder = *folder](std::optional<QUrl> templateUrl) {
            // The name is taken from a local path next, so a URL that is not a local file ends the
            // command.
            if (!self || !templateUrl || !templateUrl->isLocalFile())
                return;
            const QString initial = platform::Paths::lastComponent(platform::Paths::localPath(*templateUrl));
            self->m_env.services.dialogs->promptName(localized(QStringLiteral("New file from template")), initial,
                localized(QStringLiteral("Create")), [self, folder, templateUrl](std::optional<QString> name) {
                    // Tested a second time because the window may have closed while the name was
                    // being asked for.
                    if (!self || !name)
                        return;
                    self->queueJob(QStringLiteral("Creating from template"), true,
                        [&storage = *self->m_env.storage, folder, templateUrl = *templateUrl, name = *name](
                            const platform::CancelToken& cancel) {
                            return storage.createFromTemplate(templateUrl, folder, name, cancel);
                        });
                });
        });
}

// Only file URLs count; a pasteboard with nothing but text does not enable paste.
bool MainPageViewModel::canPaste() const
{
    return m_env.services.pasteboard && !m_env.services.pasteboard->fileUrls().empty();
}

// A duplicate is a copy whose target is the folder the items are shown in.
void MainPageViewModel::duplicate()
{
    auto& pane = activePane();
    const auto folder = pane.operationDirectory();
    if (!folder)
        return;
    perform(FileOperation::copy, urlsOf(pane.selectedItems()), folder);
}

} // namespace tarnwick::model
