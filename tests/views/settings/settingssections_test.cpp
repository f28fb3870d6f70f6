// The sections of the settings page on real settings: which sections each
// category and each search shows, that every control writes its own setting
// and nothing else, and the sections with logic of their own: file name
// extensions, the colour fields and the theme document, libraries, the
// thumbnail cache and the restart.

#include "views/editortesting.h"

#include "model/modeltesting.h"

#include "media/thumbnailcache.h"
#include "model/queue/operationactivity.h"
#include "model/settings/restart.h"
#include "shared/nativelocalization.h"
#include "views/settings/formsection.h"
#include "views/settings/settingsview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;
using views::FormSection;
using views::SettingsView;

namespace {

// Runs a real settings page against a real settings store and checks both ends: what the page
// shows and what the store holds afterwards. Each test opens a category or search, finds controls
// by section key and label, works them, and reads the settings back. Questions the page would put
// to the user go to scripted dialogs and file panels, so a test sets the answer before the click
// that asks. Requests to close the page only raise a counter. Within one test the settings carry
// over from step to step, so later checks often build on values left by earlier ones.
class SettingsSectionsTest : public EditorTest {
protected:
    // The member initialisers have already run when this body starts, so the dialogs exist before
    // they are handed to the page.
    SettingsSectionsTest()
    {
        page = std::make_unique<SettingsView>(settings, [this] { ++closed; },
            panels(QStringLiteral("Tarnwick-theme.json")));
        page->setDialogs(dialogs);
        page->resize(1000, 680);
        page->show();
    }

    // Leaving out the search sets an empty one, which drops whatever an earlier call on the same
    // page left behind.
    void open(const QString& category, const QString& search = {})
    {
        page->setCategory(category);
        page->setSearch(search);
    }
    // Null when the key gives no widget or the widget is not a form section, so callers assert
    // before going on where a missing section must fail the test cleanly.
    FormSection* section(const QString& key) const
    {
        return dynamic_cast<FormSection*>(page->shownSection(key));
    }
    // Null stands for a missing section, an unknown label and a control of another type alike.
    // Asking for the concrete type therefore also checks which kind of control sits behind the
    // label.
    template <typename Control>
    Control* control(const QString& key, const QString& label) const
    {
        FormSection* shown = section(key);
        return shown ? qobject_cast<Control*>(shown->control(label)) : nullptr;
    }
    // Pressed as a user does, so that only the user's changes write.
    static void pick(QComboBox* picker, int index)
    {
        // Emits currentIndexChanged, and only if the index really differs; picking the current
        // index again signals nothing.
        picker->setCurrentIndex(index);
        // Lets queued handlers run before the caller reads the setting.
        QCoreApplication::processEvents();
    }

    // Held together with the page: tests fill in folderChoices and names beforehand, and read
    // alerts and prompts afterwards.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    // Raised by the callback given to the page, so a test can tell that closing was requested
    // without anything really closing.
    int closed = 0;
    // Declared last and so destroyed first, while the counter its callback writes to still exists.
    std::unique_ptr<SettingsView> page;
};

// Works through a table first, then through the section list itself. Results are compared as
// ordered lists, so a section in the wrong place fails just as a missing one does.
TEST_F(SettingsSectionsTest, EachCategoryAndEachSearchShowsItsSectionsInPageOrder)
{
    struct Case {
        const char* category;
        const char* search;
        QStringList shown;
        // Expected presence of the "no match" line; it is checked in both directions, so the line
        // must also be absent when sections are shown.
        bool noMatch;
    };
    const auto keys = [](std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* key : list)
            out << QString::fromUtf8(key);
        return out;
    };
    // A search result follows the order of the page, not that of the categories: "trash" gives
    // "File operations" from Advanced before "Confirmations" from Folders. A section may also
    // belong to two categories, as "macOS integration" does with Advanced and About.
    const Case cases[] = {
        {"General", "", keys({"Language", "File access", "Home"}), false},
        {"Appearance", "",
            keys({"Window controls", "Appearance", "Custom theme", "Context menu", "Background image and status"}),
            false},
        {"Layout", "", keys({"Layout"}), false},
        {"Folders", "",
            keys({"Libraries", "Browsing", "Natural language search", "File information", "Confirmations",
                "Browsing interactions"}),
            false},
        {"Touch", "", keys({"Touch selection"}), false},
        {"Developer tools", "", keys({"IDE", "GitHub account"}), false},
        {"Advanced", "",
            keys({"Filename extensions", "macOS integration", "File operations", "Launch at login", "Thumbnails"}),
            false},
        {"Tags", "", keys({"Manage tags"}), false},
        {"About", "", keys({"macOS integration"}), false},
        // Case and accents aside; the category does not count.
        {"Layout", "thème", keys({"Appearance", "Custom theme"}), false},
        {"Layout", "THEME", keys({"Appearance", "Custom theme"}), false},
        {"General", "trash", keys({"File operations", "Confirmations"}), false},
        {"General", "TAB",
            keys({"Browsing", "Context menu", "Background image and status", "Browsing interactions", "Home",
                "Manage tags"}),
            false},
        {"General", "Ëxtensions", keys({"Filename extensions", "Confirmations"}), false},
        // The labels, not the controls' titles, are what a search finds.
        {"Appearance", "horizontal", {}, true},
        // "File access" is on General only, never found.
        {"General", "file access", {}, true},
        {"General", "zzz", {}, true},
        // The Linux wording of a label is what is searched.
        {"General", "keyring", keys({"GitHub account"}), false},
    };
    // All cases share one page, so each also shows that nothing of the previous category or search
    // lingers.
    for (const Case& c : cases) {
        open(QString::fromUtf8(c.category), QString::fromUtf8(c.search));
        SCOPED_TRACE(std::string(c.category) + " / " + c.search);
        EXPECT_EQ(page->shownSections(), c.shown);
        EXPECT_EQ(page->noMatchLine() != nullptr, c.noMatch);
        if (page->noMatchLine()) {
            EXPECT_EQ(qobject_cast<QLabel*>(page->noMatchLine())->text(), u"No settings match your search.");
        }
    }
    // Every section is found by every one of its labels.
    for (const SettingsView::Section& entry : SettingsView::sections()) {
        // Sections marked as not searchable are left out, as their labels are not meant to be
        // found.
        if (!entry.searchable)
            continue;
        for (const QString& label : entry.labels) {
            // Only the localized label is searched.
            page->setSearch(shared::NativeLocalization::text(label));
            // Contains rather than equals, because one word may find several sections, as "TAB"
            // finds six above.
            EXPECT_TRUE(page->shownSections().contains(entry.key()))
                << entry.key().toStdString() << " by " << label.toStdString();
        }
    }
}

