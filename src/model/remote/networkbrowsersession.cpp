/*
 * Each setter stores its value first and then emits changed(), so a slot reading the session from
 * the signal sees the new state. setPath, setItems and setConflict stay silent when the value is
 * equal; the other setters emit even for an unchanged one, so a directly connected slot that calls
 * such a setter back recurses. Undo groups gather through pushUndo until takeUndo drains them in
 * one flat list.
 */
#include "model/remote/networkbrowsersession.h"

#include "remote/remoteprovider.h"

namespace tarnwick::model {

NetworkBrowserSession::NetworkBrowserSession(QObject* parent)
    : QObject(parent)
{
}

// The pane's connection goes with it: whatever still runs on it ends at once.
NetworkBrowserSession::~NetworkBrowserSession()
{
    if (m_provider)
        m_provider->close();
}

void NetworkBrowserSession::setConnection(const RemoteConnection& connection)
{
    m_connection = connection;
    emit changed();
}

void NetworkBrowserSession::setPassword(const QString& password)
{
    m_password = password;
    emit changed();
}

void NetworkBrowserSession::setRemember(bool remember)
{
    m_remember = remember;
    emit changed();
}

// Passing the provider already held skips the close, so it stays usable; null closes the old one
// and leaves the session disconnected.
void NetworkBrowserSession::setProvider(std::shared_ptr<remote::RemoteProvider> provider)
{
    // A reconnect or a disconnect ends what the old connection still runs.
    if (m_provider && m_provider != provider)
        m_provider->close();
    m_provider = std::move(provider);
    emit changed();
}

void NetworkBrowserSession::setPath(const QString& path)
{
    if (m_path == path)
        return;
    m_path = path;
    emit changed();
}

void NetworkBrowserSession::setAddress(const QString& address)
{
    m_address = address;
    emit changed();
}

// The index is stored unchecked; recordNavigation does its own bounds check before reading the
// entry.
void NetworkBrowserSession::setHistory(const QStringList& history, int index)
{
    m_history = history;
    m_historyIndex = index;
    emit changed();
}

void NetworkBrowserSession::recordNavigation(const QString& path, std::optional<int> historyIndex)
{
    if (historyIndex) {
        m_historyIndex = *historyIndex;
        emit changed();
        return;
    }
    // The range test comes first because the index is -1 while the history is empty, and at()
    // needs a valid index. A repeated listing of the current folder stops here and keeps the
    // forward entries.
    if (m_historyIndex >= 0 && m_historyIndex < m_history.size() && m_history.at(m_historyIndex) == path)
        return;
    // With "/", "/a", "/b" and index 1, going to "/c" keeps the first two, appends "/c" and sets
    // the index to 2. From index -1, mid(0, 0) starts an empty list.
    m_history = m_history.mid(0, m_historyIndex + 1);
    m_history.append(path);
    m_historyIndex = int(m_history.size()) - 1;
    emit changed();
}

void NetworkBrowserSession::setItems(std::vector<RemoteItem> items)
{
    // A refresh mostly brings what is shown already.
    if (m_items == items)
        return;
    m_items = std::move(items);
    emit changed();
}

void NetworkBrowserSession::setSelected(const QSet<QString>& selected)
{
    m_selected = selected;
    emit changed();
}

void NetworkBrowserSession::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

void NetworkBrowserSession::setMessage(const QString& message)
{
    m_message = message;
    emit changed();
}

void NetworkBrowserSession::setTask(std::optional<platform::CancelToken> task)
{
    m_task = std::move(task);
    emit changed();
}

void NetworkBrowserSession::cancelTask()
{
    // The token stays in m_task after the cancel, and changed() is not emitted.
    if (m_task)
        m_task->cancel();
}

void NetworkBrowserSession::setShare(const QString& share)
{
    m_share = share;
    emit changed();
}

void NetworkBrowserSession::setJobID(const std::optional<QUuid>& id)
{
    m_jobID = id;
    emit changed();
}

void NetworkBrowserSession::pushUndo(UndoGroup group)
{
    m_undoStack.push_back(std::move(group));
    m_redoStack.clear();
    emit changed();
}

NetworkBrowserSession::UndoGroup NetworkBrowserSession::takeUndo()
{
    // Groups [a, b] and [c] come out as a, b, c; the group boundaries are lost.
    UndoGroup steps;
    for (UndoGroup& group : m_undoStack)
        steps.insert(steps.end(), group.begin(), group.end());
    m_undoStack.clear();
    m_redoStack.clear();
    emit changed();
    return steps;
}

void NetworkBrowserSession::setConflict(storage::ConflictPolicy policy)
{
    if (m_conflict == policy)
        return;
    m_conflict = policy;
    emit changed();
}

void NetworkBrowserSession::setPreview(const std::optional<QUrl>& preview)
{
    m_preview = preview;
    emit changed();
}

void NetworkBrowserSession::setReloadToken(const QUuid& token)
{
    m_reloadToken = token;
    emit changed();
}

} // namespace tarnwick::model
