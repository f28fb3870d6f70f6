/*
 * Lists the window's palette commands under a search field and runs the one that is chosen. Each
 * change of the field's text makes refilter() rebuild m_shown and then the visible list from it in
 * the same order, so a row number is also an index into m_shown. runRow() depends on that match,
 * whether the row comes from Return, a click or an activated item.
 */
#include "views/tools/commandpaletteview.h"

#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

// Rows as plain buttons: 5 points above and below the title, which lines up
// with the text of the search field.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 10);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem inset(option);
        // 16 is also the side margin of the search field's row. Only the painted rectangle
        // shrinks, so a row 400 wide is drawn 368 wide but still takes clicks across its full
        // width.
        inset.rect.adjust(16, 0, -16, 0);
        QStyledItemDelegate::paint(painter, inset, index);
    }
};

} // namespace

CommandPaletteView::CommandPaletteView(model::MainPageViewModel& window, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
{
    setObjectName(QStringLiteral("commandPalette"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("paletteSearch"));
    m_field->setPlaceholderText(shared::NativeLocalization::text(QStringLiteral("Search commands")));
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->setClearButtonEnabled(true);
    m_field->setFont(ExplorerFont::font(14));
    m_field->setTextMargins(8, 6, 8, 6);
    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(16, 16, 16, 16);
    fieldRow->addWidget(m_field);
    column->addLayout(fieldRow);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("paletteCommands"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The list measures one row and reuses that size for the others, so a row needing another
    // height would not get it.
    m_list->setUniformItemSizes(true);
    m_list->setFont(ExplorerFont::font(13));
    m_list->setSpacing(0);
    m_list->setItemDelegate(new RowDelegate(m_list));
    column->addWidget(m_list, 1);

    connect(m_field, &QLineEdit::textChanged, this, &CommandPaletteView::refilter);
    // Row 0 is the best match left by the filter; with no matches runRow() finds m_shown empty and
    // returns.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { runRow(0); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { runRow(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { runRow(m_list->row(item)); });
    // The first fill is made by hand, since textChanged has not fired yet.
    refilter();
    setFocusProxy(m_field);
}

void CommandPaletteView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the overlay has placed its own focus.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
}

void CommandPaletteView::refilter()
{
    // Titles are English in every language and are shown as they are.
    m_shown = model::CommandPalette::filtered(model::CommandPalette::commands(m_window), m_field->text());
    // Painting is held back between clear() and the last added title, so the empty list does not
    // flash on each keystroke.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (const auto& command : m_shown)
        m_list->addItem(command.title);
    m_list->setUpdatesEnabled(true);
}

void CommandPaletteView::runRow(int row)
{
    if (row < 0 || std::size_t(row) >= m_shown.size())
        return;
    // The copy outlives this view, which closing the sheet deletes.
    const model::PaletteCommand command = m_shown[std::size_t(row)];
    model::CommandPalette::run(m_window, command);
}

} // namespace tarnwick::views
