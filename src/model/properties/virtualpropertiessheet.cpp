/*
 * Loads the property pages of archive and server items and queues changes to their permission
 * bits. start() resolves the request into references; it, setPage() and calculateTotalSize() all
 * end in load(), whose coroutine gathers rows item by item and publishes them in one step. Each
 * load carries a generation number, and one that finds its number outdated after an await leaves
 * the sheet's rows and message alone. Pages that read contents get their local copy from file(),
 * which remembers finished copies for later pages.
 */
#include "model/properties/virtualpropertiessheet.h"

#include "archive/archiveedit.h"
#include "archive/archiveservice.h"
#include "model/transfer/clipboardstaging.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/window/taskfuture.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "storage/metadataservice.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFileInfo>
#include <QPointer>

namespace tarnwick::model {

using storage::OperationReport;
using storage::PropertyValue;

const QString VirtualPropertiesSheet::permissionsRangeMessage = QStringLiteral("Enter permissions from 000 to 777.");
const QString VirtualPropertiesSheet::permissionsUpdatedMessage = QStringLiteral("Permissions updated.");

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

QString yesNo(bool on)
{
    return text(on ? QStringLiteral("Yes") : QStringLiteral("No"));
}

// Gives the English text, which serverRows translates. A kind outside the three cases ends at the
// empty string.
QString trustOf(remote::RemoteProtocol kind)
{
    switch (kind) {
    case remote::RemoteProtocol::ftp:
        return QStringLiteral("Unencrypted FTP");
    case remote::RemoteProtocol::ftps:
        return QStringLiteral("TLS certificate verification");
    case remote::RemoteProtocol::sftp:
        return QStringLiteral("SSH known-host verification");
    }
    return {};
}

// Reads only what the listing holds, so the General page appears without staging anything.
std::vector<PropertyValue> generalRows(const shared::ListedItem& item)
{
    std::vector<PropertyValue> rows{{QStringLiteral("Name"), item.name()},
        {QStringLiteral("Location"), item.url().path()}, {QStringLiteral("Kind"), shared::localizedKind(item)},
        {QStringLiteral("Size"), shared::sizeLabel(item)}};
    // An absent or invalid date gives no row, so the result has four or five rows.
    if (const auto modified = item.modified(); modified && modified->isValid())
        rows.emplace_back(QStringLiteral("Modified"),
            shared::NativeLocalization::locale().toString(modified->toLocalTime(), QLocale::ShortFormat));
    return rows;
}

// The Security rows of a server entry from a fresh listing of its folder;
// `permissions` takes the entry's permission text.
std::vector<PropertyValue> serverRows(const VirtualFileReference::Remote& entry,
    const std::vector<remote::RemoteItem>& listed, const QString& name, QString& permissions)
{
    std::vector<PropertyValue> rows;
    const auto found = std::find_if(
        listed.begin(), listed.end(), [&](const remote::RemoteItem& candidate) { return candidate.name == name; });
    // An entry that is gone from the listing is no error here: the page then shows only the
    // connection rows, and `permissions` keeps its value.
    if (found != listed.end()) {
        // A field the server didn't report gets no row. Only a reported permission text reaches
        // the caller, and through it the sheet's edit field.
        if (found->permissions) {
            permissions = *found->permissions;
            rows.emplace_back(QStringLiteral("POSIX permissions"), permissions);
        }
        if (found->owner)
            rows.emplace_back(QStringLiteral("Owner"), *found->owner);
        if (found->group)
            rows.emplace_back(QStringLiteral("Group"), *found->group);
        if (found->linkTarget && !found->linkTarget->isEmpty())
            rows.emplace_back(QStringLiteral("Link target"), *found->linkTarget);
    }
    // These rows come from the reference's own connection, so they don't depend on the listing.
    const remote::RemoteConnection& connection = entry.connection;
    rows.emplace_back(QStringLiteral("Protocol"), platform::titleOf(connection.kind));
    rows.emplace_back(QStringLiteral("Server"), connection.host);
    rows.emplace_back(QStringLiteral("User"), connection.username);
    rows.emplace_back(QStringLiteral("Trust"), text(trustOf(connection.kind)));
    return rows;
}

// The rows a page reads from an item's staged copy, on a worker.
QFuture<std::vector<PropertyValue>> contentRows(
    const QString& page, bool folder, const QUrl& copy, const platform::CancelToken& cancel)
{
    // Captured by value, because the worker may outlast the caller's arguments.
    return platform::runDetached([page, folder, copy, cancel]() -> std::vector<PropertyValue> {
        // load() asks for this page only when the total size was requested. A folder is summed up,
        // which the token can stop; a file's size is read directly.
        if (page == u"General") {
            const qint64 total = folder ? storage::MetadataService::directorySize(copy, cancel).first
                                        : QFileInfo(platform::Paths::localPath(copy)).size();
            return {{QStringLiteral("Total size"), shared::FileDisplayFormat::size(total)}};
        }
        if (page == u"Details")
            return storage::PropertiesService::metadata(copy);
        if (page == u"Hashes") {
            const auto hashes = storage::MetadataService::hashes(copy, cancel);
            return {{QStringLiteral("MD5"), hashes.md5}, {QStringLiteral("SHA-1"), hashes.sha1},
                {QStringLiteral("SHA-256"), hashes.sha256}, {QStringLiteral("SHA-512"), hashes.sha512}};
        }
        // result() blocks until the inner future is done, which is acceptable on this worker but
        // would freeze the main thread.
        if (page == u"Compatibility")
            return storage::PropertiesService::applicationInfo(copy, cancel).result();
        if (page == u"Signatures")
            return {{QStringLiteral("Signature"), storage::PropertiesService::signature(copy).result()}};
        return {};
    });
}

} // namespace

