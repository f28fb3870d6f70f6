/*
 * Builds the simple sections of the settings page: each function makes one FormSection under the
 * given parent, fills it with controls and returns it. Controls are bound in two ways, by a
 * pointer to an ExplorerPreferences field or by a getter and setter that go to the
 * SettingsService. An edit is written to the service, and the callbacks given to onRefresh() bring
 * the widgets back in line with it, so the service stays the one source of the values. The lambdas
 * keep references to the page or its service, so both must outlive the sections.
 */
#include "views/settings/plainsettings.h"

#include "media/thumbnailcache.h"
#include "model/settings/extensionentries.h"
#include "model/settings/settingsservice.h"
#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"
#include "views/settings/formsection.h"
#include "views/settings/settingsview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QUuid>
#include <QVBoxLayout>

namespace tarnwick::views::PlainSettings {

namespace {

using Preferences = shared::ExplorerPreferences;
using Option = FormSection::Option;

// Localizes text for widgets and dialogs made directly here; titles and labels handed to
// FormSection are passed in English, without this call.
QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// A picker over a Boolean setting of the service.
void booleanPicker(FormSection& section, const QString& label, const QString& off, const QString& on,
    bool (model::SettingsService::*read)() const, void (model::SettingsService::*write)(bool))
{
    // The lambdas live on after this call, so they hold the service by reference and copies of the
    // two member pointers. The stored Boolean is itself the option's value: with
    // scrollEmptySpace() true the picker reads true and matches "Scroll", and choosing "Draw a
    // selection box" calls setScrollEmptySpace(false).
    model::SettingsService& settings = section.settings();
    section.addPicker(
        label, { { off, false }, { on, true } }, [&settings, read] { return QVariant((settings.*read)()); },
        [&settings, write](const QVariant& value) { (settings.*write)(value.toBool()); });
}

} // namespace

FormSection* libraries(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Libraries"), parent);
    model::SettingsService& settings = page.settings();
    // The rows get a container of their own, so a rebuild can empty its layout without touching
    // the section's button.
    auto* rows = new QWidget(section);
    rows->setObjectName(QStringLiteral("libraryRows"));
    auto* lines = new QVBoxLayout(rows);
    lines->setContentsMargins(0, 0, 0, 0);
    section->addRow({}, rows);
    // The rows are made again only when the list itself changed.
    auto shown = std::make_shared<std::vector<std::pair<QUuid, QString>>>();
    section->onRefresh([&settings, rows, lines, shown] {
        std::vector<std::pair<QUuid, QString>> now;
        // Each entry holds what a row shows plus the id its Remove button needs. A library "Work"
        // with two folders gives "Work2"; a third folder gives "Work3" and forces a rebuild, while
        // swapping folders at the same count leaves the row as it is, since paths are not shown.
        for (const shared::FolderLibrary& library : settings.libraries())
            now.emplace_back(library.id(), library.name + QString::number(library.folders.size()));
        if (now == *shown && lines->count() == int(now.size()))
            return;
        *shown = now;
        // A Remove click can lead back here while its button is still sending the signal, so the
        // row is deleted later, from the event loop, and hidden until then. takeAt() hands over
        // the layout item, which does not own the widget and must be deleted separately.
        while (QLayoutItem* item = lines->takeAt(0)) {
            if (QWidget* row = item->widget()) {
                row->hide();
                row->deleteLater();
            }
            delete item;
        }
        for (const shared::FolderLibrary& library : settings.libraries()) {
            auto* row = new QWidget(rows);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = new QLabel(library.name, row);
            // Names are typed by the user; plain text keeps angle brackets in one from being read
            // as markup.
            name->setTextFormat(Qt::PlainText);
            line->addWidget(name, 1);
            line->addWidget(new ToneLabel(shared::NativeLocalization::plural(QStringLiteral("NativeFolderCount"),
                                              qint64(library.folders.size())),
                ToneLabel::Tone::secondary, row));
            auto* remove = new QPushButton(text(QStringLiteral("Remove")), row);
            remove->setObjectName(QStringLiteral("removeLibrary"));
            QObject::connect(remove, &QPushButton::clicked, row, [&settings, id = library.id()] {
                std::vector<shared::FolderLibrary> kept;
                // The current list is filtered at the time of the click, so changes made since the
                // row was built are kept. Matching by id tells apart two libraries with the same
                // name, and an id that is already gone leaves the list as it was.
                for (const shared::FolderLibrary& entry : settings.libraries())
                    if (entry.id() != id)
                        kept.push_back(entry);
                settings.setLibraries(std::move(kept));
            });
            line->addWidget(remove);
            lines->addWidget(row);
        }
    });
    section->addButton(QStringLiteral("Create library…"), [&page, &settings, section] {
        const auto dialogs = page.dialogs();
        if (!dialogs)
            return;
        // The answer may come after the section is gone, so a QPointer is checked in both
        // callbacks. The first callback also keeps dialogs, which it needs to ask for the name.
        dialogs->chooseFolders(text(QStringLiteral("Add to library")),
            [dialogs, &settings, guard = QPointer(section)](std::optional<std::vector<QUrl>> folders) {
                // No answer and an empty choice both end here, so no library is created without
                // folders.
                if (!guard || !folders || folders->empty())
                    return;
                dialogs->promptName(text(QStringLiteral("Library name")), QStringLiteral("My library"),
                    text(QStringLiteral("Create")),
                    [&settings, folders = *folders, guard](std::optional<QString> name) {
                        // Taken as typed: blanks and repeated names are the user's choice.
                        if (!guard || !name || name->isEmpty())
                            return;
                        // The list is read only now, after both answers, so a library added or
                        // removed while the dialogs were open is not overwritten.
                        auto list = settings.libraries();
                        list.emplace_back(*name, folders);
                        settings.setLibraries(std::move(list));
                    });
            });
    });
    return section;
}

FormSection* language(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Language"), parent);
    model::SettingsService& settings = page.settings();
    std::vector<Option> options { { QStringLiteral("System"), QStringLiteral("System") } };
    QComboBox* picker = section->addPicker(
        QStringLiteral("App language (restart to apply)"), options,
        [&settings] { return QVariant(settings.language()); },
        [&settings](const QVariant& value) { settings.setLanguage(value.toString()); });
    // Language names are not source texts: added after the localized ones.
    for (const QString& code : model::L10n::languages()) {
        // A code QLocale does not know gives the C locale, whose name would tell the user nothing,
        // so the code itself is shown. For "de" the item reads "German" while its data, the value
        // that gets stored, stays "de".
        const QLocale locale(code);
        const QString name = locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage
            ? code
            : QLocale::languageToString(locale.language());
        picker->addItem(name, code);
    }
    // The picker was made with "System" alone, so a stored language code had no item to select;
    // this refresh runs once the languages are in and can find it.
    section->refresh();
    section->addButton(QStringLiteral("Restart Vostrel"), [&page] { page.restart(); });
    return section;
}

FormSection* browsing(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Browsing"), parent);
    model::SettingsService& settings = page.settings();
    section->addToggle(
        QStringLiteral("Show hidden files"), [&settings] { return settings.showHidden(); },
        [&settings](bool on) { settings.setShowHidden(on); });
    section->addToggle(
        QStringLiteral("Show dotfiles"), [&settings] { return settings.showDotfiles(); },
        [&settings](bool on) { settings.setShowDotfiles(on); });
    section->addToggle(
        QStringLiteral("List folders before files"), [&settings] { return settings.foldersFirst(); },
        [&settings](bool on) { settings.setFoldersFirst(on); });
    return section;
}

FormSection* touch(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Touch selection"), parent);
    model::SettingsService& settings = page.settings();
    booleanPicker(*section, QStringLiteral("Drag on empty space"), QStringLiteral("Draw a selection box"),
        QStringLiteral("Scroll"), &model::SettingsService::scrollEmptySpace,
        &model::SettingsService::setScrollEmptySpace);
    booleanPicker(*section, QStringLiteral("Drag files from"), QStringLiteral("Any file"),
        QStringLiteral("Selected files only"), &model::SettingsService::dragSelectedOnly,
        &model::SettingsService::setDragSelectedOnly);
    using model::TouchHold;
    // The enum travels as an int in both directions, so the value read can be matched with the
    // options' values. Choosing "Long" passes int(TouchHold::longPress), which the setter turns
    // back into the enum. A new hold length needs an option here too.
    section->addPicker(
        QStringLiteral("Context menu hold duration"),
        { { QStringLiteral("Short"), int(TouchHold::shortPress) }, { QStringLiteral("System"), int(TouchHold::system) },
            { QStringLiteral("Long"), int(TouchHold::longPress) } },
        [&settings] { return QVariant(int(settings.touchHold())); },
        [&settings](const QVariant& value) { settings.setTouchHold(TouchHold(value.toInt())); });
    section->addToggle(
        QStringLiteral("Keep previous selection between finger drags"),
        [&settings] { return settings.keepTouchDragSelection(); },
        [&settings](bool on) { settings.setKeepTouchDragSelection(on); });
    return section;
}

// Combines the general switch for extensions with exceptions for single ones. The service's
// visibility map, from an extension without its dot to shown or hidden, holds the exceptions: the
// handlers copy it, change one key and store it whole, and the refresh callback then rebuilds or
// updates the rows.
FormSection* fileNameExtensions(SettingsView& page, QWidget* parent)
{
    namespace Entries = model::ExtensionEntries;
    auto* section = new FormSection(page.settings(), QStringLiteral("Filename extensions"), parent);
    model::SettingsService& settings = page.settings();
    const auto setShown = [&settings](const QString& extension, bool on) {
        auto visibility = settings.extensionVisibility();
        visibility.insert(extension, on);
        settings.setExtensionVisibility(std::move(visibility));
    };
    section->addToggle(
        QStringLiteral("ShowFileExtensions"), [&settings] { return settings.showExtensions(); },
        [&settings](bool on) { settings.setShowExtensions(on); });
    section->addToggle(
        QStringLiteral("Show .app"),
        [&settings] {
            return Entries::shown(Entries::appKey, settings.extensionVisibility(), settings.showExtensions());
        },
        [setShown](bool on) { setShown(Entries::appKey, on); });

    auto* rows = new QWidget(section);
    rows->setObjectName(QStringLiteral("extensionRows"));
    auto* lines = new QVBoxLayout(rows);
    lines->setContentsMargins(0, 0, 0, 0);
    section->addRow({}, rows);
    section->onRefresh([&settings, rows, lines, setShown] {
        QStringList keys = settings.extensionVisibility().keys();
        // The .app entry has its own switch above, so it gets no row. Sorting fixes the order, so
        // the comparison below sees a change only when a key was added or removed.
        keys.removeAll(Entries::appKey);
        keys.sort();
        // Made again only when the keys changed; the switches follow below.
        if (rows->property("keys").toStringList() != keys || lines->count() != keys.size()) {
            // The keys last drawn are kept as a property on the container. Going from png to png
            // and zip rebuilds the rows; turning png off changes only a value, so the rows and the
            // keyboard focus in them stay.
            rows->setProperty("keys", keys);
            while (QLayoutItem* item = lines->takeAt(0)) {
                if (QWidget* row = item->widget()) {
                    row->hide();
                    row->deleteLater();
                }
                delete item;
            }
            for (const QString& key : keys) {
                auto* row = new QWidget(rows);
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(0, 0, 0, 0);
                auto* toggle = new QCheckBox(QStringLiteral(".") + key, row);
                // The object name carries the key for the refresh loop: ".png" is set here and
                // mid(1) gets "png" back there.
                toggle->setObjectName(QStringLiteral(".") + key);
                line->addWidget(toggle, 1);
                // setChecked() in the refresh does not emit clicked but can emit toggled;
                // listening to toggled would write the settings back whenever a refresh changes a
                // switch.
                QObject::connect(toggle, &QCheckBox::clicked, row, [setShown, key](bool on) { setShown(key, on); });
                auto* remove = new QPushButton(text(QStringLiteral("Remove")), row);
                remove->setObjectName(QStringLiteral("remove.") + key);
                QObject::connect(remove, &QPushButton::clicked, row, [&settings, key] {
                    auto visibility = settings.extensionVisibility();
                    visibility.remove(key);
                    settings.setExtensionVisibility(std::move(visibility));
                });
                line->addWidget(remove);
                lines->addWidget(row);
            }
        }
        for (QCheckBox* toggle : rows->findChildren<QCheckBox*>())
            toggle->setChecked(
                Entries::shown(toggle->objectName().mid(1), settings.extensionVisibility(), settings.showExtensions()));
    });

    auto* entry = new QLineEdit(section);
    entry->setObjectName(QStringLiteral("extensionEntry"));
    entry->setPlaceholderText(QStringLiteral(".png"));
    auto* addRow = new QWidget(section);
    auto* line = new QHBoxLayout(addRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(entry, 1);
    auto* add = new QPushButton(text(QStringLiteral("Add")), addRow);
    add->setObjectName(QStringLiteral("addExtension"));
    line->addWidget(add);
    section->addRow(QStringLiteral("Add extension"), addRow);
    const auto canAdd = [&settings, entry] { return Entries::canAdd(entry->text(), settings.extensionVisibility()); };
    const auto addEntry = [&settings, entry, canAdd] {
        // Refused entries stay in the field to be mended.
        if (!canAdd())
            return;
        auto visibility = settings.extensionVisibility();
        // A new entry starts out as the general rule shows it.
        visibility.insert(Entries::suffix(entry->text()), settings.showExtensions());
        // The field's text must be in the map before this empties it. Clearing emits textChanged,
        // which works out the Add button's state again.
        entry->clear();
        settings.setExtensionVisibility(std::move(visibility));
    };
    // The test depends on the typed text and on the map, so the button is set again both when the
    // text changes and on refresh, for instance after a row with the same extension was removed.
    section->onRefresh([add, canAdd] { add->setEnabled(canAdd()); });
    QObject::connect(entry, &QLineEdit::textChanged, add, [add, canAdd] { add->setEnabled(canAdd()); });
    // Return works even while the Add button is disabled, so addEntry tests canAdd() itself
    // instead of relying on the button.
    QObject::connect(entry, &QLineEdit::returnPressed, add, addEntry);
    QObject::connect(add, &QPushButton::clicked, entry, addEntry);
    return section;
}

FormSection* fileOperations(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("File operations"), parent);
    auto* note = new ToneLabel(text(QStringLiteral("When names conflict, choose Keep both, Replace, or Skip. Replaced "
                                                   "versions and deleted items go to the macOS Trash. Undo and redo "
                                                   "are retained across launches and shared by open windows.")),
        ToneLabel::Tone::secondary, section);
    note->setWordWrap(true);
    QFont font = note->font();
    font.setPixelSize(12);
    note->setFont(font);
    section->addRow({}, note);
    return section;
}

FormSection* fileAccess(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("File access"), parent);
    section->addButton(QStringLiteral("File access setup…"), [&page] {
        // The page may have no window, and the click then does nothing. With one, the setup is
        // requested by setting a flag on its view model; nothing is opened here.
        if (model::MainPageViewModel* window = page.window())
            window->setShowAccessSetup(true);
    });
    return section;
}

