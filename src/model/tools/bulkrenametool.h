#pragma once
// The state and action of the bulk rename tool for one tool request: the
// pattern, its texts and the first number, the new name of every item as
// they stand, and "Rename", which hands every proposal at once to the
// storage service's bulk rename as one queued job (one undo step; the
// service refuses the whole batch before any name changes when one new name
// is invalid or taken). Main thread.

#include "model/window/toolrequest.h"
#include "storage/storagerecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class BulkRenameTool : public QObject {
    Q_OBJECT
public:
    static const QString numbered; // "Numbered names"
    static const QString findReplace; // "Find and replace"
    static const QString prefix; // "Add prefix"
    static const QString suffix; // "Add suffix"
    static constexpr int maximumStart = 999999;

    BulkRenameTool(MainPageViewModel& window, ToolRequest request, QObject* parent = nullptr);

    // The patterns in the picker's order.
    static QStringList modes();

    // The new name of an item: its stem by the pattern, then its extension
    // (none for a plain folder, whose dotted part belongs to the name).
    static QString proposedName(const QString& name, bool plainFolder, const QString& mode, const QString& base,
        const QString& replacement, int number);

    const ToolRequest& request() const { return m_request; }
    const QString& mode() const { return m_mode; }
    const QString& base() const { return m_base; }
    const QString& replacement() const { return m_replacement; }
    int start() const { return m_start; }

    void setMode(const QString& mode);
    void setBase(const QString& base);
    void setReplacement(const QString& replacement);
    void setStart(int start);

    // One per item, in request order.
    std::vector<storage::RenameProposal> proposals() const;
    // The items' current names, in request order.
    const QStringList& names() const { return m_names; }

    bool canRename() const;
    // "Rename": queues the job and closes the sheet.
    void rename();
    void cancel();

signals:
    void changed();

private:
    MainPageViewModel& m_window;
    ToolRequest m_request;
    QString m_mode;
    QString m_base;
    QString m_replacement;
    int m_start = 1;
    QStringList m_names;
    // Read once when the tool opens, so that a keystroke costs no file
    // system call per item and "Rename" applies what the preview shows.
    std::vector<bool> m_plainFolders;
};

} // namespace tarnwick::model
