/*
 * Edits a working copy of the shortcut settings in m_draft, and nothing reaches the settings
 * service before apply(). Recording, removing, restoring, resetting and importing change that
 * draft, then call showCommands() for the chord column and showSelected() for the right side. The
 * list and m_selected follow each other: a click goes through setSelected(), and showSelected()
 * moves the list's selection when the two differ. A recording hands one chord from an
 * application-wide event filter to record(), and stopRecording() is the single way out of it.
 */
#include "views/settings/shortcutcustomizationview.h"

#include "model/settings/settingsservice.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/settings/editorfooter.h"
#include "views/look/explorerfont.h"
#include "views/frame/keypresses.h"
#include "views/files/layoutrows.h"
#include "views/look/palette.h"
#include "views/look/tonelabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::views {

using shared::KeyChord;
using shared::NativeLocalization;
using shared::ShortcutConfiguration;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

QString labels(const std::vector<KeyChord>& chords)
{
    QStringList shown;
    for (const auto& chord : chords)
        shown << chord.label();
    return shown.join(QStringLiteral(", "));
}

// Gives nullptr for an id outside the catalog; callers then fall back to the bare id or to a
// general title.
const shared::ShortcutDefinition* definition(const QString& id)
{
    const auto& catalog = ShortcutConfiguration::catalog();
    const auto found = std::find_if(
        catalog.begin(), catalog.end(), [&](const shared::ShortcutDefinition& row) { return row.id == id; });
    return found == catalog.end() ? nullptr : &*found;
}

QString recordTitle(bool recording)
{
    return recording ? QCoreApplication::translate("ShortcutCustomizationView", "Press the shortcut…")
                     : QCoreApplication::translate("ShortcutCustomizationView", "Record shortcut");
}

} // namespace

// Sees every key press of the program before any widget, shortcut or menu.
class ShortcutCustomizationView::Recorder final : public QObject {
public:
    // The view is the recorder's parent, so a recorder still waiting for its deferred deletion
    // goes with the view at the latest.
    Recorder(ShortcutCustomizationView& view, const platform::KeyboardLayout* layout)
        : QObject(&view)
        , m_view(view)
        , m_layout(layout)
    {
        qApp->installEventFilter(this);
    }

protected:
    // The receiving object is ignored: while recording, a key counts wherever the focus is in the
    // program.
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt sends ShortcutOverride before the KeyPress of the same key, so both have to be caught
        // to swallow one press.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        // The chord as the dispatcher tries it first: the pressed key's
        // own character in the desktop's layout, with every modifier held.
        const auto chords = chordsOf(*static_cast<QKeyEvent*>(event), m_layout);
        // A press that yields no chord goes on to its receiver, and the recording keeps waiting.
        if (chords.empty())
            return false;
        // Claiming the override keeps shortcuts and menu items from firing;
        // the press itself then comes here.
        event->accept();
        // Recording on the override already would remove this filter too early, and the press that
        // follows would reach the focused widget. record() ends the recording, but this object
        // lives until control is back in the event loop.
        if (event->type() == QEvent::KeyPress)
            m_view.record(chords.front());
        return true;
    }

private:
    ShortcutCustomizationView& m_view;
    const platform::KeyboardLayout* m_layout;
};

