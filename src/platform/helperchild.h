#pragma once
// In a helper program that decodes strangers' files (tools/): the decoding
// of one request runs in a child of its own, so that whatever a hostile file
// does to a decoder, the next file is decoded by a fresh process. The child
// holds the request's descriptors and an answer channel of its own: the
// program's socket is gone from it, so it can neither read another input
// nor answer for another request; before it decodes it forbids itself
// every file change (its input included, even reopened through
// /proc/self/fd) and every signal to another process.
//
// The helper itself, which keeps talking to the program, never decodes.
// Needs a sandbox whose program may fork and signal its children
// (SandboxLimits::childPerInput).

#include "platform/fd.h"
#include "platform/sandboxedhelper.h"

#include <functional>
#include <vector>

namespace tarnwick::platform::HelperChild {

struct Outcome {
    // Messages the child wrote, each passed on.
    int passed = 0;
    // The child ended by itself with status 0 and every message was passed.
    bool clean = false;
};

// Forks the child, which runs `decode` with the answer channel as its
// standard output (standard input closed) and ends with status 0 when it
// returns true. `held` are closed in the helper once the child has them.
// Every message the child writes is read whole (size-checked by
// HelperWire::read) and handed to `pass`, until the child's channel ends;
// the child is then gone.
Outcome run(const std::function<bool()>& decode, std::vector<FileDescriptor> held,
    const std::function<bool(const HelperMessage&)>& pass);

} // namespace tarnwick::platform::HelperChild
