// The 3D preview drawn by Mesa on a virtual X server of the test's own:
// pixels read back from the renderer, the states of the view, and
// screenshots light and dark.

#include "views/media/meshpreviewview.h"
#include "views/media/meshviewport.h"

#include "platform/sandbox.h"
#include "support/testsupport.h"
#include "views/viewtesting.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstring>

using namespace tarnwick;
using namespace tarnwick::test;
using views::MeshPreviewView;

namespace {

// Eight corners and six four-sided faces. Each quad is drawn as two triangles, so the loaded model
// reports 6 x 2 = 12, the count the first test expects.
const QByteArray cubeObj = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                           "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n";

// Destroying a QProcess kills its child, so the display lasts as long as this object. It stays
// null when no display was started.
QProcess* server = nullptr;

// Xvfb picks a free display itself and says which: tests running at once
// never race for one.
void startDisplay()
{
    server = new QProcess;
    // Runs in the child between fork and exec. The setting survives the exec, so the kernel ends
    // Xvfb with SIGTERM when the test process dies, even after a crash that runs no cleanup.
    server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server->setStandardErrorFile(QProcess::nullDevice());
    server->start(QStringLiteral("/usr/bin/Xvfb"), virtualDisplayArguments());
    // On a timeout or a failed start the environment is left as it was. Unless it already asks for
    // xcb, SetUp then skips the tests instead of failing them.
    if (!server->waitForReadyRead(20000))
        return;
    const QByteArray number = server->readLine().trimmed();
    // Both variables must be set before the QApplication is built, because Qt picks its platform
    // plugin and connects to the display at that moment.
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");
}

// A binary STL of `count` small triangles side by side.
void writeStl(const QString& path, quint32 count)
{
    // The layout is an 80-byte header, a 32-bit count, then 50 bytes for each facet: twelve floats
    // and two attribute bytes. 250,000 triangles therefore make 84 + 12,500,000 bytes. The numbers
    // are copied in host byte order, so this relies on a little-endian machine.
    QByteArray bytes(80, ' ');
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (quint32 i = 0; i < count; ++i) {
        // Rows of 100: triangle 12,344 lands at x = 44, y = 123. The integer division in y comes
        // before the conversion to float, which keeps the rows whole.
        const float x = float(i % 100);
        const float y = float(i / 100);
        // The normal comes first, then three corners running anticlockwise as seen from +z, so the
        // winding agrees with the normal (0, 0, 1).
        const float facet[12] = { 0, 0, 1, x, y, 0, x + 1, y, 0, x, y + 1, 0 };
        bytes.append(reinterpret_cast<const char*>(facet), sizeof facet);
        bytes.append(2, '\0');
    }
    writeFile(path, bytes);
}

// Counts the pixels that belong to the model. The background is grey 33, so the limit of 45 leaves
// it out with some margin, while very dark parts of the model are not counted either.
int litPixels(const QImage& image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 45)
                ++lit;
    return lit;
}

} // namespace

class MeshPreviewViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An application that another suite already created has its display, and changing the
        // environment would come too late for it.
        if (!QCoreApplication::instance() && QFile::exists(QStringLiteral("/usr/bin/Xvfb")))
            startDisplay();
        // QApplication keeps a reference to argc and uses argv for its whole life, so these have
        // to be static: the application outlives this function.
        static int argc = 1;
        static char name[] = "tarnwick-mesh-view-test";
        static char* argv[] = { name, nullptr };
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
        // Fixes the digit grouping, which the expected text "12,345" depends on, whatever locale
        // the machine has.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void SetUp() override
    {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb")
            GTEST_SKIP() << "no virtual X server";
        if (!platform::Sandbox::available())
            GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    }

    // Returns once the view has settled, whether loaded or failed. A failed ASSERT leaves just
    // this helper and not the test, so callers check the state themselves.
    void load(MeshPreviewView& view, const QString& path)
    {
        // The spy has to exist before showFile, or a quick result could go unseen. Since wait()
        // needs a new emission, the view must still be loading when showFile returns.
        QSignalSpy settled(&view, &MeshPreviewView::settled);
        view.showFile(path);
        EXPECT_EQ(view.state(), MeshPreviewView::State::loading);
        ASSERT_TRUE(settled.wait(30000));
    }

    // Grabbing renders the scene anew, so a test can compare frames right after changing the
    // camera without waiting for a repaint.
    QImage frame(MeshPreviewView& view) { return view.viewport()->grabFramebuffer(); }

    TempFolder temp;
};

