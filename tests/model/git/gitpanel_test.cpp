// The Git panel's state and actions over real repositories in the test's
// folder, run through a real window model and its operation queue.

#include "model/git/gitpanel.h"
#include "model/windowtesting.h"

#include "git/gittesting.h"

using namespace tarnwick;
using namespace tarnwick::test;
using model::GitPanel;

namespace {

// Runs panel actions on repositories in the test's folder and compares what the panel says, what
// the window's queue recorded and what git itself reports. The repository is prepared first,
// because panelAt loads the folder's state and waits for it. An accepted action sets the panel's
// job id and puts a record in the window's queue; settle then waits for both queue and panel.
// Tests that need a job to stay waiting call hold first and release afterwards.
class GitPanelTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        configureGit(temp);
        openWindow(platform::Paths::fileUrl(home()));
    }

    std::unique_ptr<GitPanel> panelAt(const QString& folder)
    {
        auto panel = std::make_unique<GitPanel>(*window, folder, noAccount());
        panel->reload();
        EXPECT_TRUE(waitUntil([&] { return !panel->busy(); }));
        return panel;
    }
    static git::GitService noAccount()
    {
        return git::GitService(git::GitService::Setup{u"/usr/bin/git"_qs, [] { return QStringList(); }});
    }
    void settle(GitPanel& panel)
    {
        // The queue comes first, then the panel, which may still be busy once its operation has
        // ended. A failed ASSERT leaves only this helper, not the test. As a member it also hides
        // the settle() without arguments inside these tests.
        finish();
        ASSERT_TRUE(waitUntil([&] { return !panel.busy(); }));
    }
    QString state(const QUuid& id) const
    {
        for (const auto& record : window->queue().operationRecords())
            if (record.id == id)
                return record.state;
        // An id without a record gives a null string, so comparing it with a state's name fails
        // instead of passing unnoticed.
        return {};
    }
};

TEST_F(GitPanelTest, ACommitMadeInThePanelIsTheCommitGitShows)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    writeFile(repo + u"/a.txt"_qs, "two\n");
    makeFolder(repo + u"/deep"_qs);
    // Opened on a subfolder, the panel still finds the repository above it: the header shows the
    // root, while the operation's title further down keeps the name of the opened folder, "deep".
    auto panel = panelAt(repo + u"/deep"_qs);
    ASSERT_TRUE(panel->repository());
    EXPECT_EQ(panel->headerPath(), repo);
    EXPECT_FALSE(panel->error());

    panel->setSelected({u"a.txt"_qs});
    // The diff reaches the detail some time after the selection, so it is waited for; staging then
    // replaces it with its own message.
    ASSERT_TRUE(waitUntil([&] { return panel->detail().contains(u"+two"_qs); }));
    panel->stageSelected();
    // The id is taken before settling, since the panel no longer has one when the job is over.
    // Dereferencing it relies on the action having been accepted.
    const QUuid staged = *panel->jobId();
    settle(*panel);
    EXPECT_EQ(state(staged), u"Completed"_qs);
    EXPECT_EQ(panel->detail(), u"Staged selected files"_qs);
    // Git's two status columns: M in the first means staged, the blank second means the work tree
    // holds nothing beyond that.
    EXPECT_EQ(panel->repository()->changes.front().status(), u"M "_qs);

    panel->setCommitMessage(u"Second\n\nFrom the panel"_qs);
    ASSERT_TRUE(panel->canCommit());
    panel->commit();
    settle(*panel);
    // The message ends with one line break of its own and git log adds another after the entry,
    // hence two.
    EXPECT_EQ(gitIn(repo, {u"log"_qs, u"-1"_qs, u"--format=%B"_qs}), "Second\n\nFrom the panel\n\n");
    EXPECT_EQ(panel->detail(), u"Commit created"_qs);
    EXPECT_EQ(panel->commitMessage(), u"Second\n\nFrom the panel"_qs);
    EXPECT_TRUE(panel->repository()->changes.empty());
    EXPECT_TRUE(panel->repository()->log.contains(u"  Second"_qs));
    const auto& record = window->queue().operationRecords().back();
    EXPECT_EQ(record.title, u"Git operation in deep"_qs);
}

