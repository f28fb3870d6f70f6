/*
 * An application-wide event filter works in two stages that share m_window and m_reported. The
 * first expose of an ExplorerWindow's native window picks the window to follow, and a queued call
 * then reports it and starts watching its active pane. Once that pane is neither loading nor
 * ordering, its rows are reported, and from then on paint events are compared with the folder
 * painted last. The filter returns false on every path, so no event is withheld from its receiver.
 */
#include "app/shownreport.h"

#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "views/files/filetable.h"
#include "views/files/paneitemmodel.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace tarnwick::app::ShownReport {

namespace {

class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_reported)
            notePaint(watched);
        if (event->type() != QEvent::Expose || m_window)
            return false;
        auto* handle = qobject_cast<QWindow*>(watched);
        if (!handle || !handle->isExposed())
            return false;
        // The expose arrives at the native QWindow, so the widget it belongs to is found by
        // comparing window handles; menus and dialogs match no ExplorerWindow and are passed over.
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
        // The window may have been destroyed between the expose and this queued call.
        if (!m_window)
            return;
        model::PaneViewModel& pane = m_window->window().activePane();
        const auto check = [this, pane = QPointer(&pane)] {
            if (!pane || !m_window || m_reported || pane->loading() || pane->ordering())
                return;
            // Set before the repaint, which paints synchronously: the filter hands paints to
            // notePaint only once this is true, and the flag also keeps later signals from
            // reporting again.
            m_reported = true;
            m_window->repaint();
            std::fprintf(stderr, "tarnwick: rows shown %zu\n", pane->visibleItems()->size());
            std::fflush(stderr);
        };
        connect(&pane, &model::PaneViewModel::loadingChanged, this, check);
        connect(&pane, &model::PaneViewModel::visibleItemsChanged, this, check);
        // A pane that finished listing before the connections were made may send no further
        // signal.
        check();
    }

    // A table's paint whose first row is of another folder than the last
    // one painted: a folder entered. The line carries the monotonic clock,
    // so that a benchmark can find the screen change that followed.
    void notePaint(QObject* watched)
    {
        // A table paints through its viewport, so the paint event's receiver is the viewport and
        // the table is its parent.
        auto* table = watched->parent() ? qobject_cast<views::FileTable*>(watched->parent()) : nullptr;
        if (!table || table->viewport() != watched || table->itemModel().rowCount() == 0)
            return;
        const shared::ListedItem* first = table->itemModel().rowItem(0);
        if (!first)
            return;
        const QUrl folder = first->url().adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        if (folder == m_paintedFolder)
            return;
        // The first folder painted is only remembered, as there is no earlier one it could have
        // been entered from.
        if (!m_paintedFolder.isEmpty()) {
            struct timespec now { };
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "tarnwick: rows painted %d at %lld\n", table->itemModel().rowCount(),
                static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
            std::fflush(stderr);
        }
        m_paintedFolder = folder;
    }

    QPointer<ExplorerWindow> m_window;
    bool m_reported = false;
    QUrl m_paintedFolder;
};

} // namespace

void installIfAsked()
{
    if (qEnvironmentVariableIsEmpty("TARNWICK_REPORT_SHOWN"))
        return;
    // Owned by the application object, which must therefore exist before this call.
    qApp->installEventFilter(new Watcher(qApp));
}

} // namespace tarnwick::app::ShownReport