TEST_F(MeshPreviewViewTest, TheModelCoversTheCentreAndWireframeAndResetRedrawIt)
{
    writeFile(temp.file("cube.obj"), cubeObj);
    MeshPreviewView view;
    view.resize(480, 400);
    view.show();
    load(view, temp.file("cube.obj"));
    ASSERT_EQ(view.state(), MeshPreviewView::State::loaded) << view.failureText().toStdString();
    EXPECT_EQ(view.triangleText(), QStringLiteral("12 \u25B3"));

    const QImage first = frame(view);
    ASSERT_FALSE(first.isNull());
    const QColor centre = first.pixelColor(first.width() / 2, first.height() / 2);
    const QColor corner = first.pixelColor(2, 2);
    EXPECT_EQ(corner, QColor(33, 33, 33));
    EXPECT_NE(centre, corner) << "the model covers the centre";
    // The default colour, lit from the eye.
    EXPECT_GT(centre.blue(), centre.red());

    view.wireframeButton()->click();
    const QImage lines = frame(view);
    // Edges alone light far fewer pixels than filled faces. Half is a loose limit that does not
    // depend on the exact line width.
    EXPECT_LT(litPixels(lines), litPixels(first) / 2);
    view.wireframeButton()->click();
    // Whole images are compared, so the same camera and mode must give the same pixels. Any
    // setting left over from the wireframe would show here.
    EXPECT_EQ(frame(view), first);

    view.viewport()->orbit(70, 25);
    EXPECT_NE(frame(view), first);
    view.resetButton()->click();
    EXPECT_EQ(frame(view), first);
}

// A large model turns as its coarse stand-in and is drawn whole again once
// it stops; wireframe and Reset always draw the model's own triangles.
TEST_F(MeshPreviewViewTest, ALargeModelMovesAsItsStandInAndSettlesWhole)
{
    writeStl(temp.file("grid.stl"), 250000);
    MeshPreviewView view;
    view.resize(480, 400);
    view.show();
    load(view, temp.file("grid.stl"));
    ASSERT_EQ(view.state(), MeshPreviewView::State::loaded) << view.failureText().toStdString();
    views::MeshViewport* viewport = view.viewport();
    const QImage first = frame(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->hasStandIn(); }, 20000));

    viewport->orbit(20, 10);
    EXPECT_TRUE(viewport->drawingStandIn());
    const QImage moving = frame(view);
    // The limit is a quarter rather than equality because the camera has moved and the coarse mesh
    // covers slightly different pixels.
    EXPECT_GT(litPixels(moving), litPixels(first) / 4) << "the stand-in fills the model's place";
    // No further orbit is sent, so the view has to notice by itself that the movement ended. The
    // exact comparison with the first frame makes sense just once the full model is back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewport->drawingStandIn(); }, 5000));
    viewport->resetCamera();
    EXPECT_EQ(frame(view), first);

    view.wireframeButton()->click();
    viewport->orbit(20, 10);
    EXPECT_FALSE(viewport->drawingStandIn());
    viewport->orbit(20, 10);
    viewport->resetCamera();
    EXPECT_FALSE(viewport->drawingStandIn());
}

TEST_F(MeshPreviewViewTest, FailuresShowTheLoadersWordsAndANewFileStartsFilled)
{
    writeFile(temp.file("scene.usdz"), "PK");
    // An odd number on purpose: it needs a thousands separator, and it ends in a partly filled row
    // of 45 triangles.
    writeStl(temp.file("grid.stl"), 12345);
    writeFile(temp.file("cube.obj"), cubeObj);
    MeshPreviewView view;
    view.resize(480, 400);
    view.show();
    load(view, temp.file("scene.usdz"));
    EXPECT_EQ(view.state(), MeshPreviewView::State::failed);
    EXPECT_EQ(view.failureText(), QStringLiteral("This file cannot be previewed as a 3D model."));

    load(view, temp.file("grid.stl"));
    ASSERT_EQ(view.state(), MeshPreviewView::State::loaded);
    EXPECT_EQ(view.triangleText(), QStringLiteral("12,345 \u25B3"));
    view.wireframeButton()->click();
    ASSERT_TRUE(view.viewport()->wireframe());
    load(view, temp.file("cube.obj"));
    // The view and its button hold the mode separately, so both are checked after the new file has
    // loaded.
    EXPECT_FALSE(view.viewport()->wireframe());
    EXPECT_FALSE(view.wireframeButton()->isChecked());
}

TEST_F(MeshPreviewViewTest, Screenshots)
{
    writeFile(temp.file("cube.obj"), cubeObj);
    writeFile(temp.file("scene.usdz"), "PK");
    for (const bool dark : { false, true }) {
        MeshPreviewView view;
        view.setPalette(appearance(dark));
        view.resize(520, 420);
        view.show();
        load(view, temp.file("cube.obj"));
        ASSERT_EQ(view.state(), MeshPreviewView::State::loaded);
        view.viewport()->orbit(-20, 10);
        // The image is dropped; the call is made for its rendering, so that the turned model is in
        // the framebuffer before the widget is captured.
        frame(view);
        saveScreenshot(view, dark ? QStringLiteral("meshpreview-dark") : QStringLiteral("meshpreview-light"));
        load(view, temp.file("scene.usdz"));
        ASSERT_EQ(view.state(), MeshPreviewView::State::failed);
        saveScreenshot(
            view, dark ? QStringLiteral("meshpreview-failed-dark") : QStringLiteral("meshpreview-failed-light"));
    }
}
