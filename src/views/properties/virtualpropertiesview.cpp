/*
 * Builds one page of the sheet at a time from the model's current state and replaces it whole when
 * the model reports a change. The sidebar passes the chosen page to the sheet's setPage, and the
 * sheet's changed signal runs rebuild(), which updates the header, loading row and message and
 * takes a fresh page from content(). Buttons and the permissions field act on the sheet, while the
 * Customization controls set the pane directly. Page widgets are not kept between rebuilds, so
 * whatever must survive one has to live in the sheet or the pane.
 */
#include "views/properties/virtualpropertiesview.h"

#include "model/transfer/clipboardstaging.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/properties/virtualpropertiessheet.h"
#include "platform/error.h"
#include "platform/json.h"
#include "shared/nativelocalization.h"
#include "shared/sorting.h"
#include "views/look/explorerfont.h"
#include "views/preview/filepreview.h"
#include "views/files/layoutrows.h"
#include "views/look/palette.h"
#include "views/properties/propertiespages.h"
#include "views/look/visiblename.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Each item carries the integer value of its enum case as data, and the user's choice is cast back
// from that data before it reaches chosen. The English name becomes the object name untranslated,
// so the box can be found in any interface language.
template <typename E>
QComboBox* picker(const QString& english, E current, QWidget* parent, std::function<QString(E)> title,
    std::function<void(E)> chosen)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(english);
    for (const E value : platform::allCases<E>())
        box->addItem(title(value), int(value));
    // Looks the value up by item data, not by position, so the enum's values need not start at 0
    // or follow one another.
    box->setCurrentIndex(box->findData(int(current)));
    // activated fires for a user's choice and not for setCurrentIndex, so showing the present
    // value never calls chosen. With the parent as context the connection ends when the page goes.
    QObject::connect(box, &QComboBox::activated, parent, [box, chosen] { chosen(E(box->currentData().toInt())); });
    return box;
}

// The preview's copy of an item: staged through the pane's reference.
FilePreview::Materializer stagingThrough(std::shared_ptr<model::PaneViewModel> pane)
{
    // The shared pointer is captured by value, so the pane stays alive as long as the preview
    // holds this function, even if a copy is still being made.
    return [pane](const shared::ListedItem& item, FilePreview::Answer answer) {
        const auto reference = pane->reference(item);
        // Returning false means that no copy was started and answer will not be called.
        if (!reference)
            return false;
        try {
            // Both continuations use the application object as context, so answer runs on the main
            // thread wherever the copy was made. It receives either the copy's URL or the error as
            // text.
            reference->materialize(model::ClipboardStaging::create())
                .then(QCoreApplication::instance(), [answer](const QUrl& copy) { answer(copy); })
                .onFailed(QCoreApplication::instance(), [answer](const std::exception& error) { answer(platform::describe(error)); });
        } catch (const std::exception& error) {
            // Covers a throw before there is a future to attach to. Here answer runs before this
            // function returns, and the result is still true because the request has been
            // answered.
            answer(platform::describe(error));
        }
        return true;
    };
}

} // namespace

VirtualPropertiesView::VirtualPropertiesView(
    model::MainPageViewModel& window, const model::ToolRequest& request, QWidget* parent)
    : QWidget(parent)
    , m_sheet(new model::VirtualPropertiesSheet(window, window.activePaneShared(), request,
          model::VirtualPropertiesSheet::standardPages(), this))
{
    setObjectName(QStringLiteral("virtualPropertiesSheet"));
    // The sheet starts before changed is connected, so a change during start() cannot reach
    // rebuild() while m_frame is still unfilled. The rebuild() at the end of the constructor then
    // draws whatever state start() left.
    m_sheet->start();
    m_frame = buildPropertiesFrame(this, m_sheet->pages(), m_sheet->page(), [this] { m_sheet->cancel(); });
    connect(m_frame.sidebar, &PropertiesSidebar::selectionChanged, m_sheet, &model::VirtualPropertiesSheet::setPage);
    connect(m_sheet, &model::VirtualPropertiesSheet::changed, this, &VirtualPropertiesView::rebuild);
    rebuild();
}

VirtualPropertiesView::~VirtualPropertiesView() = default;

void VirtualPropertiesView::rebuild()
{
    // Names from archives and servers: plain visible text.
    m_frame.title->setText(visibleName(m_sheet->title()));
    m_frame.loading->setVisible(m_sheet->busy());
    m_frame.message->setText(visibleText(localized(m_sheet->message())));
    m_frame.message->setVisible(!m_sheet->message().isEmpty());
    // The previous page is cleared out before the new one goes in, otherwise pages would pile up
    // in the layout. The controls of a page are its children and share its lifetime.
    clearRows(m_frame.page);
    m_frame.page->addWidget(content(), 1);
}

