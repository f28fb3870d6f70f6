#pragma once
// The sandbox's seccomp filter. Kept free of Qt so that the launcher
// (tools/sandbox-exec) is a small program that starts fast.
//
// Refused with an error (so that a library probing for a feature goes on):
// tracing and other processes' memory, mounts and namespaces, keyrings, BPF,
// kernel modules and clocks, sockets other than local ones, and connect,
// bind, listen and accept on any socket, and typing into a terminal.

namespace tarnwick::platform {

// Installs the filter on the calling thread's process and every program it
// runs afterwards. False when the kernel refused it.
bool restrictSystemCalls();

} // namespace tarnwick::platform
