#pragma once
// The state and actions of the tags, hashes and permissions tool for one
// tool request: its page (by the request's kind), the editable text, the
// report or failure text, and whether work runs. Hashing, tag writes and
// permission changes run off the main thread, unqueued and without an undo
// step; their results come back on the main thread. An Apply runs to its
// end even when the tool is gone; its success re-lists the window's panes
// and closes the sheet, but only while the sheet still shows this request.

#include "model/window/toolrequest.h"
#include "platform/cancel.h"
#include "shared/namedtag.h"
#include "storage/metadataservice.h"
#include "storage/storagerecords.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;
class SettingsService;

class MetadataTool : public QObject {
    Q_OBJECT
public:
    enum class Page { tags, hashes, permissions };

    static const QString calculating; // "Calculating hashes…"

    // `settings` may be null (no saved tags).
    MetadataTool(MainPageViewModel& window, ToolRequest request, const SettingsService* settings,
        QObject* parent = nullptr);
    ~MetadataTool() override;

    // MD5, SHA-1, SHA-256 and SHA-512, each under its heading, blocks apart
    // by an empty line.
    static QString report(const storage::FileHashes& hashes);
    // The names of a tag text: split at commas, blanks and tabs trimmed,
    // empty pieces dropped.
    static QStringList tagNames(const QString& text);
    // The text with a saved tag's name added when no piece is exactly it.
    static QString withTag(const QString& text, const QString& name);

    Page page() const { return m_page; }
    const ToolRequest& request() const { return m_request; }
    // The items' names joined by ", ".
    QString header() const;
    std::vector<shared::NamedTag> savedTags() const;
    const QString& value() const { return m_value; }
    // The hashes report or a failure, as it is (not localized).
    const QString& text() const { return m_text; }
    bool busy() const { return m_busy; }

    void setValue(const QString& value);
    // Reads the first item: its permissions, its tags, or starts hashing it.
    void initialize();
    void addSavedTag(const QString& name);
    void apply();
    // Stops a running hash calculation; an Apply runs on.
    void cancel();

signals:
    void changed();

private:
    void finish(const QString& failure);

    MainPageViewModel& m_window;
    ToolRequest m_request;
    const SettingsService* m_settings;
    Page m_page;
    QString m_value;
    QString m_text;
    bool m_busy = false;
    platform::CancelToken m_cancel;
    // The first item as read when the tool opened: an Apply never changes
    // another item put in its place since.
    std::optional<storage::FileIdentity> m_identity;
};

} // namespace tarnwick::model
