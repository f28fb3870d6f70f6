#pragma once
// The state and actions of the extended-attributes editor for one local item
// (the first of a tool request's items): the item's user attributes, the
// selected one, the editor's name, value and encoding, and the status line.
// Names are shown whole, "user." included, as the system's tools show them;
// a name typed without a namespace is stored under "user.". Every change acts
// at once on the item itself, never through a final symbolic link, without
// queue, undo or log record.
//
// Main thread; each action is a few blocking system calls. The export's save
// panel and the removal's question go through the window's dialogs.

#include "storage/extendedattributes.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

class WindowDialogs;

class AttributesEditor : public QObject {
    Q_OBJECT
public:
    static const QString utf8; // "UTF-8"
    static const QString base64; // "Base64"

    AttributesEditor(std::optional<QUrl> target, std::shared_ptr<WindowDialogs> dialogs, QObject* parent = nullptr);

    // The name shown for a stored name: "user." + name.
    static QString shownName(const QString& stored);
    // The stored name for a typed one: without "user.", or as typed when it
    // holds no namespace (it then goes under "user.").
    static QString storedName(const QString& typed);

    const std::optional<QUrl>& target() const { return m_target; }
    const std::vector<storage::ExtendedAttribute>& attributes() const { return m_attributes; }
    // A shown name.
    const std::optional<QString>& selected() const { return m_selected; }
    const QString& name() const { return m_name; }
    const QString& value() const { return m_value; }
    const QString& encoding() const { return m_encoding; }
    // English; translated where it is shown.
    const QString& message() const { return m_message; }
    bool canSave() const { return m_target && !m_name.isEmpty(); }

    void setName(const QString& name);
    void setValue(const QString& value);
    // Both fill the editor from the stored bytes of the selection.
    void select(const std::optional<QString>& shownName);
    void setEncoding(const QString& encoding);

    void reload();
    // Empties the editor and the selection; the encoding stays.
    void newAttribute();
    void save();
    void exportBytes();
    void remove();

signals:
    void changed();

private:
    const storage::ExtendedAttribute* selectedAttribute() const;
    void populate();

    std::optional<QUrl> m_target;
    std::shared_ptr<WindowDialogs> m_dialogs;
    std::vector<storage::ExtendedAttribute> m_attributes;
    std::optional<QString> m_selected;
    QString m_name;
    QString m_value;
    QString m_encoding;
    QString m_message;
};

} // namespace tarnwick::model
