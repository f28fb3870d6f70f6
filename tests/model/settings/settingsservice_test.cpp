/*
 * Runs the settings service against a key-value store kept in a JSON file inside a temporary
 * folder. A typical case assigns through one service, then opens the same file with a second store
 * or a second service to see what the next start would find. Other cases put raw values into the
 * store before loading, to pin down defaults, fallbacks and older keys. The service also sets the
 * application palette, which is shared by the whole process, so the suite records the desktop's
 * palette before its first case and several cases go back to the System appearance at their end.
 * The shared instance is the exception: it reads the standard store and must be reset before it
 * sees a changed value.
 */
#include "model/settings/settingsservice.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QGuiApplication>
#include <QSet>
#include <QSignalSpy>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::model;
using platform::UserDefaults;
using shared::FolderPresentation;
using shared::GroupDateUnit;
using shared::GroupField;
using shared::LayoutMode;
using shared::SortField;

namespace {

// The built-in bar, whose entries get fresh ids on every build.
bool isStandardToolbar(const SettingsService& settings)
{
    // Because the ids differ, the comparison looks at the contexts and at the order of the actions
    // in each. Differences in other entry fields go unnoticed here.
    const auto standard = shared::ToolbarConfiguration::standard();
    // The loop below walks only the standard contexts, so without this check an extra context in
    // the service's toolbar would pass. With equal counts and every standard context found, the
    // two sets of contexts are the same.
    if (settings.toolbar().contexts.size() != standard.contexts.size())
        return false;
    for (const auto& [context, entries] : standard.contexts) {
        const auto found = settings.toolbar().contexts.find(context);
        if (found == settings.toolbar().contexts.end() || found->second.size() != entries.size())
            return false;
        // Position matters: the same actions in another order do not count as the standard bar.
        // The size check above keeps the index within both lists.
        for (std::size_t index = 0; index < entries.size(); ++index)
            if (found->second[index].action != entries[index].action)
                return false;
    }
    return true;
}

// The keys used here are plain ASCII, so the Latin-1 conversion loses nothing.
QString key(const char* text)
{
    return QString::fromLatin1(text);
}

// A trailing slash in the path survives into the URL. Cases that pass "/srv/photos/" or "/d/"
// depend on this to show that the service itself trims it.
QUrl folderUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Each test gets its own fixture object and so its own temporary folder and store. Services made
// within one test share the store, while the palette is shared by all tests.
class SettingsServiceTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite, so that an application object exists by the
    // time a service touches the palette.
    static void SetUpTestSuite()
    {
        // applyAppearance() sets the application's palette.
        if (!QCoreApplication::instance()) {
            // The application takes argc by reference and needs it and argv for its whole
            // lifetime, so they are static rather than locals of this function. The application
            // object itself is kept until the process ends.
            static int argc = 1;
            static char name[] = "settings-test";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        // Taken before a test of this suite has forced an appearance. Read any later, it could
        // already be one of our own palettes, and the comparisons with the desktop's colours would
        // prove nothing.
        desktopPalette = QGuiApplication::palette();
    }

    static inline QPalette desktopPalette;

    // The order is home, desktop, downloads, documents, pictures, music, movies. "Bureau" and
    // "Videos" differ on purpose from the favourite names "Desktop" and "Movies", so a default
    // favourite built from its name instead of the desktop's folder is caught.
    SettingsServiceTest()
        : folders{temp.path() + "/home", temp.path() + "/home/Bureau", temp.path() + "/home/Downloads",
            temp.path() + "/home/Documents", temp.path() + "/home/Pictures", temp.path() + "/home/Music",
            temp.path() + "/home/Videos"}
        , defaults(temp.file("defaults.json"))
    {
    }

    // Every call builds a new service, which reads the store as it is at that moment. Raw values
    // must therefore be put into the store before this is called.
    std::unique_ptr<SettingsService> load() { return std::make_unique<SettingsService>(defaults, folders); }

    // A fresh store over the same file, as the next start sees it.
    UserDefaults reread() { return UserDefaults(defaults.filePath()); }

    void storeJson(const char* name, const QByteArray& json) { defaults.set(key(name), json); }

    // Must stay the first member: the initialisers of the two below use its path, and members are
    // initialised in the order of declaration, not in that of the constructor's list.
    test::TempFolder temp;
    StandardFolders folders;
    UserDefaults defaults;
};

// This is also the list of defaults that the fallback cases further down compare against. A
// default changed here usually has to change there too, such as the opacity 0.2 or the accent
// 0A6EE0.
TEST_F(SettingsServiceTest, EmptyStoreGivesEveryDefaultAndWritesNothing)
{
    auto settings = load();
    EXPECT_TRUE(settings->namedTags().empty());
    EXPECT_EQ(settings->preferences(), shared::ExplorerPreferences());
    EXPECT_TRUE(settings->layoutSizes().empty());
    EXPECT_FALSE(settings->showDotfiles());
    EXPECT_FALSE(settings->filterVisible());
    EXPECT_EQ(settings->backgroundImagePath(), "");
    EXPECT_EQ(settings->backgroundImageOpacity(), 0.2);
    EXPECT_EQ(settings->idePath(), "");
    EXPECT_EQ(settings->shortcuts(), shared::ShortcutConfiguration());
    EXPECT_TRUE(settings->cloudFolders().empty());
    EXPECT_EQ(settings->windowControlStyle(), WindowControlStyle::windows);
    EXPECT_EQ(settings->appIconChoice(), AppIconChoice::blue);
    EXPECT_TRUE(settings->sidebarVisible());
    EXPECT_TRUE(settings->toolbarVisible());
    EXPECT_FALSE(settings->scrollEmptySpace());
    EXPECT_FALSE(settings->dragSelectedOnly());
    EXPECT_EQ(settings->touchHold(), TouchHold::system);
    EXPECT_FALSE(settings->keepTouchDragSelection());
    EXPECT_TRUE(settings->extensionVisibility().isEmpty());
    EXPECT_TRUE(settings->showExtensions());
    // Four columns by default; the case with a bad stored column list recognises the fallback by
    // that count.
    EXPECT_EQ(settings->visibleColumns(), QStringList({"name", "modified", "kind", "size"}));
    EXPECT_FALSE(settings->autoFitColumns());
    EXPECT_FALSE(settings->showHidden());
    EXPECT_FALSE(settings->filesFirst());
    EXPECT_TRUE(settings->foldersFirst());
    EXPECT_EQ(settings->appearance(), "System");
    EXPECT_EQ(settings->defaultLayout(), LayoutMode::details);
    EXPECT_TRUE(settings->recentFolders().isEmpty());
    EXPECT_TRUE(settings->restoreTabs());
    EXPECT_EQ(settings->accentHex(), "0A6EE0");
    EXPECT_EQ(settings->backgroundHex(), "");
    EXPECT_TRUE(settings->compactRows());
    EXPECT_TRUE(settings->libraries().empty());
    EXPECT_EQ(settings->language(), "System");
    EXPECT_TRUE(isStandardToolbar(*settings));
    EXPECT_TRUE(settings->savedSearches().empty());
    EXPECT_TRUE(settings->presentations().empty());

    // The standard folders as the desktop names them, under the six names.
    const std::vector<shared::Favorite> favorites{
        {"Desktop", folders.desktop, "desktopcomputer"},
        {"Downloads", folders.downloads, "arrow.down.circle"},
        {"Documents", folders.documents, "doc.text"},
        {"Pictures", folders.pictures, "photo"},
        {"Music", folders.music, "music.note"},
        {"Movies", folders.movies, "film"},
    };
    // The names are fixed while the paths follow the desktop, so the entry "Desktop" points to the
    // folder called Bureau.
    EXPECT_EQ(settings->favorites(), favorites);
    // The assignments write through to the file at once, so a missing file shows that loading made
    // none.
    EXPECT_FALSE(QFile::exists(defaults.filePath())) << "start-up writes nothing";
}

// Needs neither a store nor an application, since the schema is static. It guards the link between
// the enum and the table when a setting is added.
TEST(SettingsSchema, EverySettingHasItsOwnRowAndKey)
{
    const auto& schema = SettingsService::schema();
    // Takes presentations to be the last enumerator, so its value plus one is the number of rows.
    // A setting placed after it makes this fail even if the setting has a row; new ones belong
    // before it.
    ASSERT_EQ(schema.size(), std::size_t(Setting::presentations) + 1);
    QSet<QString> keys;
    for (std::size_t index = 0; index < schema.size(); ++index) {
        const SettingInfo& info = schema[index];
        // A row's position must equal its enum value. Inserting an enumerator and its row at
        // different places breaks this for every row in between.
        EXPECT_EQ(std::size_t(info.setting), index) << info.key;
        // Compares addresses, not contents: the lookup must return the row of the table itself and
        // not a copy.
        EXPECT_EQ(&SettingsService::info(info.setting), &info);
        EXPECT_FALSE(keys.contains(info.key)) << info.key;
        keys.insert(info.key);
        // Presentations are the one setting that is not announced when it changes, which agrees
        // with the notification case below, where remembering one emits nothing.
        EXPECT_EQ(info.published, info.setting != Setting::presentations) << info.key;
    }
    EXPECT_EQ(SettingsService::info(Setting::showDotfiles).form, StoredForm::boolean);
    EXPECT_EQ(SettingsService::info(Setting::defaultLayout).form, StoredForm::title);
    EXPECT_EQ(SettingsService::info(Setting::favorites).form, StoredForm::jsonData);
}

// Only the home folder is given, so the other six paths are empty and each is built from the home
// folder and the favourite's name. The first and the last entry stand for the rest.
TEST_F(SettingsServiceTest, FoldersTheDesktopDoesNotNameLieInTheHomeFolder)
{
    const auto favorites = SettingsService::standardFavorites(StandardFolders{"/home/ann"});
    ASSERT_EQ(favorites.size(), 6u);
    EXPECT_EQ(favorites[0].path, "/home/ann/Desktop");
    EXPECT_EQ(favorites[5].path, "/home/ann/Movies");
}

// Bad stored input of every kind: the field starts at its default and the
// stored value stays as it was.
TEST_F(SettingsServiceTest, BadStoredValuesFallBackToDefaultsAndStayStored)
{
    // 21 startup pages are more than the reader accepts. The whole preferences object is then
    // refused and replaced by the default one; the list is not cut to an allowed length.
    shared::ExplorerPreferences tooManyPages;
    for (int page = 0; page < 21; ++page)
        tooManyPages.startupPages.append(QStringLiteral("/folder%1").arg(page));
    // The two tags differ in id and colour and their names differ only in case, so the clash of
    // "Work" with "work" is what refuses them. Both are dropped, not just the second.
    const QByteArray caseTwins = R"([{"id":"11111111-1111-1111-1111-111111111111","name":"Work","color":1},
        {"id":"22222222-2222-2222-2222-222222222222","name":"work","color":2}])";
    // 61 entries in one toolbar context are too many. Each gets a fresh id, so repeated ids cannot
    // be the reason for the refusal.
    platform::Json longContext = platform::Json::array();
    for (int entry = 0; entry < 61; ++entry)
        longContext.push_back({{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
            {"action", "copy"}, {"showIcon", true}, {"showLabel", false}});

    // The type of the stored variant is part of the input: a byte array holds JSON data and a
    // string holds text, and one in place of the other is refused even when the characters would
    // parse.
    struct Case {
        const char* key;
        QVariant stored;
        std::function<bool(const SettingsService&)> atDefault;
    };
    // One bad part refuses the whole value. The columns "name" and 4 give back the four default
    // columns, not just "name", and the layout sizes with one text among the numbers come back
    // empty. Titles must match exactly, so "MACOS" is not accepted for the macOS style. Several
    // rows use the same key with different kinds of damage.
    const std::vector<Case> cases{
        {"explorerPreferencesV1", platform::encodeBytes(tooManyPages),
            [](auto& s) { return s.preferences() == shared::ExplorerPreferences(); }},
        {"explorerPreferencesV1", QByteArray("{\"sizeUnits\": 3"),
            [](auto& s) { return s.preferences() == shared::ExplorerPreferences(); }},
        {"explorerPreferencesV1", QStringLiteral("{}"), // a text where data belongs
            [](auto& s) { return s.preferences() == shared::ExplorerPreferences(); }},
        {"namedTagsV1", caseTwins, [](auto& s) { return s.namedTags().empty(); }},
        {"shortcutsV1", QByteArray(R"({"overrides":{"newFolder":[{"key":"q","command":true,"option":false,
            "control":false,"shift":false}]}})"),
            [](auto& s) { return s.shortcuts() == shared::ShortcutConfiguration(); }},
        {"toolbarV1", platform::dumpJson({{"contexts", {{"Always visible", longContext}}}}), isStandardToolbar},
        {"toolbarV1", QByteArray(R"({"contexts":{"Nowhere":[]}})"), isStandardToolbar},
        {"layoutSizes", QVariantMap{{"Details", qint64(2)}, {"List", QStringLiteral("3")}},
            [](auto& s) { return s.layoutSizes().empty(); }},
        {"extensionVisibility", QVariantMap{{"pdf", true}, {"txt", QStringLiteral("yes")}},
            [](auto& s) { return s.extensionVisibility().isEmpty(); }},
        {"visibleColumns", QVariantList{QStringLiteral("name"), qint64(4)},
            [](auto& s) { return s.visibleColumns().size() == 4; }},
        {"recentFolders", QStringLiteral("/srv/projects"), [](auto& s) { return s.recentFolders().isEmpty(); }},
        {"backgroundImageOpacity", QStringLiteral("0.5"), [](auto& s) { return s.backgroundImageOpacity() == 0.2; }},
        {"windowControlStyle", QStringLiteral("MACOS"),
            [](auto& s) { return s.windowControlStyle() == WindowControlStyle::windows; }},
        {"appIconChoice", QStringLiteral("default"), [](auto& s) { return s.appIconChoice() == AppIconChoice::blue; }},
        {"touchHold", QStringLiteral("medium"), [](auto& s) { return s.touchHold() == TouchHold::system; }},
        {"defaultLayout", QStringLiteral("Grid"), [](auto& s) { return s.defaultLayout() == LayoutMode::details; }},
        {"sidebarVisible", QStringLiteral("false"), [](auto& s) { return s.sidebarVisible(); }},
        {"foldersFirst", QVariantList{}, [](auto& s) { return s.foldersFirst(); }},
        {"accentHex", true, [](auto& s) { return s.accentHex() == "0A6EE0"; }},
        // Texts that are no colour: an exported theme would fail our import.
        {"accentHex", QStringLiteral("blue"), [](auto& s) { return s.accentHex() == "0A6EE0"; }},
        {"accentHex", QStringLiteral(""), [](auto& s) { return s.accentHex() == "0A6EE0"; }},
        {"backgroundHex", QStringLiteral("#12345"), [](auto& s) { return s.backgroundHex().isEmpty(); }},
        {"favorites", QByteArray("[{\"name\":\"A\"}]"), [](auto& s) { return s.favorites().size() == 6; }},
        {"libraries", QByteArray("[{\"id\":\"nope\",\"name\":\"L\",\"folders\":[]}]"),
            [](auto& s) { return s.libraries().empty(); }},
        {"savedSearches", QByteArray("not json"), [](auto& s) { return s.savedSearches().empty(); }},
        {"folderPresentations", QByteArray(R"({"/a":{"layout":"Mosaic","sort":"Name","ascending":true}})"),
            [](auto& s) { return s.presentations().empty(); }},
        {"cloudProviderFoldersV1", QByteArray("[1]"), [](auto& s) { return s.cloudFolders().empty(); }},
    };
    // Each pass stores one bad value, loads a new service and removes the key again, so that a
    // failure points to this row alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        defaults.set(key(c.key), c.stored);
        auto settings = load();
        EXPECT_TRUE(c.atDefault(*settings));
        // Read from the file through a new store, so a default written over the rejected value
        // during loading would show up here.
        EXPECT_EQ(reread().value(key(c.key)), c.stored) << "the rejected value stays stored";
        defaults.remove(key(c.key));
    }
}

