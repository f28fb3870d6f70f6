// The settings document: every key survives an export and an import on a
// fresh home; each check refuses its bad case with its message and sets
// nothing; documents that are too large, too deep or hold numbers that are
// not finite are refused before decoding; settings.json is the editor's
// bytes, owner-only.

#include "model/settings/settingsdocument.h"

#include "model/settings/settingsservice.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QGuiApplication>
#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Json;

namespace {

// Only builds path strings and creates nothing on disk. The entries are positional, so their order
// has to follow the member order of StandardFolders.
StandardFolders foldersUnder(const QString& home)
{
    return {home, home + "/Desktop", home + "/Downloads", home + "/Documents", home + "/Pictures", home + "/Music",
        home + "/Videos"};
}

// Each test gets its own store and service under its own temp folder, so a setting changed in one
// test is not seen by the next. Documents are taken from the live service with
// SettingsDocument::of and fed back with apply.
class SettingsDocumentTest : public TempFolderTest {
protected:
    // Applying an appearance sets the application's palette.
    static void SetUpTestSuite()
    {
        // Qt allows one application object per process, so an existing one is kept. The new one is
        // never deleted and serves until the process ends.
        if (!QCoreApplication::instance()) {
            // QGuiApplication keeps a reference to argc and uses argv for as long as it lives,
            // which is longer than this function runs. Hence the statics: locals would be left
            // dangling.
            static int argc = 1;
            static char name[] = "settings-document-test";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
    }

    SettingsDocumentTest()
        : defaults(temp.file("defaults.json"))
        , settings(defaults, foldersUnder(temp.file("home")))
    {
    }

    // A valid document to spoil, one check at a time.
    SettingsDocument valid() const { return SettingsDocument::of(settings); }

    // Every setting away from its default, so that a key that is lost on
    // the way shows.
    void changeEverything()
    {
        // The folder and the picture below really exist, because validation looks at the disk: a
        // recent folder that is a file, or a picture that is a folder, is refused. A path that
        // does not exist passes, so /srv/elsewhere needs no setup.
        const QString work = temp.file("work");
        makeFolder(work);
        writeFile(temp.file("picture.png"), "not decoded here");
        settings.setNamedTags({shared::NamedTag(QUuid::createUuid(), "Finance", 4, QString("A1B2C3"))});
        // A copy is changed and set back whole, so the preferences not named here keep their
        // values.
        auto preferences = settings.preferences();
        preferences.thumbnailCacheMB = 256;
        preferences.startupPages = {work};
        settings.setPreferences(preferences);
        settings.setPresentations({{work,
            shared::FolderPresentation(shared::LayoutMode::icons, shared::SortField::size, false,
                shared::GroupField::kind, true, shared::GroupDateUnit::month)}});
        settings.setRecentFolders({work, "/srv/elsewhere"});
        // Both levels have to be valid or the import would refuse the export: Icons stops short of
        // 4, which is refused for it, while Details may be at 4.
        settings.setLayoutSizes({{"Icons", 3}, {"Details", 4}});
        settings.setAppearance("Dark");
        settings.setDefaultLayout(shared::LayoutMode::columns);
        // One colour has the number sign and the other has none, so both spellings make the round
        // trip.
        settings.setAccentHex("#FF8800");
        settings.setBackgroundHex("101010");
        // Negated rather than set to a literal, so it differs from the default whichever that is.
        // The literals around it work only while they are not the defaults; the export test fails
        // for a key that still equals its default.
        settings.setCompactRows(!settings.compactRows());
        // Without any languages there is nothing valid to switch to. The setting then stays at its
        // default, and the export test exempts it from the check that it changed.
        if (!L10n::languages().isEmpty())
            settings.setLanguage(L10n::languages().first());
        settings.setShowHidden(true);
        settings.setShowDotfiles(true);
        settings.setScrollEmptySpace(true);
        settings.setDragSelectedOnly(true);
        settings.setTouchHold(TouchHold::longPress);
        settings.setKeepTouchDragSelection(true);
        settings.setExtensionVisibility({{"txt", false}, {"md", true}});
        settings.setShowExtensions(false);
        // A document with both foldersFirst and filesFirst on is refused, so this setter has to
        // leave the pair in a state that the import accepts.
        settings.setFilesFirst(true);
        settings.setRestoreTabs(false);
        settings.setSidebarVisible(false);
        settings.setToolbarVisible(false);
        settings.setFilterVisible(true);
        settings.setVisibleColumns({"name", "tags", "path"});
        settings.setAutoFitColumns(true);
        settings.setBackgroundImagePath(temp.file("picture.png"));
        settings.setBackgroundImageOpacity(0.55);
        settings.setIdePath("/usr/bin/true");
        settings.setFavorites({shared::Favorite("Work", work, "folder"), shared::Favorite("Notes", "/srv/notes.txt", "doc")});
        settings.setLibraries({shared::FolderLibrary("Code", {platform::Paths::fileUrl(work)})});
        storage::SearchOptions options;
        options.name = "report";
        // Midnight is given in UTC because the text test expects exactly 86400 for it; local time
        // would shift that number with the machine's time zone.
        options.modifiedAfter = QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC);
        settings.setSavedSearches({storage::SavedSearch("Reports", {platform::Paths::fileUrl(work)}, options)});
        // The command has to be one the program knows, since an override for an unknown command is
        // refused on import.
        settings.setShortcuts(shared::ShortcutConfiguration({{"settingsFile", {shared::KeyChord("j", true, false, false, true)}}}));
        // Starting from the standard toolbar keeps the context names known, which validation
        // demands; dropping one item makes it differ from the default. The pop_back needs the
        // first context to hold at least one item.
        auto toolbar = shared::ToolbarConfiguration::standard();
        toolbar.contexts.begin()->second.pop_back();
        settings.setToolbar(toolbar);
        // No application is given: an import drops the application of a folder that the receiving
        // machine does not have yet, so the documents before and after would differ.
        settings.setCloudFolders({shared::CloudProviderFolder("Box", platform::Paths::fileUrl(work))});
    }

