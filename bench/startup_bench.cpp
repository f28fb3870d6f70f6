// Time from starting the program on a folder until its window shows that
// folder's first rows, beside `ls -l` of the same folder. The program runs
// as a child of this benchmark (the same launch as the real main, on the
// offscreen platform or the display given), which reports the moment its
// rows are on screen.

#include "app/crashhandler.h"
#include "app/explorerwindow.h"
#include "model/mainpageviewmodel.h"
#include "app/tarnwickapp.h"
#include "platform/paths.h"
#include "support/benchsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int entryCount = 2000;
constexpr int runs = 7;

// The child: the program's launch, then one line when the rows are painted.
int runProgram(int argc, char** argv, const QString& folder)
{
    QApplication application(argc, argv);
    app::TarnwickApp program;
    const QUrl target = platform::Paths::fileUrl(folder);
    // Looks each millisecond for a window whose active pane shows the
    // folder's rows.
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &application, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<app::ExplorerWindow*>(widget);
            if (!window)
                continue;
            const auto& pane = window->window().activePane();
            const auto visible = pane.visibleItems();
            if (pane.history().current() != target || !visible || visible->empty())
                continue;
            poll.stop();
            window->repaint();
            std::printf("shown\n");
            std::fflush(stdout);
            QTimer::singleShot(0, &application, &QCoreApplication::quit);
            return;
        }
    });
    if (!program.launch({folder}))
        return 1;
    poll.start();
    return QApplication::exec();
}

double startOnce(const QString& self, const QString& folder)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No session bus: each run is the first instance.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    child.start(self, {QStringLiteral("--child"), folder});
    while (child.waitForReadyRead(30'000))
        if (child.readAll().contains("shown"))
            break;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    child.waitForFinished(30'000);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return runProgram(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-startup-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    // Settings and state of the runs stay inside the temporary folder.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, (temp.path() + QStringLiteral("/") + QLatin1String(name)).toUtf8());
    const QString folder = temp.path() + QStringLiteral("/folder");
    QDir().mkpath(folder);
    for (int i = 0; i < entryCount; ++i) {
        QFile file(folder + QStringLiteral("/item-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
    }
    const QString self = QCoreApplication::applicationFilePath();
    startOnce(self, folder); // warm caches
    const double ours = bench::medianSeconds(runs, [&] { startOnce(self, folder); });
    const double theirs = bench::medianCommandSeconds(
        runs, QStringLiteral("/bin/ls"), {QStringLiteral("-l"), QStringLiteral("--color=never"), folder});
    std::printf("start tarnwick on %d entries until its first rows show: ours %.4f s, ls -l --color=never %.4f s, "
                "ratio %.2f (goal: ours < 0.300 s)\n",
        entryCount, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
