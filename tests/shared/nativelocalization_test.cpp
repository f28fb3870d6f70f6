/*
 * Checks how NativeLocalization turns a key into shown text, with the program's own bundle and
 * with small bundles written to a temporary folder. The answer depends on two pieces of
 * process-wide state: the language kept in UserDefaults and the bundle given to configure. A key
 * may be answered by a table entry of its own or by a template that captures its variable parts
 * and puts them into a translation; a key that neither answers comes back unchanged. Further tests
 * cover counted texts, locale and direction, the program's tables themselves, and lookups on other
 * threads while the bundle changes.
 */
#include "shared/nativelocalization.h"

#include "platform/json.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <thread>

using tarnwick::platform::Json;
using tarnwick::platform::UserDefaults;
using tarnwick::shared::NativeLocalization;
using tarnwick::test::TempFolder;

namespace {

// The choice outlives a change of bundle: a test may set it once and then call configure several
// times.
void setLanguage(const QString& language)
{
    UserDefaults::standard().set(QStringLiteral("language"), language);
}

// A bundle of our own on disk: English and "xx" tables and a templates file.
QString writeBundle(const TempFolder& temp, const Json& templates, const Json& xx, const QString& name = "bundle")
{
    const QString root = temp.file(name);
    tarnwick::test::writeFile(root + "/NativeTemplates.json", QByteArray::fromStdString(templates.dump()));
    // The English table has a single key, so a text that "xx" does not answer falls through to the
    // key itself.
    tarnwick::test::writeFile(
        root + "/en.lproj/Localizable.json", QByteArray::fromStdString(Json { { "Plain", "Plain" } }.dump()));
    tarnwick::test::writeFile(root + "/xx.lproj/Localizable.json", QByteArray::fromStdString(xx.dump()));
    return root;
}

Json resourceJson(const QString& relative)
{
    QFile file(NativeLocalization::mainBundle() + u'/' + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return tarnwick::platform::parseJson(file.readAll());
}

// Counts occurrences of the numbered form, so "%2$@ ← %1$@" gives 2 whatever the order of the
// numbers.
qsizetype placeholderCount(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d+\\$@"));
    return text.count(placeholder);
}

// Configures the default bundle again after each test, because the setting is static and would
// otherwise still point into a temporary folder.
class NativeLocalizationTest : public tarnwick::test::TempFolderTest {
protected:
    static void SetUpTestSuite()
    {
        TempFolderTest::SetUpTestSuite();
        NativeLocalization::configure();
    }
    void TearDown() override { NativeLocalization::configure(); }
};

} // namespace

TEST_F(NativeLocalizationTest, LanguageChoiceOfTheProgramsTables)
{
    // No choice: the system's (here C) language falls back to English, which
    // holds the Linux wording.
    EXPECT_EQ(NativeLocalization::text(QStringLiteral("Macintosh HD")), QStringLiteral("File System"));
    EXPECT_EQ(NativeLocalization::text(QStringLiteral("No such text")), QStringLiteral("No such text"));

    // The two texts show that fallback works per key and not per language: with "de" the volume
    // comes from the German table, while the properties text, which has no German entry, comes
    // from the English one. "fr" is answered in English for both.
    const struct {
        QString language;
        QString volume; // has an entry in both tables
        QString properties; // has an English entry only
    } cases[] = {
        { QStringLiteral("System"), QStringLiteral("File System"), QStringLiteral("Properties in File Manager…") },
        { QStringLiteral("de"), QStringLiteral("Dateisystem"), QStringLiteral("Properties in File Manager…") },
        { QStringLiteral("fr"), QStringLiteral("File System"), QStringLiteral("Properties in File Manager…") },
        { QStringLiteral("system"), QStringLiteral("File System"), QStringLiteral("Properties in File Manager…") },
        // A language names a folder of the bundle, never a path.
        { QStringLiteral("de.lproj/../de"), QStringLiteral("File System"),
            QStringLiteral("Properties in File Manager…") },
    };
    for (const auto& testCase : cases) {
        // Each change shows on the very next lookup.
        setLanguage(testCase.language);
        EXPECT_EQ(NativeLocalization::text(QStringLiteral("Macintosh HD")), testCase.volume)
            << testCase.language.toStdString();
        EXPECT_EQ(NativeLocalization::text(QStringLiteral("Finder Get Info…")), testCase.properties)
            << testCase.language.toStdString();
    }
}

TEST_F(NativeLocalizationTest, ComposedTextsOfTheProgramsTemplates)
{
    EXPECT_EQ(NativeLocalization::text(QStringLiteral("⌘Q is reserved by macOS or the application window.")),
        QStringLiteral("⌘Q is reserved by the desktop or the application window."));
    // The name contains a colon and a closing quote, the same quote that ends the captured part in
    // the key, and must still come back whole.
    EXPECT_EQ(NativeLocalization::text(QStringLiteral("‘a: b’.txt’ already exists. Choose a different name.")),
        QStringLiteral("‘a: b’.txt’ already exists. Choose a different name."));

    setLanguage(QStringLiteral("de"));
    EXPECT_EQ(NativeLocalization::text(QStringLiteral("‘a.txt’ already exists. Choose a different name.")),
        QString::fromUtf8("„a.txt“ ist bereits vorhanden. Wähle einen anderen Namen."));
    // The key gives the path before the reason and the German text gives them the other way round,
    // so parts have to be placed by number, not by position.
    EXPECT_EQ(NativeLocalization::text(
                  QStringLiteral("Rename failed. Your item is preserved at /home/ana/x. Permission denied")),
        QStringLiteral("Umbenennen fehlgeschlagen: Permission denied Dein Objekt liegt unter /home/ana/x."));
    // A template translated in English only still gives the Linux wording.
    EXPECT_EQ(NativeLocalization::text(QStringLiteral("Could not save the password in Keychain (-25300).")),
        QStringLiteral("Could not save the password in the keyring (-25300)."));
}

TEST_F(NativeLocalizationTest, TemplateMatching)
{
    // The order of this list matters: the first matching template that has a translation decides,
    // even if that translation cannot be used. "Moving 3 items" stops at the third entry and comes
    // back unchanged, although the fourth would have given "items 3". "Note: hi" passes over the
    // untranslated first entry and is answered by the last.
    const Json templates = Json::array({
        "Note: %1$@", // no translation: never decides
        "Copied %1$@ to %2$@", // reorders its parts
        "Moving %1$@ items", // translation lacks a placeholder
        "Moving %1$@ %2$@", // would match too, but comes later
        "%1$@ and %2$@", // lazy first part
        "Wrong %1$@", // placeholder number out of range
        "Direct %1$@", // loses to a direct entry
        "Size (%1$@) [x]*", // pattern characters are literal
        "%1$@: %2$@",
    });
    const Json xx = {
        { "Copied %1$@ to %2$@", "%2$@ ← %1$@" },
        { "Moving %1$@ items", "Bewege Objekte" },
        { "Moving %1$@ %2$@", "%2$@ %1$@" },
        { "%1$@ and %2$@", "%1$@ und %2$@" },
        { "Wrong %1$@", "Falsch %2$@" },
        { "Direct %1$@", "Vorlage %1$@" },
        { "Direct hit", "Direkt" },
        { "Size (%1$@) [x]*", "Größe %1$@" },
        { "%1$@: %2$@", "%1$@ — %2$@" },
    };
    NativeLocalization::configure(writeBundle(temp, templates, xx));
    setLanguage(QStringLiteral("xx"));

    // Parts may span line breaks, and a final one belongs to the last part, so an end anchor that
    // also matches before it would lose it. The first part is as short as possible: "salt and
    // pepper and eggs" splits into "salt" and "pepper and eggs", where a greedy match would split
    // at the second "and". "Size (5) xx" would match if [x]* were read as a pattern.
    const struct {
        QString key;
        QString expected;
    } cases[] = {
        { QStringLiteral("Copied a.txt to Backup"), QStringLiteral("Backup ← a.txt") },
        { QStringLiteral("Copied a\nb to c\r\nd"), QStringLiteral("c\r\nd ← a\nb") },
        { QStringLiteral("Copied a to b\n"), QStringLiteral("b\n ← a") },
        { QStringLiteral("Moving 3 items"), QStringLiteral("Moving 3 items") },
        { QStringLiteral("Moving 3 folders"), QStringLiteral("folders 3") },
        { QStringLiteral("salt and pepper and eggs"), QStringLiteral("salt und pepper and eggs") },
        { QStringLiteral("Wrong x"), QStringLiteral("Wrong x") },
        { QStringLiteral("Direct hit"), QStringLiteral("Direkt") },
        { QStringLiteral("Direct miss"), QStringLiteral("Vorlage miss") },
        { QStringLiteral("Size (5) [x]*"), QString::fromUtf8("Größe 5") },
        { QStringLiteral("Size (5) xx"), QStringLiteral("Size (5) xx") },
        { QStringLiteral("Note: hi"), QStringLiteral("Note — hi") },
        { QStringLiteral("Unmatched"), QStringLiteral("Unmatched") },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(NativeLocalization::text(testCase.key), testCase.expected) << testCase.key.toStdString();
}

TEST_F(NativeLocalizationTest, MalformedTemplatesKeepThePreviousList)
{
    const Json xx = { { "Copied %1$@ to %2$@", "%2$@ ← %1$@" }, { "Plain", "Schlicht" } };
    const QString good = writeBundle(temp, Json::array({ "Copied %1$@ to %2$@" }), xx, "good");
    NativeLocalization::configure(good);
    setLanguage(QStringLiteral("xx"));
    ASSERT_EQ(NativeLocalization::text(QStringLiteral("Copied a to b")), QStringLiteral("b ← a"));

    // Three wrong shapes: an object, an array with one entry that is not a string, and a bare
    // string. Their type names differ, so each bundle gets a folder of its own.
    for (const Json& broken : { Json::object({ { "a", 1 } }), Json::array({ "x", 3 }), Json("text") }) {
        const QString name = QStringLiteral("broken%1").arg(QString::fromStdString(broken.type_name()));
        NativeLocalization::configure(writeBundle(temp, broken, { { "Plain", "Einfach" } }, name));
        // The bundle is replaced, the templates are not.
        EXPECT_EQ(NativeLocalization::text(QStringLiteral("Plain")), QStringLiteral("Einfach"));
        // This bundle's "xx" table holds only "Plain", so the template has no translation here and
        // the key comes back.
        EXPECT_EQ(NativeLocalization::text(QStringLiteral("Copied a to b")), QStringLiteral("Copied a to b"));
        NativeLocalization::configure(good);
        EXPECT_EQ(NativeLocalization::text(QStringLiteral("Copied a to b")), QStringLiteral("b ← a"));
    }
}

TEST(NativeLocalizationStartup, TemplatesStartEmptyAndSystemLanguageIsFollowed)
{
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child starts with fresh static state. It repeats this test from its beginning, including
    // the lines that write the bundle and set LANGUAGE.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder temp;
    // An empty object is not a template list. The "xx" table does translate the template, so an
    // unchanged text in the child shows that no template was there to match.
    const QString broken = writeBundle(temp, Json::object(), { { "Copied %1$@ to %2$@", "%2$@ ← %1$@" } });

    // A fresh process whose system prefers German: the program's own tables
    // answer in German, and a malformed templates file leaves none.
    const QByteArray savedLanguage = qgetenv("LANGUAGE");
    qputenv("LANGUAGE", "de_AT:de");
    // Failed expectations in a child process do not reach the parent, so both results are folded
    // into the exit code. The first lookup comes before any call to configure and so tests the
    // startup state.
    EXPECT_EXIT(
        {
            const bool german
                = NativeLocalization::text(QStringLiteral("Macintosh HD")) == QStringLiteral("Dateisystem");
            NativeLocalization::configure(broken);
            setLanguage(QStringLiteral("xx"));
            const bool untouched
                = NativeLocalization::text(QStringLiteral("Copied a to b")) == QStringLiteral("Copied a to b");
            std::exit(german && untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // A null array means the variable was not set, which differs from set but empty, so it is
    // removed again instead of being set to nothing.
    if (savedLanguage.isNull())
        qunsetenv("LANGUAGE");
    else
        qputenv("LANGUAGE", savedLanguage);
}

TEST_F(NativeLocalizationTest, CountedTexts)
{
    // Numbers are written without digit grouping, as in "12345 items", and zero takes the plural
    // in English. An unknown key gives the bare number, with its sign.
    const struct {
        QString language;
        QString key;
        qint64 count;
        QString expected;
    } cases[] = {
        { QStringLiteral("System"), QStringLiteral("NativeItemCount"), 1, QStringLiteral("1 item") },
        { QStringLiteral("System"), QStringLiteral("NativeItemCount"), 0, QStringLiteral("0 items") },
        { QStringLiteral("System"), QStringLiteral("NativeItemCount"), 12345, QStringLiteral("12345 items") },
        { QStringLiteral("System"), QStringLiteral("NativeSelectedCount"), 2, QStringLiteral("2 selected") },
        { QStringLiteral("de"), QStringLiteral("NativeItemCount"), 1, QStringLiteral("1 Objekt") },
        { QStringLiteral("de"), QStringLiteral("NativeItemCount"), 7, QStringLiteral("7 Objekte") },
        { QStringLiteral("System"), QStringLiteral("NoSuchCount"), 5, QStringLiteral("5") },
        { QStringLiteral("de"), QStringLiteral("NoSuchCount"), -5, QStringLiteral("-5") },
        { QStringLiteral("System"), QStringLiteral("NoSuchCount"), 1234567, QStringLiteral("1234567") },
    };
    for (const auto& testCase : cases) {
        setLanguage(testCase.language);
        EXPECT_EQ(NativeLocalization::plural(testCase.key, testCase.count), testCase.expected)
            << testCase.language.toStdString() << " " << testCase.count;
    }
}

TEST_F(NativeLocalizationTest, LocaleAndDirection)
{
    EXPECT_EQ(NativeLocalization::locale(), QLocale::system());
    setLanguage(QStringLiteral("de"));
    EXPECT_EQ(NativeLocalization::locale().language(), QLocale::German);
    EXPECT_FALSE(NativeLocalization::isRightToLeft());
    setLanguage(QStringLiteral("he"));
    EXPECT_TRUE(NativeLocalization::isRightToLeft());
    setLanguage(QStringLiteral("ar_EG"));
    EXPECT_TRUE(NativeLocalization::isRightToLeft());
    EXPECT_EQ(NativeLocalization::locale().territory(), QLocale::Egypt);
}

TEST_F(NativeLocalizationTest, TablesAreConsistent)
{
    // The tables are read directly, because a lookup would hide a missing entry behind its
    // fallback.
    const Json english = resourceJson(QStringLiteral("en.lproj/Localizable.json"));
    const Json german = resourceJson(QStringLiteral("de.lproj/Localizable.json"));
    const Json templates = resourceJson(QStringLiteral("NativeTemplates.json"));

    // The English table covers every key another language translates.
    for (const auto& [key, value] : german.items())
        EXPECT_TRUE(english.contains(key)) << key;

    // No shown text names the other system's facilities; "iCloud Drive" is the
    // name of a provider folder, true wherever that folder exists.
    static const QRegularExpression foreign(QStringLiteral(
        "macOS|\\bMac\\b|Finder|Spotlight|iCloud(?! Drive)|TextEdit|Disk Utility|Keychain|System Settings|"
        "Macintosh|Full Disk Access|Login Items|Dock|[⌘⌥⌃]"));
    // Only the values are searched: keys keep the wording they are looked up by, such as
    // "Macintosh HD", and would match.
    for (const Json* table : { &english, &german }) {
        for (const auto& [key, value] : table->items()) {
            // A counted text is an object with one string per form. Wrapping a plain string in an
            // object lets one loop check both kinds.
            const Json forms = value.is_object() ? value : Json::object({ { "text", value } });
            for (const auto& [form, text] : forms.items()) {
                ASSERT_TRUE(text.is_string()) << key;
                const QString shown = QString::fromStdString(text.get<std::string>());
                EXPECT_FALSE(shown.contains(foreign)) << key << " -> " << shown.toStdString();
            }
        }
    }

    // Every template is in the English table, and every translation of it
    // keeps the number of parts.
    for (const auto& element : templates) {
        const std::string english_template = element.get<std::string>();
        EXPECT_TRUE(english.contains(english_template)) << english_template;
        const qsizetype parts = placeholderCount(QString::fromStdString(english_template));
        EXPECT_GT(parts, 0) << english_template;
        for (const Json* table : { &english, &german }) {
            // A language may leave a template to the English table. The check also protects the []
            // below, which on a const Json needs the key to exist.
            if (table->contains(english_template)) {
                EXPECT_EQ(
                    placeholderCount(QString::fromStdString((*table)[english_template].get<std::string>())), parts)
                    << english_template;
            }
        }
    }
}

TEST_F(NativeLocalizationTest, LookupsDuringConfigure)
{
    const Json xx = { { "Copied %1$@ to %2$@", "%2$@ ← %1$@" }, { "Plain", "Schlicht" } };
    const QString other = writeBundle(temp, Json::array({ "Copied %1$@ to %2$@" }), xx);
    setLanguage(QStringLiteral("xx"));

    std::atomic<bool> done = false;
    std::atomic<int> unexpected = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const QString answer = NativeLocalization::text(QStringLiteral("Copied a to b"));
                // Both answers are right, depending on the bundle in place: the temporary one
                // translates the template, and the program's own has no "xx" text for it. Anything
                // else would be a mixture of the two.
                if (answer != QStringLiteral("b ← a") && answer != QStringLiteral("Copied a to b"))
                    ++unexpected;
            }
        });
    }
    // Even rounds install the temporary bundle and odd ones the program's own, so every call is a
    // real change under the running readers.
    for (int round = 0; round < 200; ++round)
        NativeLocalization::configure(round % 2 ? NativeLocalization::mainBundle() : other);
    done = true;
    // The readers loop until done is set, so joining before that would never return. They also use
    // this function's locals by reference and must end before it does.
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(unexpected, 0);
}
