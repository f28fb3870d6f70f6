#pragma once
// One long-lived helper process of ours that decodes strangers' files, run
// in the sandbox (platform/sandbox.h) and spoken to over a socket pair that
// is its standard input and output. A call sends a request kind, a few
// bytes and the input as an open descriptor (passed with SCM_RIGHTS: the
// helper never sees a path), and gets one message back.
//
// The helper starts on first use (its start does not count against the
// call's time limit) and again after it died; a call that takes longer than
// its time limit kills it, so the next call starts a fresh one. The sandbox
// holds the helper to memoryLimitMB (platform/sandbox.h), which it is also
// told (--memory-limit-mb, for a run outside the sandbox); it dies with our
// process, whichever thread started it.
// A helper that decodes many files forks one child per input, which alone
// sees that input (tools/thumbnailer).
//
// Every answer is size-checked before anything is allocated for it.
//
// Framing, both ways: u8 kind, u32 length (little-endian), the bytes; a
// request carries its descriptor with its first byte. When it can take
// requests the helper first sends the kind 'R' with no bytes.
//
// Not thread-safe: one owner thread; interrupt() from any thread.

#include "platform/fd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tarnwick::platform {

struct HelperMessage {
    char kind = 0;
    QByteArray bytes;
};

namespace HelperWire {

using Clock = std::chrono::steady_clock;

// The largest message either side accepts (a picture of 1024 × 1024 pixels
// and its header fit).
inline constexpr qsizetype maxMessageBytes = 8 * 1024 * 1024;

// False when the peer is gone (never raises SIGPIPE).
bool write(int socket, const HelperMessage& message, int descriptor = -1);
// nullopt at the end of the stream, for a malformed or oversized message,
// or at the deadline (then timedOut is set). A descriptor that came with the
// message is handed to `descriptor` when given, else closed.
std::optional<HelperMessage> read(int socket, std::optional<Clock::time_point> deadline = {},
    bool* timedOut = nullptr, FileDescriptor* descriptor = nullptr);

// In a helper program: the value of its `name=value` argument, empty when
// it has none.
QByteArray option(int argc, char** argv, const char* name);

} // namespace HelperWire

// Starts the program arguments[0] (absolute) with `socket` as its standard
// input and output, standard error on /dev/null, no other descriptor and no
// signal blocked or ignored, from the one thread that lives as long as the
// process: a parent-death signal the helper sets follows the process, not
// the calling thread. Its process id, or -1.
pid_t spawnHelperProcess(std::vector<QByteArray> arguments, int socket);

struct SandboxedHelperOptions {
    // The helper program (absolute).
    QString program;
    QStringList arguments;
    int memoryLimitMB = 2048;
    std::chrono::milliseconds startLimit { 20000 };
    // Off only to measure what the sandbox costs: strangers' files are
    // never decoded outside it.
    bool sandboxed = true;
    // The helper decodes each input in a child of its own
    // (SandboxLimits::childPerInput).
    bool childPerInput = false;
};

class SandboxedHelper {
public:
    explicit SandboxedHelper(SandboxedHelperOptions options);
    ~SandboxedHelper();
    SandboxedHelper(const SandboxedHelper&) = delete;
    SandboxedHelper& operator=(const SandboxedHelper&) = delete;

    // The helper's answer, or why there is none (it could not start, it
    // stopped, or it took longer than timeLimit).
    std::variant<HelperMessage, QString> call(
        const HelperMessage& request, int descriptor, std::chrono::milliseconds timeLimit);

    // Starts the helper when needed and sends it a request whose answer is a
    // stream of messages the caller reads from socket() itself (on any one
    // thread; interrupt() ends such a read too). False when it could not.
    bool send(const HelperMessage& request, int descriptor);
    int socket() const { return m_socket; }

    bool running() const { return m_pid.load() > 0; }
    // Ends the helper; the next call starts another.
    void stop();
    // Ends a call that waits for an answer, from another thread; the owner
    // then stops the helper.
    void interrupt();
    // Helpers started so far, restarts included.
    int started() const { return m_started; }

    // Opens path for a helper to read: only a regular file (never a FIFO,
    // device or socket, which a decoder could hang on or disturb), opened
    // without blocking and checked again once open. The reason on failure.
    static std::variant<FileDescriptor, QString> openInput(const QByteArray& path);

private:
    bool start();
    bool idle() const;

    SandboxedHelperOptions m_options;
    std::atomic<pid_t> m_pid { -1 };
    int m_socket = -1;
    // Guards the socket against interrupt() from another thread.
    mutable std::mutex m_ending;
    int m_started = 0;
};

} // namespace tarnwick::platform
