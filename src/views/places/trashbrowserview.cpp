/*
 * Shows the items in the Trash as a table with controls for sorting, grouping, restoring and
 * deleting. The browser holds the rows, the selection, the presentation and the message; the table
 * model reads the rows straight from it and keeps no copy. Control changes and row selections are
 * sent to the browser, and its changed signal makes refresh write the whole state back into the
 * widgets. The m_applying flag marks that write-back, so the signals it sets off are not taken for
 * the user's choices. Commands go directly from the buttons to the browser.
 */
#include "views/places/trashbrowserview.h"

#include "model/window/mainpageviewmodel.h"
#include "model/trash/trashbrowser.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "views/look/fileicons.h"
#include "views/look/visiblename.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

using shared::NativeLocalization;

QString localized(const QString& english)
{
    return NativeLocalization::text(english);
}

// Stands in the date and size columns where no value is known.
const QString dash = QStringLiteral("—");

} // namespace

// The browser's rows as a table; rebuilt whole on every change, since the
// browser publishes whole lists.
class TrashTableModel : public QAbstractTableModel {
public:
    // The order matters: titles in headerData are looked up by these numbers, and count has to
    // stay last because it serves as the number of columns.
    enum Column { group, name, original, deleted, size, count };

    explicit TrashTableModel(model::TrashBrowser& browser, QObject* parent)
        : QAbstractTableModel(parent)
        , m_browser(browser)
    {
    }

    // Resetting makes the table read all rows again and drops its selection, which refresh then
    // restores. The time is taken once per reload, so all dates in the list are worded against the
    // same moment.
    void reload()
    {
        beginResetModel();
        m_now = QDateTime::currentDateTimeUtc();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // A valid parent is a row, and rows have no children, so the table stays flat in the tree
        // view.
        return parent.isValid() ? 0 : int(m_browser.rows().size());
    }
    int columnCount(const QModelIndex&) const override { return count; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* titles[] = {"Group by", "Name", "Original location", "Date deleted", "Size"};
        return localized(QString::fromUtf8(titles[section]));
    }

    // The row is looked up before the role is checked, so the index has to name a row the browser
    // still has. After the browser's list changes, a reload must come before the table asks again.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto& item = m_browser.rows().at(std::size_t(index.row()));
        if (role == Qt::DecorationRole && index.column() == name)
            return FileIcons::forName(item.name(), item.isBrowsable());
        if (role == Qt::TextAlignmentRole && index.column() == size)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        // Tooltips share the display text, so a cell shortened in the middle can still be read in
        // full.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        switch (index.column()) {
        case group:
            return m_browser.groupTitle(item.url());
        case name:
            return visibleName(item.name());
        case original: {
            // An item whose original place isn't known gets a hint to choose a destination in
            // place of a path.
            const auto origin = m_browser.origin(item.url());
            return origin ? visibleName(platform::Paths::localPath(origin->original))
                          : QStringLiteral("Choose a destination to restore");
        }
        case deleted: {
            const auto date = item.deleted();
            return date ? shared::FileDisplayFormat::date(*date, std::nullopt, m_now) : dash;
        }
        case size:
            // A plain folder shows a dash until its size has been calculated, as a number before
            // that would mislead. Files and packages go straight to the size below.
            if (item.isDirectory() && !item.isPackage() && !item.directorySizeCalculated())
                return dash;
            return shared::FileDisplayFormat::size(item.size());
        }
        return {};
    }

private:
    // Borrowed, not owned: the browser has to outlive the model.
    model::TrashBrowser& m_browser;
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

// Creates a browser of its own, with the view as parent, and starts loading. Loading follows build
// so that the changed signal is already connected when results arrive.
TrashBrowserView::TrashBrowserView(model::MainPageViewModel& window, QWidget* parent)
    : QWidget(parent)
    , m_browser(new model::TrashBrowser(window, {}, this))
{
    build();
    m_browser->load();
}

// Works on a browser owned by the caller, which has to outlive this view. Nothing is loaded here;
// the view shows what the browser holds already.
TrashBrowserView::TrashBrowserView(model::TrashBrowser& browser, QWidget* parent)
    : QWidget(parent)
    , m_browser(&browser)
{
    build();
}

TrashBrowserView::~TrashBrowserView() = default;

