/*
 * Follows one pane and keeps the description of its item current, with a folder size worked out on
 * request. The pane's signals lead to readLocation() or itemMayHaveChanged(), and the latter drops
 * the size state when the described URL differs. Work done on the pool returns through qApp and is
 * applied only if its generation number is still the latest.
 */
#include "model/properties/infopane.h"

#include "model/pane/paneviewmodel.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "storage/metadataservice.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent>

namespace tarnwick::model {

InfoPane::InfoPane(PaneViewModel& pane, QObject* parent)
    : QObject(parent)
    , m_pane(&pane)
{
    connect(&pane, &PaneViewModel::historyChanged, this, &InfoPane::readLocation);
    connect(&pane, &PaneViewModel::selectionChanged, this, &InfoPane::itemMayHaveChanged);
    connect(&pane, &PaneViewModel::visibleItemsChanged, this, &InfoPane::itemMayHaveChanged);
    readLocation();
}

InfoPane::~InfoPane()
{
    m_sizeCancel.cancel();
}

std::optional<shared::ListedItem> InfoPane::item() const
{
    if (!m_pane)
        return std::nullopt;
    const auto selected = m_pane->selectedItems();
    if (!selected.empty())
        return selected.front();
    const auto& current = m_pane->history().current();
    // After a navigation m_location may be empty until the read returns, so the URL must match the
    // current one before it is used.
    if (m_location && current && m_location->url() == *current)
        return m_location;
    return std::nullopt;
}

QString InfoPane::location(const shared::ListedItem& item)
{
    const QUrl& url = item.url();
    const QString path = url.isLocalFile() ? platform::Paths::localPath(url) : url.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/docs/a.txt" gives "/docs". A slash at 0, as in "/a.txt", and no slash at all (-1) both
    // give "/".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool InfoPane::several() const
{
    return selectedCount() >= 2;
}

int InfoPane::selectedCount() const
{
    return m_pane ? int(m_pane->selection().size()) : 0;
}

std::int64_t InfoPane::selectedFilesSize() const
{
    std::int64_t total = 0;
    if (m_pane) {
        for (const auto& item : m_pane->selectedItems()) {
            if (!item.isBrowsable())
                total += item.size();
        }
    }
    return total;
}

void InfoPane::readLocation()
{
    m_location.reset();
    // Raising the number makes any read still under way outdated, even one for the same URL.
    const int generation = ++m_locationGeneration;
    const auto current = m_pane ? m_pane->history().current() : std::nullopt;
    // Called before the read starts, so that listeners stop showing the old folder at once instead
    // of after the disk answers.
    itemMayHaveChanged();
    if (!current)
        return;
    QtConcurrent::run(platform::workPool(), [url = *current]() -> std::optional<shared::ListedItem> {
        try {
            return shared::ListedItem::fromUrl(url);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }).then(qApp, [this, self = QPointer(this), generation, url = *current](
                      const std::optional<shared::ListedItem>& read) {
        // The continuation is bound to qApp and not to this object, so it can run after the pane
        // is gone; self has to be tested before any member is touched.
        if (!self || generation != m_locationGeneration || !m_pane || m_pane->history().current() != url)
            return;
        m_location = read;
        itemMayHaveChanged();
    });
}

void InfoPane::itemMayHaveChanged()
{
    const auto now = item();
    const std::optional<QUrl> described = now ? std::optional(now->url()) : std::nullopt;
    // Only the URL of the described item counts: adding a second item behind the first keeps the
    // size. changed() is still emitted, since the count and total may differ.
    if (described != m_described) {
        m_described = described;
        // Another item: the last one's size no longer applies.
        m_sizeCancel.cancel();
        ++m_sizeGeneration;
        m_folderSize.clear();
        m_calculating = false;
    }
    emit changed();
}

void InfoPane::calculateSize()
{
    const auto now = item();
    if (!now || !now->isBrowsable() || (m_pane && m_pane->isVirtual()))
        return;
    m_sizeCancel.cancel();
    // A cancelled token stays cancelled, so each walk needs a new one.
    m_sizeCancel = {};
    const int generation = ++m_sizeGeneration;
    m_calculating = true;
    emit changed();
    QtConcurrent::run(platform::workPool(), [url = now->url(), cancel = m_sizeCancel] {
        return storage::MetadataService::directorySize(url, cancel);
    })
        .then(qApp,
            [this, self = QPointer(this), generation](const std::pair<std::int64_t, std::int64_t>& size) {
                if (!self || generation != m_sizeGeneration)
                    return;
                m_folderSize = shared::FileDisplayFormat::size(size.first) + QStringLiteral(" · ")
                    + shared::NativeLocalization::plural(QStringLiteral("NativeItemCount"), size.second);
                m_calculating = false;
                emit changed();
            })
        .onFailed(qApp, [this, self = QPointer(this), generation](const std::exception& error) {
            if (!self || generation != m_sizeGeneration)
                return;
            // The error text takes the place of the size, so folderSize() can hold either.
            m_folderSize = platform::describe(error);
            m_calculating = false;
            emit changed();
        });
}

void InfoPane::cancelSize()
{
    m_sizeCancel.cancel();
    // The walk may already have finished with its result on the way; the new number makes that
    // result be ignored. An earlier size text is left in place.
    ++m_sizeGeneration;
    m_calculating = false;
    emit changed();
}

} // namespace tarnwick::model
