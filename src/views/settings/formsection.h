#pragma once
// One titled section of the settings page and the bound controls it is made
// of: toggles, pickers, captions and buttons. Each control reads its value
// from the settings service and writes a change back at once; the whole
// section shows the values again whenever the service publishes a change, so
// a change made elsewhere (another window, an imported document) shows too.
// Labels are English source texts, localized here; tests find a control by
// its English label.
//
// Thread: main thread.

#include "platform/json.h"
#include "shared/explorerpreferences.h"

#include <QGroupBox>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QPushButton;

namespace tarnwick::model {
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class ToneLabel;

class FormSection : public QGroupBox {
public:
    // An option of a picker: its English title and the value it stands for.
    struct Option {
        QString title;
        QVariant value;
    };

    // header: English; also the section's key for tests (key()).
    FormSection(model::SettingsService& settings, const QString& header, QWidget* parent = nullptr);

    model::SettingsService& settings() const { return m_settings; }
    const QString& key() const { return m_key; }

    QCheckBox* addToggle(const QString& label, std::function<bool()> read, std::function<void(bool)> write);
    // A field of the preferences record; writing replaces the whole record.
    QCheckBox* addToggle(const QString& label, bool shared::ExplorerPreferences::*field);

    // The stored value that matches no option shows as no selection.
    QComboBox* addPicker(const QString& label, std::vector<Option> options, std::function<QVariant()> read,
        std::function<void(const QVariant&)> write);
    // A text field of the preferences record, offering the given texts.
    template <std::size_t N>
    QComboBox* addPicker(const QString& label, const std::array<std::string_view, N>& options,
        QString shared::ExplorerPreferences::*field)
    {
        std::vector<Option> list;
        for (std::string_view option : options) {
            const QString text = QString::fromUtf8(option.data(), qsizetype(option.size()));
            list.push_back({text, text});
        }
        return addTextPicker(label, std::move(list), field);
    }

    // A titled enumeration field of the preferences record, offering every
    // case in declaration order by its stored title.
    template <platform::TitledEnum E>
    QComboBox* addPicker(const QString& label, E shared::ExplorerPreferences::*field)
    {
        std::vector<Option> list;
        for (const auto& [value, title] : platform::EnumTitles<E>::entries)
            list.push_back({QString::fromUtf8(title.data(), qsizetype(title.size())), int(value)});
        return addPicker(
            label, std::move(list), [this, field] { return QVariant(int(currentPreferences().*field)); },
            [this, field](const QVariant& value) { writePreference(field, E(value.toInt())); });
    }

    ToneLabel* addCaption(const QString& text);
    QPushButton* addButton(const QString& label, std::function<void()> action);
    // A row of the section: a widget with an English label before it, or
    // spanning the row when the label is empty.
    void addRow(const QString& label, QWidget* widget);

    // Runs with the others whenever the section shows the values again.
    void onRefresh(std::function<void()> refresh);
    // Shows every control's value again.
    void refresh();

    // The control labelled with the English text, nullptr when none.
    QWidget* control(const QString& label) const;

    // Writes one field of the preferences record.
    template <typename T>
    void writePreference(T shared::ExplorerPreferences::*field, T value)
    {
        shared::ExplorerPreferences preferences = currentPreferences();
        preferences.*field = std::move(value);
        storePreferences(std::move(preferences));
    }

private:
    QComboBox* addTextPicker(const QString& label, std::vector<Option> options,
        QString shared::ExplorerPreferences::*field);
    const shared::ExplorerPreferences& currentPreferences() const;
    void storePreferences(shared::ExplorerPreferences preferences);

    model::SettingsService& m_settings;
    QString m_key;
    QFormLayout* m_form;
    std::vector<std::function<void()>> m_refreshers;
    std::vector<std::pair<QString, QWidget*>> m_controls;
    bool m_refreshing = false;
};

} // namespace tarnwick::views