// Each row ties a control to a function that reads its setting. The test records the values of all
// rows, works one control, and expects the record to differ at that row's place alone. Only
// settings with a row are watched, so a new setting needs a row here to be covered, both for its
// own control and against changes by the others.
TEST_F(SettingsSectionsTest, EveryControlWritesItsOwnSettingAndNothingElse)
{
    // A setting's value as text, so that one table holds them all.
    using Value = std::function<QString()>;
    const auto flag = [](bool on) { return on ? u"on"_qs : u"off"_qs; };
    // Takes a pointer to a member and returns a reader for it. The reader asks the settings for
    // their preferences on each call, so it gives the present value and not the one at the time
    // the table was built.
    const auto preference = [this, flag](bool shared::ExplorerPreferences::*field) -> Value {
        return [this, flag, field] { return flag(settings.preferences().*field); };
    };
    // The same for preferences that are stored as text.
    const auto text = [this](QString shared::ExplorerPreferences::*field) -> Value {
        return [this, field] { return settings.preferences().*field; };
    };
    // The labels lead to the control, and the reader is called many times: for the record before,
    // for the row itself and for the record after.
    struct Row {
        const char* category;
        const char* section;
        const char* label;
        Value value;
    };
    using P = shared::ExplorerPreferences;
    const Row rows[] = {
        {"Folders", "Browsing", "Show hidden files", [&] { return flag(settings.showHidden()); }},
        {"Folders", "Browsing", "Show dotfiles", [&] { return flag(settings.showDotfiles()); }},
        {"Folders", "Browsing", "List folders before files", [&] { return flag(settings.foldersFirst()); }},
        {"Touch", "Touch selection", "Drag on empty space", [&] { return flag(settings.scrollEmptySpace()); }},
        {"Touch", "Touch selection", "Drag files from", [&] { return flag(settings.dragSelectedOnly()); }},
        {"Touch", "Touch selection", "Context menu hold duration",
            [&] { return platform::titleOf(settings.touchHold()); }},
        {"Touch", "Touch selection", "Keep previous selection between finger drags",
            [&] { return flag(settings.keepTouchDragSelection()); }},
        {"Appearance", "Appearance", "Default folder layout", [&] { return platform::titleOf(settings.defaultLayout()); }},
        {"Appearance", "Custom theme", "Compact file rows", [&] { return flag(settings.compactRows()); }},
        {"Folders", "File information", "Size units", text(&P::sizeUnits)},
        {"Folders", "File information", "Date format", text(&P::dateFormat)},
        {"Folders", "File information", "Calculate folder sizes", preference(&P::calculateFolderSizes)},
        {"Folders", "File information", "Select previous folder when navigating up",
            preference(&P::selectPreviousFolder)},
        {"Appearance", "Background image and status", "Image fit", text(&P::backgroundFit)},
        {"Appearance", "Background image and status", "Horizontal alignment", text(&P::backgroundHorizontal)},
        {"Appearance", "Background image and status", "Vertical alignment", text(&P::backgroundVertical)},
        {"Appearance", "Background image and status", "Separate file and folder counts",
            preference(&P::separateItemCounts)},
        {"Appearance", "Background image and status", "Show tab actions", preference(&P::showTabActions)},
        {"Appearance", "Background image and status", "Show shelf button", preference(&P::showShelfButton)},
        {"Appearance", "Background image and status", "Always show operations", preference(&P::alwaysShowOperations)},
        {"Folders", "Confirmations", "Confirm moving files to Trash", preference(&P::confirmTrash)},
        {"Folders", "Confirmations", "Warn when changing file extensions", preference(&P::extensionWarning)},
        {"Folders", "Browsing interactions", "Smooth scrolling", preference(&P::smoothScrolling)},
        {"Folders", "Browsing interactions", "Reverse tab scroll direction", preference(&P::reverseTabScroll)},
        {"Folders", "Browsing interactions", "Single-click files", preference(&P::singleClickFiles)},
        {"Folders", "Browsing interactions", "Single-click folders", preference(&P::singleClickFolders)},
        {"Folders", "Browsing interactions", "Single-click columns", preference(&P::singleClickColumns)},
        {"Folders", "Browsing interactions", "Select on hover", preference(&P::selectOnHover)},
        {"Folders", "Browsing interactions", "Selection checkboxes", preference(&P::selectionCheckboxes)},
        {"Folders", "Browsing interactions", "Double-click empty space to go up", preference(&P::doubleClickUp)},
        {"Layout", "Layout", "Synchronize folder preferences", preference(&P::syncFolderPreferences)},
        {"Layout", "Layout", "Default sorting", [&] { return platform::titleOf(settings.preferences().defaultSort); }},
        {"Layout", "Layout", "Ascending", preference(&P::defaultAscending)},
        {"Layout", "Layout", "Default grouping", [&] { return platform::titleOf(settings.preferences().defaultGroup); }},
        {"Layout", "Layout", "Group ascending", preference(&P::defaultGroupAscending)},
        {"Layout", "Layout", "Group by date unit",
            [&] { return platform::titleOf(settings.preferences().defaultGroupDateUnit); }},
        {"Layout", "Layout", "Auto-fit columns", [&] { return flag(settings.autoFitColumns()); }},
        {"Advanced", "Thumbnails", "Show thumbnails", preference(&P::showThumbnails)},
        {"Advanced", "Thumbnails", "Cache thumbnails", preference(&P::cacheThumbnails)},
        {"Advanced", "Thumbnails", "Thumbnail cache limit",
            [&] { return QString::number(settings.preferences().thumbnailCacheMB); }},
        {"Advanced", "Filename extensions", "ShowFileExtensions", [&] { return flag(settings.showExtensions()); }},
    };
    // Everything the settings store holds, to see that one control changed
    // one value.
    const auto everything = [this, &rows] {
        // The values stand in row order, so a row's index is also the place of its value in the
        // record.
        QStringList values;
        for (const Row& row : rows)
            values << row.value();
        return values;
    };
    // Nothing is reset between rows; each starts from the settings the earlier rows have changed.
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.label);
        open(QString::fromUtf8(row.category));
        // An assertion leaves the whole test, not just this row, so one missing section or control
        // ends the run here instead of calling through a null pointer.
        FormSection* shown = section(QString::fromUtf8(row.section));
        ASSERT_TRUE(shown);
        QWidget* control = shown->control(QString::fromUtf8(row.label));
        ASSERT_TRUE(control);
        // Recorded anew for each row, because the changes of the rows before are still in the
        // store.
        const QStringList before = everything();
        // The kind of control decides how it is moved to another value: a checkbox is toggled, a
        // picker goes to its next option and a stepper goes up one step.
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            box->click();
        } else if (auto* picker = qobject_cast<QComboBox*>(control)) {
            // A picker whose stored value matches no option would have index -1.
            ASSERT_GE(picker->currentIndex(), 0) << "the stored value is one of the options";
            // Wraps at the end: with three options and the last one chosen, (2 + 1) % 3 gives 0. A
            // picker needs at least two options, or the value would stay the same and the check
            // below would fail.
            pick(picker, (picker->currentIndex() + 1) % picker->count());
            // A text option stores itself, not its localized title.
            if (picker->currentData().userType() == QMetaType::QString) {
                // Options carrying another type of data, such as an enumeration, are checked only
                // for having changed.
                EXPECT_EQ(row.value(), picker->currentData().toString());
            }
        } else if (auto* stepper = qobject_cast<QSpinBox*>(control)) {
            stepper->stepUp();
        } else {
            // Reached when a row names a control of a kind not handled above; such a kind needs
            // its own branch.
            FAIL() << "no control kind for " << row.label;
        }
        QStringList expected = before;
        // The row's own place takes the new value whatever it is, so the comparison of the full
        // records speaks for the other rows only. That the own value changed has to be checked
        // apart, or a control that does nothing would pass.
        expected[qsizetype(index)] = row.value();
        EXPECT_NE(row.value(), before[qsizetype(index)]) << "the control changed its setting";
        EXPECT_EQ(everything(), expected) << "and no other";
        // Shown again from the store as the user left it.
        open(QStringLiteral("About"));
    }
}