FormSection* naturalLanguageSearch(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Natural language search"), parent);
    // Shows what the record holds (a settings document may set it); there is
    // no model here to switch on.
    section->addToggle(QStringLiteral("Natural language search"), &Preferences::naturalLanguageSearch)
        ->setEnabled(false);
    section->addCaption(QStringLiteral("Uses the on-device Apple Intelligence model when available. Otherwise "
                                       "searches the words you entered. No file content is sent to a server."));
    return section;
}

FormSection* fileInformation(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("File information"), parent);
    // The choices come from the list Preferences keeps beside the field, so a unit or format is
    // added there, not here. The field pointer serves for both reading and writing.
    section->addPicker(QStringLiteral("Size units"), Preferences::sizeUnitsOptions, &Preferences::sizeUnits);
    section->addPicker(QStringLiteral("Date format"), Preferences::dateFormats, &Preferences::dateFormat);
    section->addToggle(QStringLiteral("Calculate folder sizes"), &Preferences::calculateFolderSizes);
    section->addCaption(QStringLiteral(
        "Folder sizes are calculated in the background after Refresh. Large or network folders may take longer."));
    section->addToggle(QStringLiteral("Select previous folder when navigating up"), &Preferences::selectPreviousFolder);
    return section;
}

FormSection* backgroundImage(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Background image and status"), parent);
    section->addPicker(QStringLiteral("Image fit"), Preferences::backgroundFits, &Preferences::backgroundFit);
    section->addPicker(
        QStringLiteral("Horizontal alignment"), Preferences::backgroundHorizontals, &Preferences::backgroundHorizontal);
    section->addPicker(
        QStringLiteral("Vertical alignment"), Preferences::backgroundVerticals, &Preferences::backgroundVertical);
    section->addToggle(QStringLiteral("Separate file and folder counts"), &Preferences::separateItemCounts);
    section->addToggle(QStringLiteral("Show tab actions"), &Preferences::showTabActions);
    section->addToggle(QStringLiteral("Show shelf button"), &Preferences::showShelfButton);
    section->addToggle(QStringLiteral("Always show operations"), &Preferences::alwaysShowOperations);
    return section;
}

