/*
 * Decides what a drag of files would do and hands a finished drop to the window model. dragData()
 * packs either plain file URLs or a promise that is staged on first reading. While the drag moves,
 * operation() picks copy, move, link or nothing from the data, the keys and the destination; at
 * the drop, receive() takes that action and filters plain file URLs again before it queues them.
 * Both filter through localSources(), which compares files by device and inode instead of path
 * text.
 */
#include "views/files/filedrag.h"

#include "model/transfer/clipboardstaging.h"
#include "model/properties/virtualfilereference.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"

#include <QDropEvent>

#include <optional>

namespace tarnwick::views::FileDrag {

namespace {

QString pathOf(const QUrl& url)
{
    return platform::Paths::trimmed(platform::Paths::localPath(url));
}

// The added slash keeps siblings apart: /a/b/c is inside /a/b, but /a/bc is not. A folder counts
// as inside itself.
bool inside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// Device and inode together identify a file whichever path leads to it. Empty when the status
// cannot be read, for instance because the file is gone.
std::optional<Identity> identityOf(const QString& path, platform::FollowLinks follow)
{
    const auto status = platform::tryFileStatus(path, follow);
    if (!status)
        return std::nullopt;
    return Identity(status->device, status->inode);
}

} // namespace

namespace {

// Stages its references when the URLs are first read, on the thread that
// reads them (the drop's), waiting for the copies.
class PromisedItems : public QMimeData {
public:
    PromisedItems(std::vector<model::VirtualFileReference> references, const QUuid& pane)
        : m_references(std::move(references))
        , m_pane(pane)
    {
    }
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    // hasUrls() is answered from here, so asking whether there are URLs stages nothing; reading
    // them does.
    bool hasFormat(const QString& type) const override { return type == QLatin1String("text/uri-list"); }
    const QUuid& pane() const { return m_pane; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type != QLatin1String("text/uri-list"))
            return {};
        // An empty list counts as staged too, so a second read returns the first result and
        // extracts nothing again.
        if (!m_staged) {
            QList<QVariant> staged;
            try {
                for (const auto& reference : m_references) {
                    model::ClipboardStaging::Filling folder;
                    staged.append(platform::await(reference.materialize(folder.url())));
                    folder.finish();
                }
            } catch (const std::exception&) {
                // What could not be staged is not offered; the drop gets
                // the rest.
            }
            m_staged = staged;
        }
        return *m_staged;
    }

private:
    std::vector<model::VirtualFileReference> m_references;
    QUuid m_pane;
    mutable std::optional<QList<QVariant>> m_staged;
};

} // namespace