// Fixes the offered options and limits, then checks settings that a control must show or change in
// step with another.
TEST_F(SettingsSectionsTest, PickersAndTheStepperOfferTheWholeRangeAndNoMore)
{
    open(QStringLiteral("Layout"));
    auto* sorting = control<QComboBox>(u"Layout"_qs, u"Default sorting"_qs);
    ASSERT_TRUE(sorting);
    // A pinned number: adding or dropping a sort order means changing it here, and the same holds
    // for the groupings below.
    EXPECT_EQ(sorting->count(), 10);
    EXPECT_EQ(sorting->itemText(0), u"Original location");
    auto* grouping = control<QComboBox>(u"Layout"_qs, u"Default grouping"_qs);
    EXPECT_EQ(grouping->count(), 11);
    EXPECT_EQ(grouping->itemText(0), u"Date created");

    open(QStringLiteral("Advanced"));
    auto* limit = control<QSpinBox>(u"Thumbnails"_qs, u"Thumbnail cache limit"_qs);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->value(), 128);
    // One step is 16, so 128 becomes 144. The store keeps the bare number while the field shows it
    // with its unit.
    limit->stepUp();
    EXPECT_EQ(settings.preferences().thumbnailCacheMB, 144);
    EXPECT_EQ(limit->text(), u"144 MB");
    // The spin box pulls a value outside its range to the nearest limit before it is stored: 1
    // becomes 16, and 99999 becomes 2048.
    limit->setValue(1);
    EXPECT_EQ(settings.preferences().thumbnailCacheMB, 16);
    limit->setValue(99999);
    EXPECT_EQ(settings.preferences().thumbnailCacheMB, 2048);

    // The touch pickers show a stored value by its option.
    settings.setTouchHold(model::TouchHold::longPress);
    // Opened after the setting was changed, so the picker has to take its option from the store.
    open(QStringLiteral("Touch"));
    EXPECT_EQ(control<QComboBox>(u"Touch selection"_qs, u"Context menu hold duration"_qs)->currentText(), u"Long");
    // Natural language search shows the record and cannot be switched.
    open(QStringLiteral("Folders"));
    EXPECT_FALSE(control<QCheckBox>(u"Natural language search"_qs, u"Natural language search"_qs)->isEnabled());
    // Folders first turns files first off.
    settings.setFoldersFirst(false);
    // The click below toggles, so folders first must be off beforehand for it to be switched on,
    // and files first must be on for its switching off to be seen.
    settings.setFilesFirst(true);
    control<QCheckBox>(u"Browsing"_qs, u"List folders before files"_qs)->click();
    EXPECT_TRUE(settings.foldersFirst());
    EXPECT_FALSE(settings.filesFirst());
}

