// The desktop's properties windows for the selection: what is asked of the
// desktop, and our own properties sheet when the desktop can't or fails.

#include "model/windowtesting.h"

#include "model/tools/informationwindows.h"

using namespace tarnwick;
using namespace tarnwick::test;
using model::InformationWindows::Answer;

namespace {

class InformationWindowsTest : public WindowModelTest {
protected:
    std::vector<std::vector<QUrl>> asked;
    Answer answer;

    void SetUp() override
    {
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(file(QString::fromLatin1(name)), name);
        openWindow(platform::Paths::fileUrl(home()));
        listed(window->activePane());
        model::InformationWindows::setDesktop([this](const std::vector<QUrl>& items) {
            asked.push_back(items);
            return answer;
        });
    }
    void TearDown() override
    {
        // The installed function captures this fixture and is set through the class, not an
        // object. Left in place, it could be called after the fixture is gone.
        model::InformationWindows::setDesktop({});
        WindowModelTest::TearDown();
    }
    QUrl url(const QString& name) const { return platform::Paths::fileUrl(file(name)); }
};

} // namespace

TEST_F(InformationWindowsTest, TheDesktopShowsTheSelectionOrOurSheetOpens)
{
    window->executeShortcut(u"classicProperties"_qs);
    EXPECT_TRUE(asked.empty()) << "no selection: nothing is asked";
    EXPECT_FALSE(window->tool());

    // b.txt stays unselected, so sending the whole folder instead of the selection would be
    // noticed.
    select(window->activePane(), {u"a.txt"_qs, u"c.txt"_qs});
    answer = {Answer::Kind::shown, {}};
    window->executeShortcut(u"classicProperties"_qs);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<QUrl> {url(u"a.txt"_qs), url(u"c.txt"_qs)}));
    EXPECT_FALSE(window->tool()) << "the desktop's windows, not ours";
    EXPECT_TRUE(dialogs->alerts.empty());

    answer = {Answer::Kind::unavailable, {}};
    window->executeShortcut(u"classicProperties"_qs);
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::properties);
    EXPECT_EQ(window->tool()->urls, (std::vector<QUrl> {url(u"a.txt"_qs), url(u"c.txt"_qs)}));
    EXPECT_TRUE(dialogs->alerts.empty()) << "nobody to ask is no failure";
    // Closes our sheet, or the later check that none is open yet would find this one.
    window->setTool(std::nullopt);

    // Alerts now stay open until dismissNext(), which makes the order visible: first the alert,
    // then the sheet.
    dialogs->dismissAlertsAtOnce = false;
    answer = {Answer::Kind::failed, u"The file manager stopped answering."_qs};
    window->executeShortcut(u"classicProperties"_qs);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].message, u"The file manager stopped answering."_qs);
    EXPECT_FALSE(window->tool()) << "the sheet waits for the alert";
    dialogs->dismissNext();
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::properties);
}
