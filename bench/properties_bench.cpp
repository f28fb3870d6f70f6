// The properties sheet of one file: the time from asking for it to its
// first page drawn with its rows (the real view over the real window model,
// offscreen), median of 15 openings. Goal: within 50 ms.

#include "support/benchsupport.h"

#include "support/benchwindow.h"

#include "model/properties/propertiessheet.h"
#include "platform/paths.h"
#include "views/properties/propertiesview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir state(QStringLiteral("/var/tmp/tarnwick-properties-bench-XXXXXX"));
    bench::keepStateIn(state.path());
    const QString path = state.filePath(QStringLiteral("Report.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(40'000, 'x'));
    file.close();

    bench::BenchWindow opened(platform::Paths::fileUrl(state.path()));
    auto& window = opened.window;

    model::ToolRequest request;
    request.kind = model::ToolKind::properties;
    request.urls = {platform::Paths::fileUrl(path)};
    const double seconds = bench::medianSeconds(15, [&] {
        views::PropertiesView view(window, request);
        view.resize(760, 520);
        view.show();
        while (view.sheet().busy() || view.sheet().values().empty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        view.repaint();
    });
    std::printf("properties sheet of one file, first page with its rows: ours %.1f ms (goal <= 50 ms)\n",
        seconds * 1000.0);
    return 0;
}
