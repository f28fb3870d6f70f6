// The pane view and its navigation bar on real folders: the first road of
// a new user (type a path, see its items, up, back, forward, a missing
// path), the address field's kinds of text, the breadcrumbs and their
// folder popover, and the pane's states with their screenshots.

#include "model/panetesting.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"
#include "support/testsupport.h"
#include "views/frame/breadcrumbfolders.h"
#include "views/frame/explorerpane.h"
#include "views/frame/navigationbar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tarnwick {
namespace {

namespace Paths = platform::Paths;
using test::TempFolder;
using ::testing::ElementsAre;
using views::BreadcrumbFolders;
using views::ExplorerPane;
using views::NavigationBar;

// Keeps one QApplication alive around the whole run, since widgets cannot exist without one and a
// process may hold only one at a time. Googletest calls SetUp before the first test and TearDown
// after the last.
class Application : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "navigation_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        // A fixed style keeps metrics and screenshots from depending on the desktop's own style.
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    // Destroys the application while main is still running, not during the destruction of static
    // objects.
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};
// Registered during static initialisation, which comes before the tests are run. Googletest takes
// ownership of the environment, so nothing here deletes it.
const auto* const application = ::testing::AddGlobalTestEnvironment(new Application);

// What the views asked of the window.
struct Requests {
    // Each alert is a title and its message, in the order they were raised. Tests that run several
    // cases assign an empty Requests before each one, so that a record from one case cannot
    // satisfy the next.
    std::vector<std::pair<QString, QString>> alerts;
    QStringList opened;
    std::vector<QUrl> terminals;
    int activations = 0;
};

// A listing that waits until the test lets it go.
class SlowBackend final : public model::PaneBackend {
public:
    explicit SlowBackend(std::shared_ptr<model::PaneBackend> inner)
        : m_inner(std::move(inner))
    {
    }
    // Blocks the calling thread until release() is called and only then forwards to the real
    // backend. The cancel token is not consulted during the wait, so a test has to release the
    // backend before it waits for the pane to settle.
    std::int64_t listLocations(const std::vector<QUrl>& folders, const std::optional<QString>& query, bool hidden,
        const platform::CancelToken& cancel, const BatchSink& sink) override
    {
        std::unique_lock lock(m_mutex);
        // The condition covers a release that came before the wait as well as a spurious wake-up.
        // The lock is given up before forwarding, so one listing does not hold back another or a
        // call to release().
        m_released.wait(lock, [&] { return m_open; });
        lock.unlock();
        return m_inner->listLocations(folders, query, hidden, cancel, sink);
    }
    // Search, translation and folder sizes pass straight through. Only listings are held back.
    storage::DirectoryListing search(
        const std::vector<QUrl>& roots, const storage::SearchOptions& options, const platform::CancelToken& cancel) override
    {
        return m_inner->search(roots, options, cancel);
    }
    std::optional<storage::SearchOptions> translate(const QString& text, const storage::SearchOptions& base) override
    {
        return m_inner->translate(text, base);
    }
    std::int64_t directorySize(const QUrl& folder, const platform::CancelToken& cancel) override
    {
        return m_inner->directorySize(folder, cancel);
    }
    // The flag is set under the mutex, so a listing thread cannot test it, miss the notification
    // and then sleep on. The gate stays open afterwards, and later listings go through without
    // waiting.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_released.notify_all();
    }

private:
    std::shared_ptr<model::PaneBackend> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_released;
    // Guarded by m_mutex. It goes from false to true once and is not reset.
    bool m_open = false;
};

// Gives each test its own temporary folder, settings file and record of requests. Tests create a
// pane from the fixture, wrap it with window(), and declare them in that order so that the views
// are destroyed before the pane they show.
class NavigationTest : public ::testing::Test {
protected:
    NavigationTest()
        : defaults(temp.file(QStringLiteral("defaults.json")))
        , settings(defaults, model::StandardFolders{QDir::homePath()})
    {
        // The common tree is alpha, holding inner, one.txt and two.txt, and an empty folder named
        // empty. Tests rely on these counts, such as the three rows expected for alpha, so an
        // addition here affects them.
        mkdir(QStringLiteral("alpha"));
        touch(QStringLiteral("alpha/one.txt"));
        touch(QStringLiteral("alpha/two.txt"));
        mkdir(QStringLiteral("alpha/inner"));
        mkdir(QStringLiteral("empty"));
    }

