#pragma once
// The properties sheet of local items: the page list beside the header, the
// shown page's sections and rows, the loading row and the message line. It
// draws from the model's PropertiesSheet and acts only through it.
//
// Main thread. The window model must outlive the view.

#include "views/properties/propertiespages.h"

#include <QWidget>


namespace tarnwick::model {
class MainPageViewModel;
class PropertiesSheet;
struct ToolRequest;
}

namespace tarnwick::views {


class PropertiesView : public QWidget {
    Q_OBJECT
public:
    // Starts on the request's page and loads it.
    PropertiesView(model::MainPageViewModel& window, const model::ToolRequest& request, QWidget* parent = nullptr);
    ~PropertiesView() override;

    model::PropertiesSheet& sheet() const { return *m_sheet; }
    PropertiesSidebar* sidebar() const { return m_frame.sidebar; }

private:
    void rebuild();
    QWidget* content();

    model::MainPageViewModel& m_window;
    model::PropertiesSheet* m_sheet;
    PropertiesFrame m_frame;
};

} // namespace tarnwick::views
