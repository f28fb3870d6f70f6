#pragma once
// The visible-name form for the views (see shared/visiblename.h).

#include "shared/visiblename.h"

namespace tarnwick::views {

using shared::visibleName;
using shared::visibleText;

} // namespace tarnwick::views