    QString at(const QString& relative) const { return temp.path() + QLatin1Char('/') + relative; }
    // Creates missing parents as well. A failed assertion in this helper, as in touch(), leaves
    // only the helper: the test is marked failed but runs on.
    void mkdir(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(at(relative))); }
    void touch(const QString& relative) const
    {
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Starts from the standalone actions and replaces those that the tests observe. The callbacks
    // hold a pointer to the fixture, and every set made here records into the same requests.
    views::WindowActions actions()
    {
        views::WindowActions actions = views::WindowActions::standalone(nullptr);
        actions.alert = [this](const QString& title, const QString& message) {
            requests.alerts.emplace_back(title, message);
        };
        // Takes its own copy of the alert callback, because the local actions object is gone by
        // the time a path is typed. The recording alert therefore has to be assigned before this
        // line, or the copy would be the standalone one.
        actions.openPath = [this, alert = actions.alert](const QString& text, model::PaneViewModel& pane) {
            requests.opened.append(text);
            if (realOpen)
                views::openTypedPath(text, pane, alert);
        };
        actions.terminal = [this](const QUrl& folder) { requests.terminals.push_back(folder); };
        actions.activate = [this](const QUuid&) { ++requests.activations; };
        return actions;
    }

    // A window of one pane: the navigation bar above the pane view.
    struct Window {
        // Owns the bar and the view below as child widgets, so the plain pointers stay valid
        // exactly as long as this struct lives.
        QWidget widget;
        NavigationBar* bar = nullptr;
        ExplorerPane* view = nullptr;
    };
    // Builds the window without showing it. A test that depends on visibility, exposure or
    // keyboard focus shows it itself, and the others work on the hidden widgets.
    std::unique_ptr<Window> window(model::PaneViewModel& pane)
    {
        auto window = std::make_unique<Window>();
        auto* column = new QVBoxLayout(&window->widget);
        column->setContentsMargins(0, 0, 6, 6);
        window->bar = new NavigationBar(settings, actions(), &window->widget);
        window->bar->setPane(&pane);
        window->view = new ExplorerPane(settings, pane, actions(), &window->widget);
        column->addWidget(window->bar);
        column->addWidget(window->view, 1);
        window->widget.resize(720, 420);
        return window;
    }

    // Reads the row texts in display order from the list named "items". The view must already have
    // created that list.
    static QStringList shownItems(const ExplorerPane& view)
    {
        QStringList names;
        const auto* list = view.findChild<QListWidget*>(QStringLiteral("items"));
        for (int row = 0; row < list->count(); ++row)
            names.append(list->item(row)->text());
        return names;
    }

    // Finds a button by its object name, at any depth below the parent, and gives null when there
    // is none.
    static QToolButton* button(QWidget& parent, const char* name)
    {
        return parent.findChild<QToolButton*>(QLatin1String(name));
    }

    // Goes through real key events, unlike the tests that emit the field's signals. The text
    // already in the field is selected first, so the typed path replaces it, and Return submits
    // it.
    void typeAddress(NavigationBar& bar, const QString& text)
    {
        bar.focusAddress();
        auto* field = bar.findChild<QLineEdit*>(QStringLiteral("address"));
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    void screenshot(QWidget& widget, const QString& name)
    {
        widget.grab().save(QStringLiteral("screenshot-%1.png").arg(name));
    }

    // The order of these members matters. The settings file lies in temp and the settings are read
    // through defaults, so each is built after what it uses and destroyed before it.
    TempFolder temp;
    platform::UserDefaults defaults;
    model::SettingsService settings;
    test::PaneFixture fixture;
    Requests requests;
    // When false, openPath only records the text and the pane stays where it is. Tests of the
    // address field use this to check what was handed over without opening it.
    bool realOpen = true;
};

TEST_F(NavigationTest, FirstRoadTypedPathUpBackForwardAndMissingPath)
{
    // Without a starting folder the pane shows its home content, which has no parent, so the up
    // button must be disabled.
    auto pane = fixture.pane(std::nullopt);
    auto shown = window(*pane);
    shown->widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown->widget));
    EXPECT_EQ(shown->view->content(), ExplorerPane::Content::home);
    EXPECT_FALSE(button(*shown->bar, "up")->isEnabled());

    typeAddress(*shown->bar, at(QStringLiteral("alpha")));
    // Waits on the rows themselves, since the listing arrives later than the key press. Only once
    // three rows are there does the test compare their names and order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownItems(*shown->view).size() == 3; }, 10000));
    EXPECT_THAT(shownItems(*shown->view), ElementsAre("inner", "one.txt", "two.txt"));
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::breadcrumbs);
    const auto segments = shown->bar->findChildren<QToolButton*>(QStringLiteral("segment"));
    ASSERT_FALSE(segments.isEmpty());
    EXPECT_EQ(segments.back()->text(), QStringLiteral("alpha"));

    // A click in the pane makes it the active one and still reaches the list.
    const int activations = requests.activations;
    auto* list = shown->view->findChild<QListWidget*>(QStringLiteral("items"));
    // visualItemRect() is in the viewport's coordinates, so the click goes to the viewport and not
    // to the list. The activation count only has to rise, as one click may report more than once.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    EXPECT_GT(requests.activations, activations);
    EXPECT_EQ(list->currentRow(), 1);

    QTest::mouseClick(button(*shown->bar, "up"), Qt::LeftButton);
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(temp.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownItems(*shown->view).contains("alpha"); }, 10000));

    // History changes as soon as back or forward is pressed, so these checks do not wait for the
    // listing.
    QTest::mouseClick(button(*shown->bar, "back"), Qt::LeftButton);
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(at(QStringLiteral("alpha"))));
    ASSERT_TRUE(button(*shown->bar, "forward")->isEnabled());
    QTest::mouseClick(button(*shown->bar, "forward"), Qt::LeftButton);
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(temp.path()));

    // The spy starts here, after the first typed address, so its counts cover only the closings
    // that follow: one for Return and a second for Escape.
    QSignalSpy closed(shown->bar, &NavigationBar::addressClosed);
    const QString missing = at(QStringLiteral("nowhere"));
    typeAddress(*shown->bar, missing);
    EXPECT_EQ(closed.count(), 1) << "Enter hands the keyboard back to the items";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.alerts.empty(); }, 10000));
    EXPECT_EQ(requests.alerts.front(), std::make_pair(QStringLiteral("Couldn’t open this location"), missing));
    // A refused path leaves the history as it was: the pane is still at the temporary folder
    // reached by forward.
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(temp.path()));

    // Ctrl+L again selects the address, in the field or from outside it, so
    // that typing replaces the refused text.
    shown->widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown->widget));
    auto* field = shown->bar->findChild<QLineEdit*>(QStringLiteral("address"));
    shown->bar->focusAddress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    EXPECT_EQ(field->selectedText(), temp.path());
    // setText() leaves nothing selected. The whole text being selected after the key press is
    // therefore the work of the field's own Ctrl+L handling, and it keeps the refused text instead
    // of putting back the current folder.
    field->setText(missing);
    QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), missing);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 2);
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::breadcrumbs);
}

