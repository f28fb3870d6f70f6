// The settings page of a real window on an X server of its own (the
// offscreen platform where none starts): opening it (the page built and
// drawn in place of the panes), and the keys of a search typed into a page
// opened afresh 300 ms before, as a person who opens the page and types:
// each key posted to the search field, through the event loop, until the
// window's last repaint of the page is done (the repaints of the field alone,
// its cursor and the fade of its clear button, left out). The first letter
// on a fresh page, the later letters, the Backspaces that leave text, and
// the Backspace that empties the field, each with its median and its
// slowest: one frame is the goal of every keystroke.
// Measured in process: no other program opens this page to compare with;
// goals: opening < 100 ms, a keystroke < 16 ms (one frame). What a user sees
// from outside is in keypress_bench. TARNWICK_BENCH_DETAIL=1 prints each
// repaint and each widget's paint in it with their times.

#include "app/explorerwindow.h"
#include "model/access/accesssetupmodel.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/userdefaults.h"
#include "support/benchsupport.h"
#include "support/programbench.h"
#include "views/settings/settingsview.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int runs = 11;
// A page repaint later than this after the last one belongs to no key.
constexpr int quietMs = 150;

qint64 nowNs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Until the page has been painted once.
void draw(QWidget& window)
{
    window.repaint();
    QCoreApplication::processEvents();
}

// The pauses after the page appears, in which it builds the sections no
// category shows yet (a person starts typing later than this).
void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Notes when each repaint of the window ends, and whether it drew more than
// the search field.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget& window)
        : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    void restart() { m_lastPage.reset(); }
    // When the last repaint that drew more than the field ended.
    std::optional<qint64> lastPage() const { return m_lastPage; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window's own paint covers what the repaint draws: the field's
        // cursor and clear button are no wider than 32 pixels.
        if (event->type() == QEvent::Paint && m_syncing && watched == &m_window
            && static_cast<QPaintEvent*>(event)->region().boundingRect().width() > 32)
            m_drewPage = true;
        // Each widget's paint and each repaint timed, to tell what is slow.
        if (event->type() == QEvent::Paint && m_syncing && m_detail && !m_inPaint) {
            m_inPaint = true;
            const qint64 began = nowNs();
            watched->event(event);
            m_inPaint = false;
            const QRect area = static_cast<QPaintEvent*>(event)->rect();
            std::fprintf(stderr, "    paint %.2f ms %s %s %dx%d\n", (nowNs() - began) / 1e6,
                watched->metaObject()->className(), qPrintable(watched->objectName()), area.width(), area.height());
            return true;
        }
        if (event->type() != QEvent::UpdateRequest || watched != &m_window || m_syncing)
            return false;
        // Handled here, so that its end is known.
        m_syncing = true;
        m_drewPage = false;
        const qint64 began = nowNs();
        watched->event(event);
        m_syncing = false;
        if (m_detail)
            std::fprintf(stderr, "  repaint %.1f ms, %s\n", (nowNs() - began) / 1e6, m_drewPage ? "page" : "field");
        if (m_drewPage)
            m_lastPage = nowNs();
        return true;
    }

private:
    QWidget& m_window;
    bool m_syncing = false;
    bool m_inPaint = false;
    const bool m_detail = qEnvironmentVariableIsSet("TARNWICK_BENCH_DETAIL");
    bool m_drewPage = false;
    std::optional<qint64> m_lastPage;
};

// Posts the key to the field and runs the event loop until the page was
// quiet for quietMs; the time to the end of its last repaint.
std::optional<double> press(PaintWatch& watch, QLineEdit& field, int key, const QString& text)
{
    watch.restart();
    const qint64 start = nowNs();
    QCoreApplication::postEvent(&field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(&field, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const qint64 since = watch.lastPage().value_or(start);
        if (nowNs() - since > qint64(quietMs) * 1'000'000)
            break;
    }
    if (qEnvironmentVariableIsSet("TARNWICK_BENCH_DETAIL"))
        std::fprintf(stderr, "key, \"%s\" now: %.2f ms\n", qPrintable(field.text()),
            watch.lastPage() ? (*watch.lastPage() - start) / 1e6 : 0.0);
    if (!watch.lastPage())
        return std::nullopt;
    return double(*watch.lastPage() - start) / 1e9;
}

struct Keys {
    std::vector<double> times;
    void print(const QString& caseName) const
    {
        if (times.empty())
            return;
        bench::printFigure(caseName + QStringLiteral(", median of %1").arg(times.size()), median(times),
            QStringLiteral("< 16 ms"));
        bench::printFigure(caseName + QStringLiteral(", slowest"), *std::max_element(times.begin(), times.end()),
            QStringLiteral("< 16 ms"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // A real X server where the benchmark has no display of its own.
    std::unique_ptr<bench::Desktop> desktop;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        desktop = std::make_unique<bench::Desktop>();
        if (desktop->valid()) {
            const QProcessEnvironment environment = desktop->environment();
            for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"})
                qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());
        }
    }
    bench::ProgramBench program(argc, argv, 100);
    // A user who has answered the welcome sheet: it would cover the window.
    program.settings().defaults().set(QString::fromLatin1(model::AccessSetupModel::completedKey), true);
    const std::unique_ptr<app::ExplorerWindow> owned(program.openWindow());
    app::ExplorerWindow& window = *owned;
    model::MainPageViewModel& model = window.window();
    PaintWatch watch(window);

    std::vector<double> opening;
    Keys first, later, erased, emptied;
    int failures = 0;
    const QString typed = QStringLiteral("thumbnails");
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        model.setShowSettings(true);
        draw(window);
        opening.push_back(double(timer.nsecsElapsed()) / 1e9);
        auto* page = window.findChild<views::SettingsView*>();
        auto* search = page ? page->findChild<QLineEdit*>(QStringLiteral("settingsSearch")) : nullptr;
        if (!search)
            return 1;
        pause(300);
        for (qsizetype at = 0; at < typed.size(); ++at) {
            const QChar letter = typed.at(at);
            const auto time = press(watch, *search, Qt::Key_A + (letter.unicode() - 'a'), QString(letter));
            if (!time || search->text() != typed.left(at + 1)) {
                ++failures;
                continue;
            }
            (at == 0 ? first : later).times.push_back(*time);
        }
        for (qsizetype left = typed.size(); left > 0; --left) {
            const auto time = press(watch, *search, Qt::Key_Backspace, {});
            if (!time || search->text() != typed.left(left - 1)) {
                ++failures;
                continue;
            }
            (left == 1 ? emptied : erased).times.push_back(*time);
        }
        model.setShowSettings(false);
        draw(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QString where = desktop && desktop->valid() ? QStringLiteral(" under Xvfb") : QString();
    bench::printFigure(QStringLiteral("settings page: opened and drawn%1").arg(where), median(opening),
        QStringLiteral("< 100 ms"));
    first.print(QStringLiteral("settings page: the first letter of a search on a page opened 300 ms before, to the "
                               "window repainted%1").arg(where));
    later.print(QStringLiteral("settings page: each later letter, to the window repainted%1").arg(where));
    erased.print(QStringLiteral("settings page: a Backspace that leaves text, to the window repainted%1").arg(where));
    emptied.print(QStringLiteral("settings page: the Backspace that empties the field, to the window repainted%1")
                      .arg(where));
    if (failures)
        std::printf("settings page: %d keys showed no repaint or the wrong text\n", failures);
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("settings page: load average %.2f %.2f %.2f while measuring\n", load[0], load[1], load[2]);
    return failures ? 1 : 0;
}
