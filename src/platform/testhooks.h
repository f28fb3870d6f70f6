#pragma once
// Named points inside multi-step changes (a move across file systems, a
// Trash by copy, a bulk rename) where a test can act at an exact instant:
// take a name, swap a folder, or kill the process. Nothing in the program
// installs a hook; reaching a point then costs one atomic load.
//
// Thread: the hook runs on the thread that reaches the point.

namespace tarnwick::platform::TestHooks {

using Hook = void (*)(const char* point);

// Replaces the hook (nullptr removes it).
void install(Hook hook);

void reach(const char* point);

} // namespace tarnwick::platform::TestHooks
