// The settings page in a real window: a control of the page changes what the
// window does, seen through the window's model and its panes over a real
// folder, with the process's settings over a store in a temporary folder.

#include "views/windowtesting.h"

#include "model/pane/paneenvironment.h"
#include "views/frame/shellview.h"
#include "views/settings/homestartupsettings.h"
#include "views/settings/formsection.h"
#include "views/settings/settingsview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>

using namespace tarnwick;
using namespace tarnwick::test;
using views::SettingsView;

namespace {

// Builds a whole window over a temporary folder with the settings page open in it. The tests reach
// a control through control() and see its effect through listed() and newTab(), which read the
// window's model and not the widgets.
class SettingsEffectsTest : public ViewTest {
protected:
    void SetUp() override
    {
        // The panes read the process's settings, as in the program.
        model::SettingsService::resetShared();
        // The pointer is to the shared instance and holds until the next resetShared(). Resetting
        // before and after each test keeps one test's settings out of the next.
        settings = &model::SettingsService::shared();
        makeFolder(folder());
        makeFolder(folder() + u"/b"_qs);
        writeFile(folder() + u"/a.txt"_qs, "a");
        writeFile(folder() + u"/.secret"_qs, "s");
        // The journal, the registry and the storage are handed to the window as plain pointers, so
        // the fixture has to keep them alive for as long as the window exists.
        journal = std::make_unique<model::UndoJournal>(platform::UserDefaults::standard());
        trashRegistry = std::make_unique<model::TrashRegistry>(platform::UserDefaults::standard());
        model::WindowEnvironment environment;
        environment.settings = settings;
        environment.journal = journal.get();
        environment.trash = trashRegistry.get();
        environment.storage = &storage;
        environment.defaults = &platform::UserDefaults::standard();
        environment.services.dialogs = dialogs;
        environment.makePane = [this](const std::optional<QUrl>& location) {
            return std::make_shared<model::PaneViewModel>(location, model::PaneEnvironment::standard());
        };
        // Reports no volumes, so that drives mounted on the machine have no part in the result.
        environment.mountedVolumes = [] { return std::vector<QUrl>{}; };
        environment.saveDelay = std::chrono::milliseconds(10);
        window = std::make_unique<model::MainPageViewModel>(platform::Paths::fileUrl(folder()), std::move(environment));
        // Two items and not three: b and a.txt are listed, while .secret is hidden until dotfiles
        // are switched on.
        ASSERT_TRUE(waitUntil([&] { return !pane().loading() && pane().visibleItems()->size() == 2; }));
        // The window's own shell shows the page, as in the program.
        shell = std::make_unique<views::ShellView>(*window, *settings);
        shell->resize(1000, 700);
        shell->show();
        window->setShowSettings(true);
        // The page is looked up once the window has been told to show it. It belongs to the
        // shell's widget tree, so this pointer is dead as soon as the shell is reset.
        page = shell->findChild<SettingsView*>();
        ASSERT_TRUE(page);
        ASSERT_EQ(page->window(), window.get());
    }
    void TearDown() override
    {
        // The shell refers to the window and the settings, and the window refers to the settings,
        // so they go in this order, with the shared settings last.
        shell.reset();
        window.reset();
        model::SettingsService::resetShared();
    }

    QString folder() const { return temp.file(u"files"_qs); }
    model::PaneViewModel& pane() const { return window->activePane(); }

    // The control with the English label in the shown section.
    QWidget* control(const QString& category, const QString& section, const QString& label)
    {
        // The category is chosen first, because the section is then looked for on the page that is
        // shown.
        page->setCategory(category);
        QWidget* shown = page->shownSection(section);
        if (auto* plain = dynamic_cast<views::FormSection*>(shown))
            return plain->control(label);
        // This section is not a FormSection and finds its controls through toggle(). Any other
        // kind of section gives null, which the test treats as a failure.
        if (auto* general = dynamic_cast<views::HomeStartupSettings*>(shown))
            return general->toggle(label);
        return nullptr;
    }
    // The visible names of the active pane, in order.
    QString listed() const
    {
        QStringList names;
        // Uses the display name, which follows the extension setting: a.txt is listed as "a" when
        // extensions are off.
        for (const auto& item : *pane().visibleItems())
            names << item.displayName();
        return names.join(u',');
    }
    // What a new tab opens with.
    QString newTab() const
    {
        // The selected tab is noted before the new one opens, to tell whether the selection moved.
        // Every call really opens a tab, also when a wait calls it repeatedly, so the newest is
        // read from the end of the list. A result reads like "dual,stays,Icons".
        const QUuid before = window->selectedTab();
        window->newTab(platform::Paths::fileUrl(folder()));
        const model::ExplorerTab& tab = window->tabs().back();
        return QStringList{tab.secondary ? u"dual"_qs : u"single"_qs,
            window->selectedTab() == before ? u"stays"_qs : u"switches"_qs, platform::titleOf(tab.primary->layout())}
            .join(u',');
    }

