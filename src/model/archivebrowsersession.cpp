/*
 * Holds the browsing state and announces changes through changed(). setPrefix() both opens a
 * folder and records it in the history, while step() reuses it to walk that history with recording
 * switched off. Setting the same prefix again does nothing; the other setters announce even an
 * equal value.
 */
#include "model/archivebrowsersession.h"

namespace tarnwick::model {

ArchiveBrowserSession::ArchiveBrowserSession(QObject* parent)
    : QObject(parent)
{
}

ArchiveBrowserSession::~ArchiveBrowserSession() = default;

void ArchiveBrowserSession::setPrefix(const QString& prefix)
{
    if (prefix == m_prefix)
        return;
    m_prefix = prefix;
    if (!m_moving) {
        // With history "", "a/", "b/" at index 1, opening "c/" leaves "", "a/", "c/" at index 2.
        m_history = m_history.mid(0, m_historyIndex + 1);
        m_history.append(prefix);
        m_historyIndex = int(m_history.size()) - 1;
    }
    emit changed();
}

void ArchiveBrowserSession::setEntries(std::vector<ArchiveMember> entries)
{
    m_entries = std::move(entries);
    emit changed();
}

void ArchiveBrowserSession::setSelected(const QSet<QString>& selected)
{
    m_selected = selected;
    emit changed();
}

void ArchiveBrowserSession::setSearch(const QString& search)
{
    m_search = search;
    emit changed();
}

void ArchiveBrowserSession::setPassword(const QString& password)
{
    m_password = password;
    emit changed();
}

void ArchiveBrowserSession::setLoading(bool loading)
{
    m_loading = loading;
    emit changed();
}

void ArchiveBrowserSession::setReloadToken(const QUuid& token)
{
    m_reloadToken = token;
    emit changed();
}

void ArchiveBrowserSession::step(int delta)
{
    const int target = m_historyIndex + delta;
    if (target < 0 || target >= int(m_history.size()))
        return;
    m_historyIndex = target;
    // Must span setPrefix(), which would otherwise cut off the forward entries. Listeners may hear
    // changed() in there with moving() true and the old selection.
    m_moving = true;
    setPrefix(m_history[target]);
    m_selected.clear();
    m_moving = false;
    emit changed();
}

void ArchiveBrowserSession::shutdown()
{
}

} // namespace tarnwick::model
