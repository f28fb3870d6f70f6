#pragma once
// What the server services know of an account and of a folder's entries:
// the transport, one account as the user entered and stored it, and one entry
// of a listing. None checks its own contents: accounts are checked when a
// tool is about to run, entries are made by the listing parsers.
//
// Plain values; safe to copy between threads.

#include "platform/json.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnwick::remote {

// The order is the connect form's order. Stored and shown by its raw value.
enum class RemoteProtocol {
    ftp,
    ftps,
    sftp,
};

QString rawValue(RemoteProtocol protocol);
// Exactly one of the three raw values (case-sensitive, untrimmed), else none.
std::optional<RemoteProtocol> remoteProtocolFromRawValue(const QString& text);

// One server account. The password never travels in it. Two accounts name
// the same server and login when kind, host, port and username agree.
struct RemoteConnection {
    QUuid id = QUuid::createUuid();
    QString name;
    RemoteProtocol kind = RemoteProtocol::ftps;
    QString host;
    std::int64_t port = 21;
    // Empty: an anonymous FTP login.
    QString username;
    QString initialPath = QStringLiteral("/");

    // Stored as {"id", "name", "kind", "host", "port", "username",
    // "initialPath"}, every key required; unknown keys are ignored.
    static RemoteConnection fromJson(const platform::Json& json);
    platform::Json toJson() const;
};

// One entry of a remote folder. Its identity within the folder is its name,
// which holds the server's bytes (platform::Paths form) and never a "/".
struct RemoteItem {
    QString name;
    bool directory = false;
    // Bytes; 0 when the listing gives none.
    std::int64_t size = 0;
    // Set for a symbolic link: the target as listed, or empty when the
    // listing names no target (sftp never does).
    std::optional<QString> linkTarget;
    // Octal text ("755"); from MLSD the server's unix.mode as sent.
    std::optional<QString> permissions;
    std::optional<QString> owner;
    std::optional<QString> group;
    std::optional<QDateTime> modified;

    bool isLink() const { return linkTarget.has_value(); }
    const QString& id() const { return name; }
    bool operator==(const RemoteItem&) const = default;
};

size_t qHash(const RemoteItem& item, size_t seed = 0);

} // namespace tarnwick::remote

namespace tarnwick::platform {

template <>
struct EnumTitles<remote::RemoteProtocol> {
    using E = remote::RemoteProtocol;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::ftp, "FTP"},
        {E::ftps, "FTP over TLS"},
        {E::sftp, "SFTP (SSH keys)"},
    }};
};

} // namespace tarnwick::platform
