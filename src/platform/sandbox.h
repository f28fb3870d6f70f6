#pragma once
// Runs a program that reads strangers' files in a sandbox: bubblewrap
// (/usr/bin/bwrap) with every namespace unshared (no network), a fresh
// session, a clean environment, the system folders read-only, no home, no
// session bus, no X, no /proc (so no descriptor can be reopened through
// /proc/self/fd for writing; see SandboxLimits::childPerInput for the one
// exception), a private /dev and a small private /tmp, dying
// with its parent; inside it our launcher (tarnwick-sandbox-exec) sets the
// run's limits (address space, CPU time, file size, no core files) as hard
// limits the program cannot raise, installs a seccomp filter and then runs
// the program. The filter refuses ptrace and other processes' memory,
// signals to other processes (but a parent's to its children), io_uring, sockets other than local ones, connect, bind and listen,
// mount and namespaces, keyrings, BPF and the like.
//
// The /tmp is a tmpfs of tmpMB, which the address space limit does not see:
// it is counted inside the run's memory limit, the program getting the rest.
//
// Usage for an external tool:
//
//   SubprocessRequest request { "/usr/bin/7zz", { "x", "--", archive }, staging };
//   if (!Sandbox::available())
//       fail with Sandbox::unavailableReason();
//   Subprocess::run(Sandbox::wrap(request, { { archive }, { staging } }));
//
// The program sees only the system folders, the read-only binds and the
// writable binds, each at its own path. Its working folder is kept when it
// is one of the binds (or inside one), else it runs in "/".
//
// Thread-safe. available() tries a sandbox once per process (about 10 ms)
// and keeps the answer.

#include "platform/subprocess.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarnwick::platform {

struct SandboxBinds {
    // Host files or folders the program may read, at the same path.
    QStringList readOnly;
    // Host files or folders the program may also change, at the same path.
    QStringList writable;
};

struct SandboxLimits {
    // Address space and /tmp together.
    int memoryMB = 1024;
    // CPU seconds; 0: none.
    int cpuSeconds = 0;
    // The largest file the program may write; 0: none.
    std::int64_t fileSizeBytes = 0;
    // The program decodes each input in a child of its own, which forbids
    // itself every file change (platform/systemcallfilter.h,
    // forbidFileChanges) before it reads the input: the program may signal
    // its children, and it gets a /proc, through which the decoders open
    // their input again.
    bool childPerInput = false;
};

namespace Sandbox {

// True when bwrap is installed, our launcher is shipped and safe to run, and a
// trial sandbox started here (user namespaces may be refused).
bool available();

// Why no sandbox can start, as the status bar shows it; empty when one can.
QString unavailableReason();

// Tries again on the next question (tests change what the check finds).
void recheck();

// `request` made to run in the sandbox: its program, arguments and
// environment go inside; its input, output file, captures and limits stay
// as they are. The program must be an absolute path; one outside /usr is
// bound read-only. Throws SystemError (ENOSYS) when no sandbox is available.
SubprocessRequest wrap(const SubprocessRequest& request, const SandboxBinds& binds, const SandboxLimits& limits = {});

// The size of the sandbox's /tmp, taken from the memory limit.
inline constexpr int tmpMB = 16;

// The launcher's file name, as shipped beside the program.
inline QString launcherName() { return QStringLiteral("tarnwick-sandbox-exec"); }

} // namespace Sandbox
} // namespace tarnwick::platform
