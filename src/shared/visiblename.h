#pragma once
// Names that come from disks, archives and servers, made safe to show: a
// name is shown as it is, except that control characters and the characters
// that reorder text (bidirectional overrides, embeddings, isolates, marks)
// are shown as visible marks instead of acting, and bytes that are not
// UTF-8 show the replacement mark. A name can then never hide or fake its
// own extension. Pure; any thread. For showing only; never a path.

#include <QString>

namespace tarnwick::shared {

// C0 controls become their Control Pictures (U+2400 + c, DEL U+2421);
// C1 controls, bidirectional controls and line/paragraph separators become
// "[U+XXXX]".
QString visibleName(const QString& name);

// A message that may hold names: the same marks, except that its line feeds
// stay line breaks.
QString visibleText(const QString& text);

} // namespace tarnwick::shared
