/*
 * Loads, holds and writes the user's preferences from one static table, in which a row ties a
 * defaults key to a field, a default, an optional validator and a change signal. The constructor
 * runs a row's reset and then its load, so a field starts at its default and is replaced only by a
 * stored value that can be used. Plain setters go through SettingsSchema::assign, which changes
 * the field, writes it with the codec chosen by the field's type and then emits the signals, so
 * slots find field and store already updated. Rows are found by the numeric value of Setting, so
 * table and enum must keep the same order. Folder views, recent and pinned folders, themes and the
 * application palette are built on these same fields and setters.
 */
#include "model/settings/settingsservice.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"

#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <type_traits>

namespace tarnwick::model {

using platform::UserDefaults;
using shared::FolderPresentation;

namespace {

// Set to true once presentation() has given the Downloads folder its date grouping. Without the
// flag, a user who turned that grouping off would get it back at the next visit.
const QString downloadsGroupingKey = QStringLiteral("downloadsDateGroupingV1");

// How one C++ type is kept in the user defaults. read() gives no value for
// anything that is absent, of another type or does not decode; write()
// throws when the value cannot be encoded.
template <typename T>
struct Codec {
    // Records and lists: compact JSON, as data.
    static constexpr StoredForm form = StoredForm::jsonData;
    static std::optional<T> read(const UserDefaults& defaults, const QString& key)
    {
        const auto data = defaults.data(key);
        if (!data)
            return std::nullopt;
        // The constructor loads the rows one after another, so a record that fails to decode has
        // to end as "no value" here; an exception passing through would stop all the rows after
        // it.
        try {
            return platform::decodeBytes<T>(*data);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    static void write(UserDefaults& defaults, const QString& key, const T& value)
    {
        // Encoding comes before set(), so a throw leaves the stored value untouched.
        // SettingsSchema::store() catches it and decides whether the old value may stay.
        defaults.set(key, platform::encodeBytes(value));
    }
};

// A type without a specialization falls to the JSON codec above. Adding or removing one therefore
// changes how existing fields of that type are stored, and values written in the earlier form no
// longer read.
template <>
struct Codec<bool> {
    // Row copies this into the published SettingInfo, so it has to name the same kind of value
    // that write() puts into the store.
    static constexpr StoredForm form = StoredForm::boolean;
    static std::optional<bool> read(const UserDefaults& defaults, const QString& key) { return defaults.boolean(key); }
    static void write(UserDefaults& defaults, const QString& key, bool value) { defaults.set(key, value); }
};

template <>
struct Codec<double> {
    static constexpr StoredForm form = StoredForm::number;
    static std::optional<double> read(const UserDefaults& defaults, const QString& key) { return defaults.number(key); }
    static void write(UserDefaults& defaults, const QString& key, double value) { defaults.set(key, value); }
};

template <>
struct Codec<QString> {
    static constexpr StoredForm form = StoredForm::string;
    static std::optional<QString> read(const UserDefaults& defaults, const QString& key)
    {
        return defaults.string(key);
    }
    static void write(UserDefaults& defaults, const QString& key, const QString& value) { defaults.set(key, value); }
};

// Picked for enums that satisfy TitledEnum, so a new setting of such a type needs no codec of its
// own. The title is what is stored: changing a title makes values saved under the former one
// unreadable, and the setting then starts at its default.
template <platform::TitledEnum E>
struct Codec<E> {
    static constexpr StoredForm form = StoredForm::title;
    static std::optional<E> read(const UserDefaults& defaults, const QString& key)
    {
        const auto text = defaults.string(key);
        return text ? platform::enumFromTitle<E>(*text) : std::nullopt;
    }
    static void write(UserDefaults& defaults, const QString& key, E value)
    {
        defaults.set(key, platform::titleOf(value));
    }
};

// One value that is not an integer drops the whole dictionary.
template <>
struct Codec<shared::LayoutSizes> {
    static constexpr StoredForm form = StoredForm::integerDictionary;
    static std::optional<shared::LayoutSizes> read(const UserDefaults& defaults, const QString& key)
    {
        const auto stored = defaults.dictionary(key);
        if (!stored)
            return std::nullopt;
        shared::LayoutSizes sizes;
        for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
            // The type is tested before toLongLong(), which would also convert a text "3" or a
            // double 3.7. Such a value is refused instead of being taken over in a changed form.
            const int type = it.value().typeId();
            if (type != QMetaType::LongLong && type != QMetaType::Int)
                return std::nullopt;
            sizes.emplace(it.key(), it.value().toLongLong());
        }
        return sizes;
    }
    static void write(UserDefaults& defaults, const QString& key, const shared::LayoutSizes& value)
    {
        // Levels go in as qint64, the LongLong that read() accepts. Another type, such as an
        // unsigned integer, would be refused by the type test there.
        QVariantMap map;
        for (const auto& [name, level] : value)
            map.insert(name, qint64(level));
        defaults.set(key, map);
    }
};

// One value that is not a Boolean drops the whole dictionary.
template <>
struct Codec<QHash<QString, bool>> {
    static constexpr StoredForm form = StoredForm::booleanDictionary;
    static std::optional<QHash<QString, bool>> read(const UserDefaults& defaults, const QString& key)
    {
        const auto stored = defaults.dictionary(key);
        if (!stored)
            return std::nullopt;
        QHash<QString, bool> flags;
        for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
            const auto flag = platform::variantAsBoolean(it.value());
            if (!flag)
                return std::nullopt;
            flags.insert(it.key(), *flag);
        }
        return flags;
    }
    static void write(UserDefaults& defaults, const QString& key, const QHash<QString, bool>& value)
    {
        QVariantMap map;
        for (auto it = value.cbegin(); it != value.cend(); ++it)
            map.insert(it.key(), it.value());
        defaults.set(key, map);
    }
};

// One element that is not a text drops the whole list.
template <>
struct Codec<QStringList> {
    static constexpr StoredForm form = StoredForm::stringArray;
    static std::optional<QStringList> read(const UserDefaults& defaults, const QString& key)
    {
        const auto stored = defaults.array(key);
        if (!stored)
            return std::nullopt;
        QStringList texts;
        for (const QVariant& element : *stored) {
            // toString() would turn a number into text, so the type is tested first: a list of
            // "name" and the number 5 gives no value, not the texts "name" and "5".
            if (element.typeId() != QMetaType::QString)
                return std::nullopt;
            texts.append(element.toString());
        }
        return texts;
    }
    static void write(UserDefaults& defaults, const QString& key, const QStringList& value)
    {
        QVariantList list;
        for (const QString& text : value)
            list.append(text);
        defaults.set(key, list);
    }
};

// Checks a decoded record; no value rejects it.
template <typename T>
using Validator = std::function<std::optional<T>(T)>;

} // namespace

// The one table of settings: key, stored form, field, default, change signal
// and validation of every preference. Loading, writing and the published
// schema all read it.
struct SettingsSchema {
    using Signal = void (SettingsService::*)();

