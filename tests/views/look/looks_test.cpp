/*
 * Checks what the preferences turn into on screen: where a background picture lies, which font and
 * accent are used, how file names are written, and what the appearance form shows and stores. Look
 * is asked through static calls and keeps one source, so a test that sets it must have it cleared
 * afterwards. Placement, fonts and names are plain calls compared with expected values, while
 * background pictures load asynchronously and are waited for. The form works on a getter and a
 * setter over a struct in the fixture, so its tests touch no settings file and can count the
 * writes.
 */
#include "views/viewtesting.h"

#include "model/modeltesting.h"

#include "model/settings/settingsservice.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"
#include "views/settings/appearancesettings.h"
#include "views/frame/background.h"
#include "views/look/explorerfont.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/visiblename.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Clears the source after each test, so that no later test is answered by one set here, such as
// the settings service that lives only inside its own test.
class Looks : public test::ViewTest {
protected:
    void TearDown() override { Look::setSource({}); }
};

TEST_F(Looks, BackgroundPicturesArePlacedByFitAndAlignment)
{
    const QRectF area(0, 0, 400, 200);
    struct Case {
        QSizeF image;
        const char* fit;
        const char* horizontal;
        const char* vertical;
        bool rtl;
        QRectF expected;
    };
    // None keeps the picture's size, so 100x50 at Right and Bottom starts at 400-100=300 and
    // 200-50=150; right-to-left turns Left into 300 as well. Fit scales by the smaller ratio,
    // min(4, 2)=2, giving 200x200. Fill takes the larger, 4, giving 400x400, so Bottom starts at
    // 200-400=-200. Unknown words act as Fill and centre: (200-400)/2=-100.
    const Case cases[] = {
        { { 100, 50 }, "None", "Left", "Top", false, { 0, 0, 100, 50 } },
        { { 800, 800 }, "None", "Left", "Top", false, { 0, 0, 800, 800 } },
        { { 100, 50 }, "None", "Right", "Bottom", false, { 300, 150, 100, 50 } },
        { { 100, 50 }, "None", "Left", "Top", true, { 300, 0, 100, 50 } },
        { { 100, 100 }, "Fit", "Left", "Center", false, { 0, 0, 200, 200 } },
        { { 100, 100 }, "Fit", "Right", "Center", false, { 200, 0, 200, 200 } },
        { { 100, 100 }, "Fill", "Center", "Bottom", false, { 0, -200, 400, 400 } },
        { { 100, 100 }, "Fill", "Center", "Top", false, { 0, 0, 400, 400 } },
        { { 100, 100 }, "Stretch", "Left", "Top", false, { 0, 0, 400, 200 } },
        { { 100, 100 }, "Sideways", "Middle", "Nowhere", false, { 0, -100, 400, 400 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExplorerBackground::placement(c.image, area, QString::fromUtf8(c.fit),
                      QString::fromUtf8(c.horizontal), QString::fromUtf8(c.vertical), c.rtl),
            c.expected)
            << c.fit << " " << c.horizontal << " " << c.vertical << " " << c.rtl;
}

TEST_F(Looks, ABackgroundPictureIsDecodedByTheHelperFromARegularFileOnly)
{
    test::TempFolder folder; // the thumbnail cache too
    // The name promises a picture but the content is text, so only decoding can find out.
    test::writeFile(folder.file(u"notes.png"_qs), "not a picture");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder.file(u"red.png"_qs)));
    test::makeFolder(folder.file(u"folder.png"_qs));
    // A pipe would hold any reader that opened it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file(u"pipe.png"_qs)).constData(), 0600), 0);

    ExplorerBackground background;
    background.showPicture(folder.file(u"red.png"_qs));
    ASSERT_TRUE(test::waitUntil([&] { return !background.loading(); }));
    EXPECT_EQ(background.image().size(), QSize(8, 8));
    background.showPicture(folder.file(u"notes.png"_qs));
    ASSERT_TRUE(test::waitUntil([&] { return !background.loading(); }));
    // A failed decode must also remove the red picture shown before it, not leave it standing.
    EXPECT_TRUE(background.image().isNull());
    // These four are refused before any loading starts, so the checks follow at once without a
    // wait. If the pipe were opened for reading, loading would still be on here.
    for (const QString& name : {u""_qs, u"missing.png"_qs, u"folder.png"_qs, u"pipe.png"_qs}) {
        // The empty name is passed on as it is, because joining it to the folder would no longer
        // test an empty path.
        background.showPicture(name.isEmpty() ? name : folder.file(name));
        EXPECT_FALSE(background.loading()) << name.toStdString();
        EXPECT_TRUE(background.image().isNull()) << name.toStdString();
    }
}

