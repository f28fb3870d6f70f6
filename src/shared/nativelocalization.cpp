/*
 * Translates English source texts by exact lookup first and by matching compiled templates second,
 * and fills counts into plural texts. A lookup copies the bundle path and the template list under
 * one lock, releases it, then picks a language and reads that language's table with the English
 * one behind it. Parsed tables and the language picked for the system setting live in a second
 * cache with its own lock and stay there, so a table changed on disk after its first use is not
 * read again. Plain lookups need no set-up, but composed texts match only once configure() has
 * loaded the templates.
 */
#include "shared/nativelocalization.h"

#include "platform/json.h"
#include "platform/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// Resources of a static library are registered by hand, once.
static void registerLocalizationResources()
{
    // The macro declares an external function, which inside a namespace would be looked for there
    // and not be found by the linker. That is why this wrapper stands at file scope.
    Q_INIT_RESOURCE(localization);
}

namespace tarnwick::shared {

namespace {

const QString systemLanguage = QStringLiteral("System");
const QString developmentLanguage = QStringLiteral("en");
const QString tableFile = QStringLiteral("Localizable.json");
const QString templatesFile = QStringLiteral("NativeTemplates.json");

struct Template {
    // The template as written, which is also its key in the string tables.
    QString english;
    // Matches a whole composed text. Group n belongs to the nth placeholder by position in the
    // English text.
    QRegularExpression pattern;
};
using Templates = std::shared_ptr<const std::vector<Template>>;

struct State {
    QMutex mutex;
    QString bundle;
    // configure() swaps in a new list and never edits this one, so a lookup that copied the
    // pointer can go on with the old list. It starts empty rather than null because text()
    // dereferences it unchecked.
    Templates templates = std::make_shared<const std::vector<Template>>();
};

// Built on first use, which the language makes safe between threads, and never deleted, so a
// lookup during program exit still finds it.
State& state()
{
    static State* instance = [] {
        // Must come before any table is read, since the default bundle is a resource path. Every
        // lookup passes through state() first, which ensures this.
        registerLocalizationResources();
        auto* created = new State;
        created->bundle = NativeLocalization::mainBundle();
        return created;
    }();
    return *instance;
}

// One parsed string table. A missing or malformed file is an empty table.
struct Table {
    QHash<QString, QString> strings;
    // The JSON value decides where a key goes: a string into strings, an object of plural
    // categories into this map.
    QHash<QString, QHash<QString, QString>> plurals;
};
using TablePtr = std::shared_ptr<const Table>;

TablePtr parseTable(const QString& path)
{
    auto table = std::make_shared<Table>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    platform::Json json;
    try {
        json = platform::parseJson(file.readAll());
    } catch (const platform::DecodingError&) {
        return table;
    }
    // Valid JSON of another kind, such as an array, counts as an empty table too.
    if (!json.is_object())
        return table;
    for (const auto& [key, value] : json.items()) {
        const QString text = QString::fromStdString(key);
        if (value.is_string()) {
            table->strings.insert(text, QString::fromStdString(value.get<std::string>()));
        } else if (value.is_object()) {
            QHash<QString, QString> forms;
            for (const auto& [category, form] : value.items())
                if (form.is_string())
                    forms.insert(QString::fromStdString(category), QString::fromStdString(form.get<std::string>()));
            // Stored even when no form was a string. The key then counts as present and hides the
            // English forms, so plural() shows the bare count.
            table->plurals.insert(text, forms);
        }
    }
    return table;
}

struct TableCache {
    QMutex mutex;
    // Keyed by full file path. Failed reads are kept as empty tables, so a missing file is not
    // tried on each lookup.
    QHash<QString, TablePtr> tables;
    QHash<QString, QString> systemChoice; // bundle -> language folder
};

TableCache& tableCache()
{
    static TableCache* cache = new TableCache;
    return *cache;
}

// Parses with the lock released, so a slow file does not hold up lookups of other tables. Two
// threads may parse the same file at once; the later insert replaces the earlier table, which
// lives on for those who hold its pointer.
TablePtr tableAt(const QString& path)
{
    TableCache& cache = tableCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (auto found = cache.tables.find(path); found != cache.tables.end())
            return *found;
    }
    TablePtr table = parseTable(path);
    QMutexLocker lock(&cache.mutex);
    cache.tables.insert(path, table);
    return table;
}

QString folderOf(const QString& bundle, const QString& language)
{
    return bundle + QLatin1Char('/') + language + QStringLiteral(".lproj");
}

bool hasLanguage(const QString& bundle, const QString& language)
{
    // A language names a folder inside the bundle, never a path elsewhere.
    if (language.isEmpty() || language.contains(QLatin1Char('/')) || language.startsWith(QLatin1Char('.')))
        return false;
    // Only the folder is checked. A language folder without a readable table still counts, and its
    // texts then come from the English table.
    return QFileInfo(folderOf(bundle, language)).isDir();
}

// The bundle's localization that the system's preferred languages pick,
// falling back to English.
QString systemLanguageFolder(const QString& bundle)
{
    // The choice is kept per bundle for the life of the process: unlike the user default, a change
    // of the system's languages does not show until the next start.
    TableCache& cache = tableCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (auto found = cache.systemChoice.find(bundle); found != cache.systemChoice.end())
            return *found;
    }
    QString chosen = developmentLanguage;
    for (const QString& preferred : QLocale::system().uiLanguages()) {
        QString name = preferred;
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        // "pt-BR" tries the folders "pt-BR", "pt_BR" and "pt" in that order. The next preferred
        // language gets its turn only when all three are absent.
        const QString candidates[] = { preferred, name, name.section(QLatin1Char('_'), 0, 0) };
        auto match = std::find_if(std::begin(candidates), std::end(candidates),
            [&](const QString& candidate) { return hasLanguage(bundle, candidate); });
        if (match != std::end(candidates)) {
            chosen = *match;
            break;
        }
    }
    QMutexLocker lock(&cache.mutex);
    cache.systemChoice.insert(bundle, chosen);
    return chosen;
}

