// The Git panel's widgets over real repositories and a real window model:
// what the table and the diff area show, which controls are enabled, and
// screenshots in both appearances.

#include "views/git/gitrepositoryview.h"
#include "model/windowtesting.h"
#include "views/viewtesting.h"

#include "git/gittesting.h"
#include "shared/visiblename.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;
using views::GitRepositoryView;

namespace {

// Adds Git to the window model fixture: SetUp configures Git and opens a window on the home
// folder, and viewAt then builds a view on that window for whichever folder a test has prepared.
class GitRepositoryViewTest : public WindowModelTest {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        // A static function of the same name hides the base one, so the base setup has to be
        // called by hand.
        WindowModelTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        configureGit(temp);
        openWindow(platform::Paths::fileUrl(home()));
    }

    std::unique_ptr<GitRepositoryView> viewAt(const QString& folder)
    {
        // The view borrows the fixture's window and must not outlive it; tests keep the returned
        // pointer in a local.
        auto view = std::make_unique<GitRepositoryView>(*window, folder, nullptr,
            git::GitService(git::GitService::Setup{u"/usr/bin/git"_qs, [] { return QStringList(); }}));
        view->resize(900, 560);
        view->show();
        // Waits for the first load, so callers can read the table at once. EXPECT is used because
        // ASSERT cannot return from a function that yields a value.
        EXPECT_TRUE(waitUntil([&] { return !view->panel().busy(); }));
        return view;
    }
    static QPushButton* button(QWidget& view, const QString& title)
    {
        for (auto* candidate : view.findChildren<QPushButton*>())
            if (candidate->text() == title)
                return candidate;
        ADD_FAILURE() << "no button " << title.toStdString();
        return nullptr;
    }
};

TEST_F(GitRepositoryViewTest, ShowsStrangersNamesAndDiffsAsPlainText)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    writeFile(repo + u"/a.txt"_qs, "<b>not bold</b>\n");
    // A line break could split a table row and U+202E could turn the extension around, so the
    // table has to show this name through visibleName.
    const QString tricky = u"line\nfeed \u202Etxt.exe"_qs;
    writeFile(repo + u'/' + tricky, "x");
    auto view = viewAt(repo);
    auto* table = view->findChild<QTableView*>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->model()->rowCount(), 2);
    // Git's two status letters stand for index and work tree. The blank comes first because the
    // change is not staged, and it must not be trimmed away.
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), u" M"_qs);
    // The status letters are as large as the names beside them.
    const QFont status = table->model()->index(0, 0).data(Qt::FontRole).value<QFont>();
    EXPECT_EQ(QFontInfo(status).pixelSize(), QFontInfo(table->font()).pixelSize());
    EXPECT_TRUE(QFontInfo(status).fixedPitch());
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), u"a.txt"_qs);
    EXPECT_EQ(table->model()->index(1, 1).data().toString(), shared::visibleName(tricky));
    EXPECT_FALSE(table->model()->index(1, 1).data().toString().contains(u'\n'));

    EXPECT_FALSE(button(*view, u"Stage selected"_qs)->isEnabled());
    table->selectRow(0);
    // Selecting in the table reaches the panel as the file's path, and the stage button follows
    // from it.
    EXPECT_EQ(view->panel().selected(), QStringList{u"a.txt"_qs});
    EXPECT_TRUE(button(*view, u"Stage selected"_qs)->isEnabled());
    auto* diff = view->findChild<QPlainTextEdit*>(u"gitDiff"_qs);
    ASSERT_TRUE(diff);
    // The diff is loaded after the selection, so it has to be waited for. Finding the tags
    // literally proves that they were not taken as markup.
    ASSERT_TRUE(waitUntil([&] { return diff->toPlainText().contains(u"+<b>not bold</b>"_qs); }));

    // Many rows selected: both act on all, the diff shows one.
    table->selectAll();
    EXPECT_EQ(view->panel().selected().size(), 2);
}

// Follows one file from change to staged to committed. The selection is made once and never
// cleared by the test, so the buttons must notice by themselves that the selected row has gone.
TEST_F(GitRepositoryViewTest, TheStageButtonsGoDarkWhenACommitEmptiesTheTable)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    writeFile(repo + u"/a.txt"_qs, "two\n");
    auto view = viewAt(repo);
    auto* table = view->findChild<QTableView*>();
    ASSERT_TRUE(table);
    table->selectRow(0);
    button(*view, u"Stage selected"_qs)->click();
    finish();
    // The staged file and its row have to be in place before the commit is clicked, so each
    // operation is waited out.
    ASSERT_TRUE(waitUntil([&] { return !view->panel().busy(); }));
    EXPECT_TRUE(button(*view, u"Unstage"_qs)->isEnabled()) << "the staged path is still a change";
    for (auto* field : view->findChildren<QLineEdit*>())
        if (field->placeholderText() == u"Commit message")
            QTest::keyClicks(field, u"Second"_qs);
    button(*view, u"Commit staged"_qs)->click();
    finish();
    ASSERT_TRUE(waitUntil([&] { return !view->panel().busy(); }));
    ASSERT_EQ(table->model()->rowCount(), 0);
    EXPECT_FALSE(button(*view, u"Stage selected"_qs)->isEnabled());
    EXPECT_FALSE(button(*view, u"Unstage"_qs)->isEnabled());
    // Stage all does not depend on a selection, so it stays enabled over an empty table.
    EXPECT_TRUE(button(*view, u"Stage all"_qs)->isEnabled());
}

