#pragma once
// The browsing state of an archive shown in one pane: which archive it was
// last listed for, the folder open inside the archive, its own back and
// forward list, the members listed, the selected members, the search text,
// the password, the loading and error state, and the extraction behind the
// preview of one member. The pane owns one for its whole life; the archive
// browser (archivebrowser.h) reads and drives it while on screen.
//
// Main thread only. Every change emits changed() after it took effect.

#include "archive/archivemember.h"
#include "platform/cancel.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarnwick::model {

using ArchiveMember = archive::ArchiveMember;

class ArchiveBrowserSession : public QObject {
    Q_OBJECT
public:
    explicit ArchiveBrowserSession(QObject* parent = nullptr);
    ~ArchiveBrowserSession() override;

    // The archive the session's members, password and history belong to.
    const QUrl& archive() const { return m_archive; }
    // Starts over for another archive: members, selection, search,
    // password, error and preview go, the history holds only the current
    // prefix. Nothing for the archive it already belongs to.
    void reset(const QUrl& archive);

    // The folder inside the archive: empty at the root, else ending in "/".
    const QString& prefix() const { return m_prefix; }
    // A different prefix is recorded in the history (the forward part is
    // dropped) unless the session is stepping through it.
    void setPrefix(const QString& prefix);

    const QStringList& history() const { return m_history; }
    int historyIndex() const { return m_historyIndex; }
    bool moving() const { return m_moving; }

    const std::vector<ArchiveMember>& entries() const { return m_entries; }
    void setEntries(std::vector<ArchiveMember> entries);

    // Entry paths relative to the archive's root.
    const QSet<QString>& selected() const { return m_selected; }
    void setSelected(const QSet<QString>& selected);

    const QString& search() const { return m_search; }
    void setSearch(const QString& search);

    const QString& password() const { return m_password; }
    void setPassword(const QString& password);

    // The last failed listing, preview or listing after an edit, as the
    // user reads it.
    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& error);

    bool loading() const { return m_loading; }
    void setLoading(bool loading);

    // A new value asks the archive browser to list the archive again.
    const QUuid& reloadToken() const { return m_reloadToken; }
    void setReloadToken(const QUuid& token);

    // The extracted file shown in the preview column, and the private folder
    // that holds it (removed when replaced and at shutdown).
    const std::optional<QUrl>& preview() const { return m_preview; }
    void setPreview(const std::optional<QUrl>& preview);
    const std::optional<QString>& temporary() const { return m_temporary; }
    // Removes the folder held before, if any.
    void setTemporary(const std::optional<QString>& folder);
    // The running preview extraction's token; a new one cancels the old.
    void setPreviewToken(const std::optional<platform::CancelToken>& token);
    const std::optional<platform::CancelToken>& previewToken() const { return m_previewToken; }

    // Moves the history index by delta when the result names an entry (else
    // nothing): the prefix becomes that entry without being recorded again,
    // and the selection is emptied.
    void step(int delta);

    // Cancels the preview extraction and removes its folder; prefix,
    // history and entries stay. Safe to call repeatedly.
    void shutdown();

signals:
    void changed();

private:
    QUrl m_archive;
    QString m_prefix;
    QStringList m_history{QString()};
    int m_historyIndex = 0;
    bool m_moving = false;
    std::vector<ArchiveMember> m_entries;
    QSet<QString> m_selected;
    QString m_search;
    QString m_password;
    std::optional<QString> m_error;
    bool m_loading = false;
    QUuid m_reloadToken = QUuid::createUuid();
    std::optional<QUrl> m_preview;
    std::optional<QString> m_temporary;
    std::optional<platform::CancelToken> m_previewToken;
};

} // namespace tarnwick::model