// Every field written by one service reads back the same in the next one.
TEST_F(SettingsServiceTest, EveryAssignmentWritesItsKeyForTheNextStart)
{
    auto settings = load();
    // The values assigned in this test differ from the defaults. A write that gets lost therefore
    // shows as a default in the second service instead of passing by chance.
    shared::ExplorerPreferences preferences;
    preferences.sizeUnits = "Binary";
    preferences.dateFormat = "Universal";
    preferences.defaultSort = SortField::size;
    const std::vector<shared::NamedTag> tags{{QUuid::createUuid(), "Red things", 6, QStringLiteral("FF0000")}};
    shared::ShortcutConfiguration shortcuts({{"newFile", {shared::KeyChord{"n", true, true, false, false}}}});
    shared::ToolbarConfiguration toolbar = shared::ToolbarConfiguration::standard();
    // One context is taken out of the standard bar. The comparison after reloading then also shows
    // that a missing context is accepted and not filled in again from the standard.
    toolbar.contexts.erase(toolbar.contexts.begin());
    const std::vector<shared::FolderLibrary> libraries{{"Work", {folderUrl("/srv/a"), folderUrl("/srv/b")}}};
    const std::vector<storage::SavedSearch> searches{{"Big", {folderUrl("/srv")}, storage::SearchOptions()}};
    const std::vector<shared::Favorite> favorites{{"Projects", "/srv/projects", "folder"}};
    const std::vector<shared::CloudProviderFolder> clouds{{"Box", folderUrl("/srv/box")}};

    settings->setNamedTags(tags);
    settings->setPreferences(preferences);
    settings->setLayoutSizes({{"Details", 3}, {"Icons", 2}});
    settings->setShowDotfiles(true);
    settings->setFilterVisible(true);
    settings->setBackgroundImagePath("/srv/wall.png");
    settings->setBackgroundImageOpacity(0.65);
    settings->setIdePath("/usr/bin/editor");
    settings->setShortcuts(shortcuts);
    settings->setCloudFolders(clouds);
    settings->setWindowControlStyle(WindowControlStyle::macOS);
    settings->setAppIconChoice(AppIconChoice::tintedDark);
    settings->setSidebarVisible(false);
    settings->setToolbarVisible(false);
    settings->setScrollEmptySpace(true);
    settings->setDragSelectedOnly(true);
    settings->setTouchHold(TouchHold::longPress);
    settings->setKeepTouchDragSelection(true);
    settings->setExtensionVisibility({{"pdf", false}, {"txt", true}});
    settings->setShowExtensions(false);
    settings->setVisibleColumns({"name", "size"});
    settings->setAutoFitColumns(true);
    settings->setShowHidden(true);
    // Also turns foldersFirst off, which is why that flag has no assignment of its own here and is
    // still expected to be false after reloading.
    settings->setFilesFirst(true);
    settings->setAppearance("Dark");
    settings->setDefaultLayout(LayoutMode::largeIcons);
    settings->setFavorites(favorites);
    settings->setRecentFolders({"/srv/b", "/srv/a"});
    settings->setRestoreTabs(false);
    settings->setAccentHex("FF8800");
    settings->setBackgroundHex("101010");
    settings->setCompactRows(false);
    settings->setLibraries(libraries);
    settings->setLanguage("de");
    settings->setToolbar(toolbar);
    settings->setSavedSearches(searches);
    // Presentations have no plain setter; they are recorded one location at a time.
    settings->rememberPresentation(
        FolderPresentation(LayoutMode::list, SortField::kind, false, GroupField::kind, false, GroupDateUnit::year),
        folderUrl("/srv/a"));

    // A second store read from the file, not the one the first service wrote to, so a value that
    // reached only the memory of the first store is missed. It is kept in a variable because the
    // checks at the end read it directly.
    UserDefaults stored = reread();
    SettingsService next(stored, folders);
    EXPECT_EQ(next.namedTags(), tags);
    EXPECT_EQ(next.preferences(), preferences);
    EXPECT_EQ(next.layoutSizes(), (shared::LayoutSizes{{"Details", 3}, {"Icons", 2}}));
    EXPECT_TRUE(next.showDotfiles());
    EXPECT_TRUE(next.filterVisible());
    EXPECT_EQ(next.backgroundImagePath(), "/srv/wall.png");
    EXPECT_EQ(next.backgroundImageOpacity(), 0.65);
    EXPECT_EQ(next.idePath(), "/usr/bin/editor");
    EXPECT_EQ(next.shortcuts(), shortcuts);
    EXPECT_EQ(next.cloudFolders(), clouds);
    EXPECT_EQ(next.windowControlStyle(), WindowControlStyle::macOS);
    EXPECT_EQ(next.appIconChoice(), AppIconChoice::tintedDark);
    EXPECT_FALSE(next.sidebarVisible());
    EXPECT_FALSE(next.toolbarVisible());
    EXPECT_TRUE(next.scrollEmptySpace());
    EXPECT_TRUE(next.dragSelectedOnly());
    EXPECT_EQ(next.touchHold(), TouchHold::longPress);
    EXPECT_TRUE(next.keepTouchDragSelection());
    EXPECT_EQ(next.extensionVisibility(), (QHash<QString, bool>{{"pdf", false}, {"txt", true}}));
    EXPECT_FALSE(next.showExtensions());
    EXPECT_EQ(next.visibleColumns(), QStringList({"name", "size"}));
    EXPECT_TRUE(next.autoFitColumns());
    EXPECT_TRUE(next.showHidden());
    EXPECT_TRUE(next.filesFirst());
    // Never assigned above and true by default, so false can only come from the stored side effect
    // of turning filesFirst on.
    EXPECT_FALSE(next.foldersFirst());
    EXPECT_EQ(next.appearance(), "Dark");
    EXPECT_EQ(next.defaultLayout(), LayoutMode::largeIcons);
    EXPECT_EQ(next.favorites(), favorites);
    EXPECT_EQ(next.recentFolders(), QStringList({"/srv/b", "/srv/a"}));
    EXPECT_FALSE(next.restoreTabs());
    EXPECT_EQ(next.accentHex(), "FF8800");
    EXPECT_EQ(next.backgroundHex(), "101010");
    EXPECT_FALSE(next.compactRows());
    // Stops the test if the list has another size, since the next lines index into it.
    ASSERT_EQ(next.libraries().size(), 1u);
    // The id has to come back from the store. A library that got a new id on loading would no
    // longer match whatever refers to it by id.
    EXPECT_EQ(next.libraries()[0].id(), libraries[0].id());
    EXPECT_EQ(next.libraries()[0].folders, libraries[0].folders);
    EXPECT_EQ(next.language(), "de");
    EXPECT_EQ(next.toolbar(), toolbar);
    EXPECT_EQ(next.savedSearches(), searches);
    EXPECT_EQ(next.presentation(folderUrl("/srv/a")).layout(), LayoutMode::list);

    // The readers that bypass the service see the same values.
    EXPECT_EQ(stored.string("displaySizeUnits"), "Binary");
    EXPECT_EQ(stored.string("displayDateFormat"), "Universal");
    // The language is stored a second time as a list with one element, beside the plain text under
    // its own key.
    EXPECT_EQ(stored.array("AppleLanguages"), QVariantList{QStringLiteral("de")});
    // Reads the cloud folders from a store without a service, so the stored form has to suit this
    // reader as well.
    EXPECT_EQ(shared::CloudProviderFolder::registered(stored), clouds);
}

