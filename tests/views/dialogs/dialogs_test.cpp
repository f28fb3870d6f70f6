/*
 * Builds dialog cards, their dimming overlay and their buttons as real widgets and checks sizes,
 * clicks and colours. The size test asks a static function and needs no window, while the overlay
 * and focus tests show a window first, since clicks, focus and geometry are read from live
 * widgets. Colours depend on a process-wide accent source that one test replaces and must put back
 * before it ends.
 */
#include "views/viewtesting.h"

#include "views/dialogs/dialogs.h"
#include "views/look/look.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class Dialogs : public test::ViewTest {};

TEST_F(Dialogs, CardsTakeTheirKindsSizeCappedByTheArea)
{
    struct Case {
        const char* kind;
        QSizeF area;
        QSizeF expected;
    };
    // The first eight areas leave room for the full size. The last two do not: each side is capped
    // at the area less 32, so 700 by 500 gives 668 by 468, and "extract" in 500 by 300 shrinks
    // from 488 by 440 to 468 by 268.
    const Case cases[] = {
        { "extract", { 1280, 800 }, { 488, 440 } },
        { "compress", { 1280, 800 }, { 488, 620 } },
        { "rename", { 1280, 800 }, { 488, 550 } },
        { "tags", { 1280, 800 }, { 488, 550 } },
        { "permissions", { 1280, 800 }, { 488, 550 } },
        { "network", { 1280, 800 }, { 600, 640 } },
        { "tagSheet", { 1280, 800 }, { 800, 540 } },
        { "properties", { 1280, 800 }, { 850, 640 } },
        { "properties", { 700, 500 }, { 668, 468 } },
        { "extract", { 500, 300 }, { 468, 268 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DialogOverlay::cardSize(QString::fromUtf8(c.kind), c.area), c.expected) << c.kind;
}

TEST_F(Dialogs, TheDimTakesClicksAndOnlyDismissCloses)
{
    QWidget window;
    window.resize(1000, 760);
    int behindClicks = 0;
    auto* behind = new QPushButton(QStringLiteral("Behind"), &window);
    behind->setGeometry(0, 0, 100, 30);
    QObject::connect(behind, &QPushButton::clicked, [&] { ++behindClicks; });
    int dismissed = 0;
    // Made without a parent because the overlay takes it in as its content.
    auto* tool = new QPushButton(QStringLiteral("Close"));
    auto* overlay = new DialogOverlay(QStringLiteral("properties"), tool, [&] { ++dismissed; }, &window);
    QObject::connect(tool, &QPushButton::clicked, overlay, &DialogOverlay::dismiss);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(overlay->geometry(), window.rect());
    // The card is centred: (1000 - 850) / 2 = 75 and (760 - 640) / 2 = 60.
    EXPECT_EQ(overlay->card()->geometry(), QRect(75, 60, 850, 640));
    // The point (10, 10) lies over the button behind, which covers 100 by 30, and outside the
    // card, which starts at (75, 60). A dim that let clicks through would raise the first counter,
    // and one that closed on a click the second.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(behindClicks, 0);
    EXPECT_EQ(dismissed, 0);
    QTest::mouseClick(tool, Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);

    // Dismissing only ran the callback, so the overlay is still there and must follow its window.
    // The new area caps the card as in the size table.
    window.resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->card()->size(), QSize(668, 468));
}

TEST_F(Dialogs, ButtonLooksFollowRoleStateAndAccent)
{
    // A pure green accent cannot be mistaken for a default colour in the fill checks.
    Look::setSource([] { return Look::Values { QStringLiteral("#00FF00") }; });
    QWidget host;
    host.setPalette(test::appearance(false));
    DialogButton primary(QStringLiteral("Compress"), DialogButton::Role::primary, &host);
    DialogButton secondary(QStringLiteral("Cancel"), DialogButton::Role::secondary, &host);
    EXPECT_EQ(primary.fillColor(), QColor(0, 255, 0));
    EXPECT_EQ(primary.textColor(), QColor(Qt::white));
    EXPECT_GE(primary.sizeHint().height(), 32);
    EXPECT_GE(secondary.sizeHint().height(), 30);
    EXPECT_EQ(secondary.fillColor(), QColor(Qt::white));
    EXPECT_EQ(secondary.overallOpacity(), 1.0);

    primary.setDown(true);
    EXPECT_NEAR(primary.fillColor().alphaF(), 0.8, 0.01);
    secondary.setDown(true);
    // Pressed is 0.85 * 0.12 = 0.102 and the disabled fill below 0.85 * 0.08 = 0.068, so a
    // tolerance of 0.01 still tells the two apart.
    EXPECT_NEAR(secondary.fillColor().alphaF(), 0.85 * 0.12, 0.01);

    primary.setEnabled(false);
    secondary.setEnabled(false);
    EXPECT_NEAR(primary.fillColor().alphaF(), 0.85 * 0.08, 0.01);
    EXPECT_NE(primary.textColor(), QColor(Qt::white));
    // The two roles show the disabled state differently: the primary button changes its fill and
    // text but stays opaque, the secondary one fades as a whole.
    EXPECT_EQ(primary.overallOpacity(), 1.0);
    EXPECT_EQ(secondary.overallOpacity(), 0.45);
    // The source outlives this test, so it is cleared for the tests that follow. The checks above
    // are all EXPECTs, which do not return early, so a failed one still gets here.
    Look::setSource({});
}

// The keyboard focus shows on both looks, light and dark: on the primary
// button an accent ring would be the fill itself.
TEST_F(Dialogs, FocusShowsARingOnEitherButtonInBothAppearances)
{
    for (const bool dark : {false, true}) {
        QWidget host;
        host.setPalette(test::appearance(dark));
        auto* row = new QHBoxLayout(&host);
        auto* primary = new DialogButton(QStringLiteral("Compress"), DialogButton::Role::primary, &host);
        auto* secondary = new DialogButton(QStringLiteral("Cancel"), DialogButton::Role::secondary, &host);
        row->addWidget(primary);
        row->addWidget(secondary);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        for (DialogButton* button : {primary, secondary}) {
            (button == primary ? secondary : primary)->setFocus(Qt::TabFocusReason);
            // The other button holds the focus for this picture, so the two pictures differ by
            // this button's focus and not by whether the window has any.
            const QImage plain = button->grab().toImage();
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            const QImage focused = button->grab().toImage();
            // Along the middle of the left edge: the border of the secondary
            // button, inside the fill of the primary one.
            const int y = plain.height() / 2;
            // Four pixels are compared, x from 2 to 5 on the primary button and from 0 to 3 on the
            // secondary one.
            const int from = button == primary ? 2 : 0;
            int changed = 0;
            for (int x = from; x < from + 4; ++x) {
                const QColor before = plain.pixelColor(x, y), after = focused.pixelColor(x, y);
                // Keeps the largest change of any one channel over the strip. Changes of 10, 70
                // and 5 in red, green and blue count as 70, which passes the limit of 60.
                changed = std::max({changed, std::abs(before.red() - after.red()),
                    std::abs(before.green() - after.green()), std::abs(before.blue() - after.blue())});
            }
            EXPECT_GT(changed, 60) << (dark ? "dark " : "light ") << button->text().toStdString();
            if (button == primary)
                test::saveScreenshot(host,
                    dark ? QStringLiteral("dialog-buttons-focus-dark") : QStringLiteral("dialog-buttons-focus-light"));
        }
    }
}

} // namespace
