/*
 * Builds two form sections that show the settings and write each accepted change straight back.
 * Reading runs in callbacks registered with the section's refresh, writing in handlers of the
 * widgets' own signals, so a change made elsewhere reaches the controls by the same path as the
 * first fill. Where setting a widget would itself count as a change, its signals are blocked
 * during the refresh. Theme files pass through the page's panels, and failures end in one shared
 * report function.
 */
#include "views/settings/themesettings.h"

#include "model/settings/appearancepalette.h"
#include "model/settings/settingsservice.h"
#include "model/window/windowservices.h"
#include "platform/error.h"
#include "shared/layoutsizing.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"
#include "views/settings/jsondocuments.h"
#include "views/settings/formsection.h"
#include "views/settings/settingsview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace tarnwick::views::ThemeSettings {

namespace {

using model::SettingsService;

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Takes the length from the view, whose characters need not end in a null.
QString fromView(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// A colour typed as hexadecimal text: stored only while it is a colour
// (or, where allowed, empty); the field shows red while it is not.
QLineEdit* colorField(FormSection& section, const QString& label, bool emptyAllowed,
    const QString& (SettingsService::*read)() const, void (SettingsService::*write)(QString))
{
    SettingsService& settings = section.settings();
    auto* field = new QLineEdit(&section);
    // The object name is the untranslated label, so the field can be found under the same name in
    // every language.
    field->setObjectName(label);
    field->setAccessibleName(text(label));
    section.addRow(label, field);
    // Empty text passes only where the caller allows it; everything else has to be readable as a
    // colour by the appearance palette.
    const auto accepted = [emptyAllowed](const QString& typed) {
        return (emptyAllowed && typed.isEmpty()) || model::AppearancePalette::color(typed).has_value();
    };
    const auto mark = [field](bool valid) {
        field->setProperty("invalid", !valid);
        // Starting from a fresh default palette drops an earlier red, so a valid entry gets the
        // normal text colour back. If the base has a lightness of 30, it is below 128 and counts
        // as dark, which picks the lighter red FF453A.
        QPalette look;
        if (!valid) {
            // The system red of the mode the field is shown in.
            const bool dark = look.color(QPalette::Base).lightness() < 128;
            look.setColor(QPalette::Text, dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xD7, 0x00, 0x15));
        }
        field->setPalette(look);
        field->setToolTip(valid ? QString() : text(QStringLiteral("Enter 6 or 8 hexadecimal digits, such as 0A6EE0.")));
    };
    // Runs for typing only, not for the setText() in the refresh. On the way to 0A6EE0 the
    // unfinished 0A6EE turns the text red and the setting keeps its old value; the last digit
    // makes it a colour, which clears the red and stores it.
    QObject::connect(field, &QLineEdit::textEdited, field, [&settings, write, accepted, mark](const QString& typed) {
        const bool valid = accepted(typed);
        mark(valid);
        if (valid)
            (settings.*write)(typed);
    });
    // A change from elsewhere replaces what is typed; the setting as it is
    // leaves an unfinished entry alone.
    section.onRefresh([&settings, read, field, mark] {
        const QString stored = (settings.*read)();
        // The property remembers the setting last put into the field. With 0A6EE0 stored and 0A6
        // typed, a refresh finds 0A6EE0 on both sides and leaves 0A6 alone. The validity check
        // tells the first refresh, with no property yet, from a stored text that is empty.
        if (field->property("stored").toString() == stored && field->property("stored").isValid())
            return;
        field->setProperty("stored", stored);
        field->setText(stored);
        mark(true);
    });
    return field;
}

// A caption on one line, shortened in the middle to the room there is.
class ElidedCaption final : public ToneLabel {
public:
    explicit ElidedCaption(QWidget* parent)
        : ToneLabel(QString(), Tone::secondary, parent)
    {
        // Ignores the text's width as a size hint. Otherwise a long path would widen the form, and
        // the shortened text would in turn influence the width it was shortened to.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The whole text stays in m_full and in the tooltip, since the label itself may show only a
    // part.
    void setFullText(const QString& full)
    {
        m_full = full;
        setToolTip(full);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        ToneLabel::resizeEvent(event);
        elide();
    }

private:
    // Shortens from the full text each time and not from what is shown, so a widened label gets
    // its missing characters back.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width())); }

    QString m_full;
};

} // namespace

FormSection* appearance(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Appearance"), parent);
    SettingsService& settings = page.settings();
    section->addPicker(
        QStringLiteral("Theme"),
        { { QStringLiteral("System"), QStringLiteral("System") }, { QStringLiteral("Light"), QStringLiteral("Light") },
            { QStringLiteral("Dark"), QStringLiteral("Dark") } },
        [&settings] { return QVariant(settings.appearance()); },
        [&settings](const QVariant& value) { settings.setAppearance(value.toString()); });
    // The choices come from the enum's title table, so a layout added there appears here as well.
    // The mode travels through the picker as an int and is cast back when written.
    std::vector<FormSection::Option> layouts;
    for (const auto& [mode, title] : platform::EnumTitles<shared::LayoutMode>::entries)
        layouts.push_back({ fromView(title), int(mode) });
    section->addPicker(
        QStringLiteral("Default folder layout"), std::move(layouts),
        [&settings] { return QVariant(int(settings.defaultLayout())); },
        [&settings](const QVariant& value) { settings.setDefaultLayout(shared::LayoutMode(value.toInt())); });
    return section;
}

FormSection* customTheme(SettingsView& page, QWidget* parent)
{
    auto* section = new FormSection(page.settings(), QStringLiteral("Custom theme"), parent);
    SettingsService& settings = page.settings();

    // The presets, and "Custom" for a colour that is none of them.
    auto* presets = new QComboBox(section);
    presets->setAccessibleName(text(QStringLiteral("Background preset")));
    section->addRow(QStringLiteral("Background preset"), presets);
    // The list is built anew on each refresh because the entry "Custom" exists only while the
    // background matches no preset.
    section->onRefresh([&settings, presets] {
        const QSignalBlocker quiet(presets);
        presets->clear();
        int selected = -1;
        for (const shared::BackgroundPreset& preset : shared::BackgroundPresets::values) {
            // Before the item is added, count() is the index it will get: for the third preset it
            // is 2. The first match wins, and the comparison is by exact text, so the same colour
            // in other letter case counts as custom.
            if (selected < 0 && fromView(preset.hex) == settings.backgroundHex())
                selected = presets->count();
            presets->addItem(text(fromView(preset.name)), fromView(preset.hex));
        }
        // The extra entry carries the current background as its data, so picking it writes the
        // same colour again and changes nothing.
        if (selected < 0) {
            selected = presets->count();
            presets->addItem(text(QStringLiteral("Custom")), settings.backgroundHex());
        }
        presets->setCurrentIndex(selected);
    });
    // activated is emitted for the user's choice only, so filling the list does not write a
    // setting.
    QObject::connect(presets, &QComboBox::activated, section, [&settings, presets](int index) {
        if (index >= 0)
            settings.setBackgroundHex(presets->itemData(index).toString());
    });

    colorField(*section, QStringLiteral("Accent color (hex)"), false, &SettingsService::accentHex,
        &SettingsService::setAccentHex);
    colorField(*section, QStringLiteral("Background color (blank = system)"), true, &SettingsService::backgroundHex,
        &SettingsService::setBackgroundHex);
    section->addToggle(
        QStringLiteral("Compact file rows"), [&settings] { return settings.compactRows(); },
        [&settings](bool on) { settings.setCompactRows(on); });

    auto* image = new ElidedCaption(section);
    image->setObjectName(QStringLiteral("backgroundImagePath"));
    QFont caption = image->font();
    caption.setPixelSize(11);
    image->setFont(caption);
    section->addRow({}, image);
    section->onRefresh([&settings, image] { image->setFullText(settings.backgroundImagePath()); });

    auto* opacity = new QSlider(Qt::Horizontal, section);
    // A slider holds whole numbers, so the opacity is kept in thousandths: 0.35 is shown as 350,
    // and 350 is written back as 0.35.
    opacity->setRange(0, 1000);
    opacity->setAccessibleName(text(QStringLiteral("Background image opacity")));
    section->addRow(QStringLiteral("Background image opacity"), opacity);
    section->onRefresh([&settings, opacity] {
        // valueChanged also fires for setValue(). Unblocked, a mere refresh would write the
        // setting back, rounded to a thousandth.
        const QSignalBlocker quiet(opacity);
        opacity->setValue(qRound(settings.backgroundImageOpacity() * 1000));
    });
    QObject::connect(opacity, &QSlider::valueChanged, section,
        [&settings](int value) { settings.setBackgroundImageOpacity(value / 1000.0); });

    section->addButton(QStringLiteral("Remove background image"), [&settings] { settings.setBackgroundImagePath({}); });

    // A failed import or export says why and changes nothing.
    const auto report = [&page, section](const std::exception& error) {
        // The page may have no dialogs; the section's tooltip then carries the message, so the
        // reason is still shown somewhere.
        const QString message = platform::describe(error);
        if (const auto dialogs = page.dialogs())
            dialogs->alert(text(QStringLiteral("Custom theme")), message, [] {});
        else
            section->setToolTip(message);
    };
    auto* actions = new QWidget(section);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    // The row widget is the context of each connection, so an action can no longer run once the
    // buttons' parent is gone.
    const auto button = [actions, row](const QString& label, const QString& name, auto action) {
        auto* button = new QPushButton(text(label), actions);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, actions, action);
        row->addWidget(button);
    };
    button(QStringLiteral("Import theme…"), QStringLiteral("importTheme"), [&page, &settings, section, report] {
        const JsonPanels& panels = page.panels();
        // A missing panel function and a cancelled panel both end as an empty path, which stops
        // here without a report.
        const auto path = panels.open ? panels.open(section) : std::nullopt;
        if (!path)
            return;
        try {
            // Reading and parsing finish before applyTheme() is called, so a file that cannot be
            // read or understood throws while the settings are still untouched.
            settings.applyTheme(SettingsService::readTheme(JsonDocuments::read(*path)));
        } catch (const std::exception& error) {
            report(error);
        }
    });
    button(QStringLiteral("Export theme…"), QStringLiteral("exportTheme"), [&page, &settings, section, report] {
        const JsonPanels& panels = page.panels();
        const auto path = panels.save ? panels.save(section, QStringLiteral("Tarnwick-theme.json")) : std::nullopt;
        if (!path)
            return;
        try {
            JsonDocuments::write(*path, settings.themeDocument());
        } catch (const std::exception& error) {
            report(error);
        }
    });
    button(QStringLiteral("Reset"), QStringLiteral("resetTheme"), [&settings] { settings.resetTheme(); });
    row->addStretch(1);
    section->addRow({}, actions);
    return section;
}

} // namespace tarnwick::views::ThemeSettings