// m_draft is a copy taken here, so a change of the stored shortcuts made elsewhere does not appear
// in an open editor.
ShortcutCustomizationView::ShortcutCustomizationView(model::SettingsService& settings,
    std::function<void()> dismiss, JsonPanels panels, bool embedded, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_dismiss(std::move(dismiss))
    , m_panels(std::move(panels))
    , m_embedded(embedded)
    , m_layout(desktopLayout())
    , m_draft(settings.shortcuts())
{
    setObjectName(QStringLiteral("shortcutEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("commandSearch"));
    m_query->setPlaceholderText(text(QStringLiteral("Search commands")));
    m_query->setClearButtonEnabled(true);
    connect(m_query, &QLineEdit::textChanged, this, &ShortcutCustomizationView::filter);
    column->addWidget(m_query);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_commands = new QTreeWidget(split);
    m_commands->setObjectName(QStringLiteral("commands"));
    m_commands->setMinimumWidth(320);
    m_commands->setColumnCount(2);
    m_commands->setHeaderHidden(true);
    m_commands->setRootIsDecorated(false);
    m_commands->setSelectionMode(QAbstractItemView::SingleSelection);
    m_commands->header()->setStretchLastSection(false);
    m_commands->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_commands->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Rows are added in catalog order and not sorted, and filter() relies on it: row 3 is catalog
    // entry 3. The id kept under UserRole is what ties a row to its command elsewhere.
    for (const auto& row : ShortcutConfiguration::catalog()) {
        auto* item = new QTreeWidgetItem(m_commands, { row.localizedTitle(), QString() });
        item->setData(0, Qt::UserRole, row.id);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setFont(1, ExplorerFont::font(11));
    }
    // An empty selection is ignored, so the right side keeps its command and m_selected keeps its
    // last id.
    connect(m_commands, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto chosen = m_commands->selectedItems();
        if (!chosen.isEmpty())
            setSelected(chosen.front()->data(0, Qt::UserRole).toString());
    });

    auto* right = new QWidget(split);
    right->setMinimumWidth(220);
    auto* details = new QVBoxLayout(right);
    details->setContentsMargins(15, 15, 15, 15);
    details->setSpacing(15);
    m_title = new QLabel(right);
    m_title->setObjectName(QStringLiteral("commandTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ExplorerFont::font(13, QFont::DemiBold));
    details->addWidget(m_title);
    m_chords = new QWidget(right);
    m_chordRows = new QVBoxLayout(m_chords);
    m_chordRows->setContentsMargins(0, 0, 0, 0);
    m_chordRows->setSpacing(6);
    details->addWidget(m_chords);
    m_record = new QPushButton(recordTitle(false), right);
    m_record->setObjectName(QStringLiteral("record"));
    connect(m_record, &QPushButton::clicked, this, &ShortcutCustomizationView::beginRecording);
    details->addWidget(m_record, 0, Qt::AlignLeft);
    auto* restore = new QPushButton(text(QStringLiteral("Restore command defaults")), right);
    restore->setObjectName(QStringLiteral("restoreDefaults"));
    connect(restore, &QPushButton::clicked, this, &ShortcutCustomizationView::restoreDefaults);
    details->addWidget(restore, 0, Qt::AlignLeft);
    auto* note = new ToneLabel(text(QStringLiteral("Shortcuts apply in the explorer. Text fields keep native editing "
                                                   "behavior. Resolve duplicate assignments before applying.")),
        ToneLabel::Tone::secondary, right);
    note->setWordWrap(true);
    note->setFont(ExplorerFont::font(11));
    details->addWidget(note);
    details->addStretch(1);
    split->addWidget(m_commands);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    column->addWidget(split, 1);

    m_footer = new EditorFooter({ [this] { resetAll(); }, [this] { importFile(); }, [this] { exportFile(); },
                                    [this] { apply(); } },
        DialogButton::Role::secondary, this);
    column->addWidget(m_footer);

    // Both need the widgets made above. The first showSelected() also selects the row of the
    // initial m_selected, as no row is selected yet.
    showCommands();
    showSelected();
}

// Runs while the child widgets still exist, which stopRecording() needs to reset the record
// button; the base class deletes them afterwards.
ShortcutCustomizationView::~ShortcutCustomizationView()
{
    stopRecording();
}

void ShortcutCustomizationView::setSelected(const QString& id)
{
    if (id == m_selected)
        return;
    // A recording begun for the previous command must end before m_selected changes, or its chord
    // would be given to the new command.
    stopRecording();
    // Set before the row is selected below: setCurrentItem() raises the selection signal, which
    // calls this method again with the same id, and the check at the top ends that second call.
    m_selected = id;
    for (int i = 0; i < m_commands->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_commands->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() == id && !item->isSelected())
            m_commands->setCurrentItem(item);
    }
    showSelected();
}

// Without this the application-wide filter would outlive the visible editor and swallow the next
// key typed somewhere else.
void ShortcutCustomizationView::hideEvent(QHideEvent* event)
{
    stopRecording();
    QWidget::hideEvent(event);
}

// Any earlier recording is ended first, so two filters never run at once. The recorder keeps the
// layout it gets here; a layout set during a recording counts from the next one.
void ShortcutCustomizationView::beginRecording()
{
    stopRecording();
    m_recorder = new Recorder(*this, m_layout);
    m_record->setText(recordTitle(true));
    m_record->setEnabled(false);
}

// May be called with no recording running; it then only puts the button back to its resting state.
void ShortcutCustomizationView::stopRecording()
{
    if (m_recorder) {
        // Deletion is deferred, so the filter is taken off explicitly; otherwise it could still
        // catch keys until the event loop deletes it.
        qApp->removeEventFilter(m_recorder);
        // It may be inside its own event filter right now.
        m_recorder->deleteLater();
        m_recorder = nullptr;
    }
    if (m_record) {
        m_record->setText(recordTitle(false));
        m_record->setEnabled(true);
    }
}

// The recording ends before the chord is judged, so a refused chord also needs a new click on the
// record button. Both refusals return before the draft is touched.
void ShortcutCustomizationView::record(const KeyChord& chord)
{
    stopRecording();
    if (ShortcutConfiguration::reserved().contains(chord)) {
        setMessage(chord.label() + QStringLiteral(" is reserved."));
        return;
    }
    // A chord the selected command already holds passes this check, and the duplicate test below
    // keeps it from being added twice.
    if (const auto owner = m_draft.action(chord); owner && *owner != m_selected) {
        const auto* row = definition(*owner);
        setMessage(QStringLiteral("Already assigned to ") + (row ? row->title : *owner)
            + QStringLiteral(". Remove that assignment first."));
        return;
    }
    auto chords = m_draft.chords(m_selected);
    if (std::find(chords.begin(), chords.end(), chord) == chords.end())
        chords.push_back(chord);
    // An override holds the command's whole list, not a difference: with two chords before, a new
    // one stores three, and a repeated one stores the same two.
    m_draft.overrides[m_selected] = std::move(chords);
    setMessage({});
    showCommands();
    showSelected();
}

// Removing the last chord stores an empty list, which is not the same as having no override; only
// restoreDefaults() takes the entry away. The chord refers into the handler of a button whose row
// showSelected() clears, so it is used before that call only.
void ShortcutCustomizationView::removeChord(const KeyChord& chord)
{
    auto chords = m_draft.chords(m_selected);
    std::erase(chords, chord);
    m_draft.overrides[m_selected] = std::move(chords);
    showCommands();
    showSelected();
}

// Erasing does nothing when the command has no override.
void ShortcutCustomizationView::restoreDefaults()
{
    m_draft.overrides.erase(m_selected);
    showCommands();
    showSelected();
}

// Drops the overrides of all commands, but in the draft only: the stored shortcuts stay until
// apply().
void ShortcutCustomizationView::resetAll()
{
    m_draft = ShortcutConfiguration();
    showCommands();
    showSelected();
}

// What is stored is the result of validated(), and the draft itself stays as it was. Dismissal
// needs a successful attempt, a form that is not embedded and a callback that is set.
void ShortcutCustomizationView::apply()
{
    if (m_footer->attempt([this] { m_settings.setShortcuts(m_draft.validated()); }) && !m_embedded && m_dismiss)
        m_dismiss();
}

void ShortcutCustomizationView::importFile()
{
    // Stays empty when the import fails or yields no document; the draft is then left alone.
    std::optional<ShortcutConfiguration> imported;
    if (!m_footer->attempt([&] { imported = JsonDocuments::importDocument<ShortcutConfiguration>(m_panels, this); })
        || !imported)
        return;
    // Replaces the draft as a whole instead of merging, so unsaved edits are gone after an import.
    m_draft = *imported;
    setMessage(QStringLiteral("Imported. Apply to save."));
    showCommands();
    showSelected();
}

// Works from the draft, so changes not applied yet are exported as well.
void ShortcutCustomizationView::exportFile()
{
    m_footer->attempt(
        [this] { JsonDocuments::exportDocument(m_panels, this, QStringLiteral("Tarnwick-shortcuts.json"), m_draft); });
}

const QString& ShortcutCustomizationView::message() const
{
    return m_footer->message();
}

void ShortcutCustomizationView::setMessage(const QString& message)
{
    m_footer->setMessage(message);
}

// Updates the chord column in place. The rows are never rebuilt, so the selection and the rows
// hidden by a search survive each edit.
void ShortcutCustomizationView::showCommands()
{
    const QColor secondary = Palette::secondary(Palette::isDark(this));
    for (int i = 0; i < m_commands->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_commands->topLevelItem(i);
        item->setText(1, labels(m_draft.chords(item->data(0, Qt::UserRole).toString())));
        item->setForeground(1, secondary);
    }
}

// The check of m_commands covers an event that arrives before the constructor has made the list.
void ShortcutCustomizationView::changeEvent(QEvent* event)
{
    // The chords' tone follows a change between light and dark.
    if (event->type() == QEvent::PaletteChange && m_commands)
        showCommands();
    QWidget::changeEvent(event);
}

// An empty query shows every row. m_selected is not touched, so the right side keeps its command
// even when the search hides that row.
void ShortcutCustomizationView::filter()
{
    const QString query = m_query->text();
    const auto& catalog = ShortcutConfiguration::catalog();
    for (int i = 0; i < m_commands->topLevelItemCount() && std::size_t(i) < catalog.size(); ++i)
        m_commands->topLevelItem(i)->setHidden(
            !query.isEmpty() && !platform::TextMatching::localizedStandardContains(catalog[std::size_t(i)].title, query));
}

void ShortcutCustomizationView::showSelected()
{
    const auto* row = definition(m_selected);
    m_title->setText(row ? row->localizedTitle() : text(QStringLiteral("Command")));
    if (m_commands->selectedItems().isEmpty() || m_commands->selectedItems().front()->data(0, Qt::UserRole) != m_selected)
        for (int i = 0; i < m_commands->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* item = m_commands->topLevelItem(i); item->data(0, Qt::UserRole).toString() == m_selected) {
                // Only brings the list in line with m_selected, so it must not come back through
                // the selection handler as a new choice.
                const QSignalBlocker quiet(m_commands);
                m_commands->setCurrentItem(item);
            }
    // The chord rows are built anew each time; a command without chords leaves this area empty.
    clearRows(m_chordRows);
    for (const auto& chord : m_draft.chords(m_selected)) {
        auto* line = new QWidget(m_chords);
        line->setObjectName(QStringLiteral("chordRow"));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(chord.label(), line);
        label->setTextFormat(Qt::PlainText);
        label->setFont(ExplorerFont::font(12, QFont::Normal, true));
        layout->addWidget(label);
        layout->addStretch(1);
        auto* remove = new QPushButton(text(QStringLiteral("Remove")), line);
        remove->setObjectName(QStringLiteral("removeChord"));
        // The chord is captured by value, because the loop's reference is gone by the time the
        // button is clicked.
        connect(remove, &QPushButton::clicked, this, [this, chord] { removeChord(chord); });
        layout->addWidget(remove);
        m_chordRows->addWidget(line);
    }
}

} // namespace tarnwick::views
