#pragma once
// The tags, hashes and permissions tool: one view with three pages chosen by
// the request's kind. The tags page edits the items' tags (with the saved
// tags in a menu), the permissions page their three permission digits, the
// hashes page shows the four digests of the first item with "Copy hashes".
// The state and actions are model/tools/metadatatool.h. The properties
// sheet shows the hashes page as its own Hashes page. Main thread.

#include "model/window/toolrequest.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tarnwick::model {
class MainPageViewModel;
class MetadataTool;
class SettingsService;
}

namespace tarnwick::views {

class DialogButton;

class MetadataToolView : public QWidget {
    Q_OBJECT
public:
    MetadataToolView(model::MainPageViewModel& window, model::ToolRequest request,
        const model::SettingsService* settings, QWidget* parent = nullptr);

    model::MetadataTool& tool() const { return *m_tool; }
    QLineEdit* valueField() const { return m_value; }
    QLabel* failureLine() const { return m_failure; }
    QToolButton* savedTagsButton() const { return m_saved; }
    DialogButton* applyButton() const { return m_apply; }
    QPlainTextEdit* report() const { return m_report; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update();

    model::MainPageViewModel& m_window;
    model::MetadataTool* m_tool;
    bool m_initialized = false;
    QLineEdit* m_value = nullptr;
    QLabel* m_failure = nullptr;
    QToolButton* m_saved = nullptr;
    DialogButton* m_apply = nullptr;
    QPlainTextEdit* m_report = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_copy = nullptr;
};

} // namespace tarnwick::views