TEST_F(NavigationTest, AddressTextsInALocalPane)
{
    realOpen = false;
    const QString alpha = at(QStringLiteral("alpha"));
    auto pane = fixture.pane(Paths::fileUrl(alpha));
    ASSERT_TRUE(test::settle(*pane));
    auto shown = window(*pane);

    // An empty alert title means that no alert is expected. No terminal means none may be
    // requested, and no location means that the pane must still be at alpha.
    struct Case {
        QString typed;
        QStringList opened;
        QString alertTitle;
        std::optional<QString> terminal;
        std::optional<QString> location;
    };
    const QString location = QStringLiteral("Couldn’t open this location");
    const QString terminal = QStringLiteral("Couldn’t open Terminal");
    // Line breaks at the ends are dropped but spaces are kept, so the first text becomes "  spaced
    // name ". "/t" alone takes the pane's folder and "/t cd" takes the folder given. Schemes match
    // in either case: a tarnwick address moves the pane directly, while a file address becomes a
    // plain path for openPath. A file address may name localhost, but another host is refused.
    const Case cases[] = {
        {QStringLiteral("\n  spaced name \n"), {QStringLiteral("  spaced name ")}, {}, {}, {}},
        {QStringLiteral("~"), {QStringLiteral("~")}, {}, {}, {}},
        {QStringLiteral("/t"), {}, {}, alpha, {}},
        {QStringLiteral("/t cd ") + temp.path(), {}, {}, temp.path(), {}},
        {QStringLiteral("/t cd ") + at(QStringLiteral("nowhere")), {}, terminal, {}, {}},
        {QStringLiteral("/t open"), {}, terminal, {}, {}},
        {QStringLiteral("TARNWICK://") + at(QStringLiteral("empty")), {}, {}, {}, at(QStringLiteral("empty"))},
        {QStringLiteral("tarnwick://") + at(QStringLiteral("nowhere")), {}, location, {}, {}},
        {QStringLiteral("tarnwick://host") + temp.path(), {}, location, {}, {}},
        {QStringLiteral("file://localhost") + temp.path(), {temp.path()}, {}, {}, {}},
        {QStringLiteral("file://") + at(QStringLiteral("alpha/one.txt")), {at(QStringLiteral("alpha/one.txt"))}, {}, {}, {}},
        {QStringLiteral("FILE://elsewhere") + temp.path(), {}, location, {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.typed.toStdString());
        requests = {};
        // An earlier case may have moved the pane, as the one for the empty folder does, so each
        // starts again from alpha.
        pane->navigate(Paths::fileUrl(alpha));
        auto* field = shown->bar->findChild<QLineEdit*>(QStringLiteral("address"));
        shown->bar->focusAddress();
        // Typed into the field as the user would; line breaks pasted.
        field->setText(test.typed);
        // QLineEdit emits textEdited only for edits by the user, not for setText(), so the test
        // sends it itself before Return.
        emit field->textEdited(test.typed);
        emit field->returnPressed();
        EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::breadcrumbs);
        EXPECT_EQ(requests.opened, test.opened);
        EXPECT_EQ(requests.alerts.empty() ? QString() : requests.alerts.front().first, test.alertTitle);
        // The message repeats the text exactly as typed only for a refused location. For a refused
        // terminal just the title is compared.
        if (test.alertTitle == location) {
            EXPECT_EQ(requests.alerts.front().second, test.typed);
        }
        // Asserted rather than expected, because front() below needs an entry to be there.
        ASSERT_EQ(requests.terminals.size(), test.terminal ? 1u : 0u);
        if (test.terminal) {
            EXPECT_EQ(requests.terminals.front(), Paths::fileUrl(*test.terminal));
        }
        EXPECT_EQ(pane->history().current(), Paths::fileUrl(test.location.value_or(alpha)));
    }
}

