/*
 * Edits a draft copy of the toolbar, one context at a time, and gives it to the settings only when
 * applied. Adding, removing, moving, dropping, switching a flag, resetting and importing alter the
 * draft and then call showDraft(), which rebuilds the preview and the entry rows from it; the
 * widgets are never read back as the source of the order. Drags, flags and removal name an entry
 * by id, the up and down buttons by position. Import, export and apply run through the footer's
 * attempt(), whose message the view passes on.
 */
#include "views/settings/toolbarcustomizationview.h"

#include "model/settings/settingsservice.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/look/actionicons.h"
#include "views/dialogs/dialogs.h"
#include "views/settings/editorfooter.h"
#include "views/look/explorerfont.h"
#include "views/files/layoutrows.h"
#include "views/look/palette.h"
#include "views/look/tonelabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::views {

using shared::ExplorerAction;
using shared::NativeLocalization;
using shared::ToolbarConfiguration;
using shared::ToolbarContext;
using shared::ToolbarEntry;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

// Icons are drawn in the widget's text colour, so they match the labels beside them.
QColor labelColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// One element of the preview strip: the button as the bar would show it,
// on a faint rounded plate.
class PreviewChip final : public QWidget {
public:
    PreviewChip(const ToolbarEntry& entry, QWidget* parent)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 6, 6, 6);
        row->setSpacing(5);
        if (entry.showIcon) {
            auto* icon = new QLabel(this);
            icon->setPixmap(ActionIcons::icon(entry.action, labelColor(parent), 16).pixmap(16, 16));
            row->addWidget(icon);
        }
        if (entry.showLabel) {
            auto* title = new QLabel(shared::localizedTitle(entry.action), this);
            title->setTextFormat(Qt::PlainText);
            title->setFont(ExplorerFont::font(12));
            row->addWidget(title);
        }
        // Names the action even when the chip shows its icon alone.
        setToolTip(shared::localizedTitle(entry.action));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The text colour at a tenth of its opacity stands out faintly on a light as well as a
        // dark background, without a colour for each.
        QColor fill = labelColor(this);
        fill.setAlphaF(0.1f);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(plate, fill);
    }
};

QFrame* divider(int height, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(height);
    return line;
}

