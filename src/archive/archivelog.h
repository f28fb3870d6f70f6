#pragma once
// The archive layer's logging category: what a library or a tool said when
// it failed goes here, while the user reads a sentence of ours.

#include <QLoggingCategory>

namespace tarnwick::archive {

Q_DECLARE_LOGGING_CATEGORY(lcArchive)

} // namespace tarnwick::archive
