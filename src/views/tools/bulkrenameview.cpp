/*
 * Offers a batch rename form with a live preview, backed by a BulkRenameTool that holds the mode,
 * the texts and the proposed names. An edit calls a setter of the tool, and its changed signal
 * runs update, which shows the fields that fit the mode, refreshes the preview and enables
 * "Rename". The preview model reads the original names from the tool on demand but keeps its own
 * copy of the proposals, so a change shows only after refresh has run.
 */
#include "views/tools/bulkrenameview.h"

#include "model/settings/settingsservice.h"
#include "model/tools/bulkrenametool.h"
#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/palette.h"
#include "views/look/visiblename.h"
#include "views/tools/toolform.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

namespace tarnwick::views {

using shared::NativeLocalization;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

} // namespace

// The two columns of the preview; rows are the request's items in order.
class RenamePreviewModel : public QAbstractTableModel {
public:
    // The tool is held by reference, so the model may be read only while the tool exists. The
    // first refresh fills the proposals before a table is attached.
    RenamePreviewModel(const model::BulkRenameTool& tool, QColor accent, QObject* parent)
        : QAbstractTableModel(parent)
        , m_tool(tool)
        , m_accent(std::move(accent))
    {
        refresh();
    }

    // Copies all proposals and reports only column 1 as changed, since the original names stay as
    // they are: three proposals report rows 0 to 2. With no proposals there is no last row to
    // name, so nothing is emitted. No reset or row insertion is signalled either, so the number of
    // names must stay the same while a table shows the model.
    void refresh()
    {
        m_proposed.clear();
        for (const auto& proposal : m_tool.proposals())
            m_proposed.append(proposal.name);
        if (!m_proposed.isEmpty())
            emit dataChanged(index(0, 1), index(int(m_proposed.size()) - 1, 1));
    }

    // Rows are counted from the original names, not from the proposals. A valid parent is a cell,
    // and cells of a table have no children.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_tool.names().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        // at() needs a row within the names, which rowCount guarantees for the view. value() gives
        // an empty string past the end, so a name without a proposal shows a blank cell.
        if (role == Qt::DisplayRole)
            return visibleName(index.column() == 0 ? m_tool.names().at(index.row()) : m_proposed.value(index.row()));
        if (role == Qt::ForegroundRole && index.column() == 1)
            return m_accent;
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return text(section == 0 ? QStringLiteral("Original name") : QStringLiteral("New name"));
    }

private:
    const model::BulkRenameTool& m_tool;
    QColor m_accent;
    QStringList m_proposed;
};

