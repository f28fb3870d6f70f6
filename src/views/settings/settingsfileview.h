#pragma once
// The "Settings file" tool: the settings document as editable text. Reload
// shows the live settings again (also each time the tool appears); Import…
// fills the editor from a file and Export… writes the text as it stands;
// Apply decodes and checks the text, stores it as settings.json and only
// then applies it. The status line keeps the last result.
//
// Main thread; the panels are a seam (JsonPanels) the tests script.

#include "views/settings/jsondocuments.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::views {

class SettingsFileView : public QWidget {
    Q_OBJECT
public:
    SettingsFileView(model::SettingsService& settings, JsonPanels panels, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // English, or a failure's own words.
    const QString& message() const { return m_message; }

    void loadCurrent();
    void importFile();
    void exportFile();
    void apply();

    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* applyButton() const { return m_apply; }
    QLabel* statusLine() const { return m_status; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setMessage(const QString& message);

    model::SettingsService& m_settings;
    JsonPanels m_panels;
    QString m_message;
    QPlainTextEdit* m_editor = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace tarnwick::views
