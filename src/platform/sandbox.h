#pragma once
// Runs a program that reads strangers' files in a sandbox: bubblewrap
// (/usr/bin/bwrap) with every namespace unshared (no network), a fresh
// session, a clean environment, the system folders read-only, no home, no
// session bus, no X, a private /tmp, /proc and /dev, dying with its parent;
// inside it our launcher (tarnwick-sandbox-exec) installs a seccomp filter
// and then runs the program. The filter refuses ptrace and reading other
// processes' memory, sockets other than local ones, connect, bind and
// listen, mount and namespaces, keyrings, BPF and the like.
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

namespace tarnwick::platform {

struct SandboxBinds {
    // Host files or folders the program may read, at the same path.
    QStringList readOnly;
    // Host files or folders the program may also change, at the same path.
    QStringList writable;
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
SubprocessRequest wrap(const SubprocessRequest& request, const SandboxBinds& binds);

// The launcher's file name, as shipped beside the program.
inline QString launcherName() { return QStringLiteral("tarnwick-sandbox-exec"); }

} // namespace Sandbox
} // namespace tarnwick::platform
