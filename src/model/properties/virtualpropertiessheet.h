#pragma once
// The properties sheet of items in a pane that shows an archive or a server:
// the facts the pane's listing already holds (name, place, kind, size, date,
// an archive member's flags), the server's fresh owner and permissions, and
// the pages that need an item's contents (details, hashes, compatibility,
// signatures, the total size), read from a local staged copy that the sheet
// writes once per item and keeps for its life. Its one edit, the permission
// bits, is a job of the window's queue.
//
// Main thread. A load is a coroutine on the main thread that awaits its
// steps (staging, server listings, digests on workers); a newer load or
// cancel() makes an older one write nothing.

#include "model/window/toolrequest.h"
#include "model/properties/virtualfilereference.h"
#include "platform/cancel.h"
#include "storage/propertiesservice.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;
class PaneViewModel;

class VirtualPropertiesSheet : public QObject {
    Q_OBJECT
public:
    // Untranslated.
    static const QString permissionsRangeMessage; // "Enter permissions from 000 to 777."
    static const QString permissionsUpdatedMessage; // "Permissions updated."

    // "General", "Details", "Security", "Hashes", "Preview", "Customization",
    // "Compatibility", "Signatures".
    static QStringList standardPages();
    // The parsed bits of a permission text: octal digits with one optional
    // sign, at most 777; none otherwise.
    static std::optional<quint16> parsePermissions(const QString& text);

    VirtualPropertiesSheet(MainPageViewModel& window, std::shared_ptr<PaneViewModel> pane, ToolRequest request,
        QStringList pages = standardPages(), QObject* parent = nullptr);
    // Cancels the running load.
    ~VirtualPropertiesSheet() override;

    // Resolves the request's items in the pane's listing order (items the
    // pane no longer lists are left out), opens the start page and loads it.
    void start();

    PaneViewModel& pane() const { return *m_pane; }
    const std::shared_ptr<PaneViewModel>& paneShared() const { return m_pane; }
    const QStringList& pages() const { return m_pages; }
    const std::vector<VirtualFileReference>& references() const { return m_references; }
    // The one item's name, else the counted "NativeItemCount" text.
    QString title() const;
    const QString& name() const { return m_name; }
    // Whether the pane shows an archive (else a server).
    bool showsArchive() const;

    const QString& page() const { return m_page; }
    // Loads the page.
    void setPage(const QString& page);
    const std::vector<storage::PropertyValue>& rows() const { return m_rows; }
    // Untranslated.
    const QString& message() const { return m_message; }
    bool busy() const { return m_busy; }
    // The staged copy of each item staged so far.
    const QHash<QUrl, QUrl>& loaded() const { return m_loaded; }

    // The Security page's octal text, as typed or as last loaded.
    QString permissions = QStringLiteral("644");

    // "Calculate total size": the General page with the staged total.
    void calculateTotalSize() { load(true); }
    // "Cancel": the running load writes nothing; rows and message stay.
    void cancel();
    bool canApplyPermissions() const;
    // Queues "Updating permissions" for every item; a text out of range
    // only sets the message.
    void applyPermissions();
    // Closes the sheet and hands the items to the pane's own rename.
    void rename();

signals:
    void changed();

private:
    void load(bool materialize);
    // The item's staged copy: the one written before, else a new one.
    QFuture<QUrl> file(const VirtualFileReference& reference, const platform::CancelToken& cancel);

    MainPageViewModel& m_window;
    std::shared_ptr<PaneViewModel> m_pane;
    ToolRequest m_request;
    QStringList m_pages;
    QString m_page = QStringLiteral("General");
    std::vector<storage::PropertyValue> m_rows;
    QString m_message;
    QString m_name;
    QHash<QUrl, QUrl> m_loaded;
    std::vector<VirtualFileReference> m_references;
    bool m_busy = false;
    // The running load's; a newer load makes an older one stale.
    int m_generation = 0;
    platform::CancelToken m_cancel;
};

} // namespace tarnwick::model
