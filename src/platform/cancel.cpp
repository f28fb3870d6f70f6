/*
 * Gives each Cancelled the same fixed text, whichever check throws it.
 */
#include "platform/cancel.h"

namespace tarnwick::platform {

Cancelled::Cancelled() : Error(QStringLiteral("The operation was cancelled.")) {}

} // namespace tarnwick::platform
