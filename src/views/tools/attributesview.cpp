/*
 * Shows the extended attributes of one item and passes edits on to an AttributesEditor, which
 * holds the state. A user's edit calls a setter of the editor; its changed signal runs update,
 * which writes the state back into the widgets. Those writes make some widgets emit the same
 * signals as a user's edit, so update sets m_updating and the table, value and encoding handlers
 * return early while it is set. Without that flag a redraw would feed its own half-written state
 * back to the editor.
 */
#include "views/tools/attributesview.h"

#include "model/tools/attributeseditor.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

// The least widths of the table and of the editor beside it.
constexpr int tableWidth = 290;
constexpr int editorWidth = 350;

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

QLabel* caption(const QString& text, QWidget* parent, ToneLabel::Tone tone = ToneLabel::Tone::primary)
{
    auto* label = new ToneLabel(text, tone, parent);
    label->setFont(ExplorerFont::font(11));
    label->setWordWrap(true);
    return label;
}

} // namespace

// The target is moved into the editor, so build reads it back from there; the parameter no longer
// holds it. The last call draws the editor's first state, since changed is connected only after
// the widgets exist.
AttributesView::AttributesView(
    std::optional<QUrl> target, std::shared_ptr<model::WindowDialogs> dialogs, QWidget* parent)
    : QWidget(parent)
    , m_editor(new model::AttributesEditor(std::move(target), std::move(dialogs), this))
{
    setObjectName(QStringLiteral("attributes"));
    build();
    connect(m_editor, &model::AttributesEditor::changed, this, &AttributesView::update);
    update();
}

void AttributesView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    const auto& target = m_editor->target();
    auto* path = caption(target ? visibleName(platform::Paths::localPath(*target)) : QStringLiteral("Select a file"), this);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(path);
    auto* heading = new QLabel(localized(QStringLiteral("Native macOS extended attributes")), this);
    heading->setFont(ExplorerFont::font(13, QFont::DemiBold));
    column->addWidget(heading);

    auto* split = new QSplitter(Qt::Horizontal, this);
    m_split = split;
    // Neither side can be dragged down to nothing; each keeps at least the minimum width set on it
    // below.
    split->setChildrenCollapsible(false);
    // Not the sum of both sides: the view may be narrower, and then stacks
    // them (resizeEvent).
    split->setMinimumWidth(editorWidth);
    m_table = new QTreeWidget(split);
    m_table->setObjectName(QStringLiteral("attributeTable"));
    m_table->setRootIsDecorated(false);
    m_table->setColumnCount(2);
    m_table->setHeaderLabels({localized(QStringLiteral("Name")), localized(QStringLiteral("Bytes"))});
    m_table->header()->setStretchLastSection(false);
    m_table->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_table->header()->resizeSection(1, 60);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setMinimumWidth(tableWidth);
    split->addWidget(m_table);

    auto* editor = new QWidget(split);
    editor->setMinimumWidth(editorWidth);
    auto* fields = new QVBoxLayout(editor);
    fields->setContentsMargins(8, 0, 0, 0);
    m_name = new QLineEdit(editor);
    m_name->setPlaceholderText(localized(QStringLiteral("Attribute name")));
    m_name->setAccessibleName(m_name->placeholderText());
    fields->addWidget(m_name);
    auto* note = caption(localized(QStringLiteral("A name without a namespace is stored as “user.” followed by it.")),
        editor, ToneLabel::Tone::secondary);
    note->setObjectName(QStringLiteral("namespaceNote"));
    fields->addWidget(note);
    auto* encodingRow = new QHBoxLayout;
    auto* encodingLabel = new QLabel(localized(QStringLiteral("Encoding")), editor);
    encodingRow->addWidget(encodingLabel);
    m_encoding = new QComboBox(editor);
    // The translated label is for display and the item data is the key: the handler sends the data
    // to the editor and update finds the entry by it.
    m_encoding->addItem(localized(model::AttributesEditor::utf8), model::AttributesEditor::utf8);
    m_encoding->addItem(localized(model::AttributesEditor::base64), model::AttributesEditor::base64);
    encodingLabel->setBuddy(m_encoding);
    encodingRow->addWidget(m_encoding, 1);
    fields->addLayout(encodingRow);
    m_value = new QPlainTextEdit(editor);
    m_value->setFont(ExplorerFont::font(12, QFont::Normal, true));
    // Tab moves on to the next control instead of entering a tab character, so the keyboard can
    // leave the editor.
    m_value->setTabChangesFocus(true);
    m_value->setAccessibleName(localized(QStringLiteral("Value")));
    fields->addWidget(m_value, 1);
    auto* buttons = new QHBoxLayout;
    m_new = new DialogButton(QStringLiteral("New"), DialogButton::Role::secondary, editor);
    m_export = new DialogButton(QStringLiteral("Export bytes…"), DialogButton::Role::secondary, editor);
    m_save = new DialogButton(QStringLiteral("Save attribute"), DialogButton::Role::primary, editor);
    buttons->addWidget(m_new);
    buttons->addWidget(m_export);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    fields->addLayout(buttons);
    split->addWidget(editor);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);

    auto* footer = new QHBoxLayout;
    m_status = caption(QString(), this, ToneLabel::Tone::secondary);
    m_status->setObjectName(QStringLiteral("attributeStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer->addWidget(m_status, 1);
    m_remove = new DialogButton(QStringLiteral("Remove attribute…"), DialogButton::Role::secondary, this);
    footer->addWidget(m_remove);
    column->addLayout(footer);

    // Clearing and reselecting rows in update also fires this signal; the flag keeps that from
    // changing the editor's selection. When the user deselects the row, the editor gets nullopt.
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (m_updating)
            return;
        const auto items = m_table->selectedItems();
        m_editor->select(items.isEmpty() ? std::nullopt : std::optional(items.front()->data(0, Qt::UserRole).toString()));
    });
    // textEdited fires for typing but not for setText, so this connection needs no guard.
    // textChanged and currentIndexChanged below also fire for changes made by code, so their
    // handlers check m_updating.
    connect(m_name, &QLineEdit::textEdited, m_editor, &model::AttributesEditor::setName);
    connect(m_value, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_updating)
            m_editor->setValue(m_value->toPlainText());
    });
    connect(m_encoding, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updating)
            m_editor->setEncoding(m_encoding->itemData(index).toString());
    });
    connect(m_new, &QPushButton::clicked, m_editor, &model::AttributesEditor::newAttribute);
    connect(m_export, &QPushButton::clicked, m_editor, &model::AttributesEditor::exportBytes);
    connect(m_save, &QPushButton::clicked, m_editor, &model::AttributesEditor::save);
    connect(m_remove, &QPushButton::clicked, m_editor, &model::AttributesEditor::remove);
}