TEST_F(GitRepositoryViewTest, ControlsFollowTheFieldsAndTheWork)
{
    const QString repo = committedRepository(file(u"repo"_qs));
    auto view = viewAt(repo);
    auto* commit = button(*view, u"Commit staged"_qs);
    auto* create = button(*view, u"Create"_qs);
    QLineEdit* message = nullptr;
    QLineEdit* branch = nullptr;
    for (auto* field : view->findChildren<QLineEdit*>()) {
        if (field->placeholderText() == u"Commit message")
            message = field;
        if (field->placeholderText() == u"New branch")
            branch = field;
    }
    ASSERT_TRUE(message && branch);
    // Nothing is staged in this repository, yet one visible character will enable the button: it
    // follows the message alone, and blanks do not count as a message.
    EXPECT_FALSE(commit->isEnabled());
    QTest::keyClicks(message, u" \t "_qs);
    EXPECT_FALSE(commit->isEnabled());
    QTest::keyClicks(message, u"x"_qs);
    EXPECT_TRUE(commit->isEnabled());
    EXPECT_FALSE(create->isEnabled());
    QTest::keyClicks(branch, u"  "_qs);
    // Unlike the commit message, a branch name of two blanks is let through, and the refusal then
    // comes back as the panel's error.
    EXPECT_TRUE(create->isEnabled()) << "git judges the name";

    create->click();
    // Checked right after the click with no waiting between, so the busy state must be set within
    // the click itself.
    EXPECT_FALSE(button(*view, u"Refresh"_qs)->isEnabled());
    EXPECT_TRUE(button(*view, u"Cancel"_qs)->isVisible());
    finish();
    ASSERT_TRUE(waitUntil([&] { return !view->panel().busy(); }));
    // The failed command has to end the busy state as well, or Refresh would stay disabled.
    EXPECT_TRUE(view->panel().error().has_value());
    EXPECT_TRUE(button(*view, u"Refresh"_qs)->isEnabled());
    EXPECT_EQ(branch->text(), u"  "_qs) << "fields keep their text";

    // History and Remotes replace the table and the commit row.
    button(*view, u"History"_qs)->click();
    EXPECT_EQ(view->panel().tab(), u"History"_qs);
    EXPECT_FALSE(commit->isVisible());
    auto* history = view->findChild<QPlainTextEdit*>(u"gitHistory"_qs);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->isVisible());
    // Read without waiting, so the history text has to be there as soon as its tab is shown.
    EXPECT_TRUE(history->toPlainText().contains(u"First"_qs));
    EXPECT_TRUE(button(*view, u"Fetch"_qs)->isVisible());
}

TEST_F(GitRepositoryViewTest, Screenshots)
{
    const QString repo = committedRepository(file(u"vostrel-demo"_qs));
    gitIn(repo, {u"branch"_qs, u"feature/preview"_qs});
    writeFile(repo + u"/a.txt"_qs, "one\ntwo\nthree\n");
    writeFile(repo + u"/notes/todo.md"_qs, "- write the docs\n");
    writeFile(repo + u"/src/main.cpp"_qs, "int main() { return 0; }\n");
    const QString plain = file(u"plain"_qs);
    makeFolder(plain);
    for (const bool dark : {false, true}) {
        // The palette is set before the views are built, and each appearance gets new ones.
        QApplication::setPalette(appearance(dark));
        auto view = viewAt(repo);
        view->findChild<QTableView*>()->selectRow(0);
        auto* diff = view->findChild<QPlainTextEdit*>(u"gitDiff"_qs);
        ASSERT_TRUE(diff);
        // Keeps the picture from being taken before the diff arrives. The text +two comes from
        // a.txt, so this also confirms that row 0 is that file.
        ASSERT_TRUE(waitUntil([&] { return diff->toPlainText().contains(u"+two"_qs); }));
        saveScreenshot(*view, dark ? u"gitrepositoryview-dark"_qs : u"gitrepositoryview-light"_qs);
        // A folder without a repository gives the view's empty state.
        auto empty = viewAt(plain);
        saveScreenshot(*empty, dark ? u"gitrepositoryview-empty-dark"_qs : u"gitrepositoryview-empty-light"_qs);
    }
    // The palette belongs to the whole application, so the light one is put back for tests that
    // run later.
    QApplication::setPalette(appearance(false));
}

} // namespace
