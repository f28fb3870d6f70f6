#pragma once
// The properties sheet of archive members and server items: the page list
// beside the title, the loading row with "Cancel", the page's actions
// (rename, total size, permissions), its rows, preview or presentation
// controls, and the message line. It draws from the model's
// VirtualPropertiesSheet and acts only through it.
//
// Main thread. The window model and the pane must outlive the view.

#include "views/properties/propertiespages.h"

#include <QWidget>

#include <memory>


namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class VirtualPropertiesSheet;
struct ToolRequest;
} // namespace tarnwick::model

namespace tarnwick::views {


class VirtualPropertiesView : public QWidget {
    Q_OBJECT
public:
    // Describes the request's items of the window's active pane; opens on
    // the request's page and loads it.
    VirtualPropertiesView(model::MainPageViewModel& window, const model::ToolRequest& request, QWidget* parent = nullptr);
    ~VirtualPropertiesView() override;

    model::VirtualPropertiesSheet& sheet() const { return *m_sheet; }
    PropertiesSidebar* sidebar() const { return m_frame.sidebar; }

private:
    void rebuild();
    QWidget* content();

    model::VirtualPropertiesSheet* m_sheet;
    PropertiesFrame m_frame;
};

} // namespace tarnwick::views
