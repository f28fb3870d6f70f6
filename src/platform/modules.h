#pragma once
// Files the program ships beside its executable: helper programs and the
// modules it loads on first use. They are looked for in the folder of the
// running program (/proc/self/exe), then in the install prefix's helper
// folder; tests name the build's folder through TARNWICK_TEST_HELPER_DIR.
// Never a folder compiled in from the build: a copied program must not start
// whatever someone put where its build once was.
//
// A file, or the folder holding it, that someone other than its owner may
// change, or whose owner is neither us nor root, is refused: it could be
// swapped for another program.
//
// Thread-safe.

#include <QString>

namespace tarnwick::platform::Modules {

// The path of the shipped file `name`, or empty when no place has it or the
// one found is refused.
QString find(const QString& name);

// Whether path is a regular file that only its owner (us or root) may
// change, in a folder that only its owner (us or root) may change.
bool trusted(const QString& path);

// `symbol` of the shipped module `name`, loaded once and never unloaded (what
// it made may live until the program ends); null when either is missing.
QFunctionPointer function(const QString& name, const char* symbol);

} // namespace tarnwick::platform::Modules