TEST_F(NavigationTest, AddressTextsInAnArchivePaneStayInsideOrAreRefused)
{
    realOpen = false;
    auto pane = fixture.pane(Paths::fileUrl(temp.path()));
    ASSERT_TRUE(test::settle(*pane));
    // box.zip is never written to disk. The pane is told it is inside that archive, and the next
    // line supplies the members directly: one folder entry and one file within it.
    pane->openVirtual(shared::VirtualLocation::archive(Paths::fileUrl(at(QStringLiteral("box.zip"))), {}));
    pane->archiveSession().setEntries({{QStringLiteral("docs/"), 0, true}, {QStringLiteral("docs/a.txt"), 0, false}});
    auto shown = window(*pane);

    struct Case {
        QString typed;
        QString alertTitle;
        QString path; // where the pane is afterwards
        bool virtualAfter = true;
    };
    const QString location = QStringLiteral("Couldn’t open this location");
    // The third text shows how a path is resolved: "." is skipped, ".." returns from /docs to the
    // root and docs enters it again, giving "/docs". A name without a leading slash is refused, as
    // is a file address of the archive itself, while a file address of a local folder leaves the
    // archive.
    const Case cases[] = {
        // No local folder here: Terminal is refused, and "/t" is no path.
        {QStringLiteral("/t"), QStringLiteral("Couldn’t open Terminal"), QStringLiteral("/")},
        {QStringLiteral("docs"), location, QStringLiteral("/")},
        {QStringLiteral("/docs/./../docs"), {}, QStringLiteral("/docs")},
        {QStringLiteral("file://") + at(QStringLiteral("box.zip")), location, QStringLiteral("/")},
        {QStringLiteral("file://") + at(QStringLiteral("alpha")), {}, {}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.typed.toStdString());
        requests = {};
        // A case that ends outside the archive leaves the pane local. It is reopened here so that
        // cases can stand in any order.
        if (!pane->isVirtual())
            pane->openVirtual(shared::VirtualLocation::archive(Paths::fileUrl(at(QStringLiteral("box.zip"))), {}));
        pane->navigateVirtualPath(QStringLiteral("/"));
        shown->bar->focusAddress();
        auto* field = shown->bar->findChild<QLineEdit*>(QStringLiteral("address"));
        EXPECT_EQ(field->text(), QStringLiteral("/"));
        // The field still holds "/", as just checked, and the typed text travels only in the
        // signal. The bar must therefore use the text it gets from textEdited and not read the
        // field on Return.
        emit field->textEdited(test.typed);
        emit field->returnPressed();
        EXPECT_EQ(requests.alerts.empty() ? QString() : requests.alerts.front().first, test.alertTitle);
        EXPECT_TRUE(requests.terminals.empty());
        // This holds for the file address of alpha too: from an archive the pane goes there
        // itself, where a local pane hands the path to openPath.
        EXPECT_TRUE(requests.opened.isEmpty());
        EXPECT_EQ(pane->isVirtual(), test.virtualAfter);
        if (test.virtualAfter)
            EXPECT_EQ(pane->navigationPath(), test.path);
        else
            EXPECT_EQ(pane->history().current(), Paths::fileUrl(at(QStringLiteral("alpha"))));
    }
}