// The tool is created before the widgets because the base and start fields take their first values
// from it.
BulkRenameView::BulkRenameView(model::MainPageViewModel& window, model::ToolRequest request, QWidget* parent)
    : QWidget(parent)
    , m_tool(new model::BulkRenameTool(window, std::move(request), this))
{
    setObjectName(QStringLiteral("bulkRename"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 12);
    column->setSpacing(12);

    auto* card = new DialogCard(body);
    auto* fields = new QGridLayout(card);
    fields->setVerticalSpacing(12);
    m_pattern = new QComboBox(card);
    m_pattern->setObjectName(QStringLiteral("pattern"));
    // The mode itself is kept as item data beside its translated label; the tool is given the
    // data, and update finds the entry by it.
    for (const QString& mode : model::BulkRenameTool::modes())
        m_pattern->addItem(text(mode), mode);
    fields->addWidget(new QLabel(text(QStringLiteral("Pattern")), card), 0, 0);
    fields->addWidget(m_pattern, 0, 1);
    m_baseLabel = new QLabel(card);
    m_base = new QLineEdit(m_tool->base(), card);
    m_base->setObjectName(QStringLiteral("base"));
    fields->addWidget(m_baseLabel, 1, 0);
    fields->addWidget(m_base, 1, 1);
    m_replacementLabel = new QLabel(text(QStringLiteral("Replace with")), card);
    m_replacement = new QLineEdit(card);
    m_replacement->setObjectName(QStringLiteral("replacement"));
    fields->addWidget(m_replacementLabel, 2, 0);
    fields->addWidget(m_replacement, 2, 1);
    m_startLabel = new QLabel(card);
    m_start = new QSpinBox(card);
    m_start->setObjectName(QStringLiteral("start"));
    // The range has to come before the value. A spin box starts with a maximum of 99, so a start
    // of 250 set first would be cut to 99.
    m_start->setRange(0, model::BulkRenameTool::maximumStart);
    m_start->setValue(m_tool->start());
    fields->addWidget(m_startLabel, 3, 0);
    fields->addWidget(m_start, 3, 1);
    fields->setColumnStretch(1, 1);
    column->addWidget(card);

    // The accent is read once here, and the preview keeps that colour for as long as it lives.
    const QString accentHex = window.settings() ? window.settings()->accentHex() : QString();
    m_preview = new RenamePreviewModel(*m_tool, Palette::accent(accentHex), this);
    m_table = new QTableView(body);
    m_table->setObjectName(QStringLiteral("preview"));
    m_table->setModel(m_preview);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab leaves the preview for the buttons rather than walk its cells.
    m_table->setTabKeyNavigation(false);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    column->addWidget(m_table, 1);

    column->addWidget(ToolForm::caption(
        text(QStringLiteral("Extensions are preserved. Conflicts stop the batch before any names change.")), body));
    outer->addWidget(body, 1);

    m_rename = ToolForm::buttonRow(this, outer, QStringLiteral("Rename"), [this] { m_tool->cancel(); });
    m_rename->setObjectName(QStringLiteral("rename"));
    connect(m_rename, &QPushButton::clicked, m_tool, &model::BulkRenameTool::rename);
    // Return in a field is Rename, as in the other tools' forms (a disabled
    // button takes no click).
    connect(m_base, &QLineEdit::returnPressed, m_rename, &QPushButton::click);
    connect(m_replacement, &QLineEdit::returnPressed, m_rename, &QPushButton::click);

    // activated and textEdited fire only for the user's actions, so update can set the pattern
    // without calling back into the tool. valueChanged also fires for setValue; it is connected
    // after the first value is set, and update leaves the spin box's value alone.
    connect(m_pattern, &QComboBox::activated, this, [this] { m_tool->setMode(m_pattern->currentData().toString()); });
    connect(m_base, &QLineEdit::textEdited, m_tool, &model::BulkRenameTool::setBase);
    connect(m_replacement, &QLineEdit::textEdited, m_tool, &model::BulkRenameTool::setReplacement);
    connect(m_start, &QSpinBox::valueChanged, m_tool, &model::BulkRenameTool::setStart);
    connect(m_tool, &model::BulkRenameTool::changed, this, &BulkRenameView::update);
    update();
}

// Hides QWidget::update. It runs once from the constructor and then on each change of the tool.
void BulkRenameView::update()
{
    const QString mode = m_tool->mode();
    const int index = m_pattern->findData(mode);
    // A mode missing from the list gives -1, which would blank the box, so the current entry is
    // kept instead.
    if (index >= 0 && index != m_pattern->currentIndex())
        m_pattern->setCurrentIndex(index);
    // One field serves two purposes: in find and replace it holds the text to find, in the other
    // modes the name. The replacement row appears only in the first case and the start row only in
    // numbered mode.
    const bool find = mode == model::BulkRenameTool::findReplace;
    m_baseLabel->setText(text(find ? QStringLiteral("Find") : QStringLiteral("Name")));
    m_replacementLabel->setVisible(find);
    m_replacement->setVisible(find);
    const bool numbered = mode == model::BulkRenameTool::numbered;
    // The number is repeated in the label from the tool, so a start of 5 reads "Start: 5" in
    // English.
    m_startLabel->setText(text(QStringLiteral("Start: ")) + QString::number(m_tool->start()));
    m_startLabel->setVisible(numbered);
    m_start->setVisible(numbered);
    m_preview->refresh();
    m_rename->setEnabled(m_tool->canRename());
}

} // namespace tarnwick::views
