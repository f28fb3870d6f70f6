// The Home page's tags card: each saved tag is a button that opens the tag
// browser for that tag over the window, and "Done" closes it.

#include "views/windowtesting.h"

#include "model/tools/tagbrowser.h"
#include "storage/findertags.h"
#include "views/places/homeview.h"
#include "views/tools/tagbrowserview.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class HomeViewTest : public WindowFixture {
protected:
    // A Home page of the window's pane, shown in `top`.
    views::HomeView* showHome(QWidget& top)
    {
        top.resize(1000, 700);
        // `top` owns the page. No layout is involved, so the page is given its parent's size by
        // hand.
        auto* home = new views::HomeView(*window, window->activePane(), *settings, {}, &top);
        home->resize(top.size());
        top.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
        return home;
    }
};

} // namespace

TEST_F(HomeViewTest, ASavedTagOpensTheTagBrowserForThatTag)
{
    open({u"plan.txt"_qs});
    // The two sides of a tag are set apart: this puts it on the file, where the browser will find
    // it, and the next line saves it in the settings, which gives the card its button.
    storage::NativeTags::apply({u"Project X"_qs}, {}, {platform::Paths::fileUrl(file(u"plan.txt"_qs))});
    settings->setNamedTags({shared::NamedTag(QUuid::createUuid(), u"Project X"_qs, 2)});

    QWidget top;
    views::HomeView* home = showHome(top);
    QToolButton* button = nullptr;
    for (auto* candidate : home->findChildren<QToolButton*>())
        if (candidate->text() == u"Project X")
            button = candidate;
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);

    ASSERT_NE(home->tagSheet(), nullptr);
    auto* browser = home->tagSheet()->findChild<views::TagBrowserView*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->tagField()->text(), u"Project X"_qs);
    // The search runs in the background, and its results count only once it has finished.
    ASSERT_TRUE(waitUntil([&] { return !browser->browser().searching(); }));
    ASSERT_EQ(browser->browser().items().size(), 1u);
    EXPECT_EQ(browser->browser().items().front().name(), u"plan.txt"_qs);

    QPushButton* done = nullptr;
    for (auto* candidate : home->tagSheet()->findChildren<QPushButton*>())
        if (candidate->text() == u"Done")
            done = candidate;
    ASSERT_NE(done, nullptr);
    QTest::mouseClick(done, Qt::LeftButton);
    // Closing may destroy the sheet or merely hide it; either is accepted.
    EXPECT_TRUE(!home->tagSheet() || !home->tagSheet()->isVisible());
}

TEST_F(HomeViewTest, WhatChangedWhileItWasHiddenShowsWhenItShowsAgain)
{
    open({u"plan.txt"_qs});
    QWidget top;
    views::HomeView* home = showHome(top);
    // Searches the page afresh on each call, because the buttons can be rebuilt while the test
    // waits.
    const auto tagButton = [&] {
        for (auto* candidate : home->findChildren<QToolButton*>())
            if (candidate->text() == u"Later")
                return true;
        return false;
    };
    home->hide();
    settings->setNamedTags({shared::NamedTag(QUuid::createUuid(), u"Later"_qs, 3)});
    // Lets the notice of the changed setting arrive while the page is still hidden. Showing the
    // page too early would test an ordinary update instead.
    settle();
    home->show();
    EXPECT_TRUE(waitUntil(tagButton));
}