// An archive's segments follow the folders that hold it: those lead out of
// the archive to the local folder, and their chevrons list local folders.
TEST_F(NavigationTest, AnArchivesBreadcrumbsStartAtTheFoldersHoldingIt)
{
    auto pane = fixture.pane(std::nullopt);
    pane->openVirtual(shared::VirtualLocation::archive(Paths::fileUrl(at(QStringLiteral("box.zip"))), {}));
    pane->archiveSession().setEntries({{QStringLiteral("docs/"), 0, true}, {QStringLiteral("docs/a.txt"), 0, false}});
    ASSERT_TRUE(pane->navigateVirtualPath(QStringLiteral("/docs")));
    auto shown = window(*pane);
    // Lets queued work of the new widgets run before the segments are collected.
    QCoreApplication::processEvents();

    const auto segments = shown->bar->findChildren<QToolButton*>(QStringLiteral("segment"));
    QStringList names;
    for (const auto* segment : segments)
        names << segment->text();
    const QStringList folders = temp.path().split(u'/', Qt::SkipEmptyParts);
    // The three extra segments are the root in front and the archive and docs at the end. For a
    // temporary folder /tmp/x, with two parts, the five are the root, tmp, x, box.zip and docs.
    ASSERT_EQ(names.size(), folders.size() + 3) << names.join(u'|').toStdString();
    EXPECT_EQ(names.front(), shared::NativeLocalization::text(QStringLiteral("Macintosh HD")));
    EXPECT_EQ(names.mid(1, folders.size()), folders);
    EXPECT_EQ(names.mid(folders.size() + 1), (QStringList{QStringLiteral("box.zip"), QStringLiteral("docs")}));
    EXPECT_FALSE(shown->bar->findChild<QLabel*>(QStringLiteral("homeText")));

    auto chevrons = shown->bar->findChildren<BreadcrumbFolders*>();
    ASSERT_EQ(chevrons.size(), segments.size());
    // Each segment has one chevron. Index 0 is the root and the folder parts follow from 1, so the
    // index equal to their number is the folder that holds the archive.
    BreadcrumbFolders& holder = *chevrons.at(folders.size());
    holder.setShowing(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !holder.loading(); }, 5000));
    EXPECT_THAT(holder.folders(), ElementsAre("alpha", "empty", "home"));
    holder.setShowing(false);

    // One past the holding folder is box.zip itself, and clicking it goes to the archive's root
    // without leaving the archive.
    QTest::mouseClick(segments.at(folders.size() + 1), Qt::LeftButton);
    EXPECT_EQ(pane->navigationPath(), QStringLiteral("/"));
    ASSERT_TRUE(pane->isVirtual());
    // The click replaces the segments, and the old buttons wait for deferred deletion. Flushing it
    // here keeps the next search from finding them among the new ones and shifting the index. The
    // pointers collected earlier must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(shown->bar->findChildren<QToolButton*>(QStringLiteral("segment")).at(folders.size()),
        Qt::LeftButton);
    EXPECT_FALSE(pane->isVirtual());
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(temp.path()));
}

TEST_F(NavigationTest, BreadcrumbsKeepTheDeepestThirtyLevels)
{
    QString deep;
    for (int level = 1; level <= 40; ++level)
        deep += QStringLiteral("/l%1").arg(level);
    // The path has 41 places, the root and forty levels, and thirty are kept, from l11 to l40.
    // Cutting the path just before "/l12" leaves the one ending in /l11, which must come first.
    const auto list = NavigationBar::breadcrumbs(Paths::fileUrl(deep));
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(Paths::localPath(list.front()), deep.left(deep.indexOf(QStringLiteral("/l12"))));
    EXPECT_EQ(list.back(), Paths::fileUrl(deep));

    const auto root = NavigationBar::breadcrumbs(Paths::fileUrl(QStringLiteral("/")));
    ASSERT_EQ(root.size(), 1u);
    const auto two = NavigationBar::breadcrumbs(Paths::fileUrl(QStringLiteral("/a/b")));
    EXPECT_THAT(two, ElementsAre(Paths::fileUrl("/"), Paths::fileUrl("/a"), Paths::fileUrl("/a/b")));
}

TEST_F(NavigationTest, SearchModeFilterRowAndEditingFollowTheQuery)
{
    // Set before the window is built, so that the filter row is there from the start.
    settings.setFilterVisible(true);
    auto pane = fixture.pane(Paths::fileUrl(at(QStringLiteral("alpha"))));
    ASSERT_TRUE(test::settle(*pane));
    auto shown = window(*pane);
    auto* filter = shown->bar->findChild<QLineEdit*>(QStringLiteral("filter"));
    auto* search = shown->bar->findChild<QLineEdit*>(QStringLiteral("search"));

    // The filter row and the search field are two views of the pane's one query. Typing in either
    // must fill the other and switch the bar to search mode.
    QTest::keyClicks(filter, QStringLiteral("one"));
    EXPECT_EQ(pane->query(), QStringLiteral("one"));
    EXPECT_EQ(search->text(), QStringLiteral("one"));
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::search);

    // The address command ends the search and empties the filter at once.
    shown->bar->focusAddress();
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::editing);
    EXPECT_TRUE(pane->query().isEmpty());
    EXPECT_TRUE(filter->text().isEmpty());

    QTest::keyClick(shown->bar->findChild<QLineEdit*>(QStringLiteral("address")), Qt::Key_Escape);
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::breadcrumbs);
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(at(QStringLiteral("alpha"))));

    // Return with an empty filter searches nothing; the clear button ends the mode.
    shown->bar->focusSearch();
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::search);
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(pane->recursiveSearch());
    QTest::keyClicks(search, QStringLiteral("t"));
    EXPECT_EQ(filter->text(), QStringLiteral("t"));
    QTest::mouseClick(button(*shown->bar, "clear"), Qt::LeftButton);
    EXPECT_EQ(shown->bar->mode(), NavigationBar::Mode::breadcrumbs);
    EXPECT_TRUE(filter->text().isEmpty());
}