QStringList VirtualPropertiesSheet::standardPages()
{
    return {QStringLiteral("General"), QStringLiteral("Details"), QStringLiteral("Security"), QStringLiteral("Hashes"),
        QStringLiteral("Preview"), QStringLiteral("Customization"), QStringLiteral("Compatibility"),
        QStringLiteral("Signatures")};
}

// For example, "755" and "+755" give 0755 (decimal 493) and "-0" gives 0, while "-7", "8" and
// "1000" give nothing. Leading zeros are accepted, so "0644" equals "644".
std::optional<quint16> VirtualPropertiesSheet::parsePermissions(const QString& typed)
{
    QStringView digits(typed);
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    // all_of is true for an empty range, so a lone sign needs the separate isEmpty() test. A
    // second sign, as in "+-7", also stops here.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'7'; }))
        return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 8);
    // `ok` is false when the digits overflow a uint. The limit 0777 is 511, so "1000", which is
    // 512, is refused.
    if (!ok || value > 0777 || (negative && value != 0))
        return std::nullopt;
    return quint16(value);
}

VirtualPropertiesSheet::VirtualPropertiesSheet(MainPageViewModel& window, std::shared_ptr<PaneViewModel> pane,
    ToolRequest request, QStringList pages, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_pane(std::move(pane))
    , m_request(std::move(request))
    , m_pages(std::move(pages))
{
}

VirtualPropertiesSheet::~VirtualPropertiesSheet()
{
    // The coroutine holds only a QPointer to the sheet, which becomes null on deletion, so a load
    // that resumes later ends without touching it.
    m_cancel.cancel();
}

void VirtualPropertiesSheet::start()
{
    const QSet<QUrl> wanted(m_request.urls.begin(), m_request.urls.end());
    // An item can be both in the visible list and in the columns; it is taken once, at its first
    // place.
    QSet<QUrl> seen;
    std::vector<shared::ListedItem> items;
    if (const auto visible = m_pane->visibleItems())
        items = *visible;
    // Appended after the visible items, so those come first in the sheet's order.
    items.insert(items.end(), m_pane->columnItems().begin(), m_pane->columnItems().end());
    for (const shared::ListedItem& item : items) {
        const QUrl url = item.url();
        if (!wanted.contains(url) || seen.contains(url))
            continue;
        // The URL is marked as seen only once a reference exists, so a later duplicate gets
        // another try when the pane gives none here. References are appended and never cleared, so
        // start() is to be called once.
        if (auto reference = m_pane->reference(item)) {
            seen.insert(url);
            m_references.push_back(std::move(*reference));
        }
    }
    m_name = m_references.empty() ? QString() : m_references.front().item.name();
    m_page = m_request.initialPage;
    load(false);
}

QString VirtualPropertiesSheet::title() const
{
    // With no reference or several, the count is shown instead of the name.
    if (m_references.size() == 1)
        return m_name;
    return shared::NativeLocalization::plural(QStringLiteral("NativeItemCount"), qint64(m_references.size()));
}

bool VirtualPropertiesSheet::showsArchive() const
{
    return m_pane->archiveUrl().has_value();
}

void VirtualPropertiesSheet::setPage(const QString& page)
{
    m_page = page;
    load(false);
}

void VirtualPropertiesSheet::cancel()
{
    // The token asks running work to stop; the raised generation is what keeps a result that still
    // arrives from being published. The token stays cancelled until load() replaces it.
    m_cancel.cancel();
    ++m_generation;
    m_busy = false;
    emit changed();
}

void VirtualPropertiesSheet::load(bool materialize)
{
    // The new load needs a token of its own, since the old one remains cancelled. Work of the
    // older load keeps its copy of the old token.
    m_cancel.cancel();
    m_cancel = {};
    const int generation = ++m_generation;
    m_busy = true;
    m_message.clear();
    // Cleared before changed() is emitted, so listeners see an empty, busy page and not the
    // previous page's rows.
    m_rows.clear();
    emit changed();

    // Named arguments only: g++ 12 destroys a coroutine argument made from a
    // temporary twice.
    const QPointer<VirtualPropertiesSheet> self(this);
    const platform::CancelToken cancel = m_cancel;
    // The lambda captures nothing and takes all it needs as parameters. Those are kept in the
    // coroutine's frame, whereas captures would die with the closure at the end of this statement,
    // before the first await returns. The copies also fix the page and items of this load,
    // whatever the sheet changes later.
    [](QPointer<VirtualPropertiesSheet> self, int generation, QString page, bool materialize,
        std::vector<VirtualFileReference> references, platform::CancelToken cancel) -> QCoro::Task<> {
        // Every awaited future is a named one: g++ 12 destroys some
        // temporaries of an awaited expression twice.
        const auto current = [&] { return self && self->m_generation == generation; };
        // Collected here and moved to the sheet at the end, so a page is never shown half filled;
        // a failure midway drops what was gathered.
        std::vector<PropertyValue> rows;
        QString permissions;
        try {
            for (const VirtualFileReference& reference : references) {
                const shared::ListedItem& item = reference.item;
                // With several items, this row marks where each one's rows begin.
                if (references.size() > 1)
                    rows.emplace_back(QStringLiteral("File"), item.name());
                // Decides whether the item must be copied locally. General needs that only for the
                // total size, and Hashes skips folders, which get a hint row instead. Security,
                // Preview and Customization copy nothing.
                const bool contents = (page == u"General" && materialize) || page == u"Details"
                    || (page == u"Hashes" && !item.isDirectory()) || page == u"Compatibility" || page == u"Signatures";
                if (page == u"General") {
                    for (PropertyValue& row : generalRows(item))
                        rows.push_back(std::move(row));
                } else if (page == u"Hashes" && item.isDirectory()) {
                    rows.emplace_back(item.name(), text(QStringLiteral("Choose a file to calculate hashes.")));
                } else if (page == u"Security") {
                    if (const auto* member = reference.archive()) {
                        rows.emplace_back(QStringLiteral("Encrypted"), yesNo(member->member.encrypted));
                        rows.emplace_back(QStringLiteral("Symbolic link"), yesNo(member->member.link));
                        if (const auto bits = member->member.posixPermissions) {
                            // Octal, as parsePermissions reads it: bits of decimal 420 become
                            // "644".
                            permissions = QString::number(*bits, 8);
                            rows.emplace_back(QStringLiteral("POSIX permissions"), permissions);
                        }
                    } else if (const auto* entry = reference.remoteOrigin()) {
                        // The sheet may be gone or reloaded when the listing arrives. Until the
                        // current() check below, this branch writes only to the coroutine's own
                        // variables.
                        QFuture<std::vector<remote::RemoteItem>> listing = entry->provider->list(entry->folder, cancel);
                        const std::vector<remote::RemoteItem> listed = co_await listing;
                        for (PropertyValue& row : serverRows(*entry, listed, item.name(), permissions))
                            rows.push_back(std::move(row));
                    }
                }
                if (contents) {
                    // `self` is used unchecked because, for the pages that copy, nothing is
                    // awaited between the last current() check and this line. An await added
                    // before it would need a new check.
                    QFuture<QUrl> staging = self->file(reference, cancel);
                    const QUrl copy = co_await staging;
                    QFuture<std::vector<PropertyValue>> reading = contentRows(page, item.isDirectory(), copy, cancel);
                    const std::vector<PropertyValue> found = co_await reading;
                    rows.insert(rows.end(), found.begin(), found.end());
                }
                // A load that was cancelled goes no further.
                if (!current())
                    co_return;
                // With several items the last one that has a permission text wins: 644 followed by
                // 755 leaves "755" in the field. An item without one leaves the field as it is.
                if (!permissions.isEmpty())
                    self->permissions = permissions;
                // Emptied so that the next item doesn't apply this one's text again.
                permissions.clear();
            }
        } catch (const std::exception& error) {
            // An outdated load is silent about its errors too, including those its own
            // cancellation caused.
            if (!current())
                co_return;
            self->m_message = platform::describe(error);
            self->m_busy = false;
            emit self->changed();
            co_return;
        }
        // Needed besides the check in the loop, which never runs when there are no references.
        if (!current())
            co_return;
        self->m_rows = std::move(rows);
        self->m_busy = false;
        emit self->changed();
    }(self, generation, m_page, materialize, m_references, cancel);
}

// Answers at once for an item whose copy is recorded; otherwise the copy is written first and
// recorded when it is finished.
QFuture<QUrl> VirtualPropertiesSheet::file(const VirtualFileReference& reference, const platform::CancelToken& cancel)
{
    const QUrl url = reference.item.url();
    if (const auto found = m_loaded.constFind(url); found != m_loaded.constEnd())
        return QtFuture::makeReadyFuture(found.value());
    // Each copy gets a staging folder requested for it alone. If writing fails, the continuation
    // is skipped and nothing is recorded, so the next load tries again.
    const QUrl folder = ClipboardStaging::create();
    // Kept even when the load that asked went stale meanwhile.
    return reference.materialize(folder, cancel).then(qApp, [self = QPointer(this), url](const QUrl& copy) {
        // The continuation runs in qApp's thread, the main thread, so m_loaded needs no lock. The
        // sheet may have been deleted during the copy; the URL is still passed on.
        if (self)
            self->m_loaded.insert(url, copy);
        return copy;
    });
}

bool VirtualPropertiesSheet::canApplyPermissions() const
{
    // A running load may still overwrite the permission text, so applying waits for its end.
    if (m_busy || m_references.empty())
        return false;
    // An archive qualifies only if its format can be edited; a server pane passes without a
    // further test.
    if (const auto archive = m_pane->archiveUrl())
        return archive::ArchiveService::editableFormat(*archive).has_value();
    return true;
}

void VirtualPropertiesSheet::applyPermissions()
{
    // Parsed before anything is queued, so a bad text changes no item. One mode is used for all
    // items.
    const auto mode = parsePermissions(permissions);
    if (!mode) {
        m_message = permissionsRangeMessage;
        emit changed();
        return;
    }
    PendingOperation job;
    job.title = QStringLiteral("Updating permissions");
    // The job belongs to the window's active pane at this moment, which is asked for separately
    // from the sheet's own pane.
    job.pane = m_window.activePaneShared();
    job.recordingUndo = true;
    // References and bits are copied because the job can run after the sheet has closed or its
    // text has changed. `self` serves only to show the final message.
    job.action = [self = QPointer(this), references = m_references, bits = *mode](const platform::CancelToken& cancel) {
        return futureOf([](QPointer<VirtualPropertiesSheet> self, std::vector<VirtualFileReference> references,
                            quint16 bits, platform::CancelToken cancel) -> QCoro::Task<OperationReport> {
            OperationReport report;
            // Items are changed one after another. An exception ends the job there: later items
            // stay as they are, and neither the success message nor the report is produced.
            for (const VirtualFileReference& reference : references) {
                if (const auto* member = reference.archive()) {
                    archive::ArchiveService service;
                    // Each member is an edit of its own, so three members of one archive mean
                    // three edits, whose undo steps are joined in the report.
                    archive::ArchiveEdit change{archive::ArchiveEdit::Permissions{{member->member.path}, bits}};
                    QFuture<OperationReport> editing = service.edit(member->archive, change, member->password, cancel);
                    const OperationReport edited = co_await editing;
                    report.completed.insert(report.completed.end(), edited.completed.begin(), edited.completed.end());
                    report.undo.insert(report.undo.end(), edited.undo.begin(), edited.undo.end());
                } else if (const auto* entry = reference.remoteOrigin()) {
                    const QString path = remote::RemoteProvider::child(entry->folder, reference.item.name());
                    // `entry` points into the coroutine's own references, which stay alive during
                    // the await; the job itself gets copies.
                    QFuture<void> changing = entry->provider->start(
                        [path, bits, cancel](const remote::RemoteProvider& provider) {
                            provider.setPermissions(bits, path, cancel);
                        });
                    co_await changing;
                    report.completed.push_back(reference.item.url());
                }
            }
            // The work doesn't depend on the sheet, so a closed one only misses the message.
            if (self) {
                self->m_message = permissionsUpdatedMessage;
                emit self->changed();
            }
            co_return report;
        }(self, references, bits, cancel));
    };
    m_window.enqueue(std::move(job));
}

void VirtualPropertiesSheet::rename()
{
    const QSet<QUrl> urls(m_request.urls.begin(), m_request.urls.end());
    // A local owner, because `this` and its m_pane are gone once the tool is closed. No member may
    // be used after that call.
    const std::shared_ptr<PaneViewModel> pane = m_pane;
    // The pane's rename is told only the action's name, so the selection has to carry the items
    // and must be set first.
    pane->setSelection(urls);
    pane->synchronizeVirtualSelection();
    // Closing the sheet deletes it.
    m_window.setTool(std::nullopt);
    // The callback may be unset; then the sheet has closed and the items are merely selected.
    if (pane->virtualAction)
        pane->virtualAction(QStringLiteral("rename"));
}

} // namespace tarnwick::model