// Follows an extension from the entry field into the stored map and on to its row. The button
// state and the Return key are checked together, as both must refuse the same texts.
TEST_F(SettingsSectionsTest, FileNameExtensionsAreAddedNormalisedAndRemoved)
{
    open(QStringLiteral("Advanced"));
    FormSection* shown = section(u"Filename extensions"_qs);
    ASSERT_TRUE(shown);
    auto* entry = shown->findChild<QLineEdit*>(u"extensionEntry"_qs);
    auto* add = shown->findChild<QPushButton*>(u"addExtension"_qs);
    // Key by key, so the field reacts as it does to a user. Clearing first keeps the texts from
    // running together; for an empty text the clearing is all that happens.
    const auto type = [entry](const QString& text) {
        entry->clear();
        QTest::keyClicks(entry, text);
    };
    // Refused entries keep the button off and stay in the field on Return.
    for (const char* refused : {"", "  ", "app", ".APP", "..png", "tar.gz", "a/b", "a b"}) {
        // Just one leading dot is accepted, so "..png" is refused, as are inner dots, slashes and
        // blanks. "app" is refused in any case, with or without its dot; the "Show .app" box
        // further down writes that entry.
        SCOPED_TRACE(refused);
        type(QString::fromUtf8(refused));
        EXPECT_FALSE(add->isEnabled());
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(entry->text(), QString::fromUtf8(refused));
        EXPECT_TRUE(settings.extensionVisibility().isEmpty());
    }
    // With the general switch on, a new entry starts on; with it off, off.
    type(u" .PNG "_qs);
    // Blanks around the text, one leading dot and capitals are tidied away: " .PNG " is stored as
    // "png".
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(entry->text().isEmpty());
    // Switched between the two additions, so "png" is added with it on and "jpg" with it off. The
    // entry for "png" must keep its value when the general switch changes.
    settings.setShowExtensions(false);
    type(u"jpg"_qs);
    add->click();
    // Compares the whole map, so no third entry may have slipped in from the refused texts.
    EXPECT_EQ(settings.extensionVisibility(), (QHash<QString, bool>{{u"png"_qs, true}, {u"jpg"_qs, false}}));
    // Compared after tidying: "PNG" becomes "png", which is already a key.
    type(u"PNG"_qs);
    EXPECT_FALSE(add->isEnabled()) << "listed already";

    // Rows in the order of the text, whatever the order of adding.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Widgets given to deleteLater remain children until their deferred deletion is delivered.
    // Without the delivery just above, the search below could also find rows that have been
    // replaced.
    QStringList rows;
    for (QCheckBox* box : shown->findChild<QWidget*>(u"extensionRows"_qs)->findChildren<QCheckBox*>())
        rows << box->text() + (box->isChecked() ? u"=on"_qs : u"=off"_qs);
    EXPECT_EQ(rows, (QStringList{u".jpg=off"_qs, u".png=on"_qs}));

    // "Show .app" reads on without an entry even with the general switch off.
    auto* app = qobject_cast<QCheckBox*>(shown->control(u"Show .app"_qs));
    EXPECT_TRUE(app->isChecked());
    app->click();
    // The fallback is true, so a missing entry would fail here; only a stored "off" gives false.
    EXPECT_EQ(settings.extensionVisibility().value(u"app"_qs, true), false);

    // Each remove button carries its extension in its object name, so the right row is found
    // without counting.
    shown->findChild<QPushButton*>(u"remove.png"_qs)->click();
    EXPECT_FALSE(settings.extensionVisibility().contains(u"png"_qs));
}