FormSection* confirmations(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Confirmations"), parent);
    section->addToggle(QStringLiteral("Confirm moving files to Trash"), &Preferences::confirmTrash);
    section->addToggle(QStringLiteral("Warn when changing file extensions"), &Preferences::extensionWarning);
    return section;
}

FormSection* browsingInteractions(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Browsing interactions"), parent);
    section->addToggle(QStringLiteral("Smooth scrolling"), &Preferences::smoothScrolling);
    section->addToggle(QStringLiteral("Reverse tab scroll direction"), &Preferences::reverseTabScroll);
    section->addToggle(QStringLiteral("Single-click files"), &Preferences::singleClickFiles);
    section->addToggle(QStringLiteral("Single-click folders"), &Preferences::singleClickFolders);
    section->addToggle(QStringLiteral("Single-click columns"), &Preferences::singleClickColumns);
    section->addToggle(QStringLiteral("Select on hover"), &Preferences::selectOnHover);
    section->addToggle(QStringLiteral("Selection checkboxes"), &Preferences::selectionCheckboxes);
    section->addToggle(QStringLiteral("Double-click empty space to go up"), &Preferences::doubleClickUp);
    return section;
}

FormSection* layout(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Layout"), parent);
    model::SettingsService& settings = page.settings();
    section->addToggle(QStringLiteral("Synchronize folder preferences"), &Preferences::syncFolderPreferences);
    // Unlike the size units, the pickers here name only the field and pass no option list, so
    // their choices are not set in this function.
    section->addPicker(QStringLiteral("Default sorting"), &Preferences::defaultSort);
    section->addToggle(QStringLiteral("Ascending"), &Preferences::defaultAscending);
    section->addPicker(QStringLiteral("Default grouping"), &Preferences::defaultGroup);
    section->addToggle(QStringLiteral("Group ascending"), &Preferences::defaultGroupAscending);
    section->addPicker(QStringLiteral("Group by date unit"), &Preferences::defaultGroupDateUnit);
    section->addToggle(
        QStringLiteral("Auto-fit columns"), [&settings] { return settings.autoFitColumns(); },
        [&settings](bool on) { settings.setAutoFitColumns(on); });
    return section;
}

