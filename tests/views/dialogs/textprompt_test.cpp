/*
 * Drives the text prompt with real key presses and clicks and checks what it answers: the typed
 * text, or nothing when cancelled. Three tests open the prompt without blocking and act on it
 * directly. The last one calls the blocking form, so its checks have to be queued beforehand and
 * run inside the prompt's own event loop.
 */
#include "views/viewtesting.h"

#include "shared/namecomponent.h"
#include "views/dialogs/textprompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class Prompt : public test::ViewTest {};

TEST_F(Prompt, ConfirmNeedsAtLeastOneCharacterAndReturnsTheTextAsTyped)
{
    TextPrompt prompt(QStringLiteral("New folder"), QString(), QStringLiteral("Create"));
    prompt.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    EXPECT_FALSE(prompt.confirmButton()->isEnabled());
    // Return must obey the same rule as the disabled button; otherwise an empty text could be
    // confirmed from the keyboard.
    QTest::keyClick(prompt.field(), Qt::Key_Return);
    EXPECT_TRUE(prompt.isVisible());
    QTest::keyClicks(prompt.field(), QStringLiteral("a"));
    EXPECT_TRUE(prompt.confirmButton()->isEnabled());
    QTest::keyClick(prompt.field(), Qt::Key_Backspace);
    EXPECT_FALSE(prompt.confirmButton()->isEnabled());
    // Three spaces count as characters. This prompt has no name check, so they are accepted and
    // come back untrimmed.
    QTest::keyClicks(prompt.field(), QStringLiteral("   "));
    QTest::keyClick(prompt.field(), Qt::Key_Return);
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_EQ(prompt.answer(), QStringLiteral("   "));
}

TEST_F(Prompt, TypingReplacesTheSelectedValueAndCancelGivesNothing)
{
    // Each way of cancelling gets a fresh prompt, because the first one closes it.
    for (const bool escape : { true, false }) {
        TextPrompt prompt(QStringLiteral("Rename"), QStringLiteral("old name"), QStringLiteral("Rename"));
        prompt.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        EXPECT_EQ(prompt.field()->selectedText(), QStringLiteral("old name"));
        QTest::keyClicks(prompt.field(), QStringLiteral("new"));
        EXPECT_EQ(prompt.field()->text(), QStringLiteral("new"));
        if (escape)
            QTest::keyClick(prompt.field(), Qt::Key_Escape);
        else
            QTest::mouseClick(prompt.cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(prompt.isVisible());
        // The typed "new" must not leak out: a cancelled prompt answers nullopt, which differs
        // from an empty string.
        EXPECT_EQ(prompt.answer(), std::nullopt);
    }
}

TEST_F(Prompt, ANameComponentPromptRefusesWhatIsNotOneNameAndKeepsTheText)
{
    // The last name is three characters long with a NUL in the middle, so neither the check nor
    // the field may stop at it.
    for (const QString& bad : { QStringLiteral("a/b"), QStringLiteral("."), QStringLiteral(".."),
             QStringLiteral("x") + QChar(0) + QStringLiteral("y") }) {
        TextPrompt prompt(QStringLiteral("New folder"), bad, QStringLiteral("Create"), nullptr,
            &shared::nameComponentProblem);
        prompt.open();
        // The button stays enabled for a bad name. The check runs on confirming, and its message
        // keeps the prompt open.
        QTest::mouseClick(prompt.confirmButton(), Qt::LeftButton);
        EXPECT_TRUE(prompt.isVisible());
        // Asks whether the label would show within the prompt, so the result does not depend on
        // the window being exposed, which this test does not wait for.
        EXPECT_TRUE(prompt.problemLabel()->isVisibleTo(&prompt));
        EXPECT_FALSE(prompt.problemLabel()->text().isEmpty());
        EXPECT_EQ(prompt.field()->text(), bad);
        EXPECT_EQ(prompt.answer(), std::nullopt);
        // Editing clears the message; a good name goes through.
        prompt.field()->setText(QStringLiteral("good name"));
        EXPECT_FALSE(prompt.problemLabel()->isVisibleTo(&prompt));
        QTest::mouseClick(prompt.confirmButton(), Qt::LeftButton);
        EXPECT_EQ(prompt.answer(), QStringLiteral("good name"));
    }
}

TEST_F(Prompt, NameBlocksUntilAnsweredAndCentresOverTheActiveWindow)
{
    QWidget window;
    window.setPalette(test::appearance(true));
    window.setGeometry(100, 100, 1000, 700);
    window.show();
    window.activateWindow();
    // The call below passes no parent, so the prompt finds its window through the active one.
    // Without this wait it could miss it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool checked = false;
    // Has to be queued before the blocking call. It fires once the prompt's event loop runs, and
    // the Return key at its end is what lets that call come back.
    QTimer::singleShot(0, [&] {
        auto* prompt = dynamic_cast<TextPrompt*>(QApplication::activeModalWidget());
        ASSERT_NE(prompt, nullptr);
        checked = true;
        EXPECT_TRUE(prompt->isDarkLook());
        // Allows for rounding in both directions. Without a frame the window's centre is (599,
        // 449), so a prompt centred on (600, 450) is at distance 2 and passes.
        EXPECT_LE((prompt->geometry().center() - window.frameGeometry().center()).manhattanLength(), 2);
        EXPECT_EQ(prompt->parentWidget(), &window);
        test::saveScreenshot(*prompt, QStringLiteral("textprompt-dark"));
        QTest::keyClicks(prompt->field(), QStringLiteral("Projects"));
        QTest::keyClick(prompt->field(), Qt::Key_Return);
    });
    EXPECT_EQ(TextPrompt::nameComponent(QStringLiteral("New folder"), QString(), QStringLiteral("Create")),
        QStringLiteral("Projects"));
    // Shows that the queued checks really ran against a prompt; a failed ASSERT in the lambda
    // leaves only the lambda.
    EXPECT_TRUE(checked);
}

} // namespace
