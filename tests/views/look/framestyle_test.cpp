// Outlines of fields and check boxes stay visible in the dark appearance:
// drawn by the base style alone, an unchecked box and an empty field were
// nearly the colour of the window behind them.

#include "views/viewtesting.h"

#include "model/settings/appearancepalette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace tarnwick;

namespace {

class FrameStyleTest : public test::ViewTest {};

// The largest difference in grey between the window and a pixel of rect.
int contrast(QWidget& widget, const QRect& rect)
{
    const QImage image = widget.grab().toImage();
    const int window = qGray(widget.palette().color(QPalette::Window).rgb());
    const qreal ratio = image.devicePixelRatio();
    int most = 0;
    for (int y = int(rect.top() * ratio); y <= int(rect.bottom() * ratio); ++y)
        for (int x = int(rect.left() * ratio); x <= int(rect.right() * ratio); ++x)
            if (image.rect().contains(x, y))
                most = std::max(most, std::abs(qGray(image.pixel(x, y)) - window));
    return most;
}

} // namespace

TEST_F(FrameStyleTest, OutlinesShowOnTheDarkWindow)
{
    for (const bool dark : {false, true}) {
        const QPalette palette = (dark ? model::AppearancePalette::dark() : model::AppearancePalette::light())
                                     .toPalette(model::AppearancePalette::defaultAccent());
        QCheckBox box(QStringLiteral("Recent folders"));
        box.setPalette(palette);
        box.resize(box.sizeHint());
        QStyleOptionButton option;
        option.initFrom(&box);
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        EXPECT_GE(contrast(box, indicator), 40) << (dark ? "dark" : "light");

        QLineEdit field;
        field.setPalette(palette);
        field.resize(200, field.sizeHint().height());
        // The left edge, where only the frame is drawn.
        EXPECT_GE(contrast(field, QRect(0, field.height() / 2, 2, 1)), 40) << (dark ? "dark" : "light");
    }
}

// A default button always wears the focus colour on its outline, so its
// keyboard focus needs a mark of its own.
TEST_F(FrameStyleTest, ADefaultButtonShowsItsKeyboardFocus)
{
    for (const bool dark : {false, true}) {
        QWidget window;
        window.setPalette((dark ? model::AppearancePalette::dark() : model::AppearancePalette::light())
                              .toPalette(model::AppearancePalette::defaultAccent()));
        auto* row = new QHBoxLayout(&window);
        auto* other = new QPushButton(QStringLiteral("Cancel"), &window);
        auto* commit = new QPushButton(QStringLiteral("Commit staged"), &window);
        commit->setDefault(true);
        row->addWidget(other);
        row->addWidget(commit);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        const QImage plain = commit->grab().toImage();
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_TRUE(commit->hasFocus());
        const QImage focused = commit->grab().toImage();
        int changed = 0;
        for (int x = 2; x < 6; ++x) {
            const int y = plain.height() / 2;
            const QColor before = plain.pixelColor(x, y), after = focused.pixelColor(x, y);
            changed = std::max({changed, std::abs(before.red() - after.red()), std::abs(before.green() - after.green()),
                std::abs(before.blue() - after.blue())});
        }
        EXPECT_GT(changed, 40) << (dark ? "dark" : "light");
        test::saveScreenshot(
            window, dark ? QStringLiteral("default-button-focus-dark") : QStringLiteral("default-button-focus-light"));
    }
}
