// The "Diagnostics" tool: the log's path and text when shown, new records
// only after "Refresh", and the fallback text; screenshots in both
// appearances.

#include "model/modeltesting.h"
#include "views/viewtesting.h"

#include "model/window/diagnosticsstore.h"
#include "views/tools/diagnosticsview.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Shows the diagnostics view on a log and checks when the view reads it. The order matters: the
// view with the fallback text comes before the first append, and later views find the records
// written so far. A view already on screen stays as it is until "Refresh" is clicked.
class DiagnosticsViewTest : public TempFolderTest {
protected:
    // Widgets need an application object, so it is made before the first test of the suite.
    static void SetUpTestSuite() { ensureApplication(); }
};

} // namespace

TEST_F(DiagnosticsViewTest, ShowsTheLogAndReadsItAgainOnRefresh)
{
    {
        views::DiagnosticsView empty;
        empty.show();
        EXPECT_EQ(empty.text()->toPlainText(), u"No operations recorded."_qs);
    }
    model::DiagnosticsStore::append(u"Queued Copying “notes.txt”"_qs);
    model::DiagnosticsStore::append(u"Completed 1 items; 0 errors"_qs);
    for (const bool dark : {false, true}) {
        views::DiagnosticsView view;
        view.setPalette(appearance(dark));
        view.resize(818, 420);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QString text = view.text()->toPlainText();
        // The blank in front is part of the check: the message is set apart from what precedes it
        // on its line.
        EXPECT_TRUE(text.contains(u" Queued Copying “notes.txt”\n"_qs)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(u" Completed 1 items; 0 errors\n"_qs));
        EXPECT_TRUE(view.findChild<QLabel*>()->text().endsWith(u"/Tarnwick/Logs/operations.log"_qs));
        saveScreenshot(view, dark ? u"diagnostics-dark"_qs : u"diagnostics-light"_qs);
    }

    views::DiagnosticsView view;
    view.show();
    model::DiagnosticsStore::append(u"Undo Moving"_qs);
    // Makes sure the record has left the store before the view is checked. Otherwise its absence
    // could just mean that it was not written yet, and "Refresh" could miss it.
    model::DiagnosticsStore::flush();
    EXPECT_FALSE(view.text()->toPlainText().contains(u"Undo Moving"_qs)) << "not followed by itself";
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(view.text()->toPlainText().endsWith(u" Undo Moving\n"_qs));
}
