#pragma once
// The sandbox's seccomp filter. Kept free of Qt so that the launcher
// (tools/sandbox-exec) is a small program that starts fast.
//
// Refused with an error (so that a library probing for a feature goes on):
// tracing, other processes' memory and descriptors, io_uring (whose
// requests no filter sees), mounts and namespaces, keyrings, BPF, kernel
// modules and clocks, sockets other than local ones, and connect, bind,
// listen and accept on any socket, and typing into a terminal.

namespace tarnwick::platform {

// Installs the filter on the calling thread's process and every program it
// runs afterwards. False when the kernel refused it.
bool restrictSystemCalls();

// Adds a filter under which the calling process may send signals only to
// itself (its threads included): never to its parent, a sibling or any
// other process. Filters stack, so a forked child installs its own.
bool restrictSignalsToSelf();

// Under Landlock, the calling process and every process it starts can
// create, change, rename or remove no file anywhere, nor reopen one for
// writing (not through /proc/self/fd either), nor reach processes outside
// (ptrace, /proc/<pid>/mem, signals, abstract sockets). Reading and the
// descriptors already open are untouched. False when the kernel has no
// Landlock or refused it.
bool forbidFileChanges();

} // namespace tarnwick::platform