TEST_F(GitPanelTest, AfterACommitTheSelectionHasNothingToStageAndNothingIsSaid)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    writeFile(repo + u"/a.txt"_qs, "two\n");
    auto panel = panelAt(repo);
    panel->setSelected({u"a.txt"_qs, u"gone.txt"_qs});
    // Only selected paths that are among the repository's changes count: gone.txt never is, and
    // a.txt stops being one with the commit below.
    EXPECT_EQ(panel->actionable(), QStringList{u"a.txt"_qs});
    panel->stageSelected();
    settle(*panel);
    panel->setCommitMessage(u"Second"_qs);
    panel->commit();
    settle(*panel);
    ASSERT_TRUE(panel->repository()->changes.empty());
    EXPECT_EQ(panel->selected().size(), 2) << "the selection is the user's";
    EXPECT_TRUE(panel->actionable().isEmpty());

    // Both calls have to give up before queueing: no job id, no new record, and the detail still
    // speaks of the commit.
    const std::size_t records = window->queue().operationRecords().size();
    panel->stageSelected();
    panel->unstageSelected();
    EXPECT_FALSE(panel->busy());
    EXPECT_FALSE(panel->jobId());
    EXPECT_EQ(window->queue().operationRecords().size(), records);
    EXPECT_EQ(panel->detail(), u"Commit created"_qs);

    // The path changes again: the kept selection acts on it.
    writeFile(repo + u"/a.txt"_qs, "three\n");
    panel->reload();
    ASSERT_TRUE(waitUntil([&] { return !panel->busy(); }));
    EXPECT_EQ(panel->actionable(), QStringList{u"a.txt"_qs});
}

TEST_F(GitPanelTest, AJobWaitsBehindTheWindowAndStagesWhatIsSelectedWhenItRuns)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    writeFile(repo + u"/b.txt"_qs, "b");
    writeFile(repo + u"/c.txt"_qs, "c");
    auto panel = panelAt(repo);
    hold();
    // The job reads the selection when it starts, not when it is queued. b.txt is selected at the
    // call and c.txt at the release, so only c.txt reaches the index.
    panel->setSelected({u"b.txt"_qs});
    panel->stageSelected();
    const QUuid id = *panel->jobId();
    EXPECT_EQ(state(id), u"Queued"_qs);
    EXPECT_TRUE(panel->busy());
    panel->stageAll(); // refused while busy: nothing queued
    // The held operation is running and does not count as queued, so 1 is the panel's first job
    // alone.
    EXPECT_EQ(window->queuedCount(), 1);
    panel->setSelected({u"c.txt"_qs});
    release();
    settle(*panel);
    EXPECT_EQ(gitIn(repo, {u"diff"_qs, u"--cached"_qs, u"--name-only"_qs}), "c.txt\n");

    // Nothing selected by the time it runs: nothing done, nothing said.
    hold();
    panel->stageSelected();
    panel->setSelected({});
    const QString before = panel->detail();
    release();
    settle(*panel);
    EXPECT_EQ(panel->detail(), before);
    // c.txt is still staged from the first half, so an unchanged index lists it and not nothing.
    EXPECT_EQ(gitIn(repo, {u"diff"_qs, u"--cached"_qs, u"--name-only"_qs}), "c.txt\n");
}

TEST_F(GitPanelTest, CancellingAWaitingJobLeavesTheRepositoryAlone)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    writeFile(repo + u"/b.txt"_qs, "b");
    auto panel = panelAt(repo);
    hold();
    panel->stageAll();
    const QUuid id = *panel->jobId();
    panel->cancel();
    // Cancelling a waiting job frees the panel at once, while the held operation is still running.
    EXPECT_FALSE(panel->busy());
    EXPECT_FALSE(panel->jobId());
    EXPECT_EQ(state(id), u"Cancelled"_qs);
    // Releasing gives the queue its chance to run the job after all; the empty index shows that it
    // did not.
    release();
    EXPECT_EQ(gitIn(repo, {u"diff"_qs, u"--cached"_qs, u"--name-only"_qs}), "");
}

TEST_F(GitPanelTest, AConflictOnPullIsReportedAndLeavesTheWorkTreeAsGitLeftIt)
{
    const QString bare = file(u"remote.git"_qs);
    runCommand(u"/usr/bin/git"_qs, {u"init"_qs, u"-q"_qs, u"--bare"_qs, bare});
    const QString ours = committedRepository(file(u"ours"_qs));
    gitIn(ours, {u"remote"_qs, u"add"_qs, u"origin"_qs, bare});
    gitIn(ours, {u"push"_qs, u"-q"_qs, u"-u"_qs, u"origin"_qs, u"main"_qs});
    const QString theirs = file(u"theirs"_qs);
    gitIn(home(), {u"clone"_qs, u"-q"_qs, bare, theirs});
    writeFile(theirs + u"/a.txt"_qs, "theirs\n");
    gitIn(theirs, {u"commit"_qs, u"-qam"_qs, u"Theirs"_qs});
    gitIn(theirs, {u"push"_qs, u"-q"_qs});
    // Both sides now have their own commit on top of the shared first one, so neither tip contains
    // the other and a fast-forward is impossible.
    writeFile(ours + u"/a.txt"_qs, "ours\n");
    gitIn(ours, {u"commit"_qs, u"-qam"_qs, u"Ours"_qs});

    auto panel = panelAt(ours);
    panel->remote(u"Pull"_qs);
    const QUuid id = *panel->jobId();
    settle(*panel);
    EXPECT_EQ(state(id), u"Failed"_qs);
    ASSERT_TRUE(panel->error());
    EXPECT_TRUE(panel->error()->contains(u"fast-forward"_qs)) << panel->error()->toStdString();
    EXPECT_EQ(readFile(ours + u"/a.txt"_qs), "ours\n");
    // The tip is still our own commit: no merge was made and the remote's version was not taken.
    EXPECT_EQ(gitIn(ours, {u"log"_qs, u"-1"_qs, u"--format=%s"_qs}), "Ours\n");
    // The failure shows in two places, the panel's error and an alert of the window. This check
    // also keeps back() off an empty list.
    ASSERT_FALSE(dialogs->alerts.empty());
    EXPECT_TRUE(dialogs->alerts.back().message.contains(u"fast-forward"_qs));
}