// Assigning is not compared with the current value first: an equal value is still written and
// still announced. Listeners can rely on one signal per assignment and must not take it as proof
// of a change.
TEST_F(SettingsServiceTest, EachAssignmentNotifiesItsFieldOnceEvenWhenUnchanged)
{
    auto settings = load();
    // The general signal carries the setting as its argument, and the one below belongs to a
    // single field. One assignment emits both.
    QSignalSpy any(settings.get(), &SettingsService::settingChanged);
    QSignalSpy hidden(settings.get(), &SettingsService::showHiddenChanged);
    // showHidden is false by default, so neither this call nor the next changes anything, and yet
    // two signals are expected.
    settings->setShowHidden(false);
    settings->setShowHidden(false);
    EXPECT_EQ(hidden.count(), 2);
    ASSERT_EQ(any.count(), 2);
    EXPECT_EQ(any[0][0].value<Setting>(), Setting::showHidden);
    EXPECT_EQ(reread().boolean("showHidden"), false) << "an unchanged value is written too";

    any.clear();
    settings->rememberPresentation(settings->defaultPresentation(), folderUrl("/srv"));
    EXPECT_EQ(any.count(), 0) << "presentations notify nobody";
}

// A stored boolean under showDotfiles wins. If that key is absent or holds something else, such as
// the text "yes", the value of showHidden is taken, and with neither present the result is false.
TEST_F(SettingsServiceTest, DotfilesFollowTheOlderHiddenKeyUntilTheyHaveTheirOwn)
{
    struct Case {
        // An invalid variant, written as {} in the table, means that the key is absent from the
        // store.
        QVariant showDotfiles;
        QVariant showHidden;
        bool expected;
    };
    const Case cases[] = {
        {{}, true, true},
        {false, true, false},
        {QStringLiteral("yes"), true, true},
        {{}, {}, false},
        {true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.showDotfiles.toString().toStdString() + " / " + c.showHidden.toString().toStdString());
        // Both keys are set or removed on every pass, because the store is shared between the rows
        // and a value left over from the row before could decide the result.
        for (const auto& [name, value] : {std::pair{"showDotfiles", c.showDotfiles}, {"showHidden", c.showHidden}})
            value.isValid() ? defaults.set(key(name), value) : defaults.remove(key(name));
        // The fallback is worked out on loading, so each row needs a new service.
        EXPECT_EQ(load()->showDotfiles(), c.expected);
    }
}

