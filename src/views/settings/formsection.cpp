/*
 * Builds the rows of a settings form and keeps two directions apart: a user's change runs a
 * control's write function, while showing values runs its read function. A toggle or picker
 * connects its signal to write and hands a read closure to onRefresh(), which runs it at once and
 * keeps it. The service's settingChanged signal runs the kept closures again through refresh().
 * m_refreshing is on during both kinds of run, so the signals they cause in the controls don't
 * write values back.
 */
#include "views/settings/formsection.h"

#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

FormSection::FormSection(model::SettingsService& settings, const QString& header, QWidget* parent)
    : QGroupBox(text(header), parent)
    , m_settings(settings)
    , m_key(header)
{
    setObjectName(header);
    m_form = new QFormLayout(this);
    m_form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    connect(&m_settings, &model::SettingsService::settingChanged, this, &FormSection::refresh);
}

QCheckBox* FormSection::addToggle(
    const QString& label, std::function<bool()> read, std::function<void(bool)> write)
{
    auto* box = new QCheckBox(text(label), this);
    addRow({}, box);
    m_controls.emplace_back(label, box);
    connect(box, &QCheckBox::toggled, this, [this, write = std::move(write)](bool on) {
        if (!m_refreshing)
            write(on);
    });
    // Setting the box can emit toggled, which the guard above swallows, so the row starts with the
    // stored value without storing it again.
    onRefresh([box, read = std::move(read)] { box->setChecked(read()); });
    return box;
}

QCheckBox* FormSection::addToggle(const QString& label, bool shared::ExplorerPreferences::*field)
{
    return addToggle(
        label, [this, field] { return currentPreferences().*field; },
        [this, field](bool on) { writePreference(field, on); });
}

QComboBox* FormSection::addPicker(const QString& label, std::vector<Option> options,
    std::function<QVariant()> read, std::function<void(const QVariant&)> write)
{
    auto* picker = new QComboBox(this);
    picker->setAccessibleName(text(label));
    // The items go in before the signal is connected: Qt selects the first item added to an empty
    // box, and that would otherwise be written as a choice.
    for (const Option& option : options)
        picker->addItem(text(option.title), option.value);
    addRow(label, picker);
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, write = std::move(write)](int index) {
        if (!m_refreshing && index >= 0)
            write(picker->itemData(index));
    });
    // findData() gives -1 for an unlisted value: with options 0, 1 and 2 and a stored 5, the box
    // goes blank and nothing is written.
    onRefresh([picker, read = std::move(read)] { picker->setCurrentIndex(picker->findData(read())); });
    return picker;
}

QComboBox* FormSection::addTextPicker(
    const QString& label, std::vector<Option> options, QString shared::ExplorerPreferences::*field)
{
    return addPicker(
        label, std::move(options), [this, field] { return QVariant(currentPreferences().*field); },
        [this, field](const QVariant& value) { writePreference(field, value.toString()); });
}

ToneLabel* FormSection::addCaption(const QString& english)
{
    auto* caption = new ToneLabel(text(english), ToneLabel::Tone::secondary, this);
    caption->setWordWrap(true);
    QFont font = caption->font();
    font.setPixelSize(11);
    caption->setFont(font);
    addRow({}, caption);
    return caption;
}

QPushButton* FormSection::addButton(const QString& label, std::function<void()> action)
{
    auto* button = new QPushButton(text(label), this);
    // A button as wide as its title, on the leading edge.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    addRow({}, button);
    m_controls.emplace_back(label, button);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    return button;
}

void FormSection::addRow(const QString& label, QWidget* widget)
{
    // A row without a label isn't entered in m_controls, so addToggle() and addButton() enter
    // their own widgets; captions stay unlisted.
    if (label.isEmpty()) {
        m_form->addRow(widget);
        return;
    }
    m_form->addRow(text(label), widget);
    m_controls.emplace_back(label, widget);
}

void FormSection::onRefresh(std::function<void()> refresh)
{
    m_refreshers.push_back(std::move(refresh));
    const bool was = m_refreshing;
    m_refreshing = true;
    m_refreshers.back()();
    m_refreshing = was;
}

void FormSection::refresh()
{
    // Putting the earlier value back, not false, keeps the guard on when one refresh runs inside
    // another.
    const bool was = m_refreshing;
    m_refreshing = true;
    // A refresher must not call onRefresh(): growing the vector would invalidate this loop.
    for (const auto& refresher : m_refreshers)
        refresher();
    m_refreshing = was;
}

QWidget* FormSection::control(const QString& label) const
{
    // When two controls share a label, the one added first is returned.
    for (const auto& [english, widget] : m_controls)
        if (english == label)
            return widget;
    return nullptr;
}

const shared::ExplorerPreferences& FormSection::currentPreferences() const
{
    return m_settings.preferences();
}

void FormSection::storePreferences(shared::ExplorerPreferences preferences)
{
    m_settings.setPreferences(std::move(preferences));
}

} // namespace tarnwick::views
