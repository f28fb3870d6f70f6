/*
 * Makes a plain QFrame line, coloured through its foreground role; a given parent owns it.
 */
#include "views/look/divider.h"

#include <QFrame>

namespace tarnwick::views {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace tarnwick::views
