#pragma once
// The subprocess runner and its failure value live in the platform layer, so
// that every service beside storage starts its tools the same way.

#include "platform/processservice.h"

namespace tarnwick::storage {

using platform::CommandFailure;
using platform::CommandResult;
using platform::ProcessService;

} // namespace tarnwick::storage
