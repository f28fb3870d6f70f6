#pragma once
// What the benchmarks of the program's own windows share: the offscreen
// platform unless a display is there, the program's state kept in a scratch
// folder, one application with the shared settings and a delegate, and a
// folder of mixed items the windows open at.

#include "app/alerts.h"
#include "app/appdelegate.h"
#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "support/benchsupport.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

namespace tarnwick::bench {

class ProgramBench {
public:
    // items: how many the folder holds.
    ProgramBench(int& argc, char** argv, int items)
        : m_items(items)
        , m_platform(choosePlatform())
        , m_state((keepStateIn(m_temp.path() + QStringLiteral("/state")), true))
        , m_application(argc, argv)
        , m_folder(m_temp.path() + QStringLiteral("/folder"))
        , m_settings(model::SettingsService::shared())
        , m_delegate(m_settings, app::dialogAlerts())
    {
        QDir().mkpath(m_folder);
        fillMixedFolder(m_folder, items, false);
    }

    QUrl folder() const { return platform::Paths::fileUrl(m_folder); }
    model::SettingsService& settings() { return m_settings; }

    // A window at the folder, shown at the program's default size, once its
    // pane lists every item. The caller owns it.
    app::ExplorerWindow* openWindow()
    {
        auto* window = new app::ExplorerWindow(m_delegate, m_settings, [](const QString&, const QUrl&) {}, folder());
        window->resize(1100, 760);
        window->show();
        const auto pane = window->window().activePaneShared();
        while (pane->loading() || !pane->visibleItems() || pane->visibleItems()->size() < std::size_t(m_items))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return window;
    }

private:
    static bool choosePlatform()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    int m_items;
    bool m_platform;
    QTemporaryDir m_temp;
    bool m_state;
    QApplication m_application;
    QString m_folder;
    model::SettingsService& m_settings;
    app::AppDelegate m_delegate;
};

} // namespace tarnwick::bench