// Compares the width of the splitter, not of the view. With a handle of 5 pixels the two sides
// need 290 + 350 + 5 = 645 pixels; the column's margins add 20 on each side, so the view must be
// 685 wide for them to stand side by side. One pixel less stacks them.
void AttributesView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int room = m_split->width();
    const bool beside = room >= tableWidth + editorWidth + m_split->handleWidth();
    m_split->setOrientation(beside ? Qt::Horizontal : Qt::Vertical);
}

// Reloads on each show, not only the first, because the attributes can change on disk while the
// view is hidden.
void AttributesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_editor->reload();
}

// Hides QWidget::update: it redraws from the editor and does not request a repaint. All writes to
// the widgets belong between the two assignments of m_updating.
void AttributesView::update()
{
    m_updating = true;
    const auto& attributes = m_editor->attributes();
    // The rows are kept when the count, the names and the byte counts all match, which saves the
    // scroll position. A value changed from "abc" to "abd" still has 3 bytes, so the table has
    // nothing new to show. The loop runs only with equal counts, so the index stays within the
    // attributes.
    bool same = m_table->topLevelItemCount() == int(attributes.size());
    for (int i = 0; same && i < m_table->topLevelItemCount(); ++i)
        same = m_table->topLevelItem(i)->data(0, Qt::UserRole).toString()
                == model::AttributesEditor::shownName(attributes[std::size_t(i)].name)
            && m_table->topLevelItem(i)->text(1) == QString::number(attributes[std::size_t(i)].data.size());
    if (!same) {
        m_table->clear();
        for (const auto& attribute : attributes) {
            const QString shown = model::AttributesEditor::shownName(attribute.name);
            auto* row = new QTreeWidgetItem(m_table, {visibleName(shown), QString::number(attribute.data.size())});
            // The user role holds the name as the editor knows it, while the text has gone through
            // visibleName. Comparison and selection use the role, so they do not depend on how the
            // name is displayed.
            row->setData(0, Qt::UserRole, shown);
            row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    // Rebuilt rows start unselected, so the selection is always put back from the editor. With
    // nothing selected there, each row is deselected.
    const auto& selected = m_editor->selected();
    for (int i = 0; i < m_table->topLevelItemCount(); ++i) {
        auto* row = m_table->topLevelItem(i);
        row->setSelected(selected && row->data(0, Qt::UserRole).toString() == *selected);
    }
    // Written only when different. setText moves the cursor to the end, so a redraw while the user
    // types in the middle of a name would make the cursor jump. The same holds for the value
    // below, where setPlainText would also clear the undo history.
    if (m_name->text() != m_editor->name())
        m_name->setText(m_editor->name());
    if (m_value->toPlainText() != m_editor->value())
        m_value->setPlainText(m_editor->value());
    m_encoding->setCurrentIndex(m_encoding->findData(m_editor->encoding()));
    m_status->setText(localized(m_editor->message()));
    // Export and remove need a selected attribute. Whether saving is possible is left to the
    // editor, since a new attribute can be typed with no row selected.
    const bool chosen = selected.has_value();
    m_export->setEnabled(chosen);
    m_remove->setEnabled(chosen);
    m_save->setEnabled(m_editor->canSave());
    m_updating = false;
}

} // namespace tarnwick::views
