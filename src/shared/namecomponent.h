#pragma once
// The one check of a name typed for a new or renamed item: it must name
// exactly one item inside a folder. Every caller of the text prompt checks
// the answer here before it builds a path from it. Pure; any thread.

#include <QString>

#include <optional>

namespace tarnwick::shared {

// The English message of why text cannot be one path component (empty, holds
// "/" or NUL, is "." or ".."); nothing when it can.
std::optional<QString> nameComponentProblem(const QString& text);

} // namespace tarnwick::shared