// A row of the context's entries: drags its entry's id, takes drops of ids.
class EntryRow final : public QWidget {
public:
    // The index is the row's position when it was built. It stays right because each change to the
    // draft goes through showDraft(), which makes new rows. The object name is what entryRows()
    // looks for.
    EntryRow(ToolbarCustomizationView& editor, const QUuid& id, int index, QWidget* parent)
        : QWidget(parent)
        , m_editor(editor)
        , m_id(id)
        , m_index(index)
    {
        setObjectName(QStringLiteral("entryRow"));
        setProperty("entryId", id);
        setAcceptDrops(true);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressed = event->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A drag begins once the pointer is far enough from the press, counted as horizontal plus
        // vertical distance: with a limit of 10, a move of 6 and 5 gives 11 and starts it.
        if (!(event->buttons() & Qt::LeftButton) || !m_pressed
            || (event->position().toPoint() - *m_pressed).manhattanLength() < QApplication::startDragDistance())
            return;
        // Cleared before exec(), which runs its own event loop, so one press starts no more than
        // one drag.
        m_pressed.reset();
        auto* drag = new QDrag(this);
        drag->setMimeData(ToolbarCustomizationView::dragData(m_id));
        drag->setPixmap(grab());
        // Returns only when the drag has ended. By then a drop in this editor has rebuilt the rows
        // through showDraft(), so nothing here may rely on this row afterwards.
        drag->exec(Qt::MoveAction);
    }
    // Enter and move events each need an answer of their own, and both get the same one from
    // decide().
    void dragEnterEvent(QDragEnterEvent* event) override { decide(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { decide(event); }
    void dropEvent(QDropEvent* event) override
    {
        // The row that takes the drop passes its own position as the target; the editor does the
        // rest and reports whether the draft changed.
        if (m_editor.drop(event->mimeData(), m_index)) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

private:
    // Only asks and changes nothing, so it may run for each pointer move of a drag.
    void decide(QDropEvent* event)
    {
        if (m_editor.acceptsDrop(event->mimeData())) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

    ToolbarCustomizationView& m_editor;
    QUuid m_id;
    int m_index;
    std::optional<QPoint> m_pressed;
};

QToolButton* rowButton(const QString& themeName, const QString& fallback, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(ActionIcons::themed(themeName, fallback, labelColor(parent), 16));
    button->setToolTip(text(tip));
    // The button has no text, so the translated tip also serves as its name for screen readers.
    button->setAccessibleName(button->toolTip());
    return button;
}

// Gives nothing for missing data, data without text and text that is not an id. A drag of plain
// text such as notes.txt parses to a null id and is thus refused.
std::optional<QUuid> droppedId(const QMimeData* data)
{
    if (!data || !data->hasText())
        return std::nullopt;
    // Only the first line counts as the dropped text.
    const QString first = data->text().section(QLatin1Char('\n'), 0, 0).trimmed();
    const QUuid id = QUuid::fromString(first);
    if (id.isNull())
        return std::nullopt;
    return id;
}

} // namespace

ToolbarCustomizationView::ToolbarCustomizationView(
    model::SettingsService& settings, std::function<void()> dismiss, JsonPanels panels, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_dismiss(std::move(dismiss))
    , m_panels(std::move(panels))
    , m_draft(settings.toolbar())
{
    setObjectName(QStringLiteral("toolbarEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(text(QStringLiteral("Context")), this));
    m_contextPicker = new QComboBox(this);
    m_contextPicker->setObjectName(QStringLiteral("contextPicker"));
    // Each item carries its context as a number, which the handler below reads back, so the order
    // of the list has no meaning of its own.
    for (ToolbarContext context : platform::allCases<ToolbarContext>())
        m_contextPicker->addItem(shared::localizedTitle(context), int(context));
    m_contextPicker->setFixedWidth(330 - 60);
    // Connected only after the items are in. Adding the first item changes the current index, and
    // the handler would then call showDraft() before the preview and entry layouts exist.
    connect(m_contextPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_context = ToolbarContext(m_contextPicker->itemData(index).toInt());
        showDraft();
    });
    pickerRow->addWidget(m_contextPicker);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);
    auto* caption = new ToneLabel(text(QStringLiteral("Always-visible items are combined with the current selection "
                                                      "context. Cloud items add their own controls.")),
        ToneLabel::Tone::secondary, this);
    caption->setWordWrap(true);
    caption->setFont(ExplorerFont::font(11));
    column->addWidget(caption);

    auto* previewScroll = new QScrollArea(this);
    previewScroll->setObjectName(QStringLiteral("toolbarPreview"));
    previewScroll->setFixedHeight(45);
    previewScroll->setFrameShape(QFrame::NoFrame);
    previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    previewScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    previewScroll->setWidgetResizable(true);
    m_preview = new QWidget(previewScroll);
    m_previewRow = new QHBoxLayout(m_preview);
    m_previewRow->setContentsMargins(0, 0, 0, 0);
    m_previewRow->setSpacing(6);
    previewScroll->setWidget(m_preview);
    column->addWidget(previewScroll);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    auto* left = new QWidget(split);
    left->setMinimumWidth(250);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 6, 0);
    m_query = new QLineEdit(left);
    m_query->setObjectName(QStringLiteral("actionSearch"));
    m_query->setPlaceholderText(text(QStringLiteral("Search available actions")));
    m_query->setClearButtonEnabled(true);
    leftColumn->addWidget(m_query);
    auto* availableScroll = new QScrollArea(left);
    availableScroll->setWidgetResizable(true);
    availableScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    availableScroll->setFrameShape(QFrame::NoFrame);
    auto* availableList = new QWidget(availableScroll);
    m_available = new QVBoxLayout(availableList);
    m_available->setContentsMargins(0, 0, 0, 0);
    m_available->setSpacing(2);
    // The rows for the available actions are made once; a search only hides and shows them. Each
    // keeps its action as the raw value in a property, from which showAvailable() gets it back.
    for (ExplorerAction action : shared::allExplorerActions()) {
        auto* row = new QWidget(availableList);
        row->setObjectName(QStringLiteral("availableRow"));
        row->setProperty("action", shared::rawValue(action));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto* icon = new QLabel(row);
        icon->setPixmap(ActionIcons::icon(action, labelColor(this), 16).pixmap(16, 16));
        line->addWidget(icon);
        auto* title = new QLabel(shared::localizedTitle(action), row);
        title->setTextFormat(Qt::PlainText);
        line->addWidget(title, 1);
        auto* addButton = new QPushButton(text(QStringLiteral("Add")), row);
        addButton->setObjectName(QStringLiteral("add"));
        connect(addButton, &QPushButton::clicked, this, [this, action] { add(action); });
        line->addWidget(addButton);
        m_available->addWidget(row);
    }
    // Pushes the rows to the top when they are few. It is a layout item without a widget, which is
    // why showAvailable() checks for null.
    m_available->addStretch(1);
    availableScroll->setWidget(availableList);
    leftColumn->addWidget(availableScroll, 1);
    connect(m_query, &QLineEdit::textChanged, this, &ToolbarCustomizationView::showAvailable);

    auto* entriesScroll = new QScrollArea(split);
    entriesScroll->setMinimumWidth(430);
    entriesScroll->setWidgetResizable(true);
    entriesScroll->setFrameShape(QFrame::NoFrame);
    m_entries = new QWidget(entriesScroll);
    m_entries->setObjectName(QStringLiteral("contextEntries"));
    m_entryRows = new QVBoxLayout(m_entries);
    m_entryRows->setContentsMargins(6, 0, 0, 0);
    m_entryRows->setSpacing(2);
    entriesScroll->setWidget(m_entries);
    split->addWidget(left);
    split->addWidget(entriesScroll);
    // Width gained by the window goes to the entries on the right; the action list keeps its size.
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);

    // The footer takes its handlers by position: reset, import, export, apply.
    m_footer = new EditorFooter({ [this] { resetAll(); }, [this] { importFile(); }, [this] { exportFile(); },
                                    [this] { apply(); } },
        DialogButton::Role::primary, this);
    column->addWidget(m_footer);

    // Has to come last, since it fills layouts made above.
    showDraft();
}

// Skips the stretch at the end, whose item has no widget. The rows in the result are replaced by
// the next showDraft(), so the list should not be kept.
QList<QWidget*> ToolbarCustomizationView::entryRows() const
{
    QList<QWidget*> rows;
    for (int i = 0; i < m_entryRows->count(); ++i)
        if (QWidget* row = m_entryRows->itemAt(i)->widget(); row && row->objectName() == u"entryRow")
            rows << row;
    return rows;
}

// Writes the id without braces and in upper case; droppedId() reads that form back. The caller
// takes ownership of the data, here by handing it to the drag.
QMimeData* ToolbarCustomizationView::dragData(const QUuid& id)
{
    auto* data = new QMimeData;
    data->setText(id.toString(QUuid::WithoutBraces).toUpper());
    return data;
}

// Only an id among the current context's entries is accepted, so foreign text and ids of other
// contexts are refused while the drag is still hovering.
bool ToolbarCustomizationView::acceptsDrop(const QMimeData* data) const
{
    const auto id = droppedId(data);
    if (!id)
        return false;
    const auto list = m_draft.entries(m_context);
    return std::any_of(list.begin(), list.end(), [&](const ToolbarEntry& entry) { return entry.id == *id; });
}

// Moves the dragged entry so that it ends at index target. In A B C D, dropping A on index 2 first
// leaves B C D and then gives B C A D; dropping D on index 1 gives A D B C. An unknown id returns
// false and leaves the draft alone.
bool ToolbarCustomizationView::drop(const QMimeData* data, int target)
{
    const auto id = droppedId(data);
    if (!id)
        return false;
    auto list = m_draft.entries(m_context);
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const ToolbarEntry& entry) { return entry.id == *id; });
    if (found == list.end())
        return false;
    // Copied before the erase, which makes the iterator invalid.
    ToolbarEntry moved = *found;
    list.erase(found);
    // Worked out after the erase, on the shortened list. A target equal to its size still means
    // the end, and anything outside the range also goes to the end.
    const auto at = target >= 0 && std::size_t(target) <= list.size() ? list.begin() + target : list.end();
    list.insert(at, std::move(moved));
    stored() = std::move(list);
    showDraft();
    return true;
}

