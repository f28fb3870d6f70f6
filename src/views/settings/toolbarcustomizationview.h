#pragma once
// The command bar editor: which actions the bar above every pane shows in
// each selection context, in which order, with icon, label or both. It
// edits a working copy of the stored configuration; only "Apply" stores it
// (after validated()) and closes the tool. Import replaces the working copy
// from a JSON document, export writes the validated working copy.
//
// Thread: main thread. The rows are rebuilt from the working copy after
// every edit; a row drags its entry's id as plain text and takes a drop of
// an id of the shown context.

#include "shared/toolbarconfiguration.h"
#include "views/settings/jsondocuments.h"

#include <QUuid>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QVBoxLayout;
class QHBoxLayout;

namespace tarnwick::model {
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class EditorFooter;

class ToolbarCustomizationView : public QWidget {
    Q_OBJECT
public:
    ToolbarCustomizationView(model::SettingsService& settings, std::function<void()> dismiss, JsonPanels panels,
        QWidget* parent = nullptr);

    const shared::ToolbarConfiguration& draft() const { return m_draft; }
    shared::ToolbarContext context() const { return m_context; }
    const QString& message() const;

    // The entry rows of the shown context, in order (object name
    // "entryRow", property "entryId").
    QList<QWidget*> entryRows() const;
    // The drag payload of an entry: its id as text.
    static QMimeData* dragData(const QUuid& id);
    // Whether a drop of this payload is taken; moves the entry onto the row
    // at `target` when so.
    bool acceptsDrop(const QMimeData* data) const;
    bool drop(const QMimeData* data, int target);

private:
    std::vector<shared::ToolbarEntry>& stored();
    void add(shared::ExplorerAction action);
    void remove(const QUuid& id);
    bool flag(const QUuid& id, bool icon) const;
    void setFlag(const QUuid& id, bool icon, bool value);
    void move(int index, int offset);
    void resetAll();
    void apply();
    void importFile();
    void exportFile();

    void showDraft();
    void showAvailable();
    QWidget* entryRow(const shared::ToolbarEntry& entry, int index, int count);

    model::SettingsService& m_settings;
    std::function<void()> m_dismiss;
    JsonPanels m_panels;
    shared::ToolbarConfiguration m_draft;
    shared::ToolbarContext m_context = shared::ToolbarContext::always;

    QComboBox* m_contextPicker = nullptr;
    QWidget* m_preview = nullptr;
    QHBoxLayout* m_previewRow = nullptr;
    QLineEdit* m_query = nullptr;
    QVBoxLayout* m_available = nullptr;
    QWidget* m_entries = nullptr;
    QVBoxLayout* m_entryRows = nullptr;
    EditorFooter* m_footer = nullptr;
};

} // namespace tarnwick::views