QMimeData* dragData(const std::vector<shared::ListedItem>& items, const model::PaneViewModel& pane)
{
    QList<QUrl> urls;
    std::vector<model::VirtualFileReference> references;
    for (const auto& item : items) {
        if (item.url().isLocalFile())
            urls.append(item.url());
        else if (auto reference = pane.reference(item))
            references.push_back(std::move(*reference));
    }
    // A promise cannot carry plain URLs beside its references, so a mix of both, say two local
    // files and one archive item, gives no drag at all.
    if (!references.empty())
        return urls.isEmpty() ? new PromisedItems(std::move(references), pane.id()) : nullptr;
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

bool promisesItemsOf(const QMimeData* data, const QUuid& pane)
{
    // The cast of a null pointer is null, so missing data simply answers false.
    const auto* promised = dynamic_cast<const PromisedItems*>(data);
    return promised && promised->pane() == pane;
}

QStringList types()
{
    return {QStringLiteral("text/uri-list")};
}

std::vector<QUrl> fileUrls(const QMimeData* data, bool dropped)
{
    std::vector<QUrl> urls;
    // A promise is kept until the drop: reading it stages its items.
    if (!data || (!dropped && dynamic_cast<const PromisedItems*>(data)) || !data->hasUrls())
        return urls;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            urls.push_back(url);
    return urls;
}

bool carriesFiles(const QMimeData* data)
{
    // The promise is tested first because fileUrls() reports nothing for one before the drop.
    return dynamic_cast<const PromisedItems*>(data) || !fileUrls(data).empty();
}

// With /a/x and /b/y dropped into /a, x already lies there and is kept only for an explicit copy,
// while y is kept either way.
std::vector<QUrl> localSources(const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, bool explicitCopy)
{
    if (!destination || !destination->isLocalFile())
        return urls;
    const auto target = identityOf(pathOf(*destination), platform::FollowLinks::yes);
    // A local destination that cannot be read takes nothing, whereas a missing or remote one lets
    // every URL through above.
    if (!target)
        return {};
    std::vector<QUrl> kept;
    for (const QUrl& url : urls) {
        const QString path = pathOf(url);
        // Already there: only an explicit copy makes sense.
        if (!explicitCopy && identityOf(platform::Paths::parentOf(path), platform::FollowLinks::yes) == target)
            continue;
        // The item's own link is not followed: a symbolic link to the destination is a separate
        // item and may be dropped there, while the destination folder itself may not.
        const auto own = identityOf(path, platform::FollowLinks::no);
        if (!own || own == target)
            continue;
        kept.push_back(url);
    }
    return kept;
}

Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, const std::optional<QUrl>& destination,
    Qt::KeyboardModifiers modifiers, bool virtualPane)
{
    // A promise has no local paths to compare yet, so the checks for sources and file systems
    // below do not apply to it; it is copied or refused.
    if (dynamic_cast<const PromisedItems*>(data))
        return (destination || virtualPane) && (allowed & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
    const std::vector<QUrl> urls = fileUrls(data);
    if (urls.empty() || (!destination && !virtualPane))
        return Qt::IgnoreAction;
    // The destination is dereferenced only for a pane that is not virtual, and the check above has
    // made sure that such a pane has one.
    const bool local = !virtualPane && destination->isLocalFile();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (local) {
        // A folder never goes into itself or below itself.
        const QString target = pathOf(*destination);
        // One offending item refuses the whole drop: /a and /b/f dragged onto /a/sub are both
        // turned away.
        for (const QUrl& url : urls)
            if (inside(target, pathOf(url)))
                return Qt::IgnoreAction;
    }
    const std::vector<QUrl> sources = localSources(urls, local ? destination : std::nullopt, ctrl && !shift);
    if (sources.empty())
        return Qt::IgnoreAction;
    const auto offered = [allowed](Qt::DropAction action) { return (allowed & action) ? action : Qt::IgnoreAction; };
    if (ctrl && shift)
        return local ? offered(Qt::LinkAction) : Qt::IgnoreAction;
    // Past this line a move is known to be allowed, which is why the later returns of MoveAction
    // need no check by offered().
    if (ctrl || !(allowed & Qt::MoveAction))
        return offered(Qt::CopyAction);
    // Staged copies are never moved: the clipboard may still name them.
    for (const QUrl& url : sources)
        if (model::ClipboardStaging::contains(pathOf(url)))
            return offered(Qt::CopyAction);
    if (shift)
        return Qt::MoveAction;
    if (!local)
        return offered(Qt::CopyAction);
    const auto there = platform::tryFileStatus(pathOf(*destination), platform::FollowLinks::yes);
    if (!there)
        return offered(Qt::CopyAction);
    // A single source on another device turns the whole drop into a copy: devices 5, 5 and 7 going
    // to device 5 copy all three.
    for (const QUrl& url : sources) {
        const auto source = platform::tryFileStatus(pathOf(url));
        if (!source || source->device != there->device)
            return offered(Qt::CopyAction);
    }
    return Qt::MoveAction;
}

void enterAnyway(QDropEvent* event)
{
    if (event->type() != QEvent::DragEnter || event->isAccepted() || fileUrls(event->mimeData()).empty())
        return;
    // Qt sends no move events to a widget that refused the enter, so the event is accepted while
    // the action still says that nothing would happen.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

bool receive(const QMimeData* data, model::MainPageViewModel& model, const std::shared_ptr<model::PaneViewModel>& pane,
    const std::optional<QUrl>& destination, Qt::DropAction operation)
{
    if (!pane || model.operationTitle() || operation == Qt::IgnoreAction)
        return false;
    if (pane->isVirtual() && !pane->virtualPaste)
        return false;
    if (dynamic_cast<const PromisedItems*>(data)) {
        // Items of this very pane dropped back onto it stay where they are.
        if (promisesItemsOf(data, pane->id()))
            return false;
        // Reading these URLs extracts the items and waits for them, so the refusals that cost
        // nothing have to come before it.
        std::vector<QUrl> staged;
        for (const QUrl& url : data->urls())
            staged.push_back(url);
        if (staged.empty())
            return false;
        model.receiveFiles(staged, pane, destination, nullptr, false);
        return true;
    }
    const std::vector<QUrl> urls = fileUrls(data);
    if (urls.empty())
        return false;
    if (operation == Qt::LinkAction) {
        if (pane->isVirtual() || !destination || !destination->isLocalFile())
            return false;
        model.makeLinks(urls, pane, *destination);
        return true;
    }
    // A copy decided for items already in the destination was asked for.
    const std::vector<QUrl> sources = localSources(
        urls, destination ? destination : pane->operationDirectory(), operation == Qt::CopyAction);
    // The files may have changed since operation() looked at them, so this second filtering can
    // leave nothing to queue.
    if (sources.empty())
        return false;
    model.receiveFiles(sources, pane, destination, nullptr, operation == Qt::MoveAction);
    return true;
}

} // namespace tarnwick::views::FileDrag
