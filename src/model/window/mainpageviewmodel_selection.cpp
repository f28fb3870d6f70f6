// Selection, copied paths, rename, Trash and flatten.

#include "model/window/mainpageviewmodel.h"

#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/listeditem.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "storage/storageservice.h"

#include <QPointer>

#include <algorithm>

namespace tarnwick::model {

namespace {

using platform::Paths::localPath;

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// The extension of a name: the text after its last dot, none for a name
// that only starts with one.
QString extensionOf(const QString& name)
{
    // "photo.JPG" gives "JPG" and "a.tar.gz" gives "gz". In ".bashrc" the dot is at 0, so there is
    // none. Case is kept, which makes a change from "jpg" to "JPG" count as a new extension in
    // confirmExtensionChange().
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

} // namespace

// A text field being edited gets the command first, so that its text is selected and not the
// files.
void MainPageViewModel::selectAll()
{
    if (handOverToTextField(TextEditing::Action::selectAll))
        return;
    auto& pane = activePane();
    // The column's items come first when there are any; otherwise the pane's visible items are
    // taken.
    const auto& items = pane.columnItems().empty() ? *pane.visibleItems() : pane.columnItems();
    QSet<QUrl> selection;
    for (const auto& item : items)
        selection.insert(item.url());
    pane.setSelection(selection);
    if (pane.isVirtual())
        pane.synchronizeVirtualSelection();
}

// A virtual pane inverts its own selection. In a local one just the visible items are considered:
// of a, b and c with b selected, a and c remain, and a selected item that is not visible drops
// out.
void MainPageViewModel::invertSelection()
{
    auto& pane = activePane();
    if (pane.isVirtual()) {
        if (pane.virtualAction)
            pane.virtualAction(QStringLiteral("invert"));
        return;
    }
    // Collected in a separate set, because the loop still reads the old selection.
    QSet<QUrl> inverted;
    for (const auto& item : *pane.visibleItems())
        if (!pane.selection().contains(item.url()))
            inverted.insert(item.url());
    pane.setSelection(inverted);
}

// Collects one text for each selected item. When current is set, or nothing is selected, it uses
// the place the pane shows instead. The archive case is tested first, since the plain virtual
// branch reads the network session.
void MainPageViewModel::copyPath(bool quoted, bool current)
{
    auto& pane = activePane();
    QStringList texts;
    if (const auto archive = pane.archiveUrl()) {
        const QString archivePath = localPath(*archive);
        if (!current) {
            auto entries = pane.archiveSession().selected().values();
            // Sorted so that the copied order does not depend on how the selection is stored.
            std::sort(entries.begin(), entries.end());
            for (const auto& entry : entries)
                texts << archivePath + QLatin1Char('/') + entry;
        }
        // Covers both a request for the current place and an empty selection. Entries are joined
        // to the archive's own path: "docs/x" in "/tmp/a.zip" is copied as "/tmp/a.zip/docs/x".
        if (texts.isEmpty())
            texts << archivePath + QLatin1Char('/') + pane.archiveSession().prefix();
    } else if (pane.isVirtual()) {
        const auto& session = pane.networkSession();
        const auto& connection = session.connection();
        QStringList paths;
        if (!current)
            for (const auto& item : pane.selectedItems())
                paths << item.url().path();
        if (paths.isEmpty())
            paths << session.path();
        for (const auto& path : paths) {
            // Built from scheme, host, port and path; no user name or password is put into the
            // copied text.
            QUrl url;
            url.setScheme(connection.kind == RemoteProtocol::sftp ? QStringLiteral("sftp")
                    : connection.kind == RemoteProtocol::ftps     ? QStringLiteral("ftps")
                                                                  : QStringLiteral("ftp"));
            url.setHost(connection.host);
            url.setPort(int(connection.port));
            // DecodedMode takes a percent sign in a file name literally, so "50%.txt" is written
            // as "50%25.txt" and not read as the start of an escape.
            url.setPath(path, QUrl::DecodedMode);
            // QUrl rejects, for example, a path without a leading slash after a host; such an
            // entry is left out of the copied list.
            if (url.isValid())
                texts << url.toString(QUrl::FullyEncoded);
        }
    } else {
        if (!current)
            for (const auto& item : pane.selectedItems())
                texts << localPath(item.url());
        // The folder that operations act on is preferred; the location in the history serves when
        // there is none.
        if (texts.isEmpty()) {
            if (const auto folder = pane.operationDirectory())
                texts << localPath(*folder);
            else if (const auto& location = pane.history().current())
                texts << localPath(*location);
        }
    }
    if (m_env.services.pasteboard)
        m_env.services.pasteboard->writeText(shared::ClipboardPaths::format(texts, quoted));
}

// Several items go to the rename tool, a single one is edited in place, and none does nothing. The
// tool is presented even while a job runs; editing in place waits for an idle window.
void MainPageViewModel::rename()
{
    auto pane = activePaneShared();
    if (pane->isVirtual()) {
        if (pane->virtualAction)
            pane->virtualAction(QStringLiteral("rename"));
        return;
    }
    const auto selected = pane->selectedItems();
    if (selected.size() > 1) {
        present(ToolKind::rename);
        return;
    }
    // beginInlineRename is a callback that may be unset, and then there is no editor to open.
    if (running() || selected.size() != 1 || !beginInlineRename)
        return;
    renameInPlace(pane, selected.front(), selected.front().name());
}

// One round of edit, confirm and rename. When the rename is refused this function calls itself
// with the typed name, so the round repeats until it succeeds or the user stops. The pane is held
// by a shared pointer, so it outlives the wait for the user.
void MainPageViewModel::renameInPlace(
    const std::shared_ptr<PaneViewModel>& pane, const shared::ListedItem& item, const QString& text)
{
    beginInlineRename(*pane, item, text, [self = QPointer(this), pane, item](const QString& name) {
        if (!self)
            return;
        // The old name comes from the item, not from the text the editor opened with, so after a
        // refused attempt the extension is still compared with the real one.
        self->confirmExtensionChange(item.name(), name, item.isDirectory(), [self, pane, item, name](bool go) {
            if (!self || !go)
                return;
            // A refused rename opens the editor again with what was typed.
            self->queueJob(
                QStringLiteral("Renaming ") + item.name(), true,
                [&storage = *self->m_env.storage, url = item.url(), name](
                    const platform::CancelToken&) { return storage.rename(url, name); },
                [self, pane, item, name] {
                    // Checked again, because the editor callback may have been cleared while the
                    // job was running.
                    if (self && self->beginInlineRename)
                        self->renameInPlace(pane, item, name);
                });
        });
    });
}

// The answer may be called before this function returns, when no question is needed or no dialogs
// exist, or later from the dialog. Callers must work with both.
void MainPageViewModel::confirmExtensionChange(
    const QString& from, const QString& to, bool directory, std::function<void(bool)> answer)
{
    // Folders pass without a question, as the text after a dot in their name does not choose an
    // application.
    if (!m_env.settings->preferences().extensionWarning || directory || extensionOf(from) == extensionOf(to)) {
        answer(true);
        return;
    }
    const auto& dialogs = m_env.services.dialogs;
    // A question that cannot be asked counts as a no, so the file keeps its name.
    if (!dialogs) {
        answer(false);
        return;
    }
    Question question;
    question.message = localized(QStringLiteral("Change file extension?"));
    question.informative = localized(
        QStringLiteral("Changing the extension may prevent the file from opening in its usual application."));
    question.buttons = {localized(QStringLiteral("Cancel")), localized(QStringLiteral("Rename"))};
    question.cancelButton = 0;
    // Index 1 is Rename; any other answer leaves the name alone.
    dialogs->ask(question, [answer](int chosen) { answer(chosen == 1); });
}

// Virtual panes handle this themselves. Local items go to the Trash at once or after a question,
// depending on the confirmTrash preference.
void MainPageViewModel::trash()
{
    auto& pane = activePane();
    if (pane.isVirtual()) {
        if (pane.virtualAction)
            pane.virtualAction(QStringLiteral("trash"));
        return;
    }
    const auto selected = pane.selectedItems();
    if (selected.empty() || running())
        return;
    // The URLs are fixed before the question appears, so the items it speaks of are the ones
    // moved, even if the selection changes while it is open.
    std::vector<QUrl> urls;
    for (const auto& item : selected)
        urls.push_back(item.url());
    if (!m_env.settings->preferences().confirmTrash) {
        perform(storage::FileOperation::trash, urls, std::nullopt);
        return;
    }
    const auto& dialogs = m_env.services.dialogs;
    if (!dialogs)
        return;
    Question question;
    // A single item is named, several are counted: three selected items read "3 items".
    const QString what = selected.size() == 1
        ? QStringLiteral("‘") + shared::visibleName(selected.front().name()) + QStringLiteral("’")
        : QString::number(selected.size()) + QStringLiteral(" items");
    question.message = localized(QStringLiteral("Move ") + what + QStringLiteral(" to Trash?"));
    question.informative = localized(QStringLiteral("You can restore these items with Undo or from the Trash."));
    // The acting button comes first here, so 0 means go ahead and Cancel is 1, the reverse of the
    // rename question. The test of the answer must change along with this order.
    question.buttons = {localized(QStringLiteral("Move to Trash")), localized(QStringLiteral("Cancel"))};
    question.cancelButton = 1;
    dialogs->ask(question, [self = QPointer(this), urls](int chosen) {
        if (self && chosen == 0)
            self->perform(storage::FileOperation::trash, urls, std::nullopt);
    });
}

// Needs exactly one selected item, which must be a local folder and not a package. Without dialogs
// nothing happens, because flattening is not started unasked.
void MainPageViewModel::flatten()
{
    auto& pane = activePane();
    // Only a local folder can be flattened; an archive or server folder never
    // reaches the storage service.
    if (pane.isVirtual() || running())
        return;
    const auto selected = pane.selectedItems();
    if (selected.size() != 1)
        return;
    const auto& item = selected.front();
    if (!item.isDirectory() || item.isPackage() || !item.url().isLocalFile())
        return;
    const auto& dialogs = m_env.services.dialogs;
    if (!dialogs)
        return;
    Question question;
    question.message
        = localized(QStringLiteral("Flatten ‘") + shared::visibleName(item.name()) + QStringLiteral("’?"));
    question.informative = localized(QStringLiteral("Move nested files to this folder. Existing names and symbolic "
                                                    "links are left in place. Empty subfolders go to Trash. You can "
                                                    "undo this operation."));
    question.buttons = {localized(QStringLiteral("Flatten")), localized(QStringLiteral("Cancel"))};
    question.cancelButton = 1;
    // Just the folder's URL is kept for the answer; the pane and its selection may have changed by
    // then.
    dialogs->ask(question, [self = QPointer(this), url = item.url()](int chosen) {
        if (!self || chosen != 0)
            return;
        // The job holds the storage service by reference, so the service must outlive every queued
        // job. The cancel token is passed on, which lets a long flatten be stopped.
        self->queueJob(QStringLiteral("Flattening folder"), true,
            [&storage = *self->m_env.storage, url](
                const platform::CancelToken& cancel) { return storage.flatten(url, cancel); });
    });
}

} // namespace tarnwick::model