TEST_F(NavigationTest, PaneStatesLoadingEmptyErrorAndBanner)
{
    // The slow backend wraps the fixture's real one and takes its place before the pane is
    // created, because the pane gets its backend from the fixture.
    auto slow = std::make_shared<SlowBackend>(fixture.backend);
    fixture.backend = slow;
    auto pane = fixture.pane(Paths::fileUrl(at(QStringLiteral("alpha"))));
    auto shown = window(*pane);
    shown->widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown->widget));

    // The listing waits on the file system; the window does not, and shows
    // the card once the wait is longer than a moment.
    EXPECT_EQ(shown->view->overlay(), ExplorerPane::Overlay::loading);
    QWidget* card = shown->view->findChild<QWidget*>(QStringLiteral("loadingCard"));
    // The overlay state is loading at once, but the card appears only after a delay, so its
    // visibility has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->isVisible(); }));
    EXPECT_FALSE(shown->view->findChild<QWidget*>(QStringLiteral("stop"))->isVisible());
    // Typing while the listing is blocked shows that the wait is not on the interface thread. The
    // query is emptied again before the release, so that the folder appears unfiltered.
    QTest::keyClicks(shown->bar->findChild<QLineEdit*>(QStringLiteral("search")), QStringLiteral("o"));
    EXPECT_EQ(pane->query(), QStringLiteral("o"));
    pane->setQuery({});
    // Has to come before settle(), which could not succeed while the listing is held.
    slow->release();
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(shown->view->overlay(), ExplorerPane::Overlay::none);
    screenshot(shown->widget, QStringLiteral("pane-folder-light"));

    pane->navigate(Paths::fileUrl(at(QStringLiteral("empty"))));
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(shown->view->overlay(), ExplorerPane::Overlay::empty);
    EXPECT_EQ(shown->view->findChild<QLabel*>(QStringLiteral("emptyText"))->text(), "This folder is empty");
    EXPECT_FALSE(shown->view->findChild<QPushButton*>(QStringLiteral("searchSubfolders"))->isVisible());
    screenshot(shown->widget, QStringLiteral("pane-empty-light"));

    pane->navigate(Paths::fileUrl(at(QStringLiteral("alpha"))));
    ASSERT_TRUE(test::settle(*pane));
    pane->setQuery(QStringLiteral("zzz"));
    // Filtering is followed by polling the overlay rather than by settle(). The same empty overlay
    // now has another text and offers to search subfolders, which it did not for a folder without
    // a query.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->view->overlay() == ExplorerPane::Overlay::empty; }, 5000));
    EXPECT_EQ(shown->view->findChild<QLabel*>(QStringLiteral("emptyText"))->text(), "No matching items");
    EXPECT_TRUE(shown->view->findChild<QPushButton*>(QStringLiteral("searchSubfolders"))->isVisible());

    pane->setQuery(QStringLiteral("t"));
    // Setting the query only filters the folder. The refresh that follows is what brings up the
    // search banner, whose clear button must then empty the query as well as hide the banner.
    pane->refresh(true);
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_TRUE(shown->view->findChild<QWidget*>(QStringLiteral("searchBanner"))->isVisible());
    screenshot(shown->widget, QStringLiteral("pane-search-light"));
    QTest::mouseClick(shown->view->findChild<QPushButton*>(QStringLiteral("clearSearch")), Qt::LeftButton);
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_TRUE(pane->query().isEmpty());
    EXPECT_FALSE(shown->view->findChild<QWidget*>(QStringLiteral("searchBanner"))->isVisible());

    pane->navigate(Paths::fileUrl(at(QStringLiteral("nowhere"))));
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(shown->view->content(), ExplorerPane::Content::error);
    EXPECT_FALSE(shown->view->findChild<QLabel*>(QStringLiteral("errorText"))->text().isEmpty());
    screenshot(shown->widget, QStringLiteral("pane-error-light"));
    touch(QStringLiteral("nowhere"));
    QFile::remove(at(QStringLiteral("nowhere")));
    // After these steps nowhere exists as a folder, so the button can succeed on the location that
    // just failed, without a new navigation.
    mkdir(QStringLiteral("nowhere"));
    QTest::mouseClick(shown->view->findChild<QPushButton*>(QStringLiteral("tryAgain")), Qt::LeftButton);
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(shown->view->content(), ExplorerPane::Content::files);
}

