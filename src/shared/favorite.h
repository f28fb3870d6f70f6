#pragma once
// One pinned folder of the sidebar. The settings service keeps the list and
// stores it as JSON under the user default "favorites". Plain value.

#include "platform/json.h"
#include "platform/paths.h"

#include <QString>
#include <QUrl>

namespace tarnwick::shared {

struct Favorite {
    QString name;
    QString path; // absolute file-system path
    QString symbol; // symbol image name, e.g. "folder"

    Favorite() = default;
    Favorite(QString name, QString path, QString symbol)
        : name(std::move(name))
        , path(std::move(path))
        , symbol(std::move(symbol))
    {
    }
    // path is the folder URL's path.
    Favorite(QString name, const QUrl& url, QString symbol);

    // Two favourites with the same path are the same sidebar entry.
    const QString& id() const { return path; }
    QUrl url() const { return platform::Paths::fileUrl(path); }

    friend bool operator==(const Favorite&, const Favorite&) = default;

    // {"name", "path", "symbol"}: all three texts, all required.
    static Favorite fromJson(const platform::Json& json);
    platform::Json toJson() const;
};

} // namespace tarnwick::shared