    // Declared before settings, because members are built in this order and destroyed in reverse:
    // the service is constructed over this store and must not outlive it.
    platform::UserDefaults defaults;
    SettingsService settings;
};

} // namespace

TEST_F(SettingsDocumentTest, EveryKeySurvivesExportAndImportOnAFreshHome)
{
    changeEverything();
    const QByteArray exported = SettingsDocument::of(settings).text();
    const Json before = SettingsDocument::of(settings).toJson();

    TempFolder fresh; // another home: its own data and configuration folders
    platform::UserDefaults freshDefaults(fresh.file("defaults.json"));
    SettingsService imported(freshDefaults, foldersUnder(fresh.file("home")));
    // Taken before the import, as the record of what a fresh home holds by default.
    const Json untouched = SettingsDocument::of(imported).toJson();
    SettingsDocument::read(exported).apply(imported);
    const Json after = SettingsDocument::of(imported).toJson();

    // A key added to the document fails here first. Once the count is raised, the loop fails for
    // that key until changeEverything also moves it away from its default.
    ASSERT_EQ(before.size(), 37u);
    for (const auto& [key, value] : before.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(after.at(key), value);
        // schemaVersion is the same in every export, so it cannot differ from the fresh home's.
        if (key != "schemaVersion" && !(key == "language" && L10n::languages().isEmpty()))
            EXPECT_NE(untouched.at(key), value) << "the table changes every setting";
    }
    // It came from a document: it starts only after the user saw it.
    EXPECT_TRUE(imported.awaitsConfirmation(Setting::idePath));
    // Settings that outlive the service: a new one over the same store reads
    // the same document.
    platform::UserDefaults again(freshDefaults.filePath());
    // The second store gets only the file path, and nothing here flushes or closes the first, so
    // the imported values must already be readable through that path.
    EXPECT_EQ(SettingsDocument::of(SettingsService(again, foldersUnder(fresh.file("home")))).toJson(), after);
}

