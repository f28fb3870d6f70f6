// The first-run access sheet's model: the personal folders where
// xdg-user-dirs puts them, the checks (readable, unreadable as an
// unprivileged user, missing, checked again), the picked folder, and the
// finished flag, which keeps the sheet from coming back after a restart.

#include "model/modeltesting.h"

#include "model/access/accesssetupmodel.h"
#include "platform/userdefaults.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;

namespace {

const char childVariable[] = "ACCESS_SETUP_CHILD";

class AccessSetupModelTest : public TempFolderTest {
protected:
    platform::UserDefaults defaults{temp.file(QStringLiteral("defaults.json"))};
    static QString result(const AccessSetupModel& model, const QString& name)
    {
        return model.result(name).value_or(QStringLiteral("(none)"));
    }
    static bool done(const AccessSetupModel& model, const QString& name)
    {
        return waitUntil([&] { return !model.checking(name) && model.result(name); });
    }
};

} // namespace

TEST_F(AccessSetupModelTest, PersonalFoldersAreWhereTheUsersDirectoriesFileSays)
{
    const QString home = QDir::homePath();
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"),
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    const auto folders = AccessSetupModel::personalFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].name, u"Desktop"_qs);
    EXPECT_EQ(folders[0].path, home + QStringLiteral("/Schreibtisch"));
    EXPECT_EQ(folders[1].name, u"Documents"_qs);
    EXPECT_EQ(folders[1].path, home + QStringLiteral("/Papiere"));
    EXPECT_EQ(folders[2].name, u"Downloads"_qs);
    EXPECT_EQ(folders[2].path, home + QStringLiteral("/Downloads")) << "the default where the file names none";
}

TEST_F(AccessSetupModelTest, ACheckListsTheFolderAndACheckAgainStartsOver)
{
    AccessSetupModel model(defaults);
    const QString desktop = model.folders().front().path;
    makeFolder(desktop);
    model.check(QStringLiteral("Desktop"));
    ASSERT_TRUE(done(model, QStringLiteral("Desktop")));
    EXPECT_EQ(result(model, QStringLiteral("Desktop")), u"Readable"_qs) << "an empty folder is readable";

    // Checked again: the old result goes while the new check runs (the
    // first change says so, however soon the listing ends).
    QDir(desktop).removeRecursively();
    std::vector<std::pair<bool, bool>> seen;
    QObject::connect(&model, &AccessSetupModel::changed, [&] {
        seen.emplace_back(model.checking(QStringLiteral("Desktop")), model.result(QStringLiteral("Desktop")).has_value());
    });
    model.check(QStringLiteral("Desktop"));
    ASSERT_TRUE(done(model, QStringLiteral("Desktop")));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(true, false));
    EXPECT_EQ(result(model, QStringLiteral("Desktop")), u"Couldn’t read folder. Review macOS permissions."_qs);

    // A file is no folder; an unknown name stays idle.
    const QString file = temp.file(QStringLiteral("plain.txt"));
    writeFile(file, "x");
    model.checkPath(QStringLiteral("Selected folder"), file);
    ASSERT_TRUE(done(model, QStringLiteral("Selected folder")));
    EXPECT_EQ(result(model, QStringLiteral("Selected folder")), QString::fromUtf8(AccessSetupModel::unreadable));
    model.check(QStringLiteral("Music"));
    EXPECT_FALSE(model.checking(QStringLiteral("Music")));
}

TEST_F(AccessSetupModelTest, APickedFolderIsCheckedAndACancelledPanelKeepsTheLastResult)
{
    AccessSetupModel model(defaults);
    ScriptedDialogs dialogs;
    const QString picked = temp.file(QStringLiteral("picked"));
    makeFolder(picked);
    dialogs.choices = {QUrl::fromLocalFile(picked), std::nullopt};
    model.chooseFolder(dialogs);
    ASSERT_TRUE(done(model, QStringLiteral("Selected folder")));
    EXPECT_EQ(result(model, QStringLiteral("Selected folder")), u"Readable"_qs);
    model.chooseFolder(dialogs);
    settle();
    EXPECT_EQ(result(model, QStringLiteral("Selected folder")), u"Readable"_qs);
}

TEST_F(AccessSetupModelTest, AFolderTheUserMayNotReadIsReported)
{
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString closed = temp.file(QStringLiteral("closed"));
    const QString open = temp.file(QStringLiteral("open"));
    makeFolder(closed);
    makeFolder(open);
    writeFile(closed + QStringLiteral("/inside.txt"), "x");
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0711), 0);
    const auto child = runTestsAsNobody(u"AccessSetupModelTest.ChildChecksTwoFolders"_qs,
        {{QString::fromUtf8(childVariable), closed + u'\n' + open}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
}

TEST_F(AccessSetupModelTest, ChildChecksTwoFolders)
{
    const QStringList folders = qEnvironmentVariable(childVariable).split(u'\n');
    if (folders.size() != 2)
        GTEST_SKIP() << "run by AFolderTheUserMayNotReadIsReported";
    AccessSetupModel model(defaults);
    model.checkPath(QStringLiteral("closed"), folders[0]);
    model.checkPath(QStringLiteral("open"), folders[1]);
    ASSERT_TRUE(done(model, QStringLiteral("closed")));
    ASSERT_TRUE(done(model, QStringLiteral("open")));
    EXPECT_EQ(result(model, QStringLiteral("closed")), QString::fromUtf8(AccessSetupModel::unreadable));
    EXPECT_EQ(result(model, QStringLiteral("open")), u"Readable"_qs);
}

TEST_F(AccessSetupModelTest, FinishingIsStoredOnceAndTheSheetIsOfferedToOneWindowOnly)
{
    AccessSetupGate gate;
    EXPECT_TRUE(gate.offer(defaults)) << "the first window of a first run";
    EXPECT_FALSE(gate.offer(defaults)) << "a second window meanwhile";

    AccessSetupModel(defaults).finish();
    EXPECT_TRUE(AccessSetupModel::completed(defaults));
    defaults.flush();
    // The next start reads the flag from the stored file.
    platform::UserDefaults next(temp.file(QStringLiteral("defaults.json")));
    EXPECT_TRUE(AccessSetupModel::completed(next));
    AccessSetupGate restarted;
    EXPECT_FALSE(restarted.offer(next));
}