// At most one of the two flags stays on after one has been turned on, but both may be off. The
// rule acts only on turning on; turning a flag off has no effect on its partner.
TEST_F(SettingsServiceTest, TurningOneSortFlagOnTurnsTheOtherOff)
{
    auto settings = load();
    // This local name hides the fixture's folders, which is why the second service below needs
    // this->folders.
    QSignalSpy folders(settings.get(), &SettingsService::foldersFirstChanged);
    // foldersFirst starts as true, so this one call changes two fields, writes both keys and emits
    // the signal of the other flag as well.
    settings->setFilesFirst(true);
    EXPECT_TRUE(settings->filesFirst());
    EXPECT_FALSE(settings->foldersFirst());
    EXPECT_EQ(folders.count(), 1);
    EXPECT_EQ(reread().boolean("foldersFirst"), false);
    EXPECT_EQ(reread().boolean("filesFirst"), true);

    // Both flags are off from here on; foldersFirst does not return to its earlier true.
    settings->setFilesFirst(false);
    EXPECT_FALSE(settings->foldersFirst()) << "turning one off leaves the other alone";
    settings->setFoldersFirst(true);
    settings->setFilesFirst(false);
    EXPECT_TRUE(settings->foldersFirst());

    settings->setFilesFirst(true);
    EXPECT_FALSE(settings->foldersFirst());
    settings->setFoldersFirst(true);
    EXPECT_FALSE(settings->filesFirst());

    // Both stored on are taken as they are until one is assigned.
    UserDefaults both(temp.file("both.json"));
    // Only filesFirst is put into this store. foldersFirst is absent and starts from its default
    // of true, so both are on after loading; the exclusion is applied by the setters and not by
    // the loader.
    both.set("filesFirst", true);
    SettingsService loaded(both, this->folders);
    EXPECT_TRUE(loaded.filesFirst());
    EXPECT_TRUE(loaded.foldersFirst());
}