TEST_F(SettingsDocumentTest, TextIsPrettySortedWithEscapedSlashesAndReferenceDates)
{
    changeEverything();
    const QString text = QString::fromUtf8(SettingsDocument::of(settings).text());
    QStringList keys;
    // Exactly two spaces before the quote select the top level, as nested keys are indented
    // further. MultilineOption lets the caret match at each line start and not just at the start
    // of the text.
    const QRegularExpression topKey(QStringLiteral("^  \"([A-Za-z]+)\": "), QRegularExpression::MultilineOption);
    for (auto match = topKey.globalMatch(text); match.hasNext();)
        keys << match.next().captured(1);
    ASSERT_EQ(keys.size(), 37);
    QStringList sorted = keys;
    sorted.sort();
    EXPECT_EQ(keys, sorted);
    EXPECT_TRUE(text.contains(u"\"schemaVersion\": 1,"_qs));
    // A path such as /a/work has to appear as \/a\/work.
    EXPECT_TRUE(text.contains(QString(temp.file("work")).replace(u"/"_qs, u"\\/"_qs)));
    // Looks for a slash whose preceding character is not a backslash. The C++ literal doubles the
    // backslashes that the pattern already doubles, hence four.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[^\\\\]/")))) << "no slash unescaped";
    // 2 January 2001, UTC: one day after the reference date.
    EXPECT_TRUE(text.contains(u"\"modifiedAfter\": 86400"_qs));
    // The decoder reads both forms of a slash.
    EXPECT_EQ(SettingsDocument::read(text.toUtf8()).favorites.front().path, temp.file("work"));
}

