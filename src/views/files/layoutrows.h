#pragma once
// Emptying a layout of rows that are rebuilt from a model. A row may go
// while its own button's click is still running: it leaves the view at once
// and is deleted later.
//
// Main thread.

#include <QLayout>
#include <QWidget>

namespace tarnwick::views {

inline void clearRows(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace tarnwick::views
