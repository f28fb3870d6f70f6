#pragma once
// The sessions of a server run in a worker process of ours,
// tarnwick-remote-worker, one per server account (per session pool): a
// library that a server crashes or hangs takes only that worker. The
// program keeps the user's files (a transfer hands the worker an open
// descriptor, never a path), the questions and the keyring; the worker gets
// the account and its password in memory and holds the libssh and libcurl
// sessions.
//
// Wire (platform::HelperWire framing): the worker's standard input and
// output are one end of a socket pair, its control channel. The program
// sends the account ('A'), the worker answers 'R' and from then on sends a
// heartbeat ('H') every workerHeartbeat; each session is a socket pair of
// its own, whose end goes to the worker with an 'S'. On a session's socket
// every request gets exactly one answer, 'K' or 'E', a listing's items
// coming before it in batches ('I'). The program cancels or aborts a call
// by shutting the session's socket: the worker then cuts that session's
// connection.
//
// The worker dies with the program (parent-death signal, and the control
// channel's end). A worker that sends nothing for workerSilence is ended by
// the program; a worker that ended, whyever, fails the calls in flight with
// workerLostMessage or workerHungMessage, and the next session starts a new
// one.

#include "platform/sandboxedhelper.h"
#include "remote/remotesession.h"
#include "remote/sshhostservice.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

namespace tarnwick::remote {
class RemoteProvider;
}

namespace tarnwick::remote::detail {

// "The connection's helper process ended unexpectedly. The operation was stopped."
extern const QString workerLostMessage;
// "The connection's helper process stopped responding and was ended. The operation was stopped."
extern const QString workerHungMessage;
// "The helper program for server connections is missing or can be changed by other users."
extern const QString workerMissingMessage;

inline constexpr std::chrono::milliseconds workerHeartbeat{250};
// How long a worker may send nothing before the program ends it; tests
// shorten it.
extern std::atomic<int> workerSilenceMilliseconds;
// Sees every request the program sends a worker (tests).
extern void (*onWorkerRequest)(const platform::HelperMessage& request);

namespace WorkerWire {

enum Kind : char {
    account = 'A',
    ready = 'R',
    heartbeat = 'H',
    session = 'S',
    open = 'O',
    list = 'L',
    makeFolder = 'M',
    rename = 'N',
    setPermissions = 'P',
    removeFile = 'F',
    removeFolder = 'D',
    makeLink = 'Y',
    download = 'G',
    upload = 'U',
    keepAlive = 'Z',
    offeredKey = 'Q',
    items = 'I',
    done = 'K',
    failed = 'E',
};

// Listings go over in batches of at most this many items, each ended
// once it holds batchBytes.
inline constexpr std::size_t itemsPerBatch = 2048;
inline constexpr qsizetype batchBytes = 1024 * 1024;

QDataStream& writer(QDataStream& stream);
QByteArray encodeAccount(const RemoteProvider& provider);
RemoteProvider decodeAccount(const QByteArray& bytes);
void writeItem(QDataStream& stream, const RemoteItem& item);
RemoteItem readItem(QDataStream& stream);
// The failure `error` as an 'E' answer's body, after the session's state.
QByteArray encodeFailure(std::exception_ptr error, bool usable);
// Throws what an 'E' answer's body (after the state) holds.
[[noreturn]] void throwFailure(QDataStream& stream);

} // namespace WorkerWire

// A session opener for the pool of `provider` (a copy without a pool): the
// sessions live in this account's worker, started when first needed and
// again after it ended.
SessionPool::Opener workerOpener(const RemoteProvider& provider);

// The key the SSH server host:port offers, asked by a worker of its own
// that ends with the call.
SSHHostService::OfferedKey offeredKeyInWorker(
    const QString& host, std::int64_t port, const platform::CancelToken& cancel);

// The worker processes running now (tests).
std::vector<pid_t> runningWorkers();

} // namespace tarnwick::remote::detail