// Makes the shown page without a parent; the layout in rebuild() adopts it. The first blocks add
// action rows above the content, and the last chain picks exactly one body: presentation controls,
// a preview or the property rows.
QWidget* VirtualPropertiesView::content()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    model::VirtualPropertiesSheet& sheet = *m_sheet;
    const QString shown = sheet.page();
    const size_t count = sheet.references().size();
    if (shown == u"General" && count == 1) {
        auto* name = new QLabel(visibleName(sheet.name()), page);
        name->setObjectName(QStringLiteral("name"));
        name->setTextFormat(Qt::PlainText);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        auto* row = new QHBoxLayout;
        row->addWidget(name, 1);
        row->addWidget(propertiesButton(QStringLiteral("Rename"), page, [this] { m_sheet->rename(); }));
        layout->addLayout(row);
    }
    // The item count decides the actions on "General": one item gets both the rename row and this
    // one, three items get this one alone, and with none the page goes straight to its rows.
    if (shown == u"General" && count > 0) {
        auto* row = new QHBoxLayout;
        row->addWidget(propertiesButton(QStringLiteral("Calculate total size"), page, [this] { m_sheet->calculateTotalSize(); },
            !sheet.busy()));
        row->addStretch(1);
        layout->addLayout(row);
    }
    if (shown == u"Security") {
        layout->addWidget(propertiesNote(sheet.showsArchive()
                ? QStringLiteral("Permissions are stored in the archive. Changes rebuild it and support Undo.")
                : QStringLiteral("Permissions are enforced by the server. FTP servers must support SITE CHMOD; SFTP "
                                 "uses SSH permissions."),
            page));
        auto* field = new QLineEdit(sheet.permissions, page);
        field->setObjectName(QStringLiteral("POSIX permissions"));
        field->setPlaceholderText(localized(QStringLiteral("POSIX permissions")));
        field->setAccessibleName(localized(QStringLiteral("POSIX permissions")));
        // Each edit is stored in the sheet at once, since the field itself is lost at the next
        // rebuild and is filled again from sheet.permissions. textEdited reports typing only, not
        // text set by code.
        connect(field, &QLineEdit::textEdited, page, [this](const QString& typed) { m_sheet->permissions = typed; });
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(propertiesButton(QStringLiteral("Apply file permissions"), page, [this] { m_sheet->applyPermissions(); },
            sheet.canApplyPermissions()));
        layout->addLayout(row);
    }
    if (shown == u"Customization") {
        // The handlers below keep this reference, so the pane must outlive the page.
        model::PaneViewModel& pane = sheet.pane();
        // Generic so that one function serves both LayoutMode and GroupField; the date unit brings
        // its own titles.
        const auto title = [](auto value) { return localized(platform::titleOf(value)); };
        auto* form = new QFormLayout;
        form->addRow(localized(QStringLiteral("Layout")),
            picker<shared::LayoutMode>(QStringLiteral("Layout"), pane.layout(), page, title,
                [&pane](shared::LayoutMode mode) { pane.setLayout(mode); }));
        form->addRow(localized(QStringLiteral("Group by")),
            picker<shared::GroupField>(QStringLiteral("Group by"), pane.group(), page, title,
                [&pane](shared::GroupField field) { pane.setGroup(field); }));
        auto* ascending = new QCheckBox(localized(QStringLiteral("Group ascending")), page);
        ascending->setChecked(pane.groupAscending());
        connect(ascending, &QCheckBox::toggled, page, [&pane](bool on) { pane.setGroupAscending(on); });
        form->addRow(QString(), ascending);
        form->addRow(localized(QStringLiteral("Group by date unit")),
            picker<shared::GroupDateUnit>(QStringLiteral("Group by date unit"), pane.groupDateUnit(), page,
                [](shared::GroupDateUnit unit) {
                    // Indexed by the enum's value, so the order must match GroupDateUnit and a new
                    // case needs a name here: value 2 gives "Month".
                    static const char* const names[] = {"Default", "Year", "Month", "Day"};
                    return localized(QString::fromLatin1(names[int(unit)]));
                },
                [&pane](shared::GroupDateUnit unit) { pane.setGroupDateUnit(unit); }));
        layout->addLayout(form);
        layout->addWidget(propertiesNote(QStringLiteral("Presentation is saved with this virtual location."), page));
        layout->addStretch(1);
    } else if (shown == u"Preview" && count > 0) {
        // Previews the first item even when several are selected. The count test in the condition
        // guards front(); with no items, "Preview" falls through to the rows.
        layout->addWidget(
            new FilePreview(sheet.references().front().item, stagingThrough(sheet.paneShared()), page), 1);
    } else {
        // Rows carry names and paths from the archive or the server.
        std::vector<storage::PropertyValue> rows;
        for (const storage::PropertyValue& row : sheet.rows())
            rows.emplace_back(visibleText(row.name), visibleText(row.value));
        layout->addWidget(new PropertyRows(rows, page), 1);
    }
    return page;
}

} // namespace tarnwick::views
