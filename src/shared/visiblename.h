#pragma once
// Names that come from disks, archives and servers, made safe to show: a
// name is shown as it is, except that control characters and the characters
// that reorder text (bidirectional overrides, embeddings, isolates, marks)
// are shown as visible marks instead of acting, and bytes that are not
// UTF-8 show the replacement mark. Characters that draw nothing (zero-width
// spaces and joiners, the soft hyphen, word joiners, invisible operators,
// fillers, tags: Unicode's default-ignorable code points) are marked too, so
// that two names that look the same are told apart; a joiner or variation
// selector that follows a symbol stays, as it forms an emoji. A name can then
// never hide or fake its own extension. Pure; any thread. For showing only;
// never a path.

#include <QString>

namespace tarnwick::shared {

// C0 controls become their Control Pictures (U+2400 + c, DEL U+2421);
// C1 controls, bidirectional controls, line/paragraph separators and
// default-ignorable characters become "[U+XXXX]" (five digits past U+FFFF).
QString visibleName(const QString& name);

// A message that may hold names: the same marks, except that its line feeds
// stay line breaks.
QString visibleText(const QString& text);

} // namespace tarnwick::shared
