#pragma once
// A second name in the Trash for an item that another is about to replace.

#include <QString>

#include <functional>

namespace tarnwick::platform::Trash {

// As linkToTrash (trash.h), and then `replace`, called with the second name,
// puts another item in the first one's place in one rename. Until it
// returns, a process that dies while both names still lead to the item
// leaves neither the second name nor its info: the journal records them.
// Throws what linkToTrash throws, or what `replace` throws.
using Replace = std::function<void(const QString& linked)>;
QString linkToTrash(const QString& path, const Replace& replace);

} // namespace tarnwick::platform::Trash