    // One row with its value type erased, so that flags, texts and records fit in one vector. The
    // functions take the service as an argument and keep no reference to one, which lets a single
    // static table serve any instance.
    struct Column {
        SettingInfo info;
        Signal signal = nullptr;
        // Sets the field to its default.
        std::function<void(SettingsService&)> reset;
        // Replaces the field by the stored value when it reads and validates.
        std::function<void(SettingsService&)> load;
        // Throws when the value cannot be encoded.
        std::function<void(const SettingsService&)> store;
    };

    // One row of the table, written as a chain: row(...).byDefault(...).
    template <typename T>
    struct Row {
        // row() fills the first four members by position, so their order has to match the braces
        // there. The others keep their initializers until a chained call replaces them.
        Setting setting;
        const char* key;
        T SettingsService::*field;
        Signal signal;
        // A row without a default of its own starts at T{}: false for a flag, empty for a text or
        // a list.
        std::function<T(const SettingsService&)> fallback = [](const SettingsService&) { return T{}; };
        Validator<T> validate = {};
        const char* olderKey = nullptr;

        // The chain works on the temporary made by row() and returns a reference to it. That
        // reference ends with the full expression, so the conversion to Column has to happen in
        // the same expression, as it does in the initializer list of the table.
        Row&& byDefault(T value) &&
        {
            fallback = [value](const SettingsService&) { return value; };
            return std::move(*this);
        }
        // For a default that depends on the service or has to be made anew at each reset.
        // byDefault() instead copies one value that was fixed when the table was built.
        Row&& byDefaultFrom(std::function<T(const SettingsService&)> make) &&
        {
            fallback = std::move(make);
            return std::move(*this);
        }
        Row&& checkedBy(Validator<T> check) &&
        {
            validate = std::move(check);
            return std::move(*this);
        }
        // A key read when this one has no usable value.
        Row&& orOlderKey(const char* older) &&
        {
            olderKey = older;
            return std::move(*this);
        }

        // Turns the typed row into its erased form. The functions capture copies of the members,
        // not the row itself, because the temporary Row is gone once the table is built.
        operator Column() const
        {
            const QString name = QString::fromLatin1(key);
            Column column{{setting, key, Codec<T>::form, signal != nullptr}, signal, {}, {}, {}};
            column.reset = [field = field, fallback = fallback](
                               SettingsService& service) { service.*field = fallback(service); };
            // A value that the validator rejects counts as absent, so the older key is then tried.
            // With no "showDotfiles" stored and "showHidden" stored as true, the field becomes
            // true; a stored "showDotfiles" of false wins over it. The older value does not pass
            // through the validator; the one row with an older key has none.
            column.load = [name, field = field, validate = validate, olderKey = olderKey](SettingsService& service) {
                std::optional<T> value = Codec<T>::read(service.m_defaults, name);
                if (value && validate)
                    value = validate(std::move(*value));
                if (!value && olderKey)
                    value = Codec<T>::read(service.m_defaults, QString::fromLatin1(olderKey));
                // With nothing usable the field is left as it is, which is why reset has to run
                // before load.
                if (value)
                    service.*field = std::move(*value);
            };
            column.store = [name, field = field](const SettingsService& service) {
                Codec<T>::write(service.m_defaults, name, service.*field);
            };
            return column;
        }
    };

    // T comes from the member pointer, and the codec from T, so the declared type of the field
    // alone decides the stored form. Changing a field's type also changes what its key may hold.
    template <typename T>
    static Row<T> row(Setting setting, const char* key, T SettingsService::*field, Signal signal)
    {
        return Row<T>{setting, key, field, signal};
    }