TEST_F(GitPanelTest, APlainFolderOffersToInitializeAndCommitsNeedAMessage)
{
    const QString plain = file(u"plain"_qs);
    makeFolder(plain);
    auto panel = panelAt(plain);
    EXPECT_FALSE(panel->repository());
    ASSERT_TRUE(panel->error());
    EXPECT_TRUE(panel->error()->contains(u"not a git repository"_qs));

    panel->initialize();
    settle(*panel);
    ASSERT_TRUE(panel->repository());
    EXPECT_FALSE(panel->error());
    EXPECT_EQ(panel->tab(), u"Changes"_qs);
    EXPECT_TRUE(panel->detail().contains(u"Initialized"_qs));

    panel->setCommitMessage(u" \t "_qs);
    EXPECT_FALSE(panel->canCommit());
    // Spaces and tabs alone disable the commit, but bare line breaks pass canCommit(). That
    // message gets as far as a job and comes back as the panel's error.
    panel->setCommitMessage(u"\n\n"_qs);
    ASSERT_TRUE(panel->canCommit());
    panel->commit();
    settle(*panel);
    EXPECT_EQ(panel->error(), git::GitService::emptyMessageMessage);
}

TEST_F(GitPanelTest, ClonesIntoANewFolderAndOpensItInATab)
{
    const QString source = committedRepository(file(u"source"_qs));
    const QString plain = file(u"plain"_qs);
    makeFolder(plain);
    auto panel = panelAt(plain);
    std::optional<QString> answer = plain;
    QString suggested;
    // The chooser holds answer and suggested by reference and replies at once, so changing answer
    // later steers the next clone.
    panel->setDestinationChooser([&](const QString&, const QString&, const QString& name, const QString&,
                                     std::function<void(std::optional<QString>)> done) {
        suggested = name;
        done(answer);
    });
    panel->setCloneUrl(source);
    panel->clone();
    // The first answer is a folder that already exists, so the clone is refused with
    // cloneTargetMessage.
    settle(*panel);
    EXPECT_EQ(suggested, u"source"_qs);
    EXPECT_EQ(panel->error(), git::GitService::cloneTargetMessage);

    const std::size_t tabs = window->tabs().size();
    // This path does not exist yet, so the clone goes through and adds one tab to the window.
    answer = file(u"copy"_qs);
    panel->clone();
    settle(*panel);
    EXPECT_EQ(readFile(file(u"copy/a.txt"_qs)), "one\n");
    EXPECT_EQ(window->tabs().size(), tabs + 1);
    EXPECT_FALSE(panel->repository()) << "the panel's own folder is still no repository";
    EXPECT_FALSE(panel->error());
    EXPECT_EQ(panel->detail(), u"Cloned copy"_qs);
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs);

    answer.reset();
    panel->clone();
    EXPECT_FALSE(panel->busy()) << "a dismissed panel queues nothing";
}

TEST(GitPanelNames, SuggestsTheLastComponentWithoutItsExtension)
{
    EXPECT_EQ(GitPanel::suggestedCloneName(u"https://example.invalid/org/tool.git"_qs), u"tool"_qs);
    // Only the last extension goes: archive.tar.git gives archive.tar, not archive.
    EXPECT_EQ(GitPanel::suggestedCloneName(u"/srv/git/archive.tar.git"_qs), u"archive.tar"_qs);
    // A URL without a last component and one that does not parse, here for its unclosed bracket,
    // both fall back to the same name.
    EXPECT_EQ(GitPanel::suggestedCloneName(u"https://example.invalid/"_qs), u"Repository"_qs);
    EXPECT_EQ(GitPanel::suggestedCloneName(u"http://[bad"_qs), u"Repository"_qs);
}

} // namespace
