#pragma once
// The SSH host keys the program trusts. SFTP sessions check host keys
// strictly, through libssh's known-hosts functions, against our own
// known-hosts file (OpenSSH's format) and the user's and the system's files,
// which are read and never written; so a server is reached only after its
// key was trusted: inspect() asks the server for its key and its SHA-256
// fingerprint, which the user compares, and trust() then adds the key to our
// file. A key that differs from one trusted before is never replaced:
// trust() refuses, and the session refuses the connection.
//
// No state beyond the file. inspect() connects as far as the key exchange
// and blocks its thread (inspectAsync runs it on the runner's pool);
// trust() blocks on the file.

#include "platform/cancel.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick::remote {

// What one inspection found; never stored but for the key lines.
struct SSHHostProposal {
    // As passed to inspect(), not the bracketed form.
    QString host;
    std::int64_t port = 22;
    // The key lines as known_hosts holds them ("<name> <type> <base64>"),
    // each ended by "\n".
    QString keys;
    // The keys' SHA-256 fingerprints, a line each: "SHA256:<base64> <name>
    // (<type>)".
    QString fingerprints;
};

namespace SSHHostService {

extern const QString invalidHostMessage; // "Invalid SSH host or port."
extern const QString invalidListMessage; // "The server did not return a valid host-key list."
// "A different key is already trusted for this host. Review the changed key
// with the server administrator before replacing it."
extern const QString changedKeyMessage;

// The program's known-hosts file: <data folder>/Tarnwick/known_hosts. SFTP
// sessions read the same file.
QString knownHosts();

// How known_hosts names a host: the host on port 22, else "[host]:port".
QString knownHostsName(const QString& host, std::int64_t port);

// Asks the server for the host key it offers, through a worker process of
// its own, and makes its fingerprint.
// Throws invalidHostMessage (nothing is sent), invalidListMessage for a key
// of no known type, the connection's failures, or platform::Cancelled.
SSHHostProposal inspect(const QString& host, std::int64_t port, const platform::CancelToken& cancel = {});
// The key a server offers: its type's name and its blob in base64.
struct OfferedKey {
    QString type;
    QString base64;
};
// Asks the server in this process: the worker's side of inspect().
OfferedKey offeredKey(const QString& host, std::int64_t port, const platform::CancelToken& cancel = {});
// The proposal for a key, its line and fingerprint made from the key
// itself; invalidListMessage for a type or a blob that is not well-formed.
SSHHostProposal proposal(const QString& host, std::int64_t port, const OfferedKey& key);
QFuture<SSHHostProposal> inspectAsync(const QString& host, std::int64_t port, platform::CancelToken cancel = {});

// The known-hosts files a connection checks a host's key against: the one
// given in place of ours alone, else ours, the user's ~/.ssh/known_hosts and
// known_hosts2, and the system's.
QStringList checkedFiles(const std::optional<QString>& knownHostsOverride);

// Whether one of those files names a key for the host (hashed entries
// too): a first connection to a host none names asks the user first. A
// file that names the host with another key still counts: the connection
// then refuses the changed key. Reads the files through libssh; blocks.
bool isKnown(const QString& host, std::int64_t port, const std::optional<QString>& knownHostsOverride,
    const platform::CancelToken& cancel = {});
QFuture<bool> isKnownAsync(const QString& host, std::int64_t port, std::optional<QString> knownHostsOverride,
    platform::CancelToken cancel = {});

// The question asked about a host key that no known-hosts file names: the
// server's keys and their SHA-256 fingerprints go to the user, whose answer
// (true: trust them) the future carries. Made on the main thread by whoever
// can ask the user; a connection that meets an unknown key (before its
// first session, or inside a session that checks the key itself) calls it
// and trusts the keys only on true.
using HostKeyDecision = std::function<QFuture<bool>(const SSHHostProposal& offered)>;

// Adds the proposal's key lines that `file` lacks, creating the file (0600)
// and its folder (0700) when missing. Refuses with changedKeyMessage, the
// file untouched, when the file holds a line for this host that the server
// did not offer. Lines already there stay as they are.
void trust(const SSHHostProposal& proposal, const QString& file);

} // namespace SSHHostService

} // namespace tarnwick::remote