// The steps build on each other: the accent typed first is what the export writes, what the import
// must bring back and what the refused documents must leave alone.
TEST_F(SettingsSectionsTest, ColourFieldsStoreOnlyColoursAndTheThemeTravelsAsADocument)
{
    open(QStringLiteral("Appearance"));
    FormSection* theme = section(u"Custom theme"_qs);
    ASSERT_TRUE(theme);
    auto* accent = qobject_cast<QLineEdit*>(theme->control(u"Accent color (hex)"_qs));
    auto* background = qobject_cast<QLineEdit*>(theme->control(u"Background color (blank = system)"_qs));
    auto* presets = qobject_cast<QComboBox*>(theme->control(u"Background preset"_qs));
    ASSERT_TRUE(accent && background && presets);

    // Typed text is stored only while it is a colour, and shows red until then.
    accent->selectAll();
    // Four digits after the "#" are not accepted, so the store keeps the earlier accent; two more
    // complete "#FF8800", which is stored with its "#" as typed.
    QTest::keyClicks(accent, u"#FF88"_qs);
    EXPECT_EQ(settings.accentHex(), u"0A6EE0") << "not yet a colour";
    EXPECT_TRUE(accent->property("invalid").toBool());
    QTest::keyClicks(accent, u"00"_qs);
    EXPECT_EQ(settings.accentHex(), u"#FF8800");
    EXPECT_FALSE(accent->property("invalid").toBool());

    // A colour that is no preset shows as "Custom"; "Default" empties it.
    QTest::keyClicks(background, u"123456"_qs);
    EXPECT_EQ(settings.backgroundHex(), u"123456");
    EXPECT_EQ(presets->currentText(), u"Custom");
    background->selectAll();
    // Removes the whole selection at once. For the background an empty text is a valid value,
    // whereas the refused documents below show that an empty accent is not.
    QTest::keyClick(background, Qt::Key_Backspace);
    EXPECT_TRUE(settings.backgroundHex().isEmpty()) << "blank is the system background";
    settings.setBackgroundHex(u"123456"_qs);
    // Emits the signal of a user's choice directly; setting the index from code would not emit it.
    // Index 0 is "Default".
    presets->activated(0);
    EXPECT_TRUE(settings.backgroundHex().isEmpty());
    EXPECT_EQ(presets->currentText(), u"Default");

    // Export, change everything, import: the theme is back.
    settings.setAppearance(u"Dark"_qs);
    settings.setBackgroundHex(u"32FFB900"_qs);
    settings.setCompactRows(false);
    // The save path must be set before the click, since the panel answers with it; the file is
    // then read back as the exported document.
    const QByteArray exported = [&] {
        savePath = temp.file(u"theme.json"_qs);
        click(*page, u"exportTheme"_qs);
        return readFile(*savePath);
    }();
    EXPECT_TRUE(exported.indexOf("\"accent\"") < exported.indexOf("\"appearance\"")
        && exported.indexOf("\"compactRows\"") < exported.indexOf("\"name\""))
        << "sorted keys: " << exported.toStdString();
    // Resetting leaves the appearance as it is, so that one is changed separately; otherwise the
    // import could not be seen to restore it.
    settings.resetTheme();
    settings.setAppearance(u"Light"_qs);
    openPath = *savePath;
    click(*page, u"importTheme"_qs);
    EXPECT_EQ(settings.accentHex(), u"#FF8800");
    EXPECT_EQ(settings.backgroundHex(), u"32FFB900");
    EXPECT_EQ(settings.appearance(), u"Dark");
    EXPECT_FALSE(settings.compactRows());
    // The field was last changed by typing, so this shows that it also takes up values that reach
    // the store by another way.
    EXPECT_EQ(accent->text(), u"#FF8800") << "the field follows";

    // Refused documents change nothing and say why.
    struct Refused {
        const char* document;
        // An empty text is contained in any message, so for those rows only the alert itself is
        // required, not its wording.
        const char* message; // part of it
    };
    // Apart from the last, each document breaks one rule: a lower-case appearance, an empty
    // accent, a background that is no colour, a missing name, and a text where a boolean belongs.
    // The first three are well formed and fail on their values, which gives the fixed message.
    const Refused refused[] = {
        {R"({"name":"x","accent":"0A6EE0","background":"","appearance":"dark","compactRows":true})",
            "Invalid theme colors or appearance."},
        {R"({"name":"x","accent":"","background":"","appearance":"Dark","compactRows":true})",
            "Invalid theme colors or appearance."},
        {R"({"name":"x","accent":"0A6EE0","background":"blue","appearance":"Dark","compactRows":true})",
            "Invalid theme colors or appearance."},
        {R"({"accent":"0A6EE0","background":"","appearance":"Dark","compactRows":true})", ""},
        {R"({"name":"x","accent":"0A6EE0","background":"","appearance":"Dark","compactRows":"yes"})", ""},
        {"not json", ""},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.document);
        openPath = writeDocument(u"refused.json"_qs, r.document);
        // Emptied for each document, so that exactly one alert has to come from this import.
        dialogs->alerts.clear();
        click(*page, u"importTheme"_qs);
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_TRUE(dialogs->alerts[0].message.contains(QString::fromUtf8(r.message)));
        // None of the documents carries this accent, so an import that stopped halfway after
        // storing it would show here.
        EXPECT_EQ(settings.accentHex(), u"#FF8800");
        EXPECT_EQ(settings.appearance(), u"Dark");
    }
    // An empty background and an accent without "#" are taken as written.
    openPath = writeDocument(u"plain.json"_qs,
        R"({"name":"x","accent":"00FF00","background":"","appearance":"System","compactRows":true})");
    click(*page, u"importTheme"_qs);
    EXPECT_EQ(settings.accentHex(), u"00FF00");
    EXPECT_TRUE(settings.backgroundHex().isEmpty());

    // Reset keeps the appearance.
    settings.setAppearance(u"Dark"_qs);
    click(*page, u"resetTheme"_qs);
    EXPECT_EQ(settings.accentHex(), u"0A6EE0");
    EXPECT_TRUE(settings.backgroundHex().isEmpty());
    EXPECT_EQ(settings.appearance(), u"Dark");

    // The image: its opacity slider and its removal.
    settings.setBackgroundImagePath(u"/pictures/wall.png"_qs);
    // The tooltip holds the full path and follows the setting without the section being opened
    // again.
    EXPECT_EQ(theme->findChild<QLabel*>(u"backgroundImagePath"_qs)->toolTip(), u"/pictures/wall.png");
    // The slider counts in thousandths: 500 is stored as 0.5.
    qobject_cast<QSlider*>(theme->control(u"Background image opacity"_qs))->setValue(500);
    EXPECT_DOUBLE_EQ(settings.backgroundImageOpacity(), 0.5);
    qobject_cast<QPushButton*>(theme->control(u"Remove background image"_qs))->click();
    EXPECT_TRUE(settings.backgroundImagePath().isEmpty());
}

