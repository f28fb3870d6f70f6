#pragma once
// The desktop file manager's own properties windows for the active pane's
// local items. When no other program serves them, or the request fails, the
// program's own properties sheet opens in their place, so the user always
// gets the information. Main thread.

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

namespace InformationWindows {

// What the desktop answered a request for its properties windows.
struct Answer {
    enum class Kind { shown, unavailable, failed };
    Kind kind = Kind::unavailable;
    // For a failure: the desktop's own words.
    QString reason;
};

// Asks the desktop to show the properties of these local items; it must
// never end up asking this program.
using Desktop = std::function<Answer(const std::vector<QUrl>& items)>;

// The process's way to the desktop; without one our own sheet opens.
void setDesktop(Desktop desktop);

// Items in archives and on servers drop out; with no local item left
// nothing happens. A failure is told in an alert, and our sheet opens once
// it is dismissed.
void show(MainPageViewModel& window);

} // namespace InformationWindows

} // namespace tarnwick::model
