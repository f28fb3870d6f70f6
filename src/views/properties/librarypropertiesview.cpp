/*
 * Edits the name and folders of the active pane's library on a working copy, m_name and m_folders,
 * which showEvent() fills. The buttons change this copy and call refresh(), which rebuilds the
 * list from it; only save() writes to the settings and the pane. The order of the folders has a
 * meaning: the first one is the default save location. The selection is kept as a URL, not a row,
 * so it outlasts each rebuild.
 */
#include "views/properties/librarypropertiesview.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/window/windowservices.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/visiblename.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Only the blanks of a line count: a name of line breaks is a name.
bool blank(const QString& name)
{
    // An empty name is blank too, as all_of over nothing is true.
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace

LibraryPropertiesView::LibraryPropertiesView(
    model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("libraryProperties"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(localized(QStringLiteral("Library name")));
    m_nameField->setAccessibleName(localized(QStringLiteral("Library name")));
    // Uses m_apply, which is created further down, so the field must not receive text before the
    // buttons exist.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_name = text;
        m_apply->setEnabled(!m_folders.empty() && !blank(m_name));
    });
    layout->addWidget(m_nameField);

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = m_list->selectedItems();
        m_selection = selected.isEmpty() ? std::nullopt : std::optional(selected.front()->data(Qt::UserRole).toUrl());
        m_remove->setEnabled(m_selection.has_value());
        m_default->setEnabled(m_selection.has_value());
    });
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    // The object name stays the English text whatever the language shown, so a button can be found
    // by it.
    auto button = [this, buttons](const QString& english, void (LibraryPropertiesView::*action)()) {
        auto* made = new QPushButton(localized(english), this);
        made->setObjectName(english);
        connect(made, &QPushButton::clicked, this, action);
        buttons->addWidget(made);
        return made;
    };
    m_add = button(QStringLiteral("Add folder…"), &LibraryPropertiesView::addFolders);
    m_remove = button(QStringLiteral("Remove"), &LibraryPropertiesView::remove);
    m_default = button(QStringLiteral("Set default"), &LibraryPropertiesView::setDefault);
    buttons->addStretch(1);
    m_apply = button(QStringLiteral("Apply"), &LibraryPropertiesView::save);
    layout->addLayout(buttons);
    // Comes last because refresh() sets the state of the list and of three of the buttons.
    refresh();
}

void LibraryPropertiesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window shown again after being minimised is no new appearance.
    if (event->spontaneous())
        return;
    // Each new appearance starts from the pane's library and drops edits that were not applied.
    // With no library open, the fields keep their contents.
    if (const auto& library = m_window.activePane().library()) {
        m_folders = library->folders;
        m_nameField->setText(library->name);
        refresh();
    }
}

void LibraryPropertiesView::addFolders()
{
    const auto& dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    dialogs->chooseFolders(localized(QStringLiteral("Add folder…")),
        [view = QPointer(this)](const std::optional<std::vector<QUrl>>& chosen) {
            if (!view || !chosen)
                return;
            // Folders already listed are skipped and new ones go to the end, so an existing
            // default stays first: A, B with B, C chosen becomes A, B, C.
            for (const QUrl& url : *chosen)
                if (std::find(view->m_folders.begin(), view->m_folders.end(), url) == view->m_folders.end())
                    view->m_folders.push_back(url);
            view->refresh();
        });
}

void LibraryPropertiesView::remove()
{
    if (!m_selection)
        return;
    // Removing the first folder makes the next one the default.
    std::erase(m_folders, *m_selection);
    m_selection.reset();
    refresh();
}

void LibraryPropertiesView::setDefault()
{
    if (!m_selection)
        return;
    // Taken out before it is put in front, so it is not listed twice: A, B, C with C selected
    // becomes C, A, B. The selection stays, and refresh() marks it again.
    std::erase(m_folders, *m_selection);
    m_folders.insert(m_folders.begin(), *m_selection);
    refresh();
}

// Does not check the name or the folders itself; it relies on Apply being disabled while the name
// is blank or the list empty.
void LibraryPropertiesView::save()
{
    model::PaneViewModel& pane = m_window.activePane();
    if (!pane.library())
        return;
    // Starts from a copy of the pane's library, so what is not edited here is carried over.
    shared::FolderLibrary edited = *pane.library();
    edited.name = m_name;
    edited.folders = m_folders;
    auto libraries = m_settings.libraries();
    const auto stored = std::find_if(
        libraries.begin(), libraries.end(), [&](const shared::FolderLibrary& entry) { return entry.id() == edited.id(); });
    // A library no longer stored is only shown edited, not stored again.
    if (stored != libraries.end()) {
        *stored = edited;
        m_settings.setLibraries(std::move(libraries));
    }
    pane.openLibrary(edited);
}

void LibraryPropertiesView::refresh()
{
    // Clearing and selecting would otherwise run the selection handler, which would empty
    // m_selection in the middle of the rebuild. With the signals blocked, the buttons are set by
    // hand at the end.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const QUrl& folder : m_folders) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, folder);
        auto* row = new QWidget(m_list);
        auto* columns = new QHBoxLayout(row);
        columns->setContentsMargins(6, 2, 6, 2);
        auto* path = new QLabel(visibleName(platform::Paths::localPath(folder)), row);
        path->setTextFormat(Qt::PlainText);
        columns->addWidget(path);
        columns->addStretch(1);
        if (folder == m_folders.front()) {
            auto* caption = new QLabel(localized(QStringLiteral("Default save location")), row);
            caption->setObjectName(QStringLiteral("defaultCaption"));
            caption->setFont(ExplorerFont::font(11));
            columns->addWidget(caption);
        }
        // The list does not measure item widgets, so the row's size has to be given to the item.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        // An empty m_selection equals no folder, so nothing is marked then.
        if (folder == m_selection)
            item->setSelected(true);
    }
    m_remove->setEnabled(m_selection.has_value());
    m_default->setEnabled(m_selection.has_value());
    m_apply->setEnabled(!m_folders.empty() && !blank(m_name));
}

} // namespace tarnwick::views