TEST_F(NavigationTest, DarkScreenshotsAndAccentBorder)
{
    // Appearance is applied to the whole application, which all tests share. The last two lines
    // put it back to System so that later tests do not run in dark.
    settings.setAppearance(QStringLiteral("Dark"));
    settings.applyAppearance();
    auto pane = fixture.pane(Paths::fileUrl(at(QStringLiteral("alpha"))));
    ASSERT_TRUE(test::settle(*pane));
    auto shown = window(*pane);
    shown->view->setTabState(true, true);
    EXPECT_TRUE(shown->view->accentBorder());
    shown->widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown->widget));
    screenshot(shown->widget, QStringLiteral("pane-folder-dark"));
    pane->navigate(Paths::fileUrl(at(QStringLiteral("empty"))));
    ASSERT_TRUE(test::settle(*pane));
    screenshot(shown->widget, QStringLiteral("pane-empty-dark"));
    pane->navigate(Paths::fileUrl(at(QStringLiteral("alpha"))));
    ASSERT_TRUE(test::settle(*pane));
    pane->setQuery(QStringLiteral("t"));
    pane->refresh(true);
    ASSERT_TRUE(test::settle(*pane));
    screenshot(shown->widget, QStringLiteral("pane-search-dark"));
    pane->navigate(Paths::fileUrl(at(QStringLiteral("nowhere"))));
    ASSERT_TRUE(test::settle(*pane));
    screenshot(shown->widget, QStringLiteral("pane-error-dark"));
    // The second argument stays true in both calls, so here it is the first one that decides
    // whether the accent border is drawn.
    shown->view->setTabState(false, true);
    EXPECT_FALSE(shown->view->accentBorder());
    settings.setAppearance(QStringLiteral("System"));
    settings.applyAppearance();
}

// A folder's name shows every character in its crumb: no reversed end, no
// invisible space, no shortcut letter.
TEST_F(NavigationTest, ACrumbShowsEveryCharacterOfItsFoldersName)
{
    // U+202E reverses the text after it and U+200B is invisible, so both must appear as bracketed
    // code points. A single "&" in a button's text marks a shortcut letter, which is why the
    // expected text doubles it. The crumb is "R&&D_[U+202E]fdp[U+200B]".
    const QString odd = QStringLiteral("R&D_") + QChar(0x202E) + QStringLiteral("fdp") + QChar(0x200B);
    mkdir(odd);
    auto pane = fixture.pane(Paths::fileUrl(at(odd)));
    ASSERT_TRUE(test::settle(*pane));
    auto shown = window(*pane);
    shown->widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown->widget));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto segments = shown->bar->findChildren<QToolButton*>(QStringLiteral("segment"));
        return !segments.isEmpty() && segments.back()->text() == QStringLiteral("R&&D_[U+202E]fdp[U+200B]");
    }, 10000));
}

TEST(BreadcrumbFoldersNames, ArchiveFoldersFromEntries)
{
    using model::ArchiveMember;
    // The archive lists only a file, so its folders have to be derived from the path: the root
    // shows a, and /a shows b. In /a/b the only thing left is c.txt, which is no folder, so the
    // list is empty.
    const std::vector<ArchiveMember> nested{{QStringLiteral("a/b/c.txt"), 0, false}};
    EXPECT_THAT(BreadcrumbFolders::archiveFolders(nested, "/"), ElementsAre("a"));
    EXPECT_THAT(BreadcrumbFolders::archiveFolders(nested, "/a"), ElementsAre("b"));
    EXPECT_TRUE(BreadcrumbFolders::archiveFolders(nested, "/a/b").isEmpty());

    // Folders come both from an explicit entry, docs/, and from member paths. Ten files below many
    // must yield that name once, and readme at the root must not appear.
    std::vector<ArchiveMember> mixed{{QStringLiteral("docs/"), 0, true}, {QStringLiteral("readme"), 0, false}};
    for (int index = 0; index < 10; ++index)
        mixed.push_back({QStringLiteral("many/f%1").arg(index), false});
    EXPECT_THAT(BreadcrumbFolders::archiveFolders(mixed, "/"), ElementsAre("docs", "many"));

    // Names that are no single component never become a location.
    EXPECT_THAT(BreadcrumbFolders::singleComponents({"ok", ".", "..", "a/b", QStringLiteral("n%1ul").arg(QChar(0)), ""}),
        ElementsAre("ok"));

    QStringList names{"Beta 10", "beta 2", "alpha", "Beta"};
    // Sorts in place, ignoring case and comparing digits as numbers: "beta 2" comes before "Beta
    // 10", although the character 1 sorts before 2.
    BreadcrumbFolders::sortNames(names);
    EXPECT_THAT(names, ElementsAre("alpha", "Beta", "beta 2", "Beta 10"));
}

