/*
 * Stores what the pane and the server browser hand over and announces it with a signal that
 * carries no value, so listeners read back what they need. Apart from the conflict policy, setters
 * signal even when the value is the same. A listener that reacts to one field therefore has to
 * compare it with its last value, as ColumnsLayout does with the items.
 */
#include "model/networkbrowsersession.h"

namespace tarnwick::model {

NetworkBrowserSession::NetworkBrowserSession(QObject* parent)
    : QObject(parent)
{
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

void NetworkBrowserSession::setConflict(storage::ConflictPolicy policy)
{
    // Choosing the same policy again stays silent.
    if (m_conflict == policy)
        return;
    m_conflict = policy;
    emit changed();
}

void NetworkBrowserSession::setPath(const QString& path)
{
    m_path = path;
    emit changed();
}

void NetworkBrowserSession::setHistory(const QStringList& history, int index)
{
    // List and index change under one signal, so that no listener sees the new list with the old
    // index.
    m_history = history;
    m_historyIndex = index;
    emit changed();
}

void NetworkBrowserSession::setItems(std::vector<RemoteItem> items)
{
    m_items = std::move(items);
    emit changed();
}

void NetworkBrowserSession::setSelected(const QSet<QString>& selected)
{
    m_selected = selected;
    emit changed();
}

void NetworkBrowserSession::setTask(std::optional<platform::CancelToken> task)
{
    m_task = std::move(task);
    emit changed();
}

void NetworkBrowserSession::cancelTask()
{
    // The token stays in place and nothing is signalled; setTask() replaces or clears it.
    if (m_task)
        m_task->cancel();
}

void NetworkBrowserSession::setReloadToken(const QUuid& token)
{
    m_reloadToken = token;
    emit changed();
}

void NetworkBrowserSession::setConnected(bool connected)
{
    m_connected = connected;
    emit changed();
}

void NetworkBrowserSession::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

} // namespace tarnwick::model
