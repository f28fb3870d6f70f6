/*
 * Keeps the state of browsing one archive and signals listeners after storing a new value. Opening
 * a folder goes through setPrefix, which records it in the history, while step replays a recorded
 * folder through the same setter with recording switched off. What a preview holds, a running
 * extraction and a folder on disk, is let go in shutdown, which reset runs before clearing the old
 * archive's state.
 */
#include "model/archive/archivebrowsersession.h"

#include "archive/workfolder.h"

namespace tarnwick::model {

namespace {

// A preview folder holds one member, capped in size: quick to remove.
void removeFolder(const QString& folder)
{
    archive::WorkFolder::removeFolder(folder);
}

} // namespace

ArchiveBrowserSession::ArchiveBrowserSession(QObject* parent)
    : QObject(parent)
{
}

ArchiveBrowserSession::~ArchiveBrowserSession() = default;

void ArchiveBrowserSession::reset(const QUrl& archive)
{
    if (archive == m_archive)
        return;
    // Comes first, while the token and folder of the old archive's preview are still held.
    shutdown();
    m_archive = archive;
    m_history = {m_prefix};
    m_historyIndex = 0;
    m_entries.clear();
    m_selected.clear();
    m_search.clear();
    m_password.clear();
    m_error.reset();
    m_preview.reset();
    emit changed();
}

void ArchiveBrowserSession::setPrefix(const QString& prefix)
{
    if (prefix == m_prefix)
        return;
    m_prefix = prefix;
    if (!m_moving) {
        // With the history "", "a/", "a/b/" and index 1, opening "c/" keeps "" and "a/", appends
        // "c/" and leaves the index at 2.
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
    if (selected == m_selected)
        return;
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

void ArchiveBrowserSession::setError(const std::optional<QString>& error)
{
    m_error = error;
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

void ArchiveBrowserSession::setPreview(const std::optional<QUrl>& preview)
{
    m_preview = preview;
    emit changed();
}

void ArchiveBrowserSession::setTemporary(const std::optional<QString>& folder)
{
    // Setting the folder already held must not delete it; passing none does.
    if (m_temporary && m_temporary != folder)
        removeFolder(*m_temporary);
    m_temporary = folder;
    emit changed();
}

void ArchiveBrowserSession::setPreviewToken(const std::optional<platform::CancelToken>& token)
{
    // Passing no token cancels the running extraction too.
    if (m_previewToken)
        m_previewToken->cancel();
    m_previewToken = token;
}

void ArchiveBrowserSession::step(int delta)
{
    const int target = m_historyIndex + delta;
    if (target < 0 || target >= int(m_history.size()))
        return;
    m_historyIndex = target;
    // Keeps setPrefix from cutting the forward entries that this step may lead back from.
    // Listeners called by setPrefix see moving() true and the new index.
    m_moving = true;
    setPrefix(m_history[target]);
    m_selected.clear();
    m_moving = false;
    emit changed();
}

void ArchiveBrowserSession::shutdown()
{
    if (m_previewToken)
        m_previewToken->cancel();
    if (m_temporary) {
        removeFolder(*m_temporary);
        // Emptied so that a second call has no folder to remove.
        m_temporary.reset();
        emit changed();
    }
}

} // namespace tarnwick::model
