/*
 * Shows a properties sheet as widgets and passes the user's edits and commands back to it. The
 * sidebar's choice goes to the sheet's setPage, and whenever the sheet reports a change, rebuild
 * refreshes the frame and replaces the whole page with a new one from content. Fields write into
 * the sheet as the user edits them, and the new widgets are filled from there, so typed values do
 * not depend on the widgets surviving. Buttons call the sheet's operations. Pages are told apart
 * by their English titles, which must match the sheet's exactly.
 */
#include "views/properties/propertiesview.h"

#include "model/window/mainpageviewmodel.h"
#include "model/properties/propertiessheet.h"
#include "model/settings/settingsservice.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/files/layoutrows.h"
#include "views/properties/librarypropertiesview.h"
#include "views/look/palette.h"
#include "views/properties/propertiespages.h"
#include "views/tools/attributesview.h"
#include "views/tools/metadatatoolview.h"
#include "views/look/visiblename.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// A text field with its label before it.
QWidget* field(const QString& english, const QString& value, QWidget* parent, std::function<void(const QString&)> edited)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(localized(english), box);
    auto* edit = new QLineEdit(value, box);
    // The English title serves as a name that does not change with the display language.
    edit->setObjectName(english);
    edit->setAccessibleName(localized(english));
    label->setBuddy(edit);
    // textEdited fires for the user's typing only, not for text set by code, so filling the field
    // never counts as an edit. The callback ends with parent, here the page.
    QObject::connect(edit, &QLineEdit::textEdited, parent, std::move(edited));
    layout->addWidget(label);
    layout->addWidget(edit, 1);
    return box;
}

// Lays widgets out side by side; a null entry stands for a flexible gap. With {hidden, locked,
// nullptr, button} the boxes stay at the start and the button moves to the far end.
// stretchAfterFirst gives the first widget itself the spare width, as for the name field before
// "Rename". The layout has no parent yet, so the caller must add it to one.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretchAfterFirst = false)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(8);
    bool first = true;
    for (QWidget* widget : widgets) {
        if (!widget) {
            layout->addStretch(1);
            continue;
        }
        layout->addWidget(widget, first && stretchAfterFirst ? 1 : 0);
        first = false;
    }
    return layout;
}

} // namespace

