#pragma once
// The process's one in-memory cache of thumbnails, shared by every icon
// that shows one: at most 400 images, and at most the user's thumbnail cache
// size in bytes (4 per pixel). When either limit is reached the entries used
// longest ago go first.
//
// Also the two texts an icon builds from its item: the key of its thumbnail
// and the identity of its thumbnail task.
//
// Thread: main thread only. Holds nothing on disk.

#include "shared/listeditem.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <list>
#include <optional>

namespace tarnwick::media {

class ThumbnailCache {
public:
    static constexpr int countLimit = 400;

    static ThumbnailCache& shared();

    ThumbnailCache();

    std::optional<QImage> object(const QString& key);
    // Stores the image under the key, or, when caching is off, empties the
    // cache and stores nothing. The cost limit becomes cacheMB MiB.
    void store(const QImage& image, const QString& key, bool cacheThumbnails, std::int64_t cacheMB);
    void setTotalCostLimit(std::int64_t bytes);
    std::int64_t totalCostLimit() const { return m_costLimit; }
    std::int64_t totalCost() const { return m_cost; }
    int count() const { return int(m_entries.size()); }
    void removeAllObjects();

    // Width × height × 4, a side below 1 counting as 1.
    static std::int64_t costOf(const QImage& image);

private:
    struct Entry {
        QString key;
        QImage image;
        std::int64_t cost = 0;
    };
    void trim();

    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    std::int64_t m_cost = 0;
    std::int64_t m_costLimit = 0;
};

// A number in the shortest form that reads back the same, with a fractional
// part always ("90.5", "110.0").
QString shortestDecimal(double value);
// Seconds since 1970 of the item's modification date, 0 without one.
double modificationSeconds(const shared::ListedItem& item);
// "<path>:<mtime>"
QString thumbnailKey(const shared::ListedItem& item);
// "<path>-<mtime>-<size>-<true|false>"
QString thumbnailTaskIdentity(const shared::ListedItem& item, double size, bool showThumbnails);

} // namespace tarnwick::media