// An absent setting reads as "System", so callers have one value to compare with.
QString chosenLanguageSetting()
{
    return platform::UserDefaults::standard().string(QStringLiteral("language")).value_or(systemLanguage);
}

// The chosen table and, behind it, the English base table.
struct Lookup {
    // The folder really used, not the raw setting. plural() takes its plural rules from it.
    QString language;
    TablePtr chosen;
    // Null when the chosen language is English, whose table is then already in chosen.
    TablePtr base;

    // A miss is reported by returning the key, so callers compare the result with the key. A
    // translation equal to its key is therefore treated as missing.
    QString string(const QString& key) const
    {
        if (auto found = chosen->strings.find(key); found != chosen->strings.end())
            return *found;
        if (base)
            if (auto found = base->strings.find(key); found != base->strings.end())
                return *found;
        return key;
    }

    // The result points into a table held by this Lookup and must not outlive it. The forms come
    // from one table as a whole; the chosen language's forms are not completed from the English
    // ones.
    const QHash<QString, QString>* pluralForms(const QString& key) const
    {
        if (auto found = chosen->plurals.find(key); found != chosen->plurals.end())
            return &*found;
        if (base)
            if (auto found = base->plurals.find(key); found != base->plurals.end())
                return &*found;
        return nullptr;
    }
};

Lookup chooseTables(const QString& bundle)
{
    const QString setting = chosenLanguageSetting();
    // A setting that names a language absent from the bundle is handled like "System".
    QString language = setting != systemLanguage && hasLanguage(bundle, setting) ? setting : QString();
    if (language.isEmpty())
        language = systemLanguageFolder(bundle);
    Lookup lookup;
    lookup.language = language;
    lookup.chosen = tableAt(folderOf(bundle, language) + QLatin1Char('/') + tableFile);
    if (language != developmentLanguage)
        lookup.base = tableAt(folderOf(bundle, developmentLanguage) + QLatin1Char('/') + tableFile);
    return lookup;
}

const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("%(\\d+)\\$@"));
    return pattern;
}

// "Copy %1$@ to %2$@" becomes the literal "Copy ", a captured part, the literal " to " and a
// second captured part, tied to both ends of the text. The parts match as little as possible, so
// "Copy a to b to c" yields "a" and "b to c".
std::optional<QRegularExpression> compileTemplate(const QString& english)
{
    QString pattern = QStringLiteral("\\A");
    qsizetype last = 0;
    auto matches = placeholderPattern().globalMatch(english);
    while (matches.hasNext()) {
        const auto match = matches.next();
        pattern += QRegularExpression::escape(english.mid(last, match.capturedStart() - last));
        pattern += QStringLiteral("(.*?)");
        last = match.capturedEnd();
    }
    pattern += QRegularExpression::escape(english.mid(last));
    // \z, not $: a key ending in a line feed keeps it in its last part.
    pattern += QStringLiteral("\\z");
    // Lets a captured part contain line feeds, which a dot does not match by default.
    QRegularExpression compiled(pattern, QRegularExpression::DotMatchesEverythingOption);
    if (!compiled.isValid())
        return std::nullopt;
    return compiled;
}

// The filled translation, or nullopt when the translation's placeholders do
// not fit the captured parts.
std::optional<QString> fillTemplate(const QString& translated, const QStringList& captures)
{
    std::vector<QRegularExpressionMatch> placeholders;
    auto matches = placeholderPattern().globalMatch(translated);
    while (matches.hasNext())
        placeholders.push_back(matches.next());
    // A translation that drops or repeats a placeholder is refused, and text() then shows the
    // English text.
    if (qsizetype(placeholders.size()) != captures.size())
        return std::nullopt;
    QString result = translated;
    // Goes from back to front, so the offsets of the placeholders still to be replaced stay right,
    // and inserted text is not searched for placeholders. "%2$@: %1$@" with the parts "a" and "b"
    // first becomes "%2$@: a", then "b: a".
    for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it) {
        bool ok = false;
        const qsizetype number = it->captured(1).toLongLong(&ok);
        // Placeholder numbers start at 1. Zero, a number beyond the parts and one too large to
        // convert are refused.
        if (!ok || number < 1 || number > captures.size())
            return std::nullopt;
        result.replace(it->capturedStart(), it->capturedLength(), captures.at(number - 1));
    }
    return result;
}