FormSection* thumbnails(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Thumbnails"), parent);
    model::SettingsService& settings = page.settings();
    section->addToggle(QStringLiteral("Show thumbnails"), &Preferences::showThumbnails);
    section->addToggle(QStringLiteral("Cache thumbnails"), &Preferences::cacheThumbnails);
    // Caching switched off, here or elsewhere, lets go of what is cached;
    // opening the section with caching off empties nothing.
    section->onRefresh([&settings, caching = std::make_shared<bool>(settings.preferences().cacheThumbnails)] {
        const bool now = settings.preferences().cacheThumbnails;
        if (*caching && !now)
            media::ThumbnailCache::shared().removeAllObjects();
        *caching = now;
    });
    auto* limit = new QSpinBox(section);
    // The range comes from Preferences and binds arrows and typing alike. The arrows move by 16,
    // so 64 goes to 80 if both are in range; values between can be typed.
    limit->setRange(int(Preferences::minThumbnailCacheMB), int(Preferences::maxThumbnailCacheMB));
    limit->setSingleStep(16);
    limit->setSuffix(QStringLiteral(" MB"));
    limit->setAccessibleName(text(QStringLiteral("Thumbnail cache limit")));
    section->addRow(QStringLiteral("Thumbnail cache limit"), limit);
    section->onRefresh([&settings, limit] {
        // setValue() would emit valueChanged and write the preference during a refresh. With
        // signals blocked, a stored value outside the range is shown as the nearest bound while
        // the stored one stays untouched.
        const QSignalBlocker quiet(limit);
        limit->setValue(int(settings.preferences().thumbnailCacheMB));
    });
    QObject::connect(limit, &QSpinBox::valueChanged, section, [section](int value) {
        section->writePreference(&Preferences::thumbnailCacheMB, std::int64_t(value));
    });
    // Empties the shared cache at once, whatever the two switches say, and changes no setting.
    section->addButton(
        QStringLiteral("Clear thumbnail cache"), [] { media::ThumbnailCache::shared().removeAllObjects(); });
    section->addCaption(QStringLiteral("Thumbnails are cached in memory. The limit applies to decoded images."));
    return section;
}

} // namespace tarnwick::views::PlainSettings
