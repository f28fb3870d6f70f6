#include "git/gitservice.h"
#include "gittesting.h"

#include "platform/serialexecutor.h"

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using git::GitChange;
using git::GitRepository;
using git::GitService;
using platform::CancelToken;

namespace {

class GitServiceTest : public TempFolderTest {
protected:
    void SetUp() override { configureGit(temp); }

    // No saved account: the commands carry no credential options.
    GitService service{GitService::Setup{u"/usr/bin/git"_qs, [] { return QStringList(); }}};
    CancelToken token;
};

QStringList pathsOf(const std::vector<GitChange>& changes)
{
    QStringList paths;
    for (const GitChange& change : changes)
        paths << change.path + u' ' + change.status();
    return paths;
}

// A service whose git is never found: a call that starts git fails.
GitService withoutGit()
{
    return GitService(GitService::Setup{u"/nonexistent/git"_qs, [] { return QStringList(); }});
}

TEST(GitStatusParsing, TakesEntriesAndSkipsSourcesOfRenames)
{
    struct Case {
        QByteArray bytes;
        QStringList expected;
    };
    const Case cases[] = {
        {QByteArray("R  new.txt\0old.txt\0?? x y\0", 26), {u"new.txt R "_qs, u"x y ??"_qs}},
        {QByteArray(" R b\0a\0 M c\0", 12), {u"b  R"_qs, u"c  M"_qs}},
        {QByteArray("C  b\0a\0", 7), {u"b C "_qs}},
        {QByteArray("?? line\nbreak \"q\"\0", 18), {u"line\nbreak \"q\" ??"_qs}},
        {QByteArray("?? bad\xff.txt\0", 13), {u"bad\uFFFD.txt ??"_qs}},
        {QByteArray("AM\0 M\0?? \0", 10), {}},
        {QByteArray(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathsOf(git::parseStatus(c.bytes)), c.expected) << c.bytes.toStdString();
}

TEST(GitRemoteMasking, HidesOnlyThePassword)
{
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {u"origin\thttps://ann:s3cret@host.example/r.git (fetch)"_qs, u"origin\thttps://ann:***@host.example/r.git (fetch)"_qs},
        {u"https://ann:p@ss@host/r"_qs, u"https://ann:***@host/r"_qs},
        {u"fatal: 'ssh://ann@host/r' and https://host/r"_qs, u"fatal: 'ssh://ann@host/r' and https://host/r"_qs},
        {u"/srv/a:b@c/repo"_qs, u"/srv/a:b@c/repo"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(git::maskedCredentials(c.text), c.expected);
}

TEST_F(GitServiceTest, InspectsARepositoryWithoutCommits)
{
    const QString repo = temp.file(u"fresh"_qs);
    makeFolder(repo);
    gitIn(repo, {u"init"_qs, u"-q"_qs});
    writeFile(repo + u"/b.txt"_qs, "b");
    writeFile(repo + u"/sub/a.txt"_qs, "a");

    const GitRepository snapshot = service.inspectNow(repo, token);
    EXPECT_EQ(snapshot.root, repo);
    EXPECT_EQ(snapshot.branch, u"main"_qs);
    EXPECT_TRUE(snapshot.branches.isEmpty());
    EXPECT_EQ(pathsOf(snapshot.changes), (QStringList{u"b.txt ??"_qs, u"sub/a.txt ??"_qs}));
    EXPECT_EQ(snapshot.log, GitService::noCommits);
    EXPECT_EQ(snapshot.remotes, QString());
}

TEST_F(GitServiceTest, InspectsFromADeepFolderAndADetachedHead)
{
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    gitIn(repo, {u"branch"_qs, u"topic"_qs});
    gitIn(repo, {u"remote"_qs, u"add"_qs, u"origin"_qs, u"https://ann:s3cret@example.invalid/r.git"_qs});
    makeFolder(repo + u"/deep/er"_qs);
    writeFile(repo + u"/a.txt"_qs, "two\n");

    GitRepository snapshot = service.inspectNow(repo + u"/deep/er"_qs, token);
    EXPECT_EQ(snapshot.root, repo);
    EXPECT_EQ(snapshot.branch, u"main"_qs);
    EXPECT_EQ(snapshot.branches, (QStringList{u"main"_qs, u"topic"_qs}));
    EXPECT_EQ(pathsOf(snapshot.changes), QStringList{u"a.txt  M"_qs});
    const QString hash = QString::fromUtf8(gitIn(repo, {u"log"_qs, u"-1"_qs, u"--format=%h"_qs})).trimmed();
    EXPECT_TRUE(snapshot.log.startsWith(hash + u"  "_qs)) << snapshot.log.toStdString();
    EXPECT_TRUE(snapshot.log.endsWith(u"  First\n"_qs)) << snapshot.log.toStdString();
    EXPECT_FALSE(snapshot.remotes.contains(u"s3cret"_qs));
    EXPECT_TRUE(snapshot.remotes.contains(u"https://ann:***@example.invalid/r.git (fetch)"_qs))
        << snapshot.remotes.toStdString();

    gitIn(repo, {u"checkout"_qs, u"-q"_qs, u"--detach"_qs});
    snapshot = service.inspectNow(repo, token);
    EXPECT_EQ(snapshot.branch, GitService::detachedHead);
    EXPECT_EQ(snapshot.branches.size(), 2);
}

TEST_F(GitServiceTest, TheRootKeepsTrailingBlanksOfItsName)
{
    // "repo " is another folder than "repo", here another repository.
    committedRepository(temp.file(u"repo"_qs));
    const QString spaced = committedRepository(temp.file(u"repo "_qs));
    EXPECT_EQ(service.inspectNow(spaced, token).root, spaced);
}

TEST_F(GitServiceTest, AFolderOutsideARepositoryFailsWithGitsMessage)
{
    const QString plain = temp.file(u"plain"_qs);
    makeFolder(plain);
    const QString message = errorMessageOf([&] { service.inspectNow(plain, token); });
    EXPECT_TRUE(message.contains(u"not a git repository"_qs)) << message.toStdString();
}

TEST_F(GitServiceTest, ReadingRunsNothingTheRepositoryNames)
{
    const QString repo = committedRepository(temp.file(u"stranger"_qs));
    const QString marker = temp.file(u"marker"_qs);
    const QByteArray touch = "touch '" + QFile::encodeName(marker) + "'";
    // fsmonitor on every status, a hook on every index write, and a filter
    // git runs on a file whose stamp it can't trust.
    gitIn(repo, {u"config"_qs, u"core.fsmonitor"_qs, QString::fromUtf8(touch)});
    gitIn(repo, {u"config"_qs, u"filter.x=y.clean"_qs, QString::fromUtf8(touch + "; cat")});
    gitIn(repo, {u"config"_qs, u"filter.x=y.required"_qs, u"true"_qs});
    writeFile(repo + u"/.git/hooks/post-index-change"_qs, "#!/bin/sh\n" + touch + "\n");
    ::chmod(QFile::encodeName(repo + u"/.git/hooks/post-index-change"_qs).constData(), 0755);
    writeFile(repo + u"/.gitattributes"_qs, "*.txt filter=x=y\n");
    writeFile(repo + u"/a.txt"_qs, "changed\n");

    const GitRepository snapshot = service.inspectNow(repo, token);
    EXPECT_EQ(pathsOf(snapshot.changes), (QStringList{u"a.txt  M"_qs, u".gitattributes ??"_qs}));
    service.inspectNow(repo, token);
    EXPECT_TRUE(service.diffNow(u"a.txt"_qs, repo, false, token).contains(u"+changed"_qs));
    EXPECT_FALSE(QFile::exists(marker));

    // The repository does run them for git itself.
    gitIn(repo, {u"status"_qs});
    EXPECT_TRUE(QFile::exists(marker));
}

TEST_F(GitServiceTest, DiffsAPathStagedOrNot)
{
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    writeFile(repo + u"/new.txt"_qs, "fresh\n");
    EXPECT_EQ(service.diffNow(u"new.txt"_qs, repo, false, token), GitService::noDiffMessage);
    service.stageNow({u"new.txt"_qs}, repo, token);
    EXPECT_TRUE(service.diffNow(u"new.txt"_qs, repo, true, token).contains(u"+fresh"_qs));
    EXPECT_EQ(service.diffNow(u"new.txt"_qs, repo, false, token), GitService::noDiffMessage);
}

TEST_F(GitServiceTest, StagesAndUnstagesNamesLiterally)
{
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    writeFile(repo + u"/*"_qs, "star");
    writeFile(repo + u"/b.txt"_qs, "b");
    writeFile(repo + u"/:(top)c"_qs, "c");
    service.stageNow({u"*"_qs, u":(top)c"_qs}, repo, token);
    EXPECT_EQ(pathsOf(service.inspectNow(repo, token).changes),
        (QStringList{u"* A "_qs, u":(top)c A "_qs, u"b.txt ??"_qs}));

    service.unstageNow({u"*"_qs}, repo, token);
    EXPECT_EQ(pathsOf(service.inspectNow(repo, token).changes),
        (QStringList{u":(top)c A "_qs, u"* ??"_qs, u"b.txt ??"_qs}));
}

TEST_F(GitServiceTest, UnstagesInARepositoryWithoutCommits)
{
    const QString repo = temp.file(u"fresh"_qs);
    makeFolder(repo);
    gitIn(repo, {u"init"_qs, u"-q"_qs});
    writeFile(repo + u"/a.txt"_qs, "staged\n");
    writeFile(repo + u"/b.txt"_qs, "b");
    service.stageNow({u"a.txt"_qs}, repo, token);
    // Edited after staging, and an untracked path in the same selection.
    writeFile(repo + u"/a.txt"_qs, "edited\n");
    service.unstageNow({u"a.txt"_qs, u"b.txt"_qs}, repo, token);
    EXPECT_EQ(pathsOf(service.inspectNow(repo, token).changes), (QStringList{u"a.txt ??"_qs, u"b.txt ??"_qs}));
    EXPECT_EQ(readFile(repo + u"/a.txt"_qs), "edited\n");
}

TEST_F(GitServiceTest, EmptySelectionsAndBadArgumentsStartNoGit)
{
    const GitService none = withoutGit();
    const QString repo = temp.path();
    EXPECT_EQ(errorMessageOf([&] { none.stageNow({}, repo, token); }), QString());
    EXPECT_EQ(errorMessageOf([&] { none.unstageNow({}, repo, token); }), QString());
    EXPECT_EQ(errorMessageOf([&] { none.commitNow(u" \n\t\n"_qs, repo, token); }), GitService::emptyMessageMessage);
    EXPECT_EQ(errorMessageOf([&] { none.operationNow(u"sync"_qs, repo, token); }), GitService::unsupportedMessage);
    makeFolder(temp.file(u"taken"_qs));
    for (const auto& [address, destination] : {std::pair{u"/srv/r"_qs, temp.file(u"taken"_qs)},
             std::pair{QString(), temp.file(u"new"_qs)}, std::pair{u"/srv/r\n"_qs, temp.file(u"new"_qs)}})
        EXPECT_EQ(errorMessageOf([&] { none.cloneNow(address, destination, token); }), GitService::cloneTargetMessage);
    // A start that is not made is no git failure.
    EXPECT_FALSE(errorMessageOf([&] { none.stageNow({u"a"_qs}, repo, token); }).isEmpty());
}

TEST_F(GitServiceTest, CommitsTheMessageAsGiven)
{
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    writeFile(repo + u"/a.txt"_qs, "two\n");
    writeFile(repo + u"/b.txt"_qs, "not staged\n");
    service.stageNow({u"a.txt"_qs}, repo, token);
    service.commitNow(u"\nSecond\n\nbody"_qs, repo, token);
    EXPECT_EQ(gitIn(repo, {u"log"_qs, u"-1"_qs, u"--format=%B"_qs}), "Second\n\nbody\n\n");
    EXPECT_EQ(pathsOf(service.inspectNow(repo, token).changes), QStringList{u"b.txt ??"_qs});
}

TEST_F(GitServiceTest, SwitchesAndCreatesBranches)
{
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    service.switchBranchNow(u"topic"_qs, repo, true, token);
    EXPECT_EQ(service.inspectNow(repo, token).branch, u"topic"_qs);
    service.switchBranchNow(u"main"_qs, repo, false, token);
    EXPECT_EQ(service.inspectNow(repo, token).branch, u"main"_qs);

    const QString exists = errorMessageOf([&] { service.switchBranchNow(u"topic"_qs, repo, true, token); });
    EXPECT_TRUE(exists.contains(u"already exists"_qs)) << exists.toStdString();
    const QString invalid = errorMessageOf([&] { service.switchBranchNow(u"  "_qs, repo, true, token); });
    EXPECT_FALSE(invalid.isEmpty());
    EXPECT_FALSE(invalid.contains(u"switch"_qs)) << invalid.toStdString();
    EXPECT_EQ(service.inspectNow(repo, token).branches, (QStringList{u"main"_qs, u"topic"_qs}));
}

TEST_F(GitServiceTest, ClonesPushesPullsAndStopsASyncThatCannotFastForward)
{
    const QString bare = temp.file(u"remote.git"_qs);
    runCommand(u"/usr/bin/git"_qs, {u"init"_qs, u"-q"_qs, u"--bare"_qs, bare});
    const QString first = committedRepository(temp.file(u"first"_qs));
    gitIn(first, {u"remote"_qs, u"add"_qs, u"origin"_qs, bare});
    gitIn(first, {u"push"_qs, u"-q"_qs, u"-u"_qs, u"origin"_qs, u"main"_qs});

    const QString second = temp.file(u"second"_qs);
    service.cloneNow(bare, second, token);
    EXPECT_EQ(readFile(second + u"/a.txt"_qs), "one\n");

    // first moves ahead; second commits on its own: a pull can't fast-forward.
    writeFile(first + u"/a.txt"_qs, "ahead\n");
    service.stageNow({u"a.txt"_qs}, first, token);
    service.commitNow(u"Ahead"_qs, first, token);
    service.operationNow(u"Push"_qs, first, token);
    writeFile(second + u"/c.txt"_qs, "c\n");
    service.stageNow({u"c.txt"_qs}, second, token);
    service.commitNow(u"Diverged"_qs, second, token);
    EXPECT_FALSE(errorMessageOf([&] { service.operationNow(u"Sync"_qs, second, token); }).isEmpty());
    EXPECT_EQ(gitIn(bare, {u"log"_qs, u"-1"_qs, u"--format=%s"_qs}), "Ahead\n") << "nothing was pushed";

    service.operationNow(u"Fetch"_qs, second, token);
    gitIn(second, {u"reset"_qs, u"-q"_qs, u"--hard"_qs, u"origin/main"_qs});
    writeFile(first + u"/a.txt"_qs, "again\n");
    service.stageNow({u"a.txt"_qs}, first, token);
    service.commitNow(u"Again"_qs, first, token);
    service.operationNow(u"Sync"_qs, first, token);
    service.operationNow(u"Pull"_qs, second, token);
    EXPECT_EQ(readFile(second + u"/a.txt"_qs), "again\n");

    // The address is passed as typed, trailing blank included.
    const QString typed = errorMessageOf([&] { service.cloneNow(bare + u' ', temp.file(u"third"_qs), token); });
    EXPECT_TRUE(typed.contains(bare + u' ')) << typed.toStdString();
}

TEST_F(GitServiceTest, InitializesAFolder)
{
    const QString plain = temp.file(u"plain"_qs);
    makeFolder(plain);
    EXPECT_TRUE(service.operationNow(u"Initialize"_qs, plain, token).contains(u"Initialized"_qs));
    EXPECT_EQ(service.inspectNow(plain, token).root, plain);
}

TEST_F(GitServiceTest, CommandsCarryTheCredentialOptionsFirst)
{
    // A git that writes down its arguments, one per line, then runs.
    const QString recorder = temp.file(u"git"_qs);
    const QString record = temp.file(u"record"_qs);
    writeFile(recorder,
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + QFile::encodeName(record)
            + "'\nexec /usr/bin/git \"$@\"\n");
    ::chmod(QFile::encodeName(recorder).constData(), 0755);
    const QStringList options{u"-c"_qs, u"credential.https://h.helper="_qs, u"-c"_qs, u"credential.https://h.helper=!'x'"_qs};
    const GitService recorded(GitService::Setup{recorder, [&] { return options; }});
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    recorded.stageNow({u"a.txt"_qs}, repo, token);
    const QStringList lines = QString::fromUtf8(readFile(record)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.mid(0, 4), options);
    EXPECT_EQ(lines.mid(lines.indexOf(u"--no-optional-locks"_qs)),
        (QStringList{u"--no-optional-locks"_qs, u"--literal-pathspecs"_qs, u"-C"_qs, repo, u"add"_qs, u"--"_qs,
            u"a.txt"_qs}));
}

TEST_F(GitServiceTest, ACancelledCallStartsNothingAndFutureCallsCarryFailures)
{
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(service.inspectNow(repo, cancelled), platform::Cancelled);
    EXPECT_THROW(platform::await(service.stage({u"a.txt"_qs}, repo, cancelled)), platform::Cancelled);
    EXPECT_EQ(platform::await(service.inspect(repo)).root, repo);
    EXPECT_THROW(platform::await(service.commit(u" "_qs, repo)), platform::CommandFailure);
}

} // namespace