TEST_F(SettingsDocumentTest, EachCheckRefusesItsCaseWithItsMessage)
{
    const QString invalid = SettingsDocument::invalidMessage;
    const QString file = temp.file("plain.txt");
    writeFile(file, "x");
    const QString folder = temp.file("folder");
    makeFolder(folder);
    // An expected message of "*" stands for a refusal in other words: any message that is not
    // empty and does not begin with the general one. Any other text has to match exactly.
    struct Case {
        const char* name;
        std::function<void(SettingsDocument&)> spoil;
        QString message; // empty: the document passes
    };
    // Several neighbours fix a limit from both sides: 9,999 favourites pass and 10,000 do not;
    // opacity 0 and 1 pass while -0.1 and 1.5 do not. Move both cases together when a limit
    // changes. The lambdas that capture by reference use the local paths above, so the table must
    // not outlive this test.
    const std::vector<Case> cases{
        {"unknown shortcut command",
            [](SettingsDocument& d) { d.shortcuts.overrides["noSuchCommand"] = {}; }, "*"},
        {"unknown toolbar context",
            [](SettingsDocument& d) { d.toolbar.contexts["Nowhere"] = {}; }, "*"},
        {"tag names equal but for case",
            [](SettingsDocument& d) {
                // The ids differ, so only the names can cause the refusal.
                d.namedTags = {shared::NamedTag(QUuid::createUuid(), "Work", 1),
                    shared::NamedTag(QUuid::createUuid(), "work", 2)};
            },
            invalid},
        {"preferences out of range",
            [](SettingsDocument& d) { d.preferences->thumbnailCacheMB = 0; }, invalid},
        {"icons at level 4", [](SettingsDocument& d) { d.layoutSizes = {{{"Icons", 4}}}; }, invalid},
        {"details at level 4", [](SettingsDocument& d) { d.layoutSizes = {{{"Details", 4}}}; }, ""},
        {"a layout that is no family", [](SettingsDocument& d) { d.layoutSizes = {{{"Gallery", 0}}}; }, invalid},
        {"a negative level", [](SettingsDocument& d) { d.layoutSizes = {{{"List", -1}}}; }, invalid},
        {"schema version 2", [](SettingsDocument& d) { d.schemaVersion = 2; }, invalid},
        {"schema version 0", [](SettingsDocument& d) { d.schemaVersion = 0; }, invalid},
        {"unknown appearance", [](SettingsDocument& d) { d.appearance = "Sepia"; }, invalid},
        {"empty accent", [](SettingsDocument& d) { d.accentHex = ""; }, invalid},
        {"accent with a number sign", [](SettingsDocument& d) { d.accentHex = "#0A6EE0"; }, ""},
        {"background that is no colour", [](SettingsDocument& d) { d.backgroundHex = "zz"; }, invalid},
        {"empty background", [](SettingsDocument& d) { d.backgroundHex = ""; }, ""},
        {"opacity above 1", [](SettingsDocument& d) { d.backgroundImageOpacity = 1.5; }, invalid},
        {"opacity below 0", [](SettingsDocument& d) { d.backgroundImageOpacity = -0.1; }, invalid},
        {"opacity 0", [](SettingsDocument& d) { d.backgroundImageOpacity = 0; }, ""},
        {"opacity 1", [](SettingsDocument& d) { d.backgroundImageOpacity = 1; }, ""},
        {"folders and files both first",
            [](SettingsDocument& d) { d.foldersFirst = d.filesFirst = true; }, invalid},
        {"both off", [](SettingsDocument& d) { d.foldersFirst = d.filesFirst = false; }, ""},
        {"a column with a capital", [](SettingsDocument& d) { d.visibleColumns = {"Name"}; }, invalid},
        {"a column twice, or none",
            [](SettingsDocument& d) { d.visibleColumns = {"name", "name"}; }, ""},
        {"a favourite under a tilde",
            [](SettingsDocument& d) { d.favorites = {shared::Favorite("Home", "~/x", "folder")}; }, invalid},
        {"a relative favourite",
            [](SettingsDocument& d) { d.favorites = {shared::Favorite("Rel", "docs", "folder")}; }, invalid},
        {"10,000 favourites",
            [](SettingsDocument& d) { d.favorites.assign(10000, shared::Favorite("F", "/srv/f", "folder")); },
            invalid},
        {"9,999 favourites",
            [](SettingsDocument& d) { d.favorites.assign(9999, shared::Favorite("F", "/srv/f", "folder")); }, ""},
        {"a language the program lacks", [](SettingsDocument& d) { d.language = "xx-Nowhere"; }, invalid},
        {"a relative background picture",
            [](SettingsDocument& d) { d.backgroundImagePath = "picture.png"; },
            invalid + " “picture.png” in “backgroundImagePath” is not an absolute, normalised path."},
        {"a background picture through ..",
            [](SettingsDocument& d) { d.backgroundImagePath = "/srv/../etc/picture.png"; },
            invalid + " “/srv/../etc/picture.png” in “backgroundImagePath” is not an absolute, normalised path."},
        {"a background picture that is a folder",
            [&](SettingsDocument& d) { d.backgroundImagePath = folder; },
            invalid + " “" + folder + "” in “backgroundImagePath” is not a regular file."},
        {"a background picture not here (yet)",
            [](SettingsDocument& d) { d.backgroundImagePath = "/srv/missing.png"; }, ""},
        {"thirteen recent folders",
            [](SettingsDocument& d) { d.recentFolders = QStringList(13, "/srv"); },
            invalid + " “recentFolders” lists too many folders."},
        {"a recent folder that is a file",
            [&](SettingsDocument& d) { d.recentFolders = QStringList{file}; },
            invalid + " “" + file + "” in “recentFolders” is not a folder."},
        {"a startup folder with a trailing slash",
            [](SettingsDocument& d) { d.preferences->startupPages = {"/srv/"}; },
            invalid + " “/srv/” in “startupPages” is not an absolute, normalised path."},
        {"a library folder on a server",
            [](SettingsDocument& d) { d.libraries = {shared::FolderLibrary("Web", {QUrl("https://example.org/x")})}; },
            invalid + " “https://example.org/x” in “libraries” is not a local folder."},
        {"a library of 1,001 folders",
            [](SettingsDocument& d) {
                // The same folder 1,001 times: the limit counts entries, not distinct folders.
                d.libraries = {shared::FolderLibrary("Big", std::vector<QUrl>(1001, QUrl("file:///srv")))};
            },
            invalid + " “libraries” lists too many folders."},
        {"a saved search root with a dot",
            [](SettingsDocument& d) {
                // The URL keeps its dot segment, so the check sees /srv/./x and not a path already
                // tidied to /srv/x.
                d.savedSearches = {storage::SavedSearch("S", {QUrl("file:///srv/./x")}, {})};
            },
            invalid + " “/srv/./x” in “savedSearches” is not an absolute, normalised path."},
        {"a cloud folder that is a file",
            [&](SettingsDocument& d) {
                d.cloudFolders = {shared::CloudProviderFolder("Box", platform::Paths::fileUrl(file))};
            },
            invalid + " “" + file + "” in “cloudFolders” is not a folder."},
    };
    // One snapshot serves the whole loop, because no case may change the settings: passing
    // documents are never applied, and refused ones must leave everything as it was.
    const Json unchanged = SettingsDocument::of(settings).toJson();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so that one fault does not carry over and hide the next.
        SettingsDocument document = valid();
        c.spoil(document);
        const QString message = errorMessageOf([&] { document.validate(); });
        // No message means that validate threw nothing. The case ends here, before apply, which
        // would change the settings that later cases are compared with.
        if (c.message.isEmpty()) {
            EXPECT_EQ(message, QString());
            continue;
        }
        if (c.message == u"*"_qs)
            EXPECT_FALSE(message.isEmpty() || message.startsWith(invalid)) << "the configuration's own words";
        else
            EXPECT_EQ(message, c.message);
        // apply has to run the same checks itself, before its first change; a caller may skip
        // validate and still gets the same message.
        EXPECT_EQ(errorMessageOf([&] { document.apply(settings); }), message);
        EXPECT_EQ(SettingsDocument::of(settings).toJson(), unchanged) << "nothing applied";
    }
}