// Creating asks for the folders first and for the name second, and giving up at either point
// stores nothing. Each click uses the next scripted answer, so the lists must be in the order of
// the clicks.
TEST_F(SettingsSectionsTest, LibrariesAreCreatedFromChosenFoldersAndRemovedOneByOne)
{
    open(QStringLiteral("Folders"));
    FormSection* shown = section(u"Libraries"_qs);
    ASSERT_TRUE(shown);
    auto* create = qobject_cast<QPushButton*>(shown->control(u"Create library…"_qs));
    const QUrl a = QUrl::fromLocalFile(u"/data/a"_qs);
    const QUrl b = QUrl::fromLocalFile(u"/data/b"_qs);

    // No folder chosen: no name asked. A cancelled name: nothing.
    create->click();
    // No folder choice has been scripted yet, so the first click ends before the name is asked
    // for.
    EXPECT_TRUE(dialogs->prompts.empty());
    // The outer list holds one entry per click, the inner one the folders chosen together.
    dialogs->folderChoices = {{a, b}};
    dialogs->names = {std::nullopt};
    create->click();
    // The prompt is recorded as its texts joined by bars. A single entry also confirms that the
    // first click asked nothing.
    EXPECT_EQ(dialogs->prompts, std::vector<QString>{u"Library name|My library|Create"_qs});
    EXPECT_TRUE(settings.libraries().empty());
    // Blanks and a repeated name are taken as typed.
    dialogs->folderChoices = {{a, b}, {b}};
    dialogs->names = {u"  "_qs, u"  "_qs};
    create->click();
    create->click();
    ASSERT_EQ(settings.libraries().size(), 2u);
    EXPECT_EQ(settings.libraries()[0].name, u"  ");
    // The folders keep the order in which they were chosen.
    EXPECT_EQ(settings.libraries()[0].folders, (std::vector<QUrl>{a, b}));

    // The counts are counted texts; Remove takes one library by its identity.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList counts;
    // Both libraries have blank names, so the word "folder" can only come from the count labels.
    for (QLabel* label : shown->findChild<QWidget*>(u"libraryRows"_qs)->findChildren<QLabel*>())
        if (label->text().contains(u"folder"))
            counts << label->text();
    EXPECT_EQ(counts, (QStringList{u"2 folders"_qs, u"1 folder"_qs}));
    // The two names are equal, so only the identity can tell which library is left after the
    // removal.
    const QUuid kept = settings.libraries()[1].id();
    shown->findChild<QWidget*>(u"libraryRows"_qs)->findChildren<QPushButton*>(u"removeLibrary"_qs).first()->click();
    ASSERT_EQ(settings.libraries().size(), 1u);
    EXPECT_EQ(settings.libraries()[0].id(), kept);
}

