#pragma once
// Files the program ships beside its executable (helper programs and the
// modules it loads on first use), found there or, for a program run from
// its build, in the build's bin folder.
//
// Thread-safe.

#include <QString>

namespace tarnwick::platform::Modules {

// The path of the shipped file `name`, or empty when neither place has it.
QString find(const QString& name);

// `symbol` of the shipped module `name`, loaded once and never unloaded (what
// it made may live until the program ends); null when either is missing.
QFunctionPointer function(const QString& name, const char* symbol);

} // namespace tarnwick::platform::Modules