PropertiesView::PropertiesView(model::MainPageViewModel& window, const model::ToolRequest& request, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_sheet(new model::PropertiesSheet(window, request, this))
{
    setObjectName(QStringLiteral("propertiesSheet"));
    // Comes before the frame is built, which reads the sheet's pages and current page, and before
    // changed is connected, so a signal sent during the start cannot reach rebuild while m_frame
    // is still empty. The explicit rebuild at the end shows the state reached by then.
    m_sheet->start();
    m_frame = buildPropertiesFrame(this, m_sheet->pages(), m_sheet->page(), [this] { m_sheet->cancel(); });
    connect(m_frame.sidebar, &PropertiesSidebar::selectionChanged, m_sheet, &model::PropertiesSheet::setPage);

    connect(m_sheet, &model::PropertiesSheet::changed, this, &PropertiesView::rebuild);
    rebuild();
}

PropertiesView::~PropertiesView() = default;

// Brings the whole view up to date from the sheet. Page widgets do not outlast this call's
// replacement of the page, so keep no pointers to them in the view. The message label is hidden
// when empty, so that it takes no room below the page.
void PropertiesView::rebuild()
{
    m_frame.title->setText(visibleName(m_sheet->header()));
    m_frame.loading->setVisible(m_sheet->busy());
    m_frame.message->setText(localized(m_sheet->message()));
    m_frame.message->setVisible(!m_sheet->message().isEmpty());
    clearRows(m_frame.page);
    m_frame.page->addWidget(content(), 1);
}

// Builds the current page without a parent; rebuild hands it over by adding it to the frame.
// Handlers use page as their context and so end with it. Enabled states are read once here and,
// apart from the buttons that follow typing, change only with the next rebuild. A title without a
// branch gives a blank page.
QWidget* PropertiesView::content()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto& sheet = *m_sheet;
    const QString shown = sheet.page();
    // Guards the editing controls and the calls to targets().front() below, which need at least
    // one target. An empty list counts as not one, just like a selection of several.
    const bool one = sheet.targets().size() == 1;
    // Stays true for pages whose controls should gather at the top. A page with a widget that
    // fills the height sets it to false, or the spacer at the end would compete for that room.
    bool stretch = true;
    if (shown == u"General") {
        if (one) {
            auto* name = field(QStringLiteral("Name"), sheet.name, page, [this](const QString& text) {
                m_sheet->name = text;
                // The button is created after this field, so it is looked up by name when the user
                // types. Changing its state in place avoids a rebuild, which would replace the
                // field being typed in.
                if (auto* rename = window()->findChild<QPushButton*>(QStringLiteral("Rename")))
                    rename->setEnabled(m_sheet->canRename());
            });
            layout->addLayout(row({name, propertiesButton(QStringLiteral("Rename"), page, [this] { m_sheet->rename(); }, sheet.canRename())}, true));
        }
        layout->addWidget(new PropertyRows(sheet.values(), page), 1);
        stretch = false;
        if (one) {
            auto* hidden = new QCheckBox(localized(QStringLiteral("Hidden")), page);
            // Set before the connection below, so showing the stored state does not write it back.
            // The same order is used for "Locked".
            hidden->setChecked(sheet.hidden);
            connect(hidden, &QCheckBox::toggled, page, [this](bool on) { m_sheet->hidden = on; });
            auto* locked = new QCheckBox(localized(QStringLiteral("Locked")), page);
            locked->setChecked(sheet.locked);
            connect(locked, &QCheckBox::toggled, page, [this](bool on) { m_sheet->locked = on; });
            // The check boxes only change the sheet's fields; nothing is applied until this button
            // calls applyFlags.
            layout->addLayout(row({hidden, locked, nullptr,
                propertiesButton(QStringLiteral("Apply attributes"), page, [this] { m_sheet->applyFlags(); }, !sheet.busy())}));
            layout->addLayout(row({propertiesButton(QStringLiteral("Calculate total size"), page, [this] { m_sheet->calculateSize(); },
                                       !sheet.busy()),
                propertiesButton(QStringLiteral("Reveal"), page, [this] { m_sheet->reveal(); }), nullptr}));
        } else {
            // For anything but a single target, the size calculation is the one command on this
            // page; renaming and flags are left out.
            layout->addLayout(row({propertiesButton(QStringLiteral("Calculate combined size"), page,
                                       [this] { m_sheet->calculateSize(); }, !sheet.busy()),
                nullptr}));
        }
    } else if (shown == u"Details") {
        layout->addWidget(propertiesNote(QStringLiteral("Document, image, audio and video metadata read from the file."), page));
        layout->addWidget(new PropertyRows(sheet.values(), page), 1);
        stretch = false;
    } else if (shown == u"Security") {
        if (!one) {
            layout->addWidget(propertiesNote(QStringLiteral("Choose one item to edit ownership or ACLs."), page));
        } else {
            // Typing only stores the text in the sheet; the ownership and the permissions below
            // each have their own button, so one can be applied without the other.
            layout->addLayout(row({field(QStringLiteral("Owner UID"), sheet.owner, page, [this](const QString& text) { m_sheet->owner = text; }),
                field(QStringLiteral("Group GID"), sheet.group, page, [this](const QString& text) { m_sheet->group = text; }),
                propertiesButton(QStringLiteral("Apply owner/group…"), page, [this] { m_sheet->applyOwner(); }, !sheet.busy())}));
            layout->addLayout(row({field(QStringLiteral("POSIX permissions"), sheet.permissions, page,
                                       [this](const QString& text) { m_sheet->permissions = text; }),
                propertiesButton(QStringLiteral("Apply file permissions"), page, [this] { m_sheet->applyPermissions(); }, !sheet.busy()),
                nullptr}));
            auto* title = new QLabel(localized(QStringLiteral("Access control list")), page);
            title->setFont(ExplorerFont::font(12, QFont::DemiBold));
            layout->addWidget(title);
            auto* editor = new QPlainTextEdit(sheet.text(), page);
            editor->setObjectName(QStringLiteral("aclEditor"));
            editor->setFont(ExplorerFont::font(11, QFont::Normal, true));
            layout->addWidget(editor, 1);
            // Created before the editor's handler, which captures it, but placed last in the row
            // below, after the gap.
            auto* apply = propertiesButton(QStringLiteral("Apply ACL…"), page, [this] { m_sheet->applyACL(); }, sheet.canApplyACL());
            connect(editor, &QPlainTextEdit::textChanged, page, [this, editor, apply] {
                // The text must be stored first, because canApplyACL is asked about the sheet's
                // state, not the editor's.
                m_sheet->setText(editor->toPlainText());
                apply->setEnabled(m_sheet->canApplyACL());
            });
            layout->addLayout(row({propertiesButton(QStringLiteral("Reload"), page, [this] { m_sheet->reload(); }),
                propertiesButton(QStringLiteral("Export ACL…"), page, [this] { m_sheet->exportACL(); }), nullptr, apply}));
            layout->addWidget(propertiesNote(QStringLiteral("Edits apply to this item only. Ownership changes require existing system "
                                                  "permission; Vostrel does not elevate itself."),
                page));
            stretch = false;
        }
    } else if (shown == u"Customization") {
        if (!one) {
            layout->addWidget(propertiesNote(QStringLiteral("Choose a single file or folder to customize its icon."), page));
        } else {
            const QString path = platform::Paths::localPath(sheet.targets().front());
            auto* icon = new QLabel(page);
            // The icon is chosen from the file name and the folder flag alone.
            icon->setPixmap(FileIcons::forName(QFileInfo(path).fileName(), sheet.isFolder()).pixmap(85, 85));
            auto* where = new QLabel(visibleName(path), page);
            where->setTextFormat(Qt::PlainText);
            where->setWordWrap(true);
            where->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addLayout(row({icon, where}));
            if (sheet.isFolder()) {
                auto* heading = new QLabel(localized(QStringLiteral("Folder presentation")), page);
                heading->setFont(ExplorerFont::font(13, QFont::DemiBold));
                layout->addWidget(heading);
                auto* layouts = new QComboBox(page);
                layouts->setObjectName(QStringLiteral("Layout"));
                // The mode's number is kept as item data, so choosing and reading a layout do not
                // depend on the order of the entries or on their translated titles.
                for (const auto mode : platform::allCases<shared::LayoutMode>())
                    layouts->addItem(localized(platform::titleOf(mode)), int(mode));
                // Done before the connection, so preselecting the sheet's layout is not taken for
                // a choice by the user. If the mode has no entry, findData gives -1 and the box
                // shows no selection.
                layouts->setCurrentIndex(layouts->findData(int(sheet.folderLayout)));
                connect(layouts, &QComboBox::currentIndexChanged, page,
                    [this, layouts] { m_sheet->folderLayout = shared::LayoutMode(layouts->currentData().toInt()); });
                layout->addLayout(row({new QLabel(localized(QStringLiteral("Layout")), page), layouts,
                    propertiesButton(QStringLiteral("Save folder layout"), page, [this] { m_sheet->saveFolderLayout(); }), nullptr}));
            }
            layout->addWidget(propertiesNote(QStringLiteral("The saved layout belongs to the selected item."), page));
        }
    } else if (shown == u"Hashes") {
        if (!one || sheet.isFolder())
            layout->addWidget(propertiesNote(QStringLiteral("Hashes are available for a single file."), page));
        else {
            // The tool view expects a request like one from a tool command, so one is made here
            // for the single file. It gets a fresh id with each rebuild.
            model::ToolRequest request;
            request.id = QUuid::createUuid();
            request.kind = model::ToolKind::hashes;
            request.urls = sheet.targets();
            layout->addWidget(new MetadataToolView(m_window, request, m_window.settings(), page), 1);
            stretch = false;
        }
    } else if (shown == u"Extended attributes") {
        if (!one)
            layout->addWidget(propertiesNote(QStringLiteral("Choose one item to view extended attributes."), page));
        else {
            layout->addWidget(new AttributesView(sheet.targets().front(), m_window.services().dialogs, page), 1);
            stretch = false;
        }
    } else if (shown == u"Shortcut") {
        // The typed target is only stored in the sheet; "Retarget…" is the step that calls for the
        // change.
        layout->addWidget(field(QStringLiteral("Target"), sheet.target, page, [this](const QString& text) { m_sheet->target = text; }));
        layout->addLayout(row({propertiesButton(QStringLiteral("Open target folder"), page, [this] { m_sheet->openTargetFolder(); }),
            propertiesButton(QStringLiteral("Retarget…"), page, [this] { m_sheet->retarget(); }), nullptr}));
        layout->addWidget(propertiesNote(QStringLiteral("A symbolic link refers to a target path."), page));
    } else if (shown == u"Library") {
        // The window may have no settings of its own, in which case the shared service is used.
        // The library view keeps a reference, so whichever is chosen must outlive it. Unlike the
        // fields above, it holds its edit itself, not in the sheet.
        model::SettingsService* settings = m_window.settings();
        layout->addWidget(
            new LibraryPropertiesView(m_window, settings ? *settings : model::SettingsService::shared(), page), 1);
        stretch = false;
    } else if (shown == u"Compatibility") {
        layout->addWidget(new PropertyRows(sheet.values(), page), 1);
        stretch = false;
    } else if (shown == u"Signatures") {
        // Reads the same text() that fills the access control list editor on the Security page;
        // here it is a report, so it is read-only and has no change handler.
        auto* report = new QPlainTextEdit(sheet.text(), page);
        report->setReadOnly(true);
        report->setFont(ExplorerFont::font(11, QFont::Normal, true));
        layout->addWidget(report, 1);
        stretch = false;
    }
    // Pushes the controls to the top on pages where nothing else takes the spare height.
    if (stretch)
        layout->addStretch(1);
    return page;
}

} // namespace tarnwick::views
