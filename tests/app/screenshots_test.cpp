// Pictures of the program's own windows and dialogs, light and dark, written
// into the build folder for a person to look at.
#include "app/alerts.h"
#include "app/appdelegate.h"
#include "app/explorerwindow.h"
#include "app/folderbrowser.h"
#include "scriptedalerts.h"

#include "model/settingsservice.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTreeView>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

class ScreenshotsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "screenshots_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    ScreenshotsTest() { model::SettingsService::resetShared(); }
    ~ScreenshotsTest() override { model::SettingsService::resetShared(); }

    static QString output(const QString& name)
    {
        const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots");
        QDir().mkpath(folder);
        return folder + u'/' + name + QStringLiteral(".png");
    }

    test::TempFolder temp;
};

TEST_F(ScreenshotsTest, WindowAndBugReportInBothAppearances)
{
    for (const QString appearance : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
        model::SettingsService::shared().setAppearance(appearance);
        test::writeFile(temp.file(QStringLiteral("home/Documents/Report.pdf")), QByteArray(40'000, 'x'));
        test::writeFile(temp.file(QStringLiteral("home/notes.txt")), "notes");
        test::makeFolder(temp.file(QStringLiteral("home/Pictures")));

        test::ScriptedAlerts alerts;
        AppDelegate delegate(model::SettingsService::shared(), alerts);
        ExplorerWindow window(delegate, model::SettingsService::shared(), [](const QString&, const QUrl&) {}, {});
        window.show();
        auto* view = qobject_cast<QTreeView*>(window.browser()->widget(0));
        for (int i = 0; i < 100 && view->model()->rowCount() < 3; ++i)
            QTest::qWait(20);
        ASSERT_EQ(view->model()->rowCount(), 3);
        EXPECT_TRUE(window.grab().save(output(QStringLiteral("window-") + appearance.toLower())));

        QString text = QStringLiteral("The tab bar flickers when a folder is renamed.");
        QWidget* dialog = DialogAlerts::build({QStringLiteral("Report a Bug"),
                                                  QStringLiteral("What happened, and how can we reproduce it? Send up to "
                                                                 "2,000 characters to releases.example.org. Leave out "
                                                                 "personal information."),
                                                  {QStringLiteral("Send Report"), QStringLiteral("Cancel")}},
            &text);
        dialog->show();
        QTest::qWait(20);
        EXPECT_TRUE(dialog->grab().save(output(QStringLiteral("bug-report-") + appearance.toLower())));
        delete dialog;
    }
}

} // namespace
