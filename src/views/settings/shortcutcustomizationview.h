#pragma once
// The keyboard-shortcut editor: every command of the catalog with its
// chords, a search over the English titles, recording a chord for the
// selected command, removing chords, restoring defaults, and "Apply", which
// stores the working copy after validated(). Import replaces the working
// copy from a JSON document, export writes the validated working copy.
//
// Recording installs an application-wide key filter until the first chord,
// a change of the selected command or the editor's hiding: the chord's
// press and its shortcut check are swallowed, so no command or menu runs.
//
// Thread: main thread.

#include "shared/shortcutconfiguration.h"
#include "views/settings/jsondocuments.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace tarnwick::model {
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::platform {
class KeyboardLayout;
} // namespace tarnwick::platform

namespace tarnwick::views {

class EditorFooter;

class ShortcutCustomizationView : public QWidget {
    Q_OBJECT
public:
    // embedded: the settings window's form, which stays open on "Apply";
    // the tool's form calls dismiss after a successful "Apply".
    ShortcutCustomizationView(model::SettingsService& settings, std::function<void()> dismiss, JsonPanels panels,
        bool embedded = false, QWidget* parent = nullptr);
    ~ShortcutCustomizationView() override;

    const shared::ShortcutConfiguration& draft() const { return m_draft; }
    const QString& selected() const { return m_selected; }
    void setSelected(const QString& id);
    bool recording() const { return m_recorder != nullptr; }
    const QString& message() const;
    // The layout presses are read in while recording: the desktop's unless
    // set (none: the US reading of shifted symbols). Not owned.
    void setKeyboardLayout(const platform::KeyboardLayout* layout) { m_layout = layout; }

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Recorder;

    void beginRecording();
    void stopRecording();
    // A recorded chord, after the recording ended.
    void record(const shared::KeyChord& chord);
    void removeChord(const shared::KeyChord& chord);
    void restoreDefaults();
    void resetAll();
    void apply();
    void importFile();
    void exportFile();
    void setMessage(const QString& text);

    void showCommands();
    void showSelected();
    void filter();

    model::SettingsService& m_settings;
    std::function<void()> m_dismiss;
    JsonPanels m_panels;
    bool m_embedded;
    const platform::KeyboardLayout* m_layout;
    shared::ShortcutConfiguration m_draft;
    QString m_selected = QStringLiteral("copy");
    // The key filter while recording; none otherwise.
    QObject* m_recorder = nullptr;

    QLineEdit* m_query = nullptr;
    QTreeWidget* m_commands = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_chords = nullptr;
    QVBoxLayout* m_chordRows = nullptr;
    QPushButton* m_record = nullptr;
    EditorFooter* m_footer = nullptr;
};

} // namespace tarnwick::views