// The writable list of the current context, found under the context's title and not its number.
// Edits that need a position first read m_draft.entries() and then write here.
std::vector<ToolbarEntry>& ToolbarCustomizationView::stored()
{
    return m_draft.contexts[platform::titleOf(m_context)];
}

void ToolbarCustomizationView::add(ExplorerAction action)
{
    // Each addition gets a fresh id, so the same action can stand in a context several times, as
    // separators may, and still be moved or removed singly.
    stored().push_back(ToolbarEntry(QUuid::createUuid(), action, true, false));
    showDraft();
}

void ToolbarCustomizationView::remove(const QUuid& id)
{
    auto& list = stored();
    // Removes by id, so the result does not depend on where the entry stands by now. An unknown id
    // leaves the list as it is.
    std::erase_if(list, [&](const ToolbarEntry& entry) { return entry.id == id; });
    showDraft();
}

bool ToolbarCustomizationView::flag(const QUuid& id, bool icon) const
{
    for (const auto& entry : m_draft.entries(m_context))
        if (entry.id == id)
            return icon ? entry.showIcon : entry.showLabel;
    // An id that is not in the context counts as icon on and label off.
    return icon;
}

void ToolbarCustomizationView::setFlag(const QUuid& id, bool icon, bool value)
{
    const auto list = m_draft.entries(m_context);
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const ToolbarEntry& entry) { return entry.id == id; });
    if (found == list.end())
        return;
    // The position found in entries() is used in the stored list, so this relies on both holding
    // the same entries in the same order.
    ToolbarEntry& entry = stored()[std::size_t(found - list.begin())];
    (icon ? entry.showIcon : entry.showLabel) = value;
    // A button always shows something: switching off the only shown part
    // shows the other.
    if (!entry.showIcon && !entry.showLabel)
        (icon ? entry.showLabel : entry.showIcon) = true;
    // The rebuild also ticks the other box when the rule above has switched it on: with only the
    // icon shown, clearing Icon leaves Label ticked.
    showDraft();
}