// The chosen language goes to two keys: the service's own and the list that the platform reads.
TEST_F(SettingsServiceTest, LanguageIsHandedToThePlatformListUnlessSystem)
{
    auto settings = load();
    settings->setLanguage("fr");
    EXPECT_EQ(reread().array("AppleLanguages"), QVariantList{QStringLiteral("fr")});
    EXPECT_EQ(reread().string("language"), "fr");
    settings->setLanguage("System");
    // The list is removed rather than set to "System", which names no language. The service's own
    // key still records the choice.
    EXPECT_FALSE(reread().contains("AppleLanguages"));
    EXPECT_EQ(reread().string("language"), "System");
}

// Assigning an appearance takes effect on the application's palette at once, and a value that is
// no known title acts like System.
TEST_F(SettingsServiceTest, AppearanceForcesOurPaletteOrGivesTheDesktopsBack)
{
    auto settings = load();
    QSignalSpy applied(settings.get(), &SettingsService::appearanceApplied);
    struct Case {
        QString appearance;
        Appearance expected;
    };
    // System stands between two forced rows so that the way back to the desktop's palette is
    // tested as well as the way out. The last row, "dark" in lower case, matches no title; it
    // follows a forced dark palette, so the desktop's colours have to be restored for it to pass.
    const Case cases[] = {
        {"Dark", Appearance::dark},
        {"Light", Appearance::light},
        {"System", Appearance::system},
        {"Dark", Appearance::dark},
        {"dark", Appearance::system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appearance.toStdString());
        settings->setAppearance(c.appearance);
        EXPECT_EQ(settings->appliedAppearance(), c.expected);
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        // System has no palette of its own and gives null here; the expected window colour is then
        // the one recorded before the tests.
        if (const AppearancePalette* ours = AppearancePalette::of(c.expected)) {
            EXPECT_EQ(window, ours->background);
            // The accent was not assigned in this test, so the highlight is the default 0A6EE0.
            EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight), QColor(0x0A, 0x6E, 0xE0));
        } else {
            EXPECT_EQ(window, desktopPalette.color(QPalette::Window));
        }
    }
    // One signal for each of the five assignments. The spy is created after loading, so whatever
    // is applied during construction is not counted.
    EXPECT_EQ(applied.count(), 5);
}

// The size units and the date format are kept a second time under keys of their own, for readers
// that do not use the service. Every assignment of the preferences rewrites both.
TEST_F(SettingsServiceTest, PreferencesAlsoRewriteTheDisplayKeys)
{
    defaults.set("displaySizeUnits", QStringLiteral("stale"));
    auto settings = load();
    auto preferences = settings->preferences();
    // A field unrelated to the two display keys. The outdated text must still be replaced by the
    // current size units, so the rewrite cannot depend on which field changed.
    preferences.confirmTrash = false;
    settings->setPreferences(preferences);
    EXPECT_EQ(reread().string("displaySizeUnits"), "Decimal");
    EXPECT_EQ(reread().string("displayDateFormat"), "System");
}

// The languages come from the names of the .lproj folders. "Base" is left out because it is no
// language, and "notes" because it lacks the suffix; the result is sorted, with de before fr
// although fr was created first.
TEST_F(SettingsServiceTest, LanguagesAreTheBundlesLocalizationsWithoutBase)
{
    for (const char* folder : {"Base.lproj", "fr.lproj", "de.lproj", "notes"})
        test::makeFolder(temp.file(QString("bundle/") + folder));
    EXPECT_EQ(L10n::languages(temp.file("bundle")), QStringList({"de", "fr"}));
    // Without an argument the program's own location is searched. Only English is required, so
    // adding a translation does not break this.
    EXPECT_TRUE(L10n::languages().contains("en"));
}