// Runs once from either constructor, after m_browser is set, since the table model and the
// connections below use it.
void TrashBrowserView::build()
{
    setObjectName(QStringLiteral("trashBrowser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(localized(QStringLiteral("Trash on this Mac and connected volumes")), this);
    QFont headline = font();
    headline.setBold(true);
    heading->setFont(headline);
    auto* refreshButton = new QPushButton(localized(QStringLiteral("Refresh")), this);
    refreshButton->setObjectName(QStringLiteral("refresh"));
    connect(refreshButton, &QPushButton::clicked, this, [this] { m_browser->load(); });
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(60);
    m_busy->setTextVisible(false);
    header->addWidget(heading);
    header->addStretch(1);
    header->addWidget(refreshButton);
    header->addWidget(m_busy);
    layout->addLayout(header);

    // Makes a combo box with one entry per enum value, the value itself being the item data that
    // refresh and presentationChosen use. The signal is connected after filling: adding the first
    // entry changes the current index from -1 to 0 and would call presentationChosen while the
    // other controls don't exist yet.
    auto picker = [this](const QString& name, auto cases) {
        auto* box = new QComboBox(this);
        box->setObjectName(name);
        for (const auto value : cases)
            box->addItem(localized(platform::titleOf(value)), int(value));
        connect(box, &QComboBox::currentIndexChanged, this, &TrashBrowserView::presentationChosen);
        return box;
    };
    auto toggle = [this](const QString& name, const QString& title) {
        auto* box = new QCheckBox(localized(title), this);
        box->setObjectName(name);
        connect(box, &QCheckBox::toggled, this, &TrashBrowserView::presentationChosen);
        return box;
    };
    auto* presentation = new QHBoxLayout;
    m_sort = picker(QStringLiteral("sort"), platform::allCases<shared::SortField>());
    m_ascending = toggle(QStringLiteral("ascending"), QStringLiteral("Ascending"));
    m_group = picker(QStringLiteral("group"), platform::allCases<shared::GroupField>());
    m_groupAscending = toggle(QStringLiteral("groupAscending"), QStringLiteral("Group ascending"));
    presentation->addWidget(new QLabel(localized(QStringLiteral("Sort by")), this));
    presentation->addWidget(m_sort);
    presentation->addWidget(m_ascending);
    presentation->addSpacing(12);
    presentation->addWidget(new QLabel(localized(QStringLiteral("Group by")), this));
    presentation->addWidget(m_group);
    presentation->addWidget(m_groupAscending);
    presentation->addStretch(1);
    layout->addLayout(presentation);

    auto* unitRow = new QHBoxLayout;
    m_dateUnit = new QComboBox(this);
    m_dateUnit->setObjectName(QStringLiteral("dateUnit"));
    const std::pair<const char*, shared::GroupDateUnit> units[] = {{"Default", shared::GroupDateUnit::relative},
        {"Year", shared::GroupDateUnit::year}, {"Month", shared::GroupDateUnit::month},
        {"Day", shared::GroupDateUnit::day}};
    for (const auto& [title, unit] : units)
        m_dateUnit->addItem(localized(QString::fromUtf8(title)), int(unit));
    connect(m_dateUnit, &QComboBox::currentIndexChanged, this, &TrashBrowserView::presentationChosen);
    unitRow->addWidget(new QLabel(localized(QStringLiteral("Group by date unit")), this));
    unitRow->addWidget(m_dateUnit);
    unitRow->addStretch(1);
    layout->addLayout(unitRow);

    m_rows = new TrashTableModel(*m_browser, this);
    m_table = new QTreeView(this);
    m_table->setObjectName(QStringLiteral("trashTable"));
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setModel(m_rows);
    // Order is chosen with the boxes above, so the header neither shows a sort arrow nor reacts to
    // clicks.
    m_table->header()->setSortIndicatorShown(false);
    m_table->header()->setSectionsClickable(false);
    m_table->header()->setStretchLastSection(false);
    // The original location takes whatever width the others leave. The starting widths of the
    // other four add up to 560, so a table 800 wide leaves it 240, or 350 when the group column of
    // 110 is hidden.
    m_table->header()->setSectionResizeMode(TrashTableModel::original, QHeaderView::Stretch);
    m_table->header()->resizeSection(TrashTableModel::group, 110);
    m_table->header()->resizeSection(TrashTableModel::name, 170);
    m_table->header()->resizeSection(TrashTableModel::deleted, 190);
    m_table->header()->resizeSection(TrashTableModel::size, 90);
    m_table->header()->setSectionResizeMode(TrashTableModel::size, QHeaderView::Fixed);
    // The selection model comes into being with setModel, so this connection can't be made any
    // earlier.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &TrashBrowserView::selectionChosen);
    layout->addWidget(m_table, 1);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    // Fixed to plain text, because a label left to guess could treat a message containing tags as
    // rich text.
    m_note->setTextFormat(Qt::PlainText);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_note->setFont(caption);
    QPalette secondary = m_note->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_note->setPalette(secondary);
    layout->addWidget(m_note);

    auto* actions = new QHBoxLayout;
    // The browser is the context of the connection, so a click does nothing once the browser has
    // been destroyed.
    auto button = [this](const QString& name, const QString& title, auto action) {
        auto* pushButton = new QPushButton(localized(title), this);
        pushButton->setObjectName(name);
        connect(pushButton, &QPushButton::clicked, m_browser, action);
        return pushButton;
    };
    // The flag picks the scope of the restore: true takes all items, false the selected ones.
    m_restoreAll = button(QStringLiteral("restoreAll"), QStringLiteral("Restore all"),
        [this] { m_browser->restoreOriginal(true); });
    m_restoreSelected = button(QStringLiteral("restoreSelected"), QStringLiteral("Restore original location"),
        [this] { m_browser->restoreOriginal(false); });
    m_restoreTo = button(QStringLiteral("restoreTo"), QStringLiteral("Restore to…"), [this] { m_browser->restoreTo(); });
    m_deleteSelected = button(QStringLiteral("deleteSelected"), QStringLiteral("Delete selected permanently…"),
        [this] { m_browser->deleteSelected(); });
    m_empty = button(
        QStringLiteral("emptyTrash"), QStringLiteral("Empty accessible Trash…"), [this] { m_browser->emptyTrash(); });
    actions->addWidget(m_restoreAll);
    actions->addWidget(m_restoreSelected);
    actions->addWidget(m_restoreTo);
    actions->addStretch(1);
    actions->addWidget(m_deleteSelected);
    actions->addWidget(m_empty);
    layout->addLayout(actions);

    // A change of the list or presentation redraws everything, but a change of selection updates
    // just the buttons. Resetting the table on each selection would disturb the user in the middle
    // of selecting.
    connect(m_browser, &model::TrashBrowser::changed, this, &TrashBrowserView::refresh);
    connect(m_browser, &model::TrashBrowser::selectionChanged, this, &TrashBrowserView::updateActions);
    refresh();
}

// Copies the browser's state into the widgets under m_applying. Without the flag, setting the sort
// box would call presentationChosen at once and send the new sort back together with the old
// values of the controls not yet updated.
void TrashBrowserView::refresh()
{
    m_applying = true;
    const auto& shown = m_browser->presentation();
    m_sort->setCurrentIndex(m_sort->findData(int(shown.sort)));
    m_ascending->setChecked(shown.ascending);
    m_group->setCurrentIndex(m_group->findData(int(shown.group)));
    m_groupAscending->setChecked(shown.groupAscending);
    m_dateUnit->setCurrentIndex(m_dateUnit->findData(int(shown.dateUnit)));
    m_busy->setVisible(m_browser->loading());
    m_note->setText(localized(m_browser->message()));
    m_note->setVisible(!m_browser->message().isEmpty());

    m_rows->reload();
    // With no grouping the column would have nothing to tell, so it is hidden; the column numbers
    // stay the same.
    m_table->setColumnHidden(TrashTableModel::group, shown.group == shared::GroupField::none);
    // Rebuilds the selection by URL, as row numbers may have moved. Each range covers all columns,
    // because selectedRows reports a row only when it is selected in full: with items 0 and 2
    // chosen, the ranges run from column 0 to 4 in rows 0 and 2.
    QItemSelection rows;
    const auto& items = m_browser->rows();
    for (std::size_t row = 0; row < items.size(); ++row) {
        if (m_browser->selected().contains(items[row].url()))
            rows.select(m_rows->index(int(row), 0), m_rows->index(int(row), TrashTableModel::count - 1));
    }
    m_table->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    m_applying = false;
    updateActions();
}

// The browser decides what is possible at the moment, so no rule about enabling a button is
// repeated here.
void TrashBrowserView::updateActions()
{
    m_restoreAll->setEnabled(m_browser->canRestoreAll());
    m_restoreSelected->setEnabled(m_browser->canRestoreSelected());
    m_restoreTo->setEnabled(m_browser->canRestoreTo());
    m_deleteSelected->setEnabled(m_browser->canDeleteSelected());
    m_empty->setEnabled(m_browser->canEmpty());
}

// Reads all five controls and sends a complete presentation, whichever of them changed. The enum
// values come from the item data, so the order of the entries doesn't matter.
void TrashBrowserView::presentationChosen()
{
    if (m_applying)
        return;
    model::TrashBrowser::Presentation chosen;
    chosen.sort = shared::SortField(m_sort->currentData().toInt());
    chosen.ascending = m_ascending->isChecked();
    chosen.group = shared::GroupField(m_group->currentData().toInt());
    chosen.groupAscending = m_groupAscending->isChecked();
    chosen.dateUnit = shared::GroupDateUnit(m_dateUnit->currentData().toInt());
    m_browser->setPresentation(chosen);
}

// Turns the selected rows into URLs, which stay valid when a new sort order moves the items. Row
// numbers index the browser's list directly, so table and list must be in step, which the reload
// in refresh takes care of.
void TrashBrowserView::selectionChosen()
{
    if (m_applying)
        return;
    QSet<QUrl> chosen;
    const auto& items = m_browser->rows();
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        chosen.insert(items.at(std::size_t(index.row())).url());
    m_browser->setSelected(chosen);
}

} // namespace tarnwick::views
