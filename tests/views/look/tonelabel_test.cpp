// A label whose text can be selected answers a layout's height questions
// without repainting itself, and its answers follow its text and font.

#include "views/viewtesting.h"

#include "views/look/tonelabel.h"

#include <QTest>
#include <QVBoxLayout>

using namespace tarnwick;
using views::ToneLabel;

namespace {

class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs what is posted, repaints included.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace

class ToneLabelTest : public test::ViewTest {};

TEST_F(ToneLabelTest, ASelectableLabelAnswersHeightsWithoutRepaintingAndFollowsItsText)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* label = new ToneLabel(QStringLiteral("/srv/projects/a folder/with a long name"), ToneLabel::Tone::secondary);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
    window.resize(400, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();

    // The same label measured afresh each time, as Qt measures it.
    const auto measured = [&](int width) {
        QLabel twin(label->text());
        twin.setFont(label->font());
        twin.setWordWrap(true);
        twin.setTextInteractionFlags(Qt::TextSelectableByMouse);
        return twin.heightForWidth(width);
    };
    // A layout asks at a few widths, again and again: only the first
    // question at a width lays the text out.
    for (const int width : {60, 120, 380})
        EXPECT_EQ(label->heightForWidth(width), measured(width)) << width;
    settle();
    PaintCount count;
    label->installEventFilter(&count);
    for (int round = 0; round < 3; ++round)
        for (const int width : {60, 120, 380})
            EXPECT_EQ(label->heightForWidth(width), measured(width)) << width;
    settle();
    EXPECT_EQ(count.paints, 0) << "asking its height again repainted the label";

    const int oneLine = label->heightForWidth(380);
    label->setText(label->text().repeated(4));
    EXPECT_EQ(label->heightForWidth(380), measured(380));
    EXPECT_GT(label->heightForWidth(380), oneLine);
    QFont larger = label->font();
    larger.setPixelSize(30);
    label->setFont(larger);
    EXPECT_EQ(label->heightForWidth(120), measured(120));
}