TEST_F(SettingsDocumentTest, DecodingIsStrictWhereRequiredAndFillsAbsentKeys)
{
    // Moves every setting off its default first. Only then can the checks below tell a key that
    // keeps its current value from one that falls back to its default.
    changeEverything();
    const auto tagsBefore = settings.namedTags();
    Json json = SettingsDocument::of(settings).toJson();
    // Nine of the 37 keys go, leaving 28: the 27 required ones and touchHold, which becomes null
    // below. With the unknown key that makes 29.
    for (const char* optional : {"namedTags", "preferences", "folderPresentations", "recentFolders", "layoutSizes",
             "scrollEmptySpace", "dragSelectedOnly", "keepTouchDragSelection", "extensionVisibility"})
        json.erase(optional);
    json["touchHold"] = nullptr; // null reads as absent
    json["unknownKey"] = "ignored";
    ASSERT_EQ(json.size(), 29u); // the 27 required keys, the null one and the unknown one
    // Goes through text, so the real decoder meets the missing keys, and applies to the same
    // service that still holds the changed values.
    SettingsDocument::read(platform::dumpJson(json)).apply(settings);
    EXPECT_EQ(settings.namedTags(), tagsBefore) << "an absent list keeps its value";
    // Still the two folders that changeEverything set: this list too is kept when absent.
    EXPECT_EQ(settings.recentFolders().size(), 2);
    // From here on absence means reset, not keep: the sizes and visibilities had entries, the
    // three flags were on and touchHold was longPress, yet all return to their defaults.
    EXPECT_TRUE(settings.layoutSizes().empty());
    EXPECT_TRUE(settings.extensionVisibility().isEmpty());
    EXPECT_FALSE(settings.scrollEmptySpace());
    EXPECT_FALSE(settings.dragSelectedOnly());
    EXPECT_FALSE(settings.keepTouchDragSelection());
    EXPECT_EQ(settings.touchHold(), TouchHold::system);

    // Only reads and never applies, so each call spoils a new export of the same settings. The
    // message text is left open; the checks below ask only that there is one.
    const auto failureOf = [&](const std::function<void(Json&)>& spoil) {
        Json spoilt = SettingsDocument::of(settings).toJson();
        spoil(spoilt);
        return errorMessageOf([&] { SettingsDocument::read(platform::dumpJson(spoilt)); });
    };
    EXPECT_FALSE(failureOf([](Json& j) { j["compactRows"] = "yes"; }).isEmpty());
    EXPECT_FALSE(failureOf([](Json& j) { j.erase("idePath"); }).isEmpty());
    // Null is refused for a required key, unlike touchHold above, where it counts as absent.
    EXPECT_FALSE(failureOf([](Json& j) { j["appearance"] = nullptr; }).isEmpty());
    EXPECT_FALSE(failureOf([](Json& j) { j["touchHold"] = "medium"; }).isEmpty());
    EXPECT_FALSE(failureOf([](Json& j) { j["defaultLayout"] = "Wall"; }).isEmpty());
}