// Exchanges the entry with the one offset places away; for the buttons' -1 and 1 this is its
// neighbour. A step over either end is ignored: in a list of 3, index 2 with offset 1 gives 3 and
// returns.
void ToolbarCustomizationView::move(int index, int offset)
{
    auto list = m_draft.entries(m_context);
    const int target = index + offset;
    if (index < 0 || target < 0 || std::size_t(index) >= list.size() || std::size_t(target) >= list.size())
        return;
    std::swap(list[std::size_t(index)], list[std::size_t(target)]);
    stored() = std::move(list);
    showDraft();
}

// Replaces the lists of all contexts, not just the one shown. The settings keep their toolbar
// until apply() runs.
void ToolbarCustomizationView::resetAll()
{
    m_draft = ToolbarConfiguration::standard();
    showDraft();
}

void ToolbarCustomizationView::apply()
{
    // The draft is validated and stored within the attempt. The editor is dismissed only if that
    // succeeds, so after a failure it stays open with the draft unchanged and can be corrected.
    // The dismiss function may be empty.
    if (m_footer->attempt([this] { m_settings.setToolbar(m_draft.validated()); }) && m_dismiss)
        m_dismiss();
}

void ToolbarCustomizationView::importFile()
{
    // Filled apart from the draft, so neither a failed attempt nor an import that yields no
    // document disturbs the edits made so far.
    std::optional<ToolbarConfiguration> imported;
    if (!m_footer->attempt([&] { imported = JsonDocuments::importDocument<ToolbarConfiguration>(m_panels, this); })
        || !imported)
        return;
    // Takes the place of the whole draft, every context included; like other edits it is not
    // stored before apply().
    m_draft = *imported;
    showDraft();
}

void ToolbarCustomizationView::exportFile()
{
    // Writes the draft and not the stored toolbar, so changes that have not been applied are
    // exported too.
    m_footer->attempt(
        [this] { JsonDocuments::exportDocument(m_panels, this, QStringLiteral("Tarnwick-toolbar.json"), m_draft); });
}