    TempFolder temp;
    PaneFixture panes;
    model::SettingsService* settings = nullptr;
    std::unique_ptr<model::UndoJournal> journal;
    std::unique_ptr<model::TrashRegistry> trashRegistry;
    storage::StorageService storage;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<model::MainPageViewModel> window;
    std::unique_ptr<views::ShellView> shell;
    SettingsView* page = nullptr;
};

TEST_F(SettingsEffectsTest, EachControlChangesWhatTheWindowDoes)
{
    // One control and what it changes: `observe` is run before and after the control is used and
    // must give the two texts.
    struct Row {
        const char* category;
        const char* section;
        const char* label;
        std::function<QString()> observe;
        const char* before;
        const char* after;
    };
    const auto asks = [this] {
        // Move to Trash asks first, or not; the question is cancelled.
        pane().setSelection({platform::Paths::fileUrl(folder() + u"/a.txt"_qs)});
        // Whether a question came up is seen from the count growing. Answer 0 cancels it, so the
        // file stays where it is. When no question is asked the file really moves and the answer
        // is left over, so it is cleared for later questions.
        const std::size_t questions = dialogs->questions.size();
        dialogs->answers = {0};
        window->trash();
        const bool asked = dialogs->questions.size() > questions;
        dialogs->answers.clear();
        return asked ? u"asks"_qs : u"moves at once"_qs;
    };
    // The rows build on each other and their order must be kept: each `before` is what the earlier
    // rows left behind, as "b,.secret,a.txt" in the second row is the result of the first. The
    // Trash row comes last because it takes away a.txt, which the listing rows expect. Hiding
    // extensions turns a.txt into "a" but leaves .secret whole, as its dot begins the name.
    const Row rows[] = {
        {"Folders", "Browsing", "Show dotfiles", [this] { return listed(); }, "b,a.txt", "b,.secret,a.txt"},
        {"Folders", "Browsing", "List folders before files", [this] { return listed(); }, "b,.secret,a.txt",
            ".secret,a.txt,b"},
        {"Advanced", "Filename extensions", "ShowFileExtensions", [this] { return listed(); }, ".secret,a.txt,b",
            ".secret,a,b"},
        {"General", "Home", "Open new tabs with dual panes", [this] { return newTab(); }, "single,switches,Details",
            "dual,switches,Details"},
        {"General", "Home", "Switch to new tabs", [this] { return newTab(); }, "dual,switches,Details",
            "dual,stays,Details"},
        {"Appearance", "Appearance", "Default folder layout", [this] { return newTab(); }, "dual,stays,Details",
            "dual,stays,Icons"},
        {"General", "File access", "File access setup…",
            [this] { return window->showAccessSetup() ? u"access setup shown"_qs : u"no access setup"_qs; },
            "no access setup", "access setup shown"},
        {"Folders", "Confirmations", "Confirm moving files to Trash", asks, "asks", "moves at once"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Waits because an earlier row's change may still be on its way to the panes. A wrong
        // start ends the test, since the later rows would fail along with it.
        ASSERT_TRUE(waitUntil([&] { return row.observe() == QString::fromUtf8(row.before); })) << row.observe().toStdString();
        QWidget* shown = control(QString::fromUtf8(row.category), QString::fromUtf8(row.section), QString::fromUtf8(row.label));
        ASSERT_TRUE(shown);
        // One step for each kind of control: a check box flips from whatever it was, so the
        // extensions row switches its setting off, a picker moves to its next entry, from Details
        // to Icons, and a button is pressed.
        if (auto* box = qobject_cast<QCheckBox*>(shown))
            box->click();
        else if (auto* picker = qobject_cast<QComboBox*>(shown))
            picker->setCurrentIndex(picker->currentIndex() + 1);
        else if (auto* button = qobject_cast<QPushButton*>(shown))
            button->click();
        EXPECT_TRUE(waitUntil([&] { return row.observe() == QString::fromUtf8(row.after); })) << row.observe().toStdString();
    }
    // The last row moved the file: let it arrive before the window goes.
    EXPECT_TRUE(waitUntil([&] {
        // Both are needed: the queue is also not running before the move has begun, and the file
        // may leave the folder before the queue has finished.
        return !window->queue().isRunning() && !QFileInfo::exists(folder() + u"/a.txt"_qs);
    }));
}

} // namespace