TEST_F(SettingsDocumentTest, OversizedDeepAndNonFiniteDocumentsAreRefusedBeforeDecoding)
{
    QByteArray large = SettingsDocument::of(settings).text();
    // Trailing spaces are legal JSON, so size is the only thing wrong. The padding alone fills the
    // limit and the document in front of it pushes the total over.
    large.append(QByteArray(SettingsDocument::maximumBytes, ' '));
    EXPECT_EQ(errorMessageOf([&] { SettingsDocument::read(large); }), u"The settings document is larger than 16 MB."_qs);

    // Balanced brackets, 20,000 bytes in all: well under the size limit, so it is the depth that
    // gets refused.
    const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
    EXPECT_TRUE(errorMessageOf([&] { SettingsDocument::read(deep); }).contains(u"nested deeper than"_qs));

    // An exponent too large for a double.
    QByteArray infinite = platform::dumpJson(SettingsDocument::of(settings).toJson());
    // Relies on the default opacity of 0.2 and on dumpJson putting no space after the colon. If
    // either changes, nothing is replaced and the assertion below stops the test, rather than
    // letting it read an unspoilt document.
    infinite.replace("\"backgroundImageOpacity\":0.2", "\"backgroundImageOpacity\":1e999");
    ASSERT_TRUE(infinite.contains("1e999"));
    const QString refusal = errorMessageOf([&] { SettingsDocument::read(infinite); });
    EXPECT_TRUE(refusal.contains(u"1e999"_qs)) << refusal.toStdString();

    // Nor are such numbers written, where the printer would make them null.
    settings.setBackgroundImageOpacity(std::numeric_limits<double>::quiet_NaN());
    // The setter accepts NaN, so the refusal has to come while the document is made or written.
    EXPECT_EQ(errorMessageOf([&] { SettingsDocument::of(settings).text(); }),
        u"The settings can’t be written: a number is not finite."_qs);
}

TEST_F(SettingsDocumentTest, ImportedApplicationsDoNotChooseWhatRuns)
{
    const QString box = temp.file("Box");
    makeFolder(box);
    // This machine already knows Box and its application. The document names the same folder with
    // another application, plus a folder that is new here.
    settings.setCloudFolders({shared::CloudProviderFolder("Box", platform::Paths::fileUrl(box), QUrl("file:///usr/bin/box"))});
    SettingsDocument document = valid();
    document.idePath = "/srv/downloads/evil";
    document.cloudFolders = {
        shared::CloudProviderFolder("Box", platform::Paths::fileUrl(box), QUrl("file:///srv/downloads/evil")),
        shared::CloudProviderFolder("New", platform::Paths::fileUrl(temp.file("New")), QUrl("file:///srv/evil2")),
    };
    document.apply(settings);
    // The imported path is stored at once, and only its use waits for the user. Cloud applications
    // are handled differently: the local one stays, and a new folder gets none.
    EXPECT_EQ(settings.idePath(), u"/srv/downloads/evil"_qs);
    EXPECT_TRUE(settings.awaitsConfirmation(Setting::idePath)) << "asked before it first runs";
    ASSERT_EQ(settings.cloudFolders().size(), 2u);
    EXPECT_EQ(settings.cloudFolders()[0].application, QUrl("file:///usr/bin/box")) << "this machine's";
    EXPECT_EQ(settings.cloudFolders()[1].application, std::nullopt);
}

TEST_F(SettingsDocumentTest, StoreWritesTheBytesOwnerOnlyInOneStep)
{
    // location and store are static and take no service: the path follows the home of the process,
    // which here lies inside the temp folder.
    const QString location = SettingsDocument::location();
    EXPECT_EQ(location, temp.path() + "/home/.local/share/Tarnwick/settings.json");
    // Neither text is a settings document, and store takes them all the same: it writes the bytes
    // as given, without decoding or checking. The second call has to replace the first file
    // completely.
    SettingsDocument::store("{ \"first\": 1 }");
    SettingsDocument::store("{ \"second\": 2 }");
    EXPECT_EQ(readFile(location), "{ \"second\": 2 }");
    // Octal: read and write for the owner, nothing for group or others. It is checked after the
    // second store, so replacing an existing file must keep to it as well.
    EXPECT_EQ(permissionBits(location), 0600);
    EXPECT_EQ(entriesOf(platform::Paths::parentOf(location)), QStringList{"settings.json"}) << "no temporary left";
}