const QString& ToolbarCustomizationView::message() const
{
    return m_footer->message();
}

void ToolbarCustomizationView::showAvailable()
{
    const QString query = m_query->text();
    for (int i = 0; i < m_available->count(); ++i) {
        QWidget* row = m_available->itemAt(i)->widget();
        if (!row)
            continue;
        const auto action = shared::explorerAction(row->property("action").toString());
        // An empty query shows every row. With a query, a row whose action cannot be read back
        // from its property is hidden.
        row->setVisible(query.isEmpty()
            || (action && platform::TextMatching::localizedStandardContains(shared::title(*action), query)));
    }
}

// Draws the current context from the draft. Callers change the draft first and call this last,
// since rows, positions and the enabled state of the arrows are fixed when the rows are built.
void ToolbarCustomizationView::showDraft()
{
    clearRows(m_previewRow);
    clearRows(m_entryRows);
    const auto list = m_draft.entries(m_context);
    for (const auto& entry : list) {
        // A separator appears as a line, as it has neither icon nor label to put on a chip.
        if (entry.action == ExplorerAction::separator)
            m_previewRow->addWidget(divider(23, m_preview));
        else
            m_previewRow->addWidget(new PreviewChip(entry, m_preview));
    }
    m_previewRow->addStretch(1);
    // Each row is told its position and the number of entries, from which it decides whether it
    // can move up or down.
    for (std::size_t i = 0; i < list.size(); ++i)
        m_entryRows->addWidget(entryRow(list[i], int(i), int(list.size())));
    m_entryRows->addStretch(1);
}

QWidget* ToolbarCustomizationView::entryRow(const ToolbarEntry& entry, int index, int count)
{
    auto* row = new EntryRow(*this, entry.id, index, m_entries);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 2, 4, 2);
    auto* title = new QLabel(shared::localizedTitle(entry.action), row);
    title->setTextFormat(Qt::PlainText);
    line->addWidget(title, 1);
    // A separator has no parts to show or hide, so its row offers only moving and removing.
    if (entry.action != ExplorerAction::separator) {
        for (const bool icon : { true, false }) {
            auto* box = new QCheckBox(text(icon ? QStringLiteral("Icon") : QStringLiteral("Label")), row);
            box->setObjectName(icon ? QStringLiteral("icon") : QStringLiteral("label"));
            // Set before the connection is made. Otherwise ticking the box while building would
            // call setFlag(), which rebuilds the rows and would lead back here.
            box->setChecked(flag(entry.id, icon));
            connect(box, &QCheckBox::toggled, this, [this, id = entry.id, icon](bool on) { setFlag(id, icon, on); });
            line->addWidget(box);
        }
    }
    auto* up = rowButton(QStringLiteral("go-up"), QStringLiteral("arrow.up"), QStringLiteral("Move up"), row);
    up->setObjectName(QStringLiteral("moveUp"));
    up->setEnabled(index > 0);
    // Capturing the position is enough, because a change of order replaces this row and its button
    // with new ones.
    connect(up, &QToolButton::clicked, this, [this, index] { move(index, -1); });
    line->addWidget(up);
    auto* down = rowButton(QStringLiteral("go-down"), QStringLiteral("chevron.down"), QStringLiteral("Move down"), row);
    down->setObjectName(QStringLiteral("moveDown"));
    // Of 3 entries the one at index 2 is last: 2 + 1 is not below 3, so its button is off. move()
    // checks the same limits itself.
    down->setEnabled(index + 1 < count);
    connect(down, &QToolButton::clicked, this, [this, index] { move(index, 1); });
    line->addWidget(down);
    auto* remove = rowButton(QStringLiteral("list-remove"), QStringLiteral("minus"), QStringLiteral("Remove"), row);
    remove->setObjectName(QStringLiteral("remove"));
    // Needs this-> because the local button of the same name hides the method.
    connect(remove, &QToolButton::clicked, this, [this, id = entry.id] { this->remove(id); });
    line->addWidget(remove);
    return row;
}

} // namespace tarnwick::views
