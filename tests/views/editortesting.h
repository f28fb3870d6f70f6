#pragma once
// What the tests of the two settings editors share: real settings over a
// user defaults file in a temporary folder, scripted open and save panels
// that check the proposed name, the count of dismissals, and button clicks
// by object name.

#include "viewtesting.h"

#include "model/settings/settingsservice.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"
#include "views/settings/jsondocuments.h"

#include <QAbstractButton>
#include <QCoreApplication>

namespace tarnwick::test {

class EditorTest : public ViewTest {
protected:
    TempFolder temp;
    platform::UserDefaults defaults { temp.file(QStringLiteral("defaults.json")) };
    model::SettingsService settings { defaults, model::StandardFolders {} };
    int dismissed = 0;
    // What the panels answer; none: the user cancels.
    std::optional<QString> openPath;
    std::optional<QString> savePath;

    views::JsonPanels panels(const QString& proposedName)
    {
        views::JsonPanels scripted;
        scripted.open = [this](QWidget*) { return openPath; };
        scripted.save = [this, proposedName](QWidget*, const QString& proposed) {
            EXPECT_EQ(proposed, proposedName);
            return savePath;
        };
        return scripted;
    }

    static void click(QWidget& view, const QString& name)
    {
        auto* button = view.findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        QCoreApplication::processEvents();
    }

    QString writeDocument(const QString& name, const QByteArray& bytes)
    {
        const QString path = temp.file(name);
        writeFile(path, bytes);
        return path;
    }
};

} // namespace tarnwick::test