// Uses the cache directly to fill and count it, and the page only to empty it. Just the change
// from on to off may clear it, besides the button.
TEST_F(SettingsSectionsTest, TheThumbnailCacheEmptiesWhenCachingIsSwitchedOffOrCleared)
{
    // The cache is shared across the process, so whatever else was stored in it has to go before
    // counting.
    auto& cache = media::ThumbnailCache::shared();
    cache.removeAllObjects();
    // The key is the same each time, so a filled cache counts exactly 1 however often this is
    // called.
    const auto fill = [&cache] {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        cache.store(image, u"/x:1"_qs, true, 128);
        return cache.count();
    };
    // A copy: the change takes effect only when it is handed back. Caching starts off so that the
    // first click below switches it on and the second off.
    auto preferences = settings.preferences();
    preferences.cacheThumbnails = false;
    settings.setPreferences(preferences);
    ASSERT_EQ(fill(), 1);
    open(QStringLiteral("Advanced"));
    EXPECT_EQ(cache.count(), 1) << "opening with caching off empties nothing";
    auto* caching = control<QCheckBox>(u"Thumbnails"_qs, u"Cache thumbnails"_qs);
    caching->click();
    EXPECT_EQ(cache.count(), 1) << "switching on empties nothing";
    caching->click();
    EXPECT_EQ(cache.count(), 0);
    // Filled again because the switch has just emptied it; otherwise the button would have nothing
    // to clear.
    ASSERT_EQ(fill(), 1);
    control<QPushButton>(u"Thumbnails"_qs, u"Clear thumbnail cache"_qs)->click();
    EXPECT_EQ(cache.count(), 0);
}