// Folder presentations.

TEST_F(SettingsServiceTest, PresentationsAreKeptPerLocationAndDefaultOtherwise)
{
    auto settings = load();
    // Differs from the default in its layout, which is how the checks below tell a stored
    // presentation from a default one.
    const FolderPresentation icons(
        LayoutMode::icons, SortField::size, false, GroupField::none, true, GroupDateUnit::relative);
    settings->rememberPresentation(icons, folderUrl("/srv/photos/"));
    EXPECT_EQ(settings->presentations().count("/srv/photos"), 1u) << "keys carry no trailing separator";
    EXPECT_EQ(settings->presentation(folderUrl("/srv/photos")).layout(), LayoutMode::icons);
    // Nothing was remembered for this address, so the default comes back. The count of two further
    // down shows that such a lookup adds no entry.
    EXPECT_EQ(settings->presentation(QUrl("tarnwick-presentation://archive/x")).layout(), LayoutMode::details);
    // An address that is not a local file is its own key, with its percent encoding kept: "x%20y"
    // does not become "x y".
    EXPECT_EQ(SettingsService::locationKey(QUrl("tarnwick-presentation://archive/x%20y")),
        "tarnwick-presentation://archive/x%20y");

    // Remembering the default still makes an entry.
    settings->rememberPresentation(settings->defaultPresentation(), folderUrl("/srv/plain"));
    EXPECT_EQ(settings->presentations().size(), 2u);

    // While presentations are synced, every folder gets the default.
    auto preferences = settings->preferences();
    preferences.syncFolderPreferences = true;
    settings->setPreferences(preferences);
    // The remembered icons presentation is passed over while syncing is on; the folder gets the
    // default details layout.
    EXPECT_EQ(settings->presentation(folderUrl("/srv/photos")).layout(), LayoutMode::details);
    EXPECT_EQ(settings->presentation(folderUrl(folders.downloads)).group(), GroupField::none);
    // With syncing on, looking up Downloads skips the one-time grouping by date and leaves its
    // marker unset, so the step has not been used up.
    EXPECT_FALSE(reread().contains("downloadsDateGroupingV1"));
}

// While syncing is on, remembering a presentation for one folder also copies its layout, sorting
// and grouping into the defaults, which is what all other folders then receive.
TEST_F(SettingsServiceTest, SyncedPresentationsBecomeTheDefaultForEveryFolder)
{
    auto settings = load();
    auto preferences = settings->preferences();
    preferences.syncFolderPreferences = true;
    // This and the next two lines set grouping values that differ from what absent fields stand
    // for. Otherwise the later checks could not tell a reset from values left untouched.
    preferences.defaultGroup = GroupField::kind;
    preferences.defaultGroupAscending = false;
    preferences.defaultGroupDateUnit = GroupDateUnit::month;
    settings->setPreferences(preferences);

    // A stored presentation without grouping fields, as older versions wrote.
    const auto ungrouped = platform::decode<FolderPresentation>(
        platform::parseJson(R"({"layout":"Tiles","sort":"Date created","ascending":false})"));
    settings->rememberPresentation(ungrouped, folderUrl("/srv/x"));
    EXPECT_EQ(settings->defaultLayout(), LayoutMode::tiles);
    EXPECT_EQ(settings->preferences().defaultSort, SortField::created);
    EXPECT_FALSE(settings->preferences().defaultAscending);
    // Missing grouping fields count as none, ascending and relative. They replace the preset kind,
    // descending and month instead of leaving them in place.
    EXPECT_EQ(settings->preferences().defaultGroup, GroupField::none);
    EXPECT_TRUE(settings->preferences().defaultGroupAscending);
    EXPECT_EQ(settings->preferences().defaultGroupDateUnit, GroupDateUnit::relative);
    // The folder gets its own entry as well, beside the changed defaults.
    EXPECT_EQ(settings->presentations().count("/srv/x"), 1u);
    // A folder that was never remembered now sorts by creation date, taken from the defaults.
    EXPECT_EQ(settings->presentation(folderUrl("/elsewhere")).sort(), SortField::created);
}

// The first lookup of Downloads is not a plain read: it stores a presentation grouped by date and
// sets a marker. Once the marker is set, later lookups leave the user's choice alone.
TEST_F(SettingsServiceTest, DownloadsAreGroupedByDateOncePerUser)
{
    auto settings = load();
    // Written with ".." the folder is still Downloads, but is kept under its own path.
    const QString roundabout = folders.home + "/Music/../Downloads";
    // Recognising Downloads compares resolved paths, so /home/Music/../Downloads below the
    // temporary folder counts as the same folder.
    const FolderPresentation first = settings->presentation(folderUrl(roundabout));
    EXPECT_EQ(first.group(), GroupField::modified);
    EXPECT_EQ(first.groupAscending(), true);
    EXPECT_EQ(first.groupDateUnit(), GroupDateUnit::relative);
    EXPECT_EQ(first.sort(), SortField::modified);
    EXPECT_FALSE(first.ascending());
    EXPECT_EQ(first.layout(), LayoutMode::details);
    // The entry is stored under the path as it was given, with the ".." still in it, and not under
    // the resolved one.
    EXPECT_EQ(settings->presentations().count(roundabout), 1u);
    EXPECT_EQ(reread().boolean("downloadsDateGroupingV1"), true);

    // The user's later choice stays.
    settings->rememberPresentation(settings->defaultPresentation(), folderUrl(folders.downloads));
    // The marker was set by the lookup through the other spelling, so this lookup does not apply
    // the date grouping again and the remembered choice without grouping stands.
    EXPECT_EQ(settings->presentation(folderUrl(folders.downloads)).group(), GroupField::none);

    // Another user whose Downloads already group by kind keeps that grouping.
    UserDefaults other(temp.file("other.json"));
    // A separate store stands for another user, for whom the marker is not set yet.
    SettingsService second(other, folders);
    second.rememberPresentation(
        FolderPresentation(LayoutMode::list, SortField::name, true, GroupField::kind, true, GroupDateUnit::relative),
        folderUrl(folders.downloads));
    // This is the first lookup for this user, but an existing grouping is respected. The marker is
    // set all the same, so the step will not run later if the user turns grouping off.
    EXPECT_EQ(second.presentation(folderUrl(folders.downloads)).group(), GroupField::kind);
    EXPECT_EQ(other.boolean("downloadsDateGroupingV1"), true);
}

