/*
 * Hands the active pane's selected local URLs to one process-wide handler and turns its answer
 * into nothing further, the properties sheet, or an alert followed by that sheet.
 */
#include "model/tools/informationwindows.h"

#include "model/pane/paneviewmodel.h"
#include "model/window/mainpageviewmodel.h"

#include <QPointer>

namespace tarnwick::model::InformationWindows {

namespace {

Desktop& desktop()
{
    static Desktop shared;
    return shared;
}

} // namespace

void setDesktop(Desktop answer)
{
    desktop() = std::move(answer);
}

void show(MainPageViewModel& window)
{
    std::vector<QUrl> urls;
    for (const auto& item : window.activePane().selectedItems())
        if (item.url().isLocalFile())
            urls.push_back(item.url());
    if (urls.empty())
        return;
    // With no handler set, the default Answer has the kind unavailable, so the properties sheet
    // opens.
    const Answer answer = desktop() ? desktop()(urls) : Answer {};
    switch (answer.kind) {
    case Answer::Kind::shown:
        return;
    case Answer::Kind::unavailable:
        window.present(ToolKind::properties);
        return;
    case Answer::Kind::failed:
        // The alert can outlast the window, so its callback holds a QPointer and checks it before
        // presenting.
        window.queue().alert(QStringLiteral("Finder Get Info unavailable"), answer.reason,
            [window = QPointer(&window)] {
                if (window)
                    window->present(ToolKind::properties);
            });
        return;
    }
}

} // namespace tarnwick::model::InformationWindows