TEST_F(SettingsSectionsTest, RestartWaitsForRunningOperationsThenClosesAndStartsANewInstance)
{
    open(QStringLiteral("General"));
    int launched = 0;
    std::optional<QString> failure;
    // Refers to the two locals above, so setting the failure later changes its next answer. For
    // the same reason it has to be taken out again before they go out of scope.
    model::Restart::install([&] {
        ++launched;
        return failure;
    });
    auto* restart = control<QPushButton>(u"Language"_qs, u"Restart Vostrel"_qs);
    ASSERT_TRUE(restart);

    // The activity is shared by the whole process, so each raise needs its lower; it is lowered
    // right after the click for the next attempt to get through.
    model::OperationActivity::shared().raise();
    restart->click();
    model::OperationActivity::shared().lower();
    EXPECT_EQ(launched, 0);
    EXPECT_EQ(closed, 0);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].title, u"A file operation is still running");

    failure = u"no such program"_qs;
    restart->click();
    EXPECT_EQ(launched, 1);
    // The close request was made even though the launcher reported an error.
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(dialogs->alerts.size(), 2u);
    EXPECT_EQ(dialogs->alerts[1].title, u"Couldn’t restart Vostrel");
    EXPECT_EQ(dialogs->alerts[1].message, u"no such program");
    model::Restart::install({});

    // The language picker: "System" first, then the shipped languages.
    auto* language = control<QComboBox>(u"Language"_qs, u"App language (restart to apply)"_qs);
    EXPECT_EQ(language->itemData(0).toString(), u"System");
    // findData gives -1 for a language that is not offered, so at least 1 means that it is there
    // and stands after "System".
    EXPECT_GE(language->findData(u"de"_qs), 1);
    pick(language, language->findData(u"de"_qs));
    EXPECT_EQ(settings.language(), u"de");
}

// Keys go to whichever widget has the focus at that moment, never to a named target, so the order
// of the tab stops is tested along with the keys.
TEST_F(SettingsSectionsTest, ThePageWorksFromTheKeyboardAlone)
{
    page->activateWindow();
    // Without an active window there may be no focus widget to send the keys to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    auto* search = page->findChild<QLineEdit*>(u"settingsSearch"_qs);
    search->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), u"dotfiles"_qs);
    EXPECT_EQ(page->shownSections(), QStringList{u"Browsing"_qs});
    // From the search field to the fifth category, chosen with the space bar.
    for (int step = 0; step < 5; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Five tabs from the search field reach the fifth category, so each category takes one tab
    // stop.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(page->category(), u"Touch");
    // Choosing a category clears the search; otherwise "dotfiles" would still decide what is
    // shown.
    EXPECT_TRUE(page->search().isEmpty());
    // On into the section, whose picker the arrow keys change.
    QWidget* focused = nullptr;
    // The content widget itself does not count, so the walk goes on until a widget inside it has
    // the focus.
    const auto inSection = [this](QWidget* widget) {
        return widget && widget != page->content() && page->content()->isAncestorOf(widget);
    };
    // Starts with no widget, so at least one tab is pressed. The limit of 20 turns an unreachable
    // section into a failed assertion instead of an endless loop.
    for (int step = 0; step < 20 && !inSection(focused); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focused = QApplication::focusWidget();
    }
    ASSERT_TRUE(qobject_cast<QComboBox*>(focused)) << (focused ? focused->metaObject()->className() : "none");
    // Moves the picker to its next option, which must reach the store just as a choice with the
    // mouse would.
    QTest::keyClick(focused, Qt::Key_Down);
    EXPECT_TRUE(settings.scrollEmptySpace());
}

// Makes pictures for looking at and has no expectations of its own; the settings are filled first
// so that lists and labels have something to show.
TEST_F(SettingsSectionsTest, EveryCategoryLooksRightLightAndDark)
{
    // Something in every list, and a colour being typed.
    settings.setLibraries({shared::FolderLibrary(u"Projects"_qs, {QUrl::fromLocalFile(u"/srv/a"_qs)})});
    settings.setExtensionVisibility({{u"png"_qs, false}, {u"log"_qs, true}});
    settings.setBackgroundImagePath(u"/home/user/Pictures/Wallpapers/a rather long name for a picture.png"_qs);
    page->resize(1000, 1500);
    for (const bool dark : {false, true}) {
        // Applies to the whole application, which is why the light palette is put back at the end.
        QApplication::setPalette(appearance(dark));
        for (const auto& category : SettingsView::categories()) {
            if (category.id == u"Actions")
                continue;
            open(category.id);
            if (category.id == u"Appearance") {
                auto* accent = qobject_cast<QLineEdit*>(section(u"Custom theme"_qs)->control(u"Accent color (hex)"_qs));
                accent->selectAll();
                // "Z" is no hexadecimal digit, so the picture shows the field in its invalid
                // state.
                QTest::keyClicks(accent, u"0A6EZ"_qs);
            }
            // Pending layout and repaint work is done before the picture is taken.
            QCoreApplication::processEvents();
            // Blanks become hyphens: "Developer tools" in the dark pass is saved as
            // "settings-section-developer-tools-dark".
            QString name = category.id.toLower().replace(u' ', u'-');
            saveScreenshot(*page, u"settings-section-"_qs + name + (dark ? u"-dark"_qs : u"-light"_qs));
        }
        open(u"General"_qs, u"zzz"_qs);
        QCoreApplication::processEvents();
        saveScreenshot(*page, u"settings-section-nomatch"_qs + (dark ? u"-dark"_qs : u"-light"_qs));
    }
    QApplication::setPalette(appearance(false));
}

} // namespace
