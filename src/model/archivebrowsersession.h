#pragma once
// The browsing state of an archive shown in one pane: the folder open inside
// the archive, its own back and forward list, the members listed, the
// selected members and the search text. The pane owns one for its whole
// life; the archive browser view reads and drives it while on screen.
//
// Main thread only. Every change emits changed() after it took effect.
// Subclasses (the archive browser) add their preview work and stop it in
// shutdown().

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

namespace tarnwick::model {

// One entry of an archive listing. Folders may end in "/".
struct ArchiveMember {
    QString path;
    bool directory = false;
    std::int64_t size = 0;

    bool operator==(const ArchiveMember&) const = default;
};

class ArchiveBrowserSession : public QObject {
    Q_OBJECT
public:
    explicit ArchiveBrowserSession(QObject* parent = nullptr);
    ~ArchiveBrowserSession() override;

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

    bool loading() const { return m_loading; }
    void setLoading(bool loading);

    // A new value asks the archive browser to list the archive again.
    const QUuid& reloadToken() const { return m_reloadToken; }
    void setReloadToken(const QUuid& token);

    // Moves the history index by delta when the result names an entry (else
    // nothing): the prefix becomes that entry without being recorded again,
    // and the selection is emptied.
    void step(int delta);

    // Stops the preview work of the browser; prefix, history and entries
    // stay. Safe to call repeatedly.
    virtual void shutdown();

signals:
    void changed();

private:
    QString m_prefix;
    QStringList m_history{QString()};
    int m_historyIndex = 0;
    bool m_moving = false;
    std::vector<ArchiveMember> m_entries;
    QSet<QString> m_selected;
    QString m_search;
    QString m_password;
    bool m_loading = false;
    QUuid m_reloadToken = QUuid::createUuid();
};

} // namespace tarnwick::model