// The newest folder comes first. A folder remembered again moves to the front instead of appearing
// twice, and the oldest drop off the end beyond twelve.
TEST_F(SettingsServiceTest, RecentFoldersKeepTheTwelveNewestWithoutRepeats)
{
    auto settings = load();
    for (const char* path : {"/a", "/b", "/c", "/d/"})
        settings->remember(folderUrl(path));
    // "/d/" is kept as "/d". Without the trimming, one folder could appear twice under two
    // spellings.
    EXPECT_EQ(settings->recentFolders(), QStringList({"/d", "/c", "/b", "/a"}));
    settings->remember(folderUrl("/b"));
    EXPECT_EQ(settings->recentFolders(), QStringList({"/b", "/d", "/c", "/a"}));

    // Twelve new folders push out all four earlier ones: /n11 was remembered last and is at the
    // front, and /n0 is just still held at the back.
    for (int n = 0; n < 12; ++n)
        settings->remember(folderUrl(QStringLiteral("/n%1").arg(n)));
    EXPECT_EQ(settings->recentFolders().size(), 12);
    EXPECT_EQ(settings->recentFolders().front(), "/n11");
    EXPECT_EQ(settings->recentFolders().back(), "/n0");
    // The stored list is cut to twelve too, not only the one in memory.
    EXPECT_EQ(reread().array("recentFolders")->size(), 12);
}

TEST_F(SettingsServiceTest, PinningAddsAFolderOnlyOnce)
{
    auto settings = load();
    // Assigned before the spy is created, so that only the effects of pinning are counted.
    settings->setFavorites({{"Elsewhere", "/srv/work", "star"}});
    QSignalSpy changed(settings.get(), &SettingsService::favoritesChanged);
    // Duplicates are recognised by path after the trailing slash is trimmed. The different name
    // and symbol of the existing entry do not make it another favourite, and the list is not
    // assigned again.
    settings->pin(folderUrl("/srv/work/"));
    EXPECT_EQ(changed.count(), 0) << "the path is a favourite already, under another name";
    settings->pin(folderUrl("/srv/new folder"));
    ASSERT_EQ(settings->favorites().size(), 2u);
    // The name is the last part of the path, with its space intact, and the new entry goes to the
    // end with the plain folder symbol.
    EXPECT_EQ(settings->favorites()[1], (shared::Favorite{"new folder", "/srv/new folder", "folder"}));
    EXPECT_EQ(load()->favorites(), settings->favorites());
}

// Stored lists keep paths as text, which cannot hold bytes that are not UTF-8:
// such a folder is left out rather than stored as the name of another one.
TEST_F(SettingsServiceTest, FoldersNamedByBytesThatAreNotUtf8AreNeverStoredAsText)
{
    // A lone 0xE9 byte is not valid UTF-8, though it is allowed in a file name on Linux. The path
    // has to go through these two calls to keep that byte, since ordinary decoding would replace
    // it.
    const QString raw = platform::Paths::decode(QByteArray("/srv/caf\xe9"));
    const QUrl url = platform::Paths::fileUrl(raw);
    auto settings = load();
    settings->remember(url);
    settings->pin(url);
    EXPECT_TRUE(settings->recentFolders().isEmpty());
    // Still the six default favourites, so the pin was refused without touching the list.
    EXPECT_EQ(settings->favorites().size(), 6u);

    const FolderPresentation icons(
        LayoutMode::icons, SortField::name, true, GroupField::none, true, GroupDateUnit::relative);
    // Presentations, unlike the two lists, do accept such a folder, and the next service finds the
    // entry again by the same URL.
    settings->rememberPresentation(icons, url);
    UserDefaults stored = reread();
    SettingsService next(stored, folders);
    EXPECT_EQ(next.presentation(url).layout(), LayoutMode::icons);
    // The text shown for the folder is a valid name that another folder could have. Looking it up
    // must give the default, or two different folders would share one presentation.
    EXPECT_EQ(next.presentation(QUrl::fromLocalFile(platform::Paths::displayText(raw))).layout(), LayoutMode::details);
}

// Applying a theme assigns four settings: accent, background, appearance and row style. The
// theme's name is not among them, so reading the current theme gives a fixed name instead of
// "Night".
TEST_F(SettingsServiceTest, ThemesCarryColoursAppearanceAndRowStyle)
{
    auto settings = load();
    settings->applyTheme(shared::ExplorerTheme("Night", "112233", "000000", "Dark", false));
    EXPECT_EQ(settings->accentHex(), "112233");
    EXPECT_EQ(settings->backgroundHex(), "000000");
    EXPECT_EQ(settings->appliedAppearance(), Appearance::dark);
    EXPECT_FALSE(settings->compactRows());
    const shared::ExplorerTheme current = settings->currentTheme();
    EXPECT_EQ(current.name, "My Vostrel theme");
    EXPECT_EQ(current.accent, "112233");

    QSignalSpy any(settings.get(), &SettingsService::settingChanged);
    settings->applyTheme(current);
    // The theme equals the current state, yet each of the four fields is assigned and announced.
    EXPECT_EQ(any.count(), 4) << "applying the current theme rewrites all four";
    EXPECT_EQ(reread().string("appearance"), "Dark");
    // The palette belongs to the whole process, so the forced dark one is taken back before the
    // next test.
    settings->setAppearance("System");
}

