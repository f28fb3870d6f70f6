// The 3D preview of a model of one million triangles: the time from asking
// for the file until its first frame is on screen (the sandboxed loader's
// start, the read, the transfer of the arrays, the upload and the first
// draw), and the frames a second while it orbits, under Mesa's software
// renderer. Both are measured against their goals (1.5 s and 30 frames a
// second) rather than another program. While it turns, the preview draws
// the model's coarse stand-in (made in the background once it has loaded;
// the first turns may come before it); the first frame is the whole model.
// Run under a display (xvfb-run -a).
// The model is kept under /var/tmp between runs.

#include "media/meshpreviewloader.h"
#include "support/benchsupport.h"
#include "views/media/meshpreviewview.h"
#include "views/media/meshviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <cmath>
#include <cstdio>

using namespace tarnwick;

namespace {

const QString modelPath = QStringLiteral("/var/tmp/tarnwick-meshpreview-bench/sphere-1m.stl");
constexpr quint32 triangleCount = 1000000;

// A sphere of 1,000,000 facets (a 1000 × 500 grid of quads, two triangles each).
bool writeModel()
{
    if (QFileInfo(modelPath).size() == 84 + qint64(triangleCount) * 50)
        return true;
    QFile file(modelPath);
    if (!QFileInfo(modelPath).dir().mkpath(QStringLiteral(".")) || !file.open(QIODevice::WriteOnly))
        return false;
    QByteArray head(80, ' ');
    head.append(reinterpret_cast<const char*>(&triangleCount), 4);
    file.write(head);
    constexpr int columns = 1000;
    constexpr int rows = 500;
    const auto point = [](int column, int row) {
        const double theta = 2 * M_PI * column / columns;
        const double phi = M_PI * row / rows;
        return std::array<float, 3> { float(std::sin(phi) * std::cos(theta)), float(std::cos(phi)),
            float(std::sin(phi) * std::sin(theta)) };
    };
    QByteArray facets;
    const auto facet = [&facets](const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
        const float normal[3] = { 0, 0, 0 };
        facets.append(reinterpret_cast<const char*>(normal), 12);
        facets.append(reinterpret_cast<const char*>(a.data()), 12);
        facets.append(reinterpret_cast<const char*>(b.data()), 12);
        facets.append(reinterpret_cast<const char*>(c.data()), 12);
        facets.append(2, '\0');
    };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            facet(point(column, row), point(column + 1, row), point(column + 1, row + 1));
            facet(point(column, row), point(column + 1, row + 1), point(column, row + 1));
        }
        file.write(facets);
        facets.clear();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!writeModel()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(modelPath));
        return 1;
    }
    views::MeshPreviewView view;
    view.resize(800, 600);
    view.show();
    int frames = 0;
    QObject::connect(view.viewport(), &QOpenGLWidget::frameSwapped, [&frames] { ++frames; });

    QElapsedTimer clock;
    clock.start();
    view.showFile(modelPath);
    bench::waitFor([&] { return view.state() != views::MeshPreviewView::State::loading; }, 120000, 5);
    if (view.state() != views::MeshPreviewView::State::loaded) {
        std::fprintf(stderr, "the model did not load: %s\n", qPrintable(view.failureText()));
        return 1;
    }
    const double loaded = clock.nsecsElapsed() / 1e9;
    const int before = frames;
    bench::waitFor([&] { return frames > before; }, 120000, 5);
    const double firstFrame = clock.nsecsElapsed() / 1e9;
    // Where the first frame's time goes: the sandboxed read and the checked
    // arrays, then the upload and the first draw.
    bench::printFigure(QStringLiteral("The same model read by the sandboxed loader, its arrays checked"), loaded);
    bench::printFigure(QStringLiteral("Its buffers filled and its first frame drawn"), firstFrame - loaded);
    bench::printFigure(QStringLiteral("First frame of a 1,000,000-triangle model"), firstFrame,
        QStringLiteral("<= 1500 ms"));

    constexpr int orbitFrames = 60;
    const int start = frames;
    clock.restart();
    for (int i = 0; i < orbitFrames; ++i) {
        view.viewport()->orbit(3, 0);
        const int now = frames;
        bench::waitFor([&] { return frames > now; }, 60000, 1);
    }
    const double perSecond = (frames - start) / (clock.nsecsElapsed() / 1e9);
    bench::printFigure(QStringLiteral("Orbiting it, one frame (%1 frames a second)").arg(perSecond, 0, 'f', 1),
        1.0 / perSecond, QStringLiteral("<= 33 ms, 30 frames a second"));
    return 0;
}
