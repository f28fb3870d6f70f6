/*
 * Sends made-up wheel events to the widget under a point and checks which of them the tab wheel
 * turns into steps. The fixture shows a window with a region 40 pixels high above a scroll area.
 * The callback appends each step to steps, while accumulated tells how much of a gesture is left
 * over, and the tests read both after calling scroll.
 */
#include "views/viewtesting.h"

#include "views/frame/tabwheel.h"

#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class TabWheelTest : public test::ViewTest {
protected:
    void SetUp() override
    {
        window.resize(600, 400);
        region = new QWidget(&window);
        region->setGeometry(0, 0, 600, 40);
        // The tab strip inside the region scrolls sideways by itself.
        strip = new QScrollArea(region);
        strip->setGeometry(0, 0, 300, 40);
        below = new QScrollArea(&window);
        below->setGeometry(0, 40, 600, 360);
        wheel = new TabWheel(region, [this](qreal amount) { steps.push_back(amount); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A wheel event delivered to the widget under the pointer, as the
    // application delivers it (through the application's event filters).
    void scroll(QPoint at, QPoint pixel, QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase,
        QWidget* in = nullptr)
    {
        QWidget* top = in ? in : &window;
        // childAt finds the innermost child, and where there is none the window itself gets the
        // event.
        QWidget* target = top->childAt(at) ? top->childAt(at) : top;
        QWheelEvent event(QPointF(target->mapFrom(top, at)), QPointF(top->mapToGlobal(at)), pixel, angle, Qt::NoButton,
            Qt::NoModifier, phase, false);
        QApplication::sendEvent(target, &event);
    }

    // The region and both scroll areas belong to this window through Qt parentage, hence the raw
    // pointers.
    QWidget window;
    QWidget* region = nullptr;
    QScrollArea* strip = nullptr;
    QScrollArea* below = nullptr;
    TabWheel* wheel = nullptr;
    std::vector<qreal> steps;
};

TEST_F(TabWheelTest, ALineWheelStepsOncePerNotchOverTheRegionOnly)
{
    scroll({ 100, 20 }, {}, { 0, 120 });
    // This is bare region beside the strip. An angle of -240 is two notches in one event, yet it
    // gives one step.
    scroll({ 400, 20 }, {}, { 0, -240 });
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_GT(steps[0], 0);
    EXPECT_LT(steps[1], 0);
    scroll({ 100, 200 }, {}, { 0, 120 });
    EXPECT_EQ(steps.size(), 2u);
}

TEST_F(TabWheelTest, MostlyHorizontalScrollingPassesThrough)
{
    scroll({ 100, 20 }, {}, { 120, 0 });
    // A tie, 20 against 20, counts as horizontal.
    scroll({ 100, 20 }, { 20, 20 }, { 160, 160 }, Qt::ScrollUpdate);
    scroll({ 100, 20 }, { 30, -20 }, { 240, -160 }, Qt::ScrollUpdate);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(wheel->accumulated(), 0);
    // Strictly more vertical counts.
    scroll({ 100, 20 }, {}, { 100, 120 });
    EXPECT_EQ(steps.size(), 1u);
}

TEST_F(TabWheelTest, AGestureStepsEveryThirtyPixelsAndMomentumNever)
{
    scroll({ 100, 20 }, { 0, 10 }, { 0, 80 }, Qt::ScrollBegin);
    for (int i = 1; i < 10; ++i)
        scroll({ 100, 20 }, { 0, 10 }, { 0, 80 }, Qt::ScrollUpdate);
    // Ten events of 10 pixels make 100: steps fall at 30, 60 and 90, and 10 remain.
    EXPECT_EQ(steps, (std::vector<qreal> { 30, 30, 30 }));
    EXPECT_EQ(wheel->accumulated(), 10);
    for (int i = 0; i < 6; ++i)
        scroll({ 100, 20 }, { 0, 10 }, { 0, 80 }, Qt::ScrollMomentum);
    EXPECT_EQ(steps.size(), 3u);
    // The next gesture drops the remainder.
    scroll({ 100, 20 }, { 0, -10 }, { 0, -80 }, Qt::ScrollBegin);
    scroll({ 100, 20 }, { 0, -10 }, { 0, -80 }, Qt::ScrollUpdate);
    // Two times -10. Had the old remainder of 10 been kept, this would be -10.
    EXPECT_EQ(wheel->accumulated(), -20);
    EXPECT_EQ(steps.size(), 3u);
}

TEST_F(TabWheelTest, AnotherWindowIsUnaffected)
{
    QWidget other;
    other.resize(600, 400);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The point now falls on the region's place on screen, so position alone must not decide.
    other.move(window.pos());
    scroll({ 100, 20 }, {}, { 0, 120 }, Qt::NoScrollPhase, &other);
    EXPECT_TRUE(steps.empty());
}

} // namespace