// The desktop's preference counts only while the appearance is System. Without a preference, the
// desktop's own palette is used rather than one of ours.
TEST_F(SettingsServiceTest, SystemAppearanceFollowsTheDesktopsPreferredScheme)
{
    auto settings = load();
    // The service's default accent, needed to build the same palette that the service applies.
    const QColor accent = AppearancePalette::color("0A6EE0").value();
    struct Step {
        const char* appearance;
        DesktopScheme desktop;
        Appearance applied;
    };
    // The rows run in order on one service, so each starts from the state left by the one before.
    // That is how the last row tests leaving a forced appearance.
    const Step steps[] = {
        {"System", DesktopScheme::dark, Appearance::dark},
        {"System", DesktopScheme::light, Appearance::light},
        {"System", DesktopScheme::noPreference, Appearance::system},
        // A forced appearance is kept whatever the desktop prefers.
        {"Light", DesktopScheme::dark, Appearance::light},
        {"Dark", DesktopScheme::light, Appearance::dark},
        // Back to System while the desktop prefers dark.
        {"System", DesktopScheme::dark, Appearance::dark},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.appearance) + " " + std::to_string(int(step.desktop)));
        settings->setAppearance(step.appearance);
        settings->setDesktopScheme(step.desktop);
        EXPECT_EQ(settings->appliedAppearance(), step.applied);
        const AppearancePalette* palette = AppearancePalette::of(step.applied);
        // The applied appearance has no palette of ours when it is system, and the colour recorded
        // before the tests is expected instead.
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window),
            palette ? palette->toPalette(accent).color(QPalette::Window) : desktopPalette.color(QPalette::Window));
    }
    // Both have to be reset: with the appearance alone, the dark preference of the last row would
    // keep the dark palette in force.
    settings->setDesktopScheme(DesktopScheme::noPreference);
    settings->setAppearance("System");
}

// Writing a theme document and reading it back must give the same values. Reading is strict and
// throws on the first unusable document instead of filling in defaults.
TEST_F(SettingsServiceTest, ThemeDocumentsRoundTripAndRefuseWhatOurImportCannotShow)
{
    auto settings = load();
    // The accent keeps its leading "#" through storing and export. An empty background is valid
    // and means that none is set, whereas an empty accent falls back to its default on loading.
    settings->applyTheme(shared::ExplorerTheme("Night", "#112233", "", "Dark", false));
    const shared::ExplorerTheme back = SettingsService::readTheme(settings->themeDocument());
    EXPECT_EQ(back.accent, "#112233");
    EXPECT_EQ(back.background, "");
    EXPECT_EQ(back.appearance, "Dark");
    EXPECT_FALSE(back.compactRows);
    EXPECT_EQ(back.name, "My Vostrel theme");
    // Each document breaks one rule: a digit that is not hexadecimal, a colour that is too short,
    // an unknown appearance, a missing row style, and an array where an object belongs.
    for (const char* refused : {
             R"({"name":"n","accent":"12345G","background":"","appearance":"Dark","compactRows":false})",
             R"({"name":"n","accent":"112233","background":"12","appearance":"Dark","compactRows":false})",
             R"({"name":"n","accent":"112233","background":"","appearance":"Dusk","compactRows":false})",
             R"({"name":"n","accent":"112233","background":"","appearance":"Dark"})",
             R"([1])",
         }) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(SettingsService::readTheme(refused), platform::Error);
    }
    // Reset: accent, background and rows to their defaults; appearance kept.
    settings->setBackgroundHex("445566");
    // The applied theme had turned compact rows off, so the true expected below comes from the
    // reset. Appearance is left out of it and stays Dark.
    settings->resetTheme();
    EXPECT_EQ(settings->accentHex(), "0A6EE0");
    EXPECT_EQ(settings->backgroundHex(), "");
    EXPECT_TRUE(settings->compactRows());
    EXPECT_EQ(settings->appearance(), "Dark");
    // The reset writes the default into the store; it does not just drop the key.
    EXPECT_EQ(reread().string("accentHex"), "0A6EE0");
    settings->setAppearance("System");
}

// A path that came in by import is not yet the user's own choice. It waits until it is confirmed
// or until the user picks an application in the program, and the waiting state survives a restart.
TEST_F(SettingsServiceTest, AnImportedEditorAwaitsConfirmationUntilConfirmedOrChosenHere)
{
    struct Step {
        const char* what;
        std::function<void(SettingsService&)> act;
        bool awaits;
    };
    // The steps build on each other. Importing /opt/a again keeps the state it has, waiting or
    // confirmed, while a different path such as /opt/b starts waiting anew. Choosing /opt/b in the
    // program settles it although the path does not change, and an empty import leaves nothing to
    // confirm.
    const Step steps[] = {
        {"imported", [](SettingsService& s) { s.importIdePath("/opt/a"); }, true},
        {"the same import again", [](SettingsService& s) { s.importIdePath("/opt/a"); }, true},
        {"confirmed", [](SettingsService& s) { s.confirmApplication(Setting::idePath); }, false},
        {"a re-import of the confirmed path", [](SettingsService& s) { s.importIdePath("/opt/a"); }, false},
        {"another path imported", [](SettingsService& s) { s.importIdePath("/opt/b"); }, true},
        {"chosen in the program", [](SettingsService& s) { s.setIdePath("/opt/b"); }, false},
        {"imported again", [](SettingsService& s) { s.importIdePath("/opt/c"); }, true},
        {"an empty import", [](SettingsService& s) { s.importIdePath(""); }, false},
        {"a third path imported", [](SettingsService& s) { s.importIdePath("/opt/d"); }, true},
    };
    auto settings = load();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(*settings);
        EXPECT_EQ(settings->awaitsConfirmation(Setting::idePath), step.awaits);
        // The next start still knows.
        UserDefaults again(defaults.filePath());
        // A new service over the same file must give the same answer, otherwise a restart would
        // turn a waiting path into an accepted one.
        EXPECT_EQ(SettingsService(again, folders).awaitsConfirmation(Setting::idePath), step.awaits);
    }
    // The imported path itself is stored while it is still waiting; only the confirmation is
    // outstanding.
    EXPECT_EQ(reread().string("idePath"), "/opt/d");
    EXPECT_FALSE(settings->awaitsConfirmation(Setting::backgroundImagePath)) << "chooses no application";
}

// The shared service holds the values it loaded when it was created, so a later change made
// directly in the store is seen only after a reset. This case uses the standard store of the
// process, not the fixture's.
TEST_F(SettingsServiceTest, SharedInstanceReadsTheStandardStoreAgainAfterAReset)
{
    UserDefaults::standard().set("idePath", QStringLiteral("/opt/one"));
    SettingsService::resetShared();
    EXPECT_EQ(SettingsService::shared().idePath(), "/opt/one");
    // Between resets, repeated calls return the same object. References to it should not be kept
    // across a reset.
    EXPECT_EQ(&SettingsService::shared(), &SettingsService::shared());
    UserDefaults::standard().set("idePath", QStringLiteral("/opt/two"));
    SettingsService::resetShared();
    EXPECT_EQ(SettingsService::shared().idePath(), "/opt/two");
    SettingsService::resetShared();
}

} // namespace