QString pluralCategory(const QString& language, qint64 count)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(language.toUtf8().constData());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icuLocale, status));
    if (U_FAILURE(status) || !rules)
        return QStringLiteral("other");
    const icu::UnicodeString category = rules->select(double(count));
    // Both string types hold UTF-16, so the buffer is copied as it is. The length is passed
    // because the buffer need not be terminated.
    return QString(reinterpret_cast<const QChar*>(category.getBuffer()), category.length());
}

// Fills the count into a counted text: "%d", "%ld", "%lld", "%i" and their
// positional forms "%1$d"; "%%" is a percent sign.
QString formatCount(const QString& format, qint64 count, const QLocale& locale)
{
    static const QRegularExpression directive(QStringLiteral("%(?:1\\$)?(?:ll|l)?[di]|%%"));
    QLocale numbers = locale;
    // Keeps 12345 from being written as "12,345", while the locale still chooses the digits.
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString digits = numbers.toString(count);
    QString result;
    qsizetype last = 0;
    auto matches = directive.globalMatch(format);
    while (matches.hasNext()) {
        const auto match = matches.next();
        result += format.mid(last, match.capturedStart() - last);
        // Matches are taken from left to right, so "%%d" gives a percent sign and a plain "d", not
        // a count.
        result += match.captured() == QStringLiteral("%%") ? QStringLiteral("%") : digits;
        last = match.capturedEnd();
    }
    result += format.mid(last);
    return result;
}

} // namespace

QString NativeLocalization::mainBundle()
{
    return QStringLiteral(":/tarnwick/localization");
}

void NativeLocalization::configure(const QString& bundle)
{
    State& shared = state();
    QMutexLocker lock(&shared.mutex);
    shared.bundle = bundle;

    QFile file(bundle + QLatin1Char('/') + templatesFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::vector<QString> englishTemplates;
    try {
        for (const auto& element : platform::decode<std::vector<QString>>(platform::parseJson(file.readAll())))
            englishTemplates.push_back(element);
    } catch (const platform::DecodingError&) {
        return;
    }
    auto compiled = std::make_shared<std::vector<Template>>();
    // A template that does not compile is left out without affecting the others. The file's order
    // is kept, which matters because text() uses the first template that fits.
    for (const QString& english : englishTemplates)
        if (auto pattern = compileTemplate(english))
            compiled->push_back({ english, *pattern });
    shared.templates = std::move(compiled);
}

QString NativeLocalization::text(const QString& english)
{
    QString bundle;
    Templates templates;
    {
        State& shared = state();
        QMutexLocker lock(&shared.mutex);
        bundle = shared.bundle;
        templates = shared.templates;
    }
    const Lookup lookup = chooseTables(bundle);
    const QString direct = lookup.string(english);
    if (direct != english)
        return direct;

    for (const Template& entry : *templates) {
        // Looked up before matching, so untranslated templates cost no pattern match and cannot
        // hide a later template that has a translation.
        const QString translated = lookup.string(entry.english);
        if (translated == entry.english)
            continue;
        const auto match = entry.pattern.match(english);
        if (!match.hasMatch())
            continue;
        QStringList captures;
        for (int group = 1; group <= entry.pattern.captureCount(); ++group)
            captures.append(match.captured(group));
        // The search ends at the first match, even when its translation cannot be filled; the
        // English text is then returned. Captured parts are inserted as they are, without being
        // translated themselves.
        return fillTemplate(translated, captures).value_or(english);
    }
    return english;
}

QString NativeLocalization::plural(const QString& key, qint64 count)
{
    QString bundle;
    {
        State& shared = state();
        QMutexLocker lock(&shared.mutex);
        bundle = shared.bundle;
    }
    const Lookup lookup = chooseTables(bundle);
    QString format;
    if (const auto* forms = lookup.pluralForms(key)) {
        format = forms->value(pluralCategory(lookup.language, count));
        // The forms may lack the category. With a Polish table that has no entry, count 3 asks the
        // English forms for "few", which they do not hold, and "other" is used.
        if (format.isEmpty())
            format = forms->value(QStringLiteral("other"));
    } else if (const QString direct = lookup.string(key); direct != key) {
        // A key with a plain string instead of plural forms uses that one text for every count.
        format = direct;
    }
    if (format.isEmpty())
        return QString::number(count);
    return formatCount(format, count, locale());
}

QLocale NativeLocalization::locale()
{
    const QString setting = chosenLanguageSetting();
    if (setting == systemLanguage)
        return QLocale::system();
    // The setting is not checked against the bundle, so a language without a folder still decides
    // digits and text direction while the texts come from another table.
    return QLocale(setting);
}

bool NativeLocalization::isRightToLeft()
{
    return locale().textDirection() == Qt::RightToLeft;
}

} // namespace tarnwick::shared
