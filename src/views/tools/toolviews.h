#pragma once
// The views of the window's tools in this folder, built for a tool request:
// compress, bulk rename, tags, hashes and permissions, the command palette,
// the operation log, the attributes editor, the advanced search, the file
// shelf, the tag browser, the cloud accounts and cloud status tools, and the
// settings file editor. Main thread.

#include "model/window/toolrequest.h"

class QWidget;

namespace tarnwick::model {
class MainPageViewModel;
}

namespace tarnwick::views::ToolViews {

// The view for the request's tool, or null when the tool is not one of these.
QWidget* make(model::MainPageViewModel& window, const model::ToolRequest& request);

} // namespace tarnwick::views::ToolViews
