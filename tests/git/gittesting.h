#pragma once
// Real repositories in a test's temporary folder: git runs with a global
// configuration of the test's own (GIT_CONFIG_GLOBAL names a file there).

#include "support/testsupport.h"

#include "platform/cancel.h"

#include <QDir>
#include <QFile>

namespace tarnwick::test {

// Runs git in `folder`; the test fails when git does.
inline QByteArray gitIn(const QString& folder, const QStringList& arguments, bool mustSucceed = true)
{
    const CommandOutput run = runCommand(u"/usr/bin/git"_qs, QStringList{u"-C"_qs, folder} + arguments);
    if (mustSucceed) {
        EXPECT_EQ(run.exitCode, 0) << arguments.join(u' ').toStdString() << ": " << run.standardError.toStdString();
    }
    return run.standardOutput;
}

// The global configuration every test repository sees: who commits, the
// initial branch name, and no system configuration.
inline void configureGit(const TempFolder& temp)
{
    writeFile(temp.file(u".gitconfig"_qs),
        "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n");
    qputenv("GIT_CONFIG_GLOBAL", QFile::encodeName(temp.file(u".gitconfig"_qs)));
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
}

// A new repository at `folder` with one committed file "a.txt".
inline QString committedRepository(const QString& folder)
{
    makeFolder(folder);
    gitIn(folder, {u"init"_qs, u"-q"_qs});
    writeFile(folder + u"/a.txt"_qs, "one\n");
    gitIn(folder, {u"add"_qs, u"a.txt"_qs});
    gitIn(folder, {u"commit"_qs, u"-q"_qs, u"-m"_qs, u"First"_qs});
    return folder;
}

} // namespace tarnwick::test
