#pragma once
// What the tests of the running program share: one QApplication for the
// executable, fresh shared settings around each test (the program takes
// them and must not outlive them), and every window of the program closed
// after the test.

#include "app/explorerwindow.h"
#include "model/settings/settingsservice.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace tarnwick::test {

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "tarnwick-program-test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    ~ProgramTest() override
    {
        QList<QPointer<QWidget>> open;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<app::ExplorerWindow*>(window))
                open << window;
        for (const QPointer<QWidget>& window : open)
            delete window.data();
    }

    // The program's windows on screen.
    static QList<app::ExplorerWindow*> windows()
    {
        QList<app::ExplorerWindow*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<app::ExplorerWindow*>(widget); window && window->isVisible())
                found << window;
        return found;
    }

    TempFolder temp;

private:
    struct FreshSettings {
        FreshSettings()
        {
            model::SettingsService::resetShared();
            // A returning user's start, without the first-run sheet.
            model::SettingsService::shared().defaults().set(QStringLiteral("accessSetupCompletedV1"), true);
        }
        ~FreshSettings() { model::SettingsService::resetShared(); }
    } m_settings;
};

} // namespace tarnwick::test
