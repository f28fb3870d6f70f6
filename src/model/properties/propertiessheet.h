#pragma once
// The properties sheet of local items: which pages it offers for its
// targets, the data of the page shown (loaded off the main thread), and the
// edits of those pages. Rename and retarget become jobs of the window's
// queue (with undo) and close the sheet; the other edits act at once and
// report in the message line.
//
// Every edit of an item checks that the item is still the one whose page
// was loaded (device, inode, birth and generation): a file replaced in
// between is refused and left alone.
//
// Thread: main thread. Loads and the size calculation run on workers; a
// newer load (or cancel()) drops an older one's result.

#include "model/window/toolrequest.h"
#include "platform/cancel.h"
#include "shared/sorting.h"
#include "storage/propertiesservice.h"
#include "storage/storagerecords.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class PropertiesSheet : public QObject {
    Q_OBJECT
public:
    PropertiesSheet(MainPageViewModel& window, ToolRequest request, QObject* parent = nullptr);
    ~PropertiesSheet() override;

    // The request's items, or its folder when it names none.
    std::vector<QUrl> targets() const;
    // English page titles in order.
    QStringList pages() const;
    // The last component of the one target, else the count.
    QString header() const;

    // Picks the request's start page when offered, then loads it.
    void start();
    const QString& page() const { return m_page; }
    void setPage(const QString& page);
    // Drops the running job's result.
    void cancel();
    // Loads the shown page again.
    void reload() { load(); }

    const std::vector<storage::PropertyValue>& values() const { return m_values; }
    const QString& text() const { return m_text; }
    const QString& message() const { return m_message; }
    bool busy() const { return m_busy; }

    // The fields the pages edit; setters change nothing on disk.
    QString name;
    bool hidden = false;
    bool locked = false;
    QString permissions = QStringLiteral("644");
    QString owner;
    QString group;
    QString target;
    shared::LayoutMode folderLayout = shared::LayoutMode::details;
    // The ACL editor's text, as typed (no changed()).
    void setText(const QString& text);
    const QString& originalACL() const { return m_originalACL; }

    bool canRename() const;
    bool canApplyACL() const;
    bool isFolder() const;

    // Queued; closes the sheet.
    void rename();
    void retarget();
    // At once; the result goes to the message line.
    void applyFlags();
    void calculateSize();
    void applyOwner();
    void applyPermissions();
    void applyACL();
    void exportACL();
    void saveFolderLayout();
    // Opens the folder of the target in a new tab and closes the sheet.
    void openTargetFolder();
    void reveal();

signals:
    void changed();

private:
    void load();
    void setMessage(const QString& message);
    // Asks "Cancel"/"Apply"; `apply` runs only for "Apply".
    void confirm(const QString& title, const QString& message, std::function<void()> apply);
    // Whether the first target is still the item loaded; else the message
    // says so.
    bool stillLoaded();
    void queue(const QString& title, std::function<QFuture<storage::OperationReport>()> work);

    MainPageViewModel& m_window;
    ToolRequest m_request;
    QString m_page = QStringLiteral("General");
    std::vector<storage::PropertyValue> m_values;
    QString m_text;
    QString m_originalACL;
    QString m_message;
    bool m_busy = false;
    std::optional<storage::FileIdentity> m_identity;
    // The current job; a newer one makes older results stale.
    int m_generation = 0;
    platform::CancelToken m_cancel;
};

} // namespace tarnwick::model