TEST_F(NavigationTest, LocalPopoverListsFoldersOnlyAndNavigates)
{
    mkdir(QStringLiteral("alpha/.dot"));
    mkdir(QStringLiteral("alpha/Folder 10"));
    mkdir(QStringLiteral("alpha/Folder 2"));
    // alpha now holds a hidden folder, a link to a folder and plain files. None of these may be
    // listed, so just three names remain, with Folder 2 ahead of Folder 10.
    ASSERT_TRUE(QFile::link(at(QStringLiteral("alpha/inner")), at(QStringLiteral("alpha/link"))));
    auto pane = fixture.pane(Paths::fileUrl(temp.path()));
    ASSERT_TRUE(test::settle(*pane));
    BreadcrumbFolders chevron(*pane, Paths::fileUrl(at(QStringLiteral("alpha"))), {});
    chevron.setShowing(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chevron.loading(); }, 5000));
    EXPECT_THAT(chevron.folders(), ElementsAre("Folder 2", "Folder 10", "inner"));
    auto rows = chevron.popover()->findChildren<QToolButton*>(QStringLiteral("row"));
    ASSERT_EQ(rows.size(), 3);
    // The third row is inner. Choosing it has to close the popover and move the pane the chevron
    // was built for.
    QTest::mouseClick(rows.at(2), Qt::LeftButton);
    EXPECT_FALSE(chevron.showing());
    EXPECT_EQ(pane->history().current(), Paths::fileUrl(at(QStringLiteral("alpha/inner"))));

    BreadcrumbFolders missing(*pane, Paths::fileUrl(at(QStringLiteral("nowhere"))), {});
    missing.setShowing(true);
    // A folder that does not exist must end the loading state and give an error text, not leave
    // the popover waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !missing.loading(); }, 5000));
    EXPECT_FALSE(missing.error().isEmpty());

    // A name shows every character: no reversed end, no shortcut letter.
    mkdir(QStringLiteral("beta/R&D_") + QChar(0x202E) + QStringLiteral("fdp"));
    BreadcrumbFolders marked(*pane, Paths::fileUrl(at(QStringLiteral("beta"))), {});
    marked.setShowing(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !marked.loading(); }, 5000));
    auto* row = marked.popover()->findChild<QToolButton*>(QStringLiteral("row"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("R&&D_[U+202E]fdp"));
}

TEST_F(NavigationTest, ServerPopoverDropsLateListingsAndUnsafeNames)
{
    auto pane = fixture.pane(std::nullopt);
    QStringList moves;
    pane->openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/srv")));
    // A server pane reports a move as a command word, and recording it here lets the test check
    // the target path without a connection.
    pane->virtualAction = [&](const QString& command) { moves.append(command); };
    // Hides the fixture's member of the same name within this test. There is one promise for each
    // listing asked for, in the order of opening.
    std::vector<std::shared_ptr<QPromise<QStringList>>> requests;
    // Plays the server: the future it returns stays unanswered until the test adds a result to the
    // stored promise, so answers can arrive late or out of order. The promise has to be started
    // before it accepts results.
    auto remote = [&](model::PaneViewModel&, const QString&) -> std::optional<QFuture<QStringList>> {
        auto promise = std::make_shared<QPromise<QStringList>>();
        promise->start();
        requests.push_back(promise);
        return promise->future();
    };
    BreadcrumbFolders chevron(*pane, Paths::fileUrl(QStringLiteral("/srv")), remote);

    // Opening, closing and opening again asks twice. The first request is now out of date, and its
    // answer must neither fill the list nor end the loading of the second.
    chevron.setShowing(true);
    chevron.setShowing(false);
    chevron.setShowing(true);
    ASSERT_EQ(requests.size(), 2u);
    requests[0]->addResult(QStringList{"stale"});
    requests[0]->finish();
    // Delivers the finished future's events. Without this the checks below would hold merely
    // because the late answer had not yet arrived.
    QCoreApplication::processEvents();
    EXPECT_TRUE(chevron.loading());
    EXPECT_TRUE(chevron.folders().isEmpty());
    // Of these four names only sub is a single path component that can be entered. The others are
    // left out without raising an error.
    requests[1]->addResult(QStringList{"..", "a/b", "sub", "."});
    requests[1]->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chevron.loading(); }, 5000));
    EXPECT_THAT(chevron.folders(), ElementsAre("sub"));
    EXPECT_TRUE(chevron.error().isEmpty());

    // Closed before the answer: nothing shows, a later opening starts clean.
    chevron.setShowing(false);
    chevron.setShowing(true);
    chevron.setShowing(false);
    requests.back()->addResult(QStringList{"late"});
    requests.back()->finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(chevron.showing());
    EXPECT_FALSE(chevron.loading());

    // A fresh opening makes a fresh request, so back() is now its promise and not the one answered
    // after closing.
    chevron.setShowing(true);
    requests.back()->addResult(QStringList{"sub"});
    requests.back()->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chevron.loading(); }, 5000));
    QTest::mouseClick(chevron.popover()->findChild<QToolButton*>(QStringLiteral("row")), Qt::LeftButton);
    // The row's name is joined to the chevron's folder, /srv and sub, and sent as one navigate
    // command. It is the only command recorded in the whole test.
    EXPECT_THAT(moves, ElementsAre("navigate:/srv/sub"));
}

} // namespace
} // namespace tarnwick
