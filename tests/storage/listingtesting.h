#pragma once
// Helpers shared by the listing and search tests.

#include "storage/directoryservice.h"

#include <QStringList>
#include <QUrl>

namespace tarnwick::test {

// Paths of the listed items relative to root, sorted.
inline QStringList relativePaths(const storage::DirectoryListing& listing, const QString& root)
{
    QStringList result;
    for (const auto& item : listing.items)
        result << item.url().toLocalFile().mid(root.size() + 1);
    result.sort();
    return result;
}

inline QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace tarnwick::test
