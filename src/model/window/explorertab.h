#pragma once
// One tab of a window: one pane, or two while split. The window model keeps
// its tabs in a list and stores them as TabSnapshot values; a tab itself is
// never stored. Panes are shared: a queued job may hold one past its tab.

#include "model/pane/paneviewmodel.h"

#include <QUuid>

#include <memory>

namespace tarnwick::model {

struct ExplorerTab {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<PaneViewModel> primary;
    std::shared_ptr<PaneViewModel> secondary; // null while not split
    bool verticalSplit = false;
};

} // namespace tarnwick::model
