#include "app/shownreport.h"

#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace tarnwick::app::ShownReport {

namespace {

class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || m_window)
            return false;
        auto* handle = qobject_cast<QWindow*>(watched);
        if (!handle || !handle->isExposed())
            return false;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<ExplorerWindow*>(widget); window && window->windowHandle() == handle) {
                m_window = window;
                // After the expose has been painted and flushed.
                QTimer::singleShot(0, this, [this] {
                    std::fputs("tarnwick: window shown\n", stderr);
                    std::fflush(stderr);
                    watchRows();
                });
            }
        return false;
    }

private:
    void watchRows()
    {
        if (!m_window)
            return;
        model::PaneViewModel& pane = m_window->window().activePane();
        const auto check = [this, pane = QPointer(&pane)] {
            if (!pane || !m_window || m_reported || pane->loading() || pane->ordering())
                return;
            m_reported = true;
            m_window->repaint();
            std::fprintf(stderr, "tarnwick: rows shown %zu\n", pane->visibleItems()->size());
            std::fflush(stderr);
        };
        connect(&pane, &model::PaneViewModel::loadingChanged, this, check);
        connect(&pane, &model::PaneViewModel::visibleItemsChanged, this, check);
        check();
    }

    QPointer<ExplorerWindow> m_window;
    bool m_reported = false;
};

} // namespace

void installIfAsked()
{
    if (qEnvironmentVariableIsEmpty("TARNWICK_REPORT_SHOWN"))
        return;
    qApp->installEventFilter(new Watcher(qApp));
}

} // namespace tarnwick::app::ShownReport