TEST_F(Looks, FontsFollowTheFamilyExceptMonospacedAndMissingNativeFamilies)
{
    const QFont system = ExplorerFont::font(QStringLiteral("System"), 13);
    EXPECT_EQ(system.pixelSize(), 13);
    EXPECT_EQ(ExplorerFont::font(QStringLiteral("DejaVu Serif"), 12, QFont::Medium).family(),
        QStringLiteral("DejaVu Serif"));
    // The last argument asks for a monospaced font and wins over the family named beside it.
    EXPECT_EQ(ExplorerFont::font(QStringLiteral("DejaVu Serif"), 12, QFont::Normal, true).family(),
        QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // Only the family falls back to the system's general font; the weight and size asked for are
    // kept.
    const QFont missing = ExplorerFont::native(QStringLiteral("No Such Family 42"), 11, QFont::Bold);
    EXPECT_EQ(missing.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(missing.weight(), QFont::Bold);
    EXPECT_EQ(missing.pixelSize(), 11);
    Look::setSource([] {
        Look::Values values;
        values.preferences.fontFamily = QStringLiteral("DejaVu Serif");
        return values;
    });
    // This overload takes no family and reads it from the current Look values, hence the source
    // set just before.
    EXPECT_EQ(ExplorerFont::font(13).family(), QStringLiteral("DejaVu Serif"));
}

TEST_F(Looks, NamesShowControlAndReorderingCharactersVisibly)
{
    struct Case {
        QString name;
        QString shown;
    };
    // Low control characters become their picture symbols, newline U+000A turning into U+240A, and
    // delete has a symbol of its own. Direction marks and the control U+0085 are spelled out as
    // [U+XXXX], and a lone surrogate becomes U+FFFD. Left alone, U+202E would make the fifth name
    // read as "invoiceexe.pdf" although it ends in .exe.
    const Case cases[] = {
        { QStringLiteral("report.txt"), QStringLiteral("report.txt") },
        { QStringLiteral("Über €"), QStringLiteral("Über €") },
        { QStringLiteral("a\nb\tc"), QStringLiteral("a␊b␉c") },
        { QStringLiteral("x") + QChar(0x7F), QStringLiteral("x␡") },
        { QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("fdp.exe"),
            QStringLiteral("invoice[U+202E]fdp.exe") },
        { QChar(0x2067) + QStringLiteral("a") + QChar(0x2069) + QChar(0x200F),
            QStringLiteral("[U+2067]a[U+2069][U+200F]") },
        { QStringLiteral("c1") + QChar(0x85), QStringLiteral("c1[U+0085]") },
        { QStringLiteral("raw") + QChar(0xDCFF), QStringLiteral("raw") + QChar(0xFFFD) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(visibleName(c.name), c.shown) << c.name.toStdString();
}

TEST_F(Looks, TheSettingsServiceIsTheProgramsSource)
{
    test::TempFolder temp;
    platform::UserDefaults defaults(temp.file(QStringLiteral("defaults.json")));
    model::SettingsService settings(defaults, model::StandardFolders {});
    // The service is connected before anything is changed, so the checks below pass only if Look
    // sees later changes and not a snapshot.
    Look::useSettings(settings);
    settings.setAccentHex(QStringLiteral("#FF0000"));
    // Preferences are stored as a whole, so a copy is read, changed in one field and written back;
    // a fresh struct would reset the other fields.
    shared::ExplorerPreferences preferences = settings.preferences();
    preferences.backdrop = QStringLiteral("HUD");
    settings.setPreferences(preferences);
    EXPECT_EQ(Look::accent(), QColor(255, 0, 0));
    EXPECT_EQ(Look::current().preferences.backdrop, QStringLiteral("HUD"));
    // Text that is no colour leads to the default accent, not to the red set before.
    settings.setAccentHex(QStringLiteral("not a colour"));
    EXPECT_EQ(Look::accent(), Palette::defaultAccent());
}

// Supplies the form with its storage. The callbacks capture the fixture, so a form must not
// outlive it; the tests hold theirs in a local unique_ptr.
class AppearanceSection : public Looks {
protected:
    shared::ExplorerPreferences stored;
    // Counts the calls of the setter, which shows whether a form stores anything without being
    // used.
    int writes = 0;
    // The caller owns the returned form. The families are passed out of order, so a sorted picker
    // proves that the form sorts them.
    AppearanceSettings* make(const QString& search)
    {
        return new AppearanceSettings(
            search, [this] { return stored; },
            [this](const shared::ExplorerPreferences& preferences) {
                stored = preferences;
                ++writes;
            },
            { QStringLiteral("Zeta Sans"), QStringLiteral("Alpha Serif") });
    }
};

TEST_F(AppearanceSection, TogglesHideEachTitleOnceAndResetClears)
{
    std::unique_ptr<AppearanceSettings> section(make(QString()));
    QCheckBox* share = section->actionToggle(QStringLiteral("Share…"));
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isChecked());
    // A checked box means the action is shown, so unchecking it adds the title to the hidden list
    // and checking it again takes the title out.
    share->click();
    EXPECT_EQ(stored.hiddenContextActions, QStringList { QStringLiteral("Share…") });
    share->click();
    EXPECT_TRUE(stored.hiddenContextActions.isEmpty());
    // Switching off twice (two windows) stores the title once.
    EXPECT_EQ(AppearanceSettings::toggled({ QStringLiteral("Share…"), QStringLiteral("Copy path") },
                  QStringLiteral("Share…"), false),
        (QStringList { QStringLiteral("Copy path"), QStringLiteral("Share…") }));
    // Hides one action first, so that the reset has something to clear and a box to check again.
    section->actionToggle(QStringLiteral("Copy path"))->click();
    section->resetButton()->click();
    EXPECT_TRUE(stored.hiddenContextActions.isEmpty());
    EXPECT_TRUE(section->actionToggle(QStringLiteral("Copy path"))->isChecked());
}

TEST_F(AppearanceSection, PickersOfferSystemFirstThenSortedFamiliesAndTheFourMaterials)
{
    std::unique_ptr<AppearanceSettings> section(make(QString()));
    QComboBox* font = section->fontPicker();
    ASSERT_EQ(font->count(), 3);
    EXPECT_EQ(font->itemData(0).toString(), QStringLiteral("System"));
    EXPECT_EQ(font->itemData(1).toString(), QStringLiteral("Alpha Serif"));
    // After sorting, the entries are System, Alpha Serif and Zeta Sans, so index 2 is the family
    // that was passed first.
    font->setCurrentIndex(2);
    EXPECT_EQ(stored.fontFamily, QStringLiteral("Zeta Sans"));
    QComboBox* backdrop = section->backdropPicker();
    ASSERT_EQ(backdrop->count(), 4);
    backdrop->setCurrentIndex(3);
    EXPECT_EQ(stored.backdrop, QStringLiteral("HUD"));
    // Storing the backdrop must keep the font chosen a moment ago: each change builds on the
    // stored preferences.
    EXPECT_EQ(stored.fontFamily, QStringLiteral("Zeta Sans"));
}

TEST_F(AppearanceSection, SearchDecidesTheSectionsShown)
{
    struct Case {
        const char* search;
        bool font;
        bool menu;
    };
    // Matching ignores case, and one word can show a whole section: "BACKDROP" brings up the font
    // section, "share" the menu section.
    const Case cases[] = {
        { "", true, true },
        { "share", false, true },
        { "BACKDROP", true, false },
        { "context", false, true },
        { "font", true, false },
        { "nothing like it", false, false },
    };
    for (const Case& c : cases) {
        std::unique_ptr<AppearanceSettings> section(make(QString::fromUtf8(c.search)));
        // The form itself is never shown, so isVisible() would be false throughout. isVisibleTo()
        // tells whether the section would appear once its form did.
        EXPECT_EQ(section->fontSection()->isVisibleTo(section.get()), c.font) << c.search;
        EXPECT_EQ(section->menuSection()->isVisibleTo(section.get()), c.menu) << c.search;
    }
    // Building and filtering six forms must not write preferences, although their controls are
    // filled in on the way.
    EXPECT_EQ(writes, 0);
}

} // namespace