    // A stored record is used only as its validated copy.
    template <typename T>
    static Validator<T> validatedCopy()
    {
        return [](T stored) -> std::optional<T> {
            // An exception from validated() becomes "no value", so a bad record leads to the
            // default and the remaining rows still load.
            try {
                return stored.validated();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }

    static const std::vector<Column>& columns()
    {
        using S = SettingsService;
        using namespace shared;
        static const std::vector<Column> table = [] {
            std::vector<Column> rows{
                row(Setting::namedTags, "namedTagsV1", &S::m_namedTags, &S::namedTagsChanged)
                    .checkedBy([](std::vector<NamedTag> tags) -> std::optional<std::vector<NamedTag>> {
                        // The list is judged as a whole: if the check fails, no stored tag is kept
                        // and the field stays at its empty default.
                        if (!NamedTag::valid(tags))
                            return std::nullopt;
                        return tags;
                    }),
                row(Setting::preferences, "explorerPreferencesV1", &S::m_preferences, &S::preferencesChanged)
                    .checkedBy([](ExplorerPreferences record) -> std::optional<ExplorerPreferences> {
                        if (!record.isValid())
                            return std::nullopt;
                        return record;
                    }),
                row(Setting::layoutSizes, "layoutSizes", &S::m_layoutSizes, &S::layoutSizesChanged),
                // Before it had a key of its own, "showHidden" decided dot files too.
                row(Setting::showDotfiles, "showDotfiles", &S::m_showDotfiles, &S::showDotfilesChanged)
                    .orOlderKey("showHidden"),
                row(Setting::filterVisible, "filterVisible", &S::m_filterVisible, &S::filterVisibleChanged),
                row(Setting::backgroundImagePath, "backgroundImagePath", &S::m_backgroundImagePath,
                    &S::backgroundImagePathChanged),
                row(Setting::backgroundImageOpacity, "backgroundImageOpacity", &S::m_backgroundImageOpacity,
                    &S::backgroundImageOpacityChanged)
                    .byDefault(0.2),
                row(Setting::idePath, "idePath", &S::m_idePath, &S::idePathChanged),
                row(Setting::shortcuts, "shortcutsV1", &S::m_shortcuts, &S::shortcutsChanged)
                    .checkedBy(validatedCopy<ShortcutConfiguration>()),
                row(Setting::cloudFolders, CloudProviderFolder::defaultsKey, &S::m_cloudFolders,
                    &S::cloudFoldersChanged),
                row(Setting::windowControlStyle, "windowControlStyle", &S::m_windowControlStyle,
                    &S::windowControlStyleChanged)
                    .byDefault(WindowControlStyle::windows),
                row(Setting::appIconChoice, "appIconChoice", &S::m_appIconChoice, &S::appIconChoiceChanged)
                    .byDefault(AppIconChoice::blue),
                row(Setting::sidebarVisible, "sidebarVisible", &S::m_sidebarVisible, &S::sidebarVisibleChanged)
                    .byDefault(true),
                row(Setting::toolbarVisible, "toolbarVisible", &S::m_toolbarVisible, &S::toolbarVisibleChanged)
                    .byDefault(true),
                row(Setting::scrollEmptySpace, "scrollEmptySpace", &S::m_scrollEmptySpace, &S::scrollEmptySpaceChanged),
                row(Setting::dragSelectedOnly, "dragSelectedOnly", &S::m_dragSelectedOnly, &S::dragSelectedOnlyChanged),
                row(Setting::touchHold, "touchHold", &S::m_touchHold, &S::touchHoldChanged)
                    .byDefault(TouchHold::system),
                row(Setting::keepTouchDragSelection, "keepTouchDragSelection", &S::m_keepTouchDragSelection,
                    &S::keepTouchDragSelectionChanged),
                row(Setting::extensionVisibility, "extensionVisibility", &S::m_extensionVisibility,
                    &S::extensionVisibilityChanged),
                row(Setting::showExtensions, "showExtensions", &S::m_showExtensions, &S::showExtensionsChanged)
                    .byDefault(true),
                row(Setting::visibleColumns, "visibleColumns", &S::m_visibleColumns, &S::visibleColumnsChanged)
                    // No cloud status: Linux has no cloud state to show.
                    .byDefault({QStringLiteral("name"), QStringLiteral("modified"), QStringLiteral("kind"),
                        QStringLiteral("size")}),
                row(Setting::autoFitColumns, "autoFitColumns", &S::m_autoFitColumns, &S::autoFitColumnsChanged),
                row(Setting::showHidden, "showHidden", &S::m_showHidden, &S::showHiddenChanged),
                row(Setting::filesFirst, "filesFirst", &S::m_filesFirst, &S::filesFirstChanged),
                row(Setting::foldersFirst, "foldersFirst", &S::m_foldersFirst, &S::foldersFirstChanged).byDefault(true),
                row(Setting::appearance, "appearance", &S::m_appearance, &S::appearanceChanged)
                    .byDefault(QStringLiteral("System")),
                row(Setting::defaultLayout, "defaultLayout", &S::m_defaultLayout, &S::defaultLayoutChanged)
                    .byDefault(LayoutMode::details),
                row(Setting::favorites, "favorites", &S::m_favorites, &S::favoritesChanged)
                    .byDefaultFrom([](const S& service) { return service.standardFavorites(); }),
                row(Setting::recentFolders, "recentFolders", &S::m_recentFolders, &S::recentFoldersChanged),
                row(Setting::restoreTabs, "restoreTabs", &S::m_restoreTabs, &S::restoreTabsChanged).byDefault(true),
                // A stored text that is no colour would make an exported theme
                // fail our own import: the default instead.
                row(Setting::accentHex, "accentHex", &S::m_accentHex, &S::accentHexChanged)
                    .byDefault(QStringLiteral("0A6EE0"))
                    .checkedBy([](QString hex) -> std::optional<QString> {
                        if (!AppearancePalette::color(hex))
                            return std::nullopt;
                        return hex;
                    }),
                row(Setting::backgroundHex, "backgroundHex", &S::m_backgroundHex, &S::backgroundHexChanged)
                    .checkedBy([](QString hex) -> std::optional<QString> {
                        // An empty text is the default here and is accepted, as readTheme() does
                        // for a theme's background. Only a text with content has to be a colour.
                        if (!hex.isEmpty() && !AppearancePalette::color(hex))
                            return std::nullopt;
                        return hex;
                    }),
                // Compact rows suit a desktop driven by mouse and keys.
                row(Setting::compactRows, "compactRows", &S::m_compactRows, &S::compactRowsChanged).byDefault(true),
                row(Setting::libraries, "libraries", &S::m_libraries, &S::librariesChanged),
                row(Setting::language, "language", &S::m_language, &S::languageChanged)
                    .byDefault(QStringLiteral("System")),
                // The built-in bar gets fresh entry ids each time it is made.
                row(Setting::toolbar, "toolbarV1", &S::m_toolbar, &S::toolbarChanged)
                    .byDefaultFrom([](const S&) { return ToolbarConfiguration::standard(); })
                    .checkedBy(validatedCopy<ToolbarConfiguration>()),
                row(Setting::savedSearches, storage::SavedSearch::defaultsKey, &S::m_savedSearches,
                    &S::savedSearchesChanged),
                row(Setting::presentations, "folderPresentations", &S::m_presentations, nullptr),
            };
            // of(), info() and resetTheme() use the enum value as an index. A row put in the wrong
            // place would make them reach the key, default and signal of another setting, for it
            // and for the rows shifted by it. Q_ASSERT checks this in debug builds only, so run
            // one after changing the table or the enum.
            for (std::size_t index = 0; index < rows.size(); ++index)
                Q_ASSERT(std::size_t(rows[index].info.setting) == index);
            return rows;
        }();
        return table;
    }

    // The index is not range-checked, so the argument has to be the value of an existing row.
    static const Column& of(Setting setting) { return columns()[std::size_t(setting)]; }

    // Writes the field's key; a value that cannot be encoded removes the key,
    // except the favourites, whose stored list is kept.
    static void store(SettingsService& service, Setting setting)
    {
        const Column& row = of(setting);
        try {
            row.store(service);
        } catch (const std::exception&) {
            // Removing the key makes the next start use the default instead of an outdated value,
            // while the field keeps the new value for this run. The exception ends here: callers
            // are not told, and the change is still announced.
            if (setting != Setting::favorites)
                service.m_defaults.remove(QString::fromLatin1(row.info.key));
        }
    }

    static void notify(SettingsService& service, Setting setting)
    {
        const Column& row = of(setting);
        // A row without a signal, such as the folder presentations, announces nothing at all, so
        // settingChanged is skipped as well.
        if (!row.signal)
            return;
        (service.*row.signal)();
        // The setting's own signal comes first and the general one second, so directly connected
        // slots run in that order before the setter returns.
        emit service.settingChanged(setting);
    }

    template <typename T>
    static void assign(SettingsService& service, Setting setting, T SettingsService::*field, T value)
    {
        // The old value is not compared: setting the same value again writes and signals again.
        // Field and store change before the signals, so a slot reading either one finds the new
        // value.
        service.*field = std::move(value);
        store(service, setting);
        notify(service, setting);
    }
};

namespace {
// Gives shared() and resetShared() the same pointer, created at first use and not during program
// start.
std::unique_ptr<SettingsService>& sharedInstance()
{
    static std::unique_ptr<SettingsService> instance;
    return instance;
}

// Qt gives an empty text when it cannot determine a location. standardFavorites() and
// presentation() test for that, so it is passed on unchanged.
QString standardLocation(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}
} // namespace

// The values are positional, with home first. Swapping two of them would send a standard favourite
// to the wrong folder.
StandardFolders StandardFolders::system()
{
    return StandardFolders{
        QDir::homePath(),
        standardLocation(QStandardPaths::DesktopLocation),
        standardLocation(QStandardPaths::DownloadLocation),
        standardLocation(QStandardPaths::DocumentsLocation),
        standardLocation(QStandardPaths::PicturesLocation),
        standardLocation(QStandardPaths::MusicLocation),
        standardLocation(QStandardPaths::MoviesLocation),
    };
}

QStringList L10n::languages()
{
    return languages(shared::NativeLocalization::mainBundle());
}

QStringList L10n::languages(const QString& bundle)
{
    QStringList codes;
    // A bundle folder that does not exist gives no entries, and so an empty list of languages.
    const QStringList folders = QDir(bundle).entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        // The suffix ".lproj" has six characters: "de.lproj" gives "de".
        const QString code = folder.chopped(6);
        // Base.lproj holds resources shared between languages and is not a language to choose.
        if (code != QLatin1String("Base"))
            codes.append(code);
    }
    codes.sort();
    return codes;
}

SettingsService::SettingsService(platform::UserDefaults& defaults, StandardFolders folders, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_folders(std::move(folders))
{
    shared::NativeLocalization::configure();
    // Nothing is written or signalled in this loop, so stored values that were rejected stay in
    // the store until their setting is next set. The palette is not touched either; that takes
    // applyAppearance().
    for (const SettingsSchema::Column& row : SettingsSchema::columns()) {
        row.reset(*this);
        row.load(*this);
    }
}

SettingsService::~SettingsService() = default;

SettingsService& SettingsService::shared()
{
    auto& instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<SettingsService>(UserDefaults::standard(), StandardFolders::system());
    return *instance;
}

void SettingsService::resetShared()
{
    // Destroys the instance, so references obtained from shared() before this must not be used
    // again. The next call of shared() builds a new one, which reads the store afresh.
    sharedInstance().reset();
}

const std::vector<SettingInfo>& SettingsService::schema()
{
    // Copies the descriptive part of the table once, in row order, so that info() can use the same
    // index as the table does.
    static const std::vector<SettingInfo> infos = [] {
        std::vector<SettingInfo> list;
        for (const SettingsSchema::Column& row : SettingsSchema::columns())
            list.push_back(row.info);
        return list;
    }();
    return infos;
}

const SettingInfo& SettingsService::info(Setting setting)
{
    return schema()[std::size_t(setting)];
}

// The type is taken as __VA_ARGS__ because the preprocessor splits arguments at commas:
// QHash<QString, bool> would otherwise count as two. The setters left out of the list below are
// written by hand, since they do more than change, store and announce one field.
#define TARNWICK_SETTER(Name, field, ...)                                                                              \
    void SettingsService::set##Name(__VA_ARGS__ value)                                                                 \
    {                                                                                                                  \
        SettingsSchema::assign(*this, Setting::field, &SettingsService::m_##field, std::move(value));                  \
    }

TARNWICK_SETTER(NamedTags, namedTags, std::vector<shared::NamedTag>)
TARNWICK_SETTER(LayoutSizes, layoutSizes, shared::LayoutSizes)
TARNWICK_SETTER(ShowDotfiles, showDotfiles, bool)
TARNWICK_SETTER(FilterVisible, filterVisible, bool)
TARNWICK_SETTER(BackgroundImagePath, backgroundImagePath, QString)
TARNWICK_SETTER(BackgroundImageOpacity, backgroundImageOpacity, double)
TARNWICK_SETTER(Shortcuts, shortcuts, shared::ShortcutConfiguration)
TARNWICK_SETTER(CloudFolders, cloudFolders, std::vector<shared::CloudProviderFolder>)
TARNWICK_SETTER(WindowControlStyle, windowControlStyle, WindowControlStyle)
TARNWICK_SETTER(AppIconChoice, appIconChoice, AppIconChoice)
TARNWICK_SETTER(SidebarVisible, sidebarVisible, bool)
TARNWICK_SETTER(ToolbarVisible, toolbarVisible, bool)
TARNWICK_SETTER(ScrollEmptySpace, scrollEmptySpace, bool)
TARNWICK_SETTER(DragSelectedOnly, dragSelectedOnly, bool)
TARNWICK_SETTER(TouchHold, touchHold, TouchHold)
TARNWICK_SETTER(KeepTouchDragSelection, keepTouchDragSelection, bool)
TARNWICK_SETTER(ExtensionVisibility, extensionVisibility, QHash<QString, bool>)
TARNWICK_SETTER(ShowExtensions, showExtensions, bool)
TARNWICK_SETTER(VisibleColumns, visibleColumns, QStringList)
TARNWICK_SETTER(AutoFitColumns, autoFitColumns, bool)
TARNWICK_SETTER(ShowHidden, showHidden, bool)
TARNWICK_SETTER(DefaultLayout, defaultLayout, shared::LayoutMode)
TARNWICK_SETTER(Favorites, favorites, std::vector<shared::Favorite>)
TARNWICK_SETTER(RecentFolders, recentFolders, QStringList)
TARNWICK_SETTER(RestoreTabs, restoreTabs, bool)
TARNWICK_SETTER(AccentHex, accentHex, QString)
TARNWICK_SETTER(BackgroundHex, backgroundHex, QString)
TARNWICK_SETTER(CompactRows, compactRows, bool)
TARNWICK_SETTER(Libraries, libraries, std::vector<shared::FolderLibrary>)
TARNWICK_SETTER(Toolbar, toolbar, shared::ToolbarConfiguration)
TARNWICK_SETTER(SavedSearches, savedSearches, std::vector<storage::SavedSearch>)
TARNWICK_SETTER(Presentations, presentations, std::map<QString, shared::FolderPresentation>)

#undef TARNWICK_SETTER

namespace {
// Maps a setting's key to the imported path that still waits for the user's confirmation. It is
// bookkeeping and not a preference, so it has no row in the table and does not appear in schema().
const QString importedApplicationsKey = QStringLiteral("importedApplicationsV1");
}

void SettingsService::setIdePath(QString value)
{
    // The user picked it here: nothing left to confirm.
    confirmApplication(Setting::idePath);
    // The mark is cleared before the signals go out, so a slot that asks awaitsConfirmation()
    // already gets false. This also holds when the user picks the very path that was imported.
    SettingsSchema::assign(*this, Setting::idePath, &SettingsService::m_idePath, std::move(value));
}

void SettingsService::importIdePath(QString value)
{
    // The same path again is no new arrival: it keeps its confirmation.
    if (value != m_idePath) {
        // The whole dictionary is read, changed in one entry and written back, so marks under
        // other keys survive.
        QVariantMap marks = m_defaults.dictionary(importedApplicationsKey).value_or(QVariantMap());
        // An empty path leaves nothing to confirm, so its mark is removed. Otherwise, with
        // "/opt/a" set, importing "/opt/b" stores the mark "/opt/b", and awaitsConfirmation() is
        // true until the path is confirmed or changed.
        if (value.isEmpty())
            marks.remove(QString::fromLatin1(info(Setting::idePath).key));
        else
            marks.insert(QString::fromLatin1(info(Setting::idePath).key), value);
        m_defaults.set(importedApplicationsKey, marks);
    }
    // The mark is in the store before the signals are sent, so a slot asking awaitsConfirmation()
    // gets the answer for the new path. Here too the same value is written and announced again.
    SettingsSchema::assign(*this, Setting::idePath, &SettingsService::m_idePath, std::move(value));
}

bool SettingsService::awaitsConfirmation(Setting setting) const
{
    // Marks are made for idePath alone, so other settings have nothing to wait for, and neither
    // has an empty path.
    if (setting != Setting::idePath || m_idePath.isEmpty())
        return false;
    const auto marks = m_defaults.dictionary(importedApplicationsKey);
    const QVariant mark = marks ? marks->value(QString::fromLatin1(info(setting).key)) : QVariant();
    // A stored text only; the mark names the very value it was made for.
    return mark.typeId() == QMetaType::QString && mark.toString() == m_idePath;
}

void SettingsService::confirmApplication(Setting setting)
{
    auto marks = m_defaults.dictionary(importedApplicationsKey);
    // remove() returns the number of entries taken out, so the dictionary is written back only
    // when there was a mark.
    if (marks && marks->remove(QString::fromLatin1(info(setting).key)))
        m_defaults.set(importedApplicationsKey, *marks);
}

void SettingsService::setPreferences(shared::ExplorerPreferences value)
{
    // Done step by step and not through assign(), because the two display keys have to be in the
    // store before the signals: a slot that redraws sizes or dates would otherwise find the former
    // units.
    m_preferences = std::move(value);
    SettingsSchema::store(*this, Setting::preferences);
    // Readers of sizes and dates elsewhere read these two keys directly.
    m_defaults.set(QStringLiteral("displaySizeUnits"), m_preferences.sizeUnits);
    m_defaults.set(QStringLiteral("displayDateFormat"), m_preferences.dateFormat);
    SettingsSchema::notify(*this, Setting::preferences);
}

void SettingsService::setFilesFirst(bool value)
{
    // At most one of the two orders is left on by these setters. With folders first on,
    // setFilesFirst(true) sets its own field and calls setFoldersFirst(false), which stores and
    // announces that change; the inner call passes false, so it does not call back. The signal for
    // folders therefore comes before the one for files. Turning one off does not turn the other
    // on, so both may be off.
    m_filesFirst = value;
    if (value && m_foldersFirst)
        setFoldersFirst(false);
    SettingsSchema::store(*this, Setting::filesFirst);
    SettingsSchema::notify(*this, Setting::filesFirst);
}

void SettingsService::setFoldersFirst(bool value)
{
    m_foldersFirst = value;
    // The mirror of setFilesFirst(). The field above is set first, so a slot that hears of the
    // files order being turned off already finds the folders order on.
    if (value && m_filesFirst)
        setFilesFirst(false);
    SettingsSchema::store(*this, Setting::foldersFirst);
    SettingsSchema::notify(*this, Setting::foldersFirst);
}

void SettingsService::setAppearance(QString value)
{
    SettingsSchema::assign(*this, Setting::appearance, &SettingsService::m_appearance, std::move(value));
    // Has to follow the assignment, because the palette is worked out from m_appearance. Slots on
    // appearanceChanged thus run while the former palette is still set; those that need the new
    // one should use appearanceApplied.
    applyAppearance();
}

void SettingsService::setLanguage(QString value)
{
    m_language = std::move(value);
    SettingsSchema::store(*this, Setting::language);
    const QString platformKey = QStringLiteral("AppleLanguages");
    // "System" is a choice of ours and not a language code, so the key is removed and the
    // platform's own order of languages applies. A code such as "de" is stored as a list of one,
    // the form this key has.
    if (m_language == QLatin1String("System"))
        m_defaults.remove(platformKey);
    else
        m_defaults.set(platformKey, QVariantList{m_language});
    // Sent last, so that slots find both the setting and the platform key updated.
    SettingsSchema::notify(*this, Setting::language);
}

void SettingsService::applyAppearance()
{
    const auto forced = platform::enumFromTitle<Appearance>(m_appearance);
    // The appearance row has no validator, so the field may hold a text that is no title; it then
    // counts as the system appearance.
    m_appliedAppearance = forced.value_or(Appearance::system);
    // "System" takes our palette of the mode the desktop prefers: Qt's own
    // platform palette does not follow that preference everywhere.
    if (m_appliedAppearance == Appearance::system && m_desktopScheme == DesktopScheme::dark)
        m_appliedAppearance = Appearance::dark;
    else if (m_appliedAppearance == Appearance::system && m_desktopScheme == DesktopScheme::light)
        m_appliedAppearance = Appearance::light;
    // There may be no application object yet. The palette is then skipped, but m_appliedAppearance
    // is still worked out and the signal below still sent.
    if (qGuiApp) {
        if (const AppearancePalette* palette = AppearancePalette::of(m_appliedAppearance)) {
            // setAccentHex() takes any text, so an accent that does not read as a colour is
            // replaced by the default accent here.
            QGuiApplication::setPalette(
                palette->toPalette(AppearancePalette::color(m_accentHex).value_or(AppearancePalette::defaultAccent())));
        } else {
            // An empty palette gives the desktop's own colours back.
            QGuiApplication::setPalette(QPalette());
        }
    }
    emit appearanceApplied();
}

namespace {
// The path of a folder URL as the stored lists keep it, without trailing
// separators.
QString storedPath(const QUrl& folder)
{
    // "/home/me/Work/" becomes "/home/me/Work". Both spellings thus give the same entry, which the
    // comparisons in remember() and pin() rely on.
    return folder.isLocalFile() ? platform::Paths::trimmed(platform::Paths::localPath(folder)) : folder.path();
}
} // namespace

QString SettingsService::locationKey(const QUrl& url)
{
    if (url.isLocalFile()) {
        const QString path = storedPath(url);
        // Stored text cannot carry bytes that are not UTF-8; the URL form
        // keeps them, so such a folder never shares another folder's key.
        if (!platform::Paths::hasEscapedBytes(path))
            return path;
        // This form starts with "file:", so it cannot be mistaken for the plain absolute path of
        // another folder.
        return platform::Paths::fileUrl(path).toString(QUrl::FullyEncoded);
    }
    // A folder that is not local is keyed by its whole URL, which keeps equal paths on two hosts
    // apart.
    return url.toString(QUrl::FullyEncoded);
}

FolderPresentation SettingsService::defaultPresentation() const
{
    // Built from the current settings at each call and not saved, so a folder without an entry of
    // its own follows later changes of the defaults.
    return FolderPresentation(m_defaultLayout, m_preferences.defaultSort, m_preferences.defaultAscending,
        m_preferences.defaultGroup, m_preferences.defaultGroupAscending, m_preferences.defaultGroupDateUnit);
}

FolderPresentation SettingsService::presentation(const QUrl& location)
{
    // While folder preferences are synced, the saved entries are ignored but not deleted; they
    // count again once syncing is turned off. The return also comes before the Downloads step,
    // which then waits for a later visit.
    if (m_preferences.syncFolderPreferences)
        return defaultPresentation();
    const QString key = locationKey(location);

    // Both paths are cleaned, so "/home/me/x/../Downloads" matches "/home/me/Downloads". An
    // unknown Downloads folder is ruled out first and matches nothing.
    const bool isDownloads = location.isLocalFile() && !m_folders.downloads.isEmpty()
        && QDir::cleanPath(platform::Paths::localPath(location)) == QDir::cleanPath(m_folders.downloads);
    // Runs at the first visit to Downloads with syncing off, and then no more. This makes a lookup
    // change the map and write to the store, so the method cannot be const.
    if (isDownloads && !m_defaults.boolean(downloadsGroupingKey).value_or(false)) {
        auto stored = m_presentations.find(key);
        FolderPresentation grouped = stored != m_presentations.end() ? stored->second : defaultPresentation();
        // A grouping that is already in place, saved for the folder or coming from the defaults,
        // is left as it is.
        if (!grouped.group() || *grouped.group() == shared::GroupField::none) {
            // The layout is kept; the rest becomes newest first, with groups by modification date
            // in relative units. A details view sorted by name without groups thus stays a details
            // view but is sorted by date.
            grouped = FolderPresentation(grouped.layout(), shared::SortField::modified, false,
                shared::GroupField::modified, true, shared::GroupDateUnit::relative);
        }
        // Inserted even when nothing was changed, so from here on Downloads has its own entry and
        // no longer follows the defaults.
        m_presentations.insert_or_assign(key, grouped);
        SettingsSchema::store(*this, Setting::presentations);
        m_defaults.set(downloadsGroupingKey, true);
    }

    // Looked up again because the step above may just have added the entry.
    auto stored = m_presentations.find(key);
    return stored != m_presentations.end() ? stored->second : defaultPresentation();
}

void SettingsService::rememberPresentation(const FolderPresentation& presentation, const QUrl& location)
{
    if (m_preferences.syncFolderPreferences) {
        // The layout is a setting of its own and not part of the preferences record, so it is
        // saved separately.
        setDefaultLayout(presentation.layout());
        shared::ExplorerPreferences updated = m_preferences;
        updated.defaultSort = presentation.sort();
        updated.defaultAscending = presentation.ascending();
        updated.defaultGroup = shared::appliedGroup(presentation.group());
        updated.defaultGroupAscending = shared::appliedGroupAscending(presentation.groupAscending());
        updated.defaultGroupDateUnit = shared::appliedGroupDateUnit(presentation.groupDateUnit());
        // The changes were made on a copy, so a view that differs in its layout alone does not
        // write the preferences or send their signals.
        if (!(updated == m_preferences))
            setPreferences(std::move(updated));
    }
    // Done in both modes: with syncing on, this folder also keeps the view for the time when
    // syncing is turned off.
    m_presentations.insert_or_assign(locationKey(location), presentation);
    SettingsSchema::store(*this, Setting::presentations);
}

void SettingsService::remember(const QUrl& folder)
{
    const QString path = storedPath(folder);
    // Stored as text, such a path would come back naming another folder.
    if (platform::Paths::hasEscapedBytes(path))
        return;
    QStringList folders = m_recentFolders;
    // Removing before prepending moves a known folder to the front without a duplicate: A, B, C
    // becomes C, A, B after C is visited. The list runs from newest to oldest, so the cut below
    // drops the folders visited longest ago.
    folders.removeAll(path);
    folders.prepend(path);
    if (folders.size() > maximumRecentFolders)
        folders = folders.mid(0, maximumRecentFolders);
    setRecentFolders(std::move(folders));
}

void SettingsService::pin(const QUrl& folder)
{
    const QString path = storedPath(folder);
    // The same rule as in remember(): a path that text cannot carry is not stored.
    if (platform::Paths::hasEscapedBytes(path))
        return;
    // The path alone decides, so an entry with another title still counts as pinned. Returning
    // here leaves the store unwritten and sends no signal.
    for (const shared::Favorite& favorite : m_favorites)
        if (favorite.path == path)
            return;
    // The change is made on a copy and handed to the setter, so that field, store and signals stay
    // in step.
    auto favorites = m_favorites;
    favorites.emplace_back(platform::Paths::lastComponent(path), path, QStringLiteral("folder"));
    setFavorites(std::move(favorites));
}

void SettingsService::setShowsHiddenFiles(bool shown)
{
    // These are two settings, each stored and announced by itself. When the first signal arrives,
    // showHidden still has its former value.
    setShowDotfiles(shown);
    setShowHidden(shown);
}

std::vector<shared::Favorite> SettingsService::standardFavorites(const StandardFolders& folders)
{
    const auto entry = [&](const char* name, const QString& path, const char* symbol) {
        const QString title = QString::fromLatin1(name);
        // When the platform knows no such folder, the English title under the home folder is used:
        // home "/home/me" and an empty music path give "/home/me/Music". Whether that folder
        // exists is not checked.
        return shared::Favorite(
            title, path.isEmpty() ? folders.home + QLatin1Char('/') + title : path, QString::fromLatin1(symbol));
    };
    return {
        entry("Desktop", folders.desktop, "desktopcomputer"),
        entry("Downloads", folders.downloads, "arrow.down.circle"),
        entry("Documents", folders.documents, "doc.text"),
        entry("Pictures", folders.pictures, "photo"),
        entry("Music", folders.music, "music.note"),
        entry("Movies", folders.movies, "film"),
    };
}

void SettingsService::setDesktopScheme(DesktopScheme scheme)
{
    // A repeated report of the same scheme is dropped, so the palette is not set again and no
    // signal is sent.
    if (scheme == m_desktopScheme)
        return;
    m_desktopScheme = scheme;
    applyAppearance();
}

QByteArray SettingsService::themeDocument() const
{
    return platform::dumpJson(currentTheme().toJson(), true);
}

shared::ExplorerTheme SettingsService::readTheme(const QByteArray& document)
{
    // Nothing is applied here, so a document that is rejected leaves the settings as they were.
    // Exceptions from parsing go to the caller, as does the error thrown below.
    shared::ExplorerTheme theme = shared::ExplorerTheme::fromJson(platform::parseJson(document));
    // Stricter than applyAppearance(): the appearance has to be a known title, while there an
    // unknown one counts as the system appearance. The background may be empty, the accent may
    // not.
    const bool valid = AppearancePalette::color(theme.accent)
        && (theme.background.isEmpty() || AppearancePalette::color(theme.background))
        && platform::enumFromTitle<Appearance>(theme.appearance);
    if (!valid)
        throw platform::Error(QStringLiteral("Invalid theme colors or appearance."));
    return theme;
}

void SettingsService::resetTheme()
{
    const auto& columns = SettingsSchema::columns();
    for (const Setting setting : {Setting::accentHex, Setting::backgroundHex, Setting::compactRows}) {
        // The row's reset changes the field alone, so storing and announcing follow by hand, in
        // the order assign() uses. The default is written under the key and not removed from it.
        columns[std::size_t(setting)].reset(*this);
        SettingsSchema::store(*this, setting);
        SettingsSchema::notify(*this, setting);
    }
}

shared::ExplorerTheme SettingsService::currentTheme() const
{
    // The name is a fixed text; applyTheme() does not read a theme's name, so one that was
    // imported is not kept.
    return shared::ExplorerTheme(
        QStringLiteral("My Vostrel theme"), m_accentHex, m_backgroundHex, m_appearance, m_compactRows);
}

void SettingsService::applyTheme(const shared::ExplorerTheme& theme)
{
    // The accent has to be set before the appearance: setAccentHex() does not touch the palette,
    // and setAppearance() builds it from m_accentHex. In the reverse order the palette would keep
    // the former accent. The values are taken as they come, since the checks are in readTheme().
    setAccentHex(theme.accent);
    setBackgroundHex(theme.background);
    setAppearance(theme.appearance);
    setCompactRows(theme.compactRows);
}

} // namespace tarnwick::model
