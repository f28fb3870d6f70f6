#pragma once
// The thin horizontal line between parts of a view, in the palette's mid
// tone so that it follows the appearance.

class QFrame;
class QWidget;

namespace tarnwick::views {

QFrame* divider(QWidget* parent);

} // namespace tarnwick::views
