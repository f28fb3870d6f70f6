/*
 * Keeps thumbnails in a list ordered by last use, with a hash from key to list position so that
 * lookups need no search. Hits and stores move an entry to the front, and trim() drops from the
 * back until both limits hold. The list, the index and the running cost must change together.
 */
#include "media/thumbnailcache.h"

#include "platform/paths.h"

#include <charconv>
#include <cmath>

namespace tarnwick::media {

ThumbnailCache& ThumbnailCache::shared()
{
    static ThumbnailCache instance;
    return instance;
}

ThumbnailCache::ThumbnailCache()
    : m_costLimit(128LL * 1024 * 1024)
{
}

std::optional<QImage> ThumbnailCache::object(const QString& key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return std::nullopt;
    // Splicing moves the node without copying it, and its iterator in the index stays valid.
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return m_entries.front().image;
}

void ThumbnailCache::store(const QImage& image, const QString& key, bool cacheThumbnails, std::int64_t cacheMB)
{
    if (!cacheThumbnails) {
        removeAllObjects();
        return;
    }
    m_costLimit = cacheMB * 1024 * 1024;
    const auto found = m_index.find(key);
    if (found != m_index.end()) {
        // The old entry's cost is subtracted before the entry is erased, so replacing an image
        // does not count it twice.
        m_cost -= found.value()->cost;
        m_entries.erase(found.value());
        m_index.erase(found);
    }
    const std::int64_t cost = costOf(image);
    m_entries.push_front({ key, image, cost });
    m_index.insert(key, m_entries.begin());
    m_cost += cost;
    trim();
}

void ThumbnailCache::setTotalCostLimit(std::int64_t bytes)
{
    m_costLimit = bytes;
    trim();
}

void ThumbnailCache::removeAllObjects()
{
    m_entries.clear();
    m_index.clear();
    m_cost = 0;
}

std::int64_t ThumbnailCache::costOf(const QImage& image)
{
    return std::int64_t(std::max(image.width(), 1)) * std::max(image.height(), 1) * 4;
}

void ThumbnailCache::trim()
{
    // An image that alone exceeds the limit is dropped as soon as it is stored: 4096 × 4096 costs
    // 64 MiB, too much for a 50 MiB cache.
    while (!m_entries.empty() && (int(m_entries.size()) > countLimit || m_cost > m_costLimit)) {
        m_cost -= m_entries.back().cost;
        // The index goes first, as the key is read from the entry about to be destroyed.
        m_index.remove(m_entries.back().key);
        m_entries.pop_back();
    }
}

QString shortestDecimal(double value)
{
    // Plain digits for every date and size; exponents only for huge values.
    char buffer[400];
    const auto format = std::abs(value) < 1e16 ? std::chars_format::fixed : std::chars_format::general;
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    QString text = QString::fromLatin1(buffer, int(written.ptr - buffer));
    // The letters catch exponents, "nan" and "inf", which must not get a fraction: 110 becomes
    // "110.0", 1e+20 stays.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

double modificationSeconds(const shared::ListedItem& item)
{
    if (!item.modified())
        return 0.0;
    return double(item.modified()->toMSecsSinceEpoch()) / 1000.0;
}

QString thumbnailKey(const shared::ListedItem& item)
{
    // The date in the key makes a changed file miss its old thumbnail, which then ages out.
    return platform::Paths::urlPath(item.url()) + QLatin1Char(':') + shortestDecimal(modificationSeconds(item));
}

QString thumbnailTaskIdentity(const shared::ListedItem& item, double size, bool showThumbnails)
{
    return platform::Paths::urlPath(item.url()) + QLatin1Char('-') + shortestDecimal(modificationSeconds(item))
        + QLatin1Char('-') + shortestDecimal(size) + QLatin1Char('-')
        + (showThumbnails ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace tarnwick::media
