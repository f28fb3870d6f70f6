#pragma once
// A place a pane shows instead of a local folder: a folder inside an archive
// file, or a folder on a remote server. The pane model hands it to the
// archive and remote browsers and stores it in pane snapshots.
//
// Both texts pass through unchanged: the record neither normalises nor checks
// them. Stored as {"archive": {"_0": <archive URL>, "_1": <folder>}} or
// {"network": {"_0": <connection UUID, left out when none>, "_1": <path>}}.
// An immutable value; any thread.

#include "platform/json.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <variant>

namespace tarnwick::shared {

class VirtualLocation {
public:
    struct Archive {
        QUrl file; // the archive file, a local file URL
        QString inner; // the folder inside, as the archive browser names it
        bool operator==(const Archive&) const = default;
    };
    struct Network {
        std::optional<QUuid> connection; // the saved connection, if tied to one
        QString path; // the folder on the server, as the remote browser names it
        bool operator==(const Network&) const = default;
    };

    static VirtualLocation archive(QUrl file, QString inner);
    static VirtualLocation network(std::optional<QUuid> connection, QString path);

    // The case's values, or null for the other case.
    const Archive* asArchive() const { return std::get_if<Archive>(&m_value); }
    const Network* asNetwork() const { return std::get_if<Network>(&m_value); }

    // Same case and equal values; a missing connection equals only a missing
    // one.
    bool operator==(const VirtualLocation&) const = default;

    static VirtualLocation fromJson(const platform::Json& json);
    platform::Json toJson() const;

private:
    explicit VirtualLocation(std::variant<Archive, Network> value)
        : m_value(std::move(value))
    {
    }

    std::variant<Archive, Network> m_value;
};

} // namespace tarnwick::shared
