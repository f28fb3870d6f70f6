#pragma once
// The saved-tag manager of the settings page: lists the saved tags, adds
// new ones, and renames, recolours or deletes one on every file that
// carries it before the saved list changes.
//
// Files are found as the tag browser finds them: the paths the tag index
// records, then a walk of the home folder (links never followed, other file
// systems and hidden folders left out). Each file's tags are rewritten by
// NativeTags::replace(), which names the tags in one attribute written in a
// single call, so a rename stopped at any instant leaves every file with
// the old or the new tag. The saved list changes only when every file
// succeeded; otherwise the failures are listed and the old tag stays, to be
// tried again.
//
// Main thread; the file work runs on the shared pool, is not queued on a
// window and records no undo step. It cannot be cancelled; leaving the
// settings page (dropping this object) does not stop it, and the saved list
// still changes when it ends.

#include "platform/cancel.h"
#include "shared/namedtag.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarnwick::model {

class SettingsService;

class TagManager : public QObject {
    Q_OBJECT
public:
    // Failure lines shown at most.
    static constexpr int shownFailures = 20;
    static const QString partialFailureMessage;
    static const QString updatedMessage; // "Indexed files updated."
    static const QString uniqueMessage; // "Tag names must be unique."

    // roots: the folders walked; the home folder when empty.
    explicit TagManager(SettingsService& settings, std::vector<QString> roots = {}, QObject* parent = nullptr);

    SettingsService& settings() const { return m_settings; }

    // The editor: which saved tag it edits (none: it adds), and its fields.
    const std::optional<QUuid>& editing() const { return m_editing; }
    const QString& name() const { return m_name; }
    int color() const { return m_color; }
    const QString& customHex() const { return m_customHex; }
    void setName(const QString& name);
    void setColor(int color);
    void setCustomHex(const QString& hex);

    bool busy() const { return m_busy; }
    // English, or failure lines as they came.
    const QString& message() const { return m_message; }

    // The tag the editor would save: the edited tag's id or a fresh one,
    // the name trimmed of spaces and tabs, the colour, the custom colour
    // when typed.
    shared::NamedTag candidate() const;
    // Whether candidate() is a valid tag (the Add/Save button).
    bool canSave() const;

    // Loads a saved tag into the editor.
    void edit(const shared::NamedTag& tag);
    // Back to adding; the name empties, colour and custom colour stay.
    void cancel();
    // Adds the candidate, or pushes the edit to the files first.
    void save();
    // Removes the tag from every file that carries it, then from the list.
    void remove(const shared::NamedTag& tag);

    // Blocking: every file under the roots (and the recorded ones) that
    // carries `old` gets the replacement, or loses the tag. Returns one line
    // per failed file: its path, ": " and the cause.
    static QStringList rewrite(const std::vector<QString>& roots, const shared::NamedTag& old,
        const std::optional<shared::NamedTag>& replacement);

signals:
    void changed();

private:
    void update(const shared::NamedTag& old, const std::optional<shared::NamedTag>& replacement);
    void finish(const QStringList& failures);

    SettingsService& m_settings;
    std::vector<QString> m_roots;
    std::optional<QUuid> m_editing;
    QString m_name;
    int m_color = 0;
    QString m_customHex;
    bool m_busy = false;
    QString m_message;
};

} // namespace tarnwick::model
