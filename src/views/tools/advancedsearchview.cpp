/*
 * Binds a criteria form and a results table to one AdvancedSearch. Edits stay in the widgets until
 * "Search" or "Save search…" calls readForm, which copies them into the search; updateForm copies
 * the other way when criteriaChanged fires. The changed signal runs update, which redraws the
 * roots, the buttons, the status and, where needed, the rows. Each result row carries its URL in
 * the user role of column 0, and the selection, activation and context menu handlers work from
 * that URL rather than from the text shown. build has to run before any of these, because they use
 * its widgets without null checks.
 */
#include "views/tools/advancedsearchview.h"

#include "model/settings/settingsservice.h"
#include "model/tools/advancedsearch.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/paths.h"
#include "shared/filedisplayformat.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// The placeholder doubles as the accessible name, because these fields have no label beside them
// and the placeholder is no longer visible once text is typed.
QLineEdit* field(const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(localized(placeholder));
    edit->setAccessibleName(edit->placeholderText());
    return edit;
}

} // namespace

// The search is a child of the view, so it is deleted with it. The widgets are built before the
// signals are connected, and the three direct calls at the end draw the state the search already
// has, for which no signal will come.
AdvancedSearchView::AdvancedSearchView(
    model::MainPageViewModel& window, const model::ToolRequest& request, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_search(new model::AdvancedSearch(window, request, this))
{
    setObjectName(QStringLiteral("advancedSearch"));
    build();
    connect(m_search, &model::AdvancedSearch::changed, this, &AdvancedSearchView::update);
    connect(m_search, &model::AdvancedSearch::criteriaChanged, this, &AdvancedSearchView::updateForm);
    // The window may have no settings; the saved search menu then stays empty.
    if (auto* settings = m_window.settings())
        connect(settings, &model::SettingsService::savedSearchesChanged, this, &AdvancedSearchView::rebuildSavedMenu);
    rebuildSavedMenu();
    updateForm();
    update();
}

void AdvancedSearchView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    m_saved = new QToolButton(this);
    m_saved->setText(localized(QStringLiteral("Saved searches")));
    m_saved->setPopupMode(QToolButton::InstantPopup);
    // The button keeps this one menu for its whole life; rebuildSavedMenu only replaces the
    // actions in it.
    m_saved->setMenu(new QMenu(m_saved));
    top->addWidget(m_saved);
    auto* save = new DialogButton(QStringLiteral("Save search…"), DialogButton::Role::secondary, this);
    // The form is read first, so that the saved criteria are those now in the fields, not those of
    // the last search.
    connect(save, &QPushButton::clicked, this, [this] {
        readForm();
        m_search->saveSearch();
    });
    top->addWidget(save);
    top->addStretch(1);
    column->addLayout(top);

    m_roots = new QLabel(this);
    m_roots->setTextFormat(Qt::PlainText);
    m_roots->setFont(ExplorerFont::font(11));
    m_roots->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_roots->setWordWrap(true);
    column->addWidget(m_roots);

    auto* first = new QHBoxLayout;
    m_name = field(QStringLiteral("Name"), this);
    first->addWidget(m_name, 1);
    m_regex = new QCheckBox(localized(QStringLiteral("Regular expression")), this);
    first->addWidget(m_regex);
    auto* kindLabel = new QLabel(localized(QStringLiteral("Kind")), this);
    first->addWidget(kindLabel);
    m_kind = new QComboBox(this);
    // The label is translated, but the item data keeps the English word. readForm hands over the
    // data and updateForm looks it up, so the criteria do not depend on the language of the
    // interface.
    for (const QString& kind : {QStringLiteral("Any"), QStringLiteral("Files"), QStringLiteral("Folders")})
        m_kind->addItem(localized(kind), kind);
    // The label and the box share 170 pixels, not counting the spacing between them: a label 50
    // pixels wide leaves 120 for the box, and a longer translation makes the box narrower.
    m_kind->setFixedWidth(170 - kindLabel->sizeHint().width());
    kindLabel->setBuddy(m_kind);
    first->addWidget(m_kind);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    m_extensions = field(QStringLiteral("Extensions: txt, swift, pdf"), this);
    m_tag = field(QStringLiteral("Tag"), this);
    m_text = field(QStringLiteral("Contains UTF-8 text"), this);
    second->addWidget(m_extensions, 1);
    second->addWidget(m_tag, 1);
    second->addWidget(m_text, 1);
    column->addLayout(second);

    auto* third = new QHBoxLayout;
    m_minimum = field(QStringLiteral("Minimum bytes"), this);
    m_maximum = field(QStringLiteral("Maximum bytes"), this);
    m_filterDate = new QCheckBox(localized(QStringLiteral("Modified after")), this);
    m_date = new QDateEdit(this);
    m_date->setCalendarPopup(true);
    m_date->setAccessibleName(m_filterDate->text());
    m_hidden = new QCheckBox(localized(QStringLiteral("Hidden")), this);
    third->addWidget(m_minimum, 1);
    third->addWidget(m_maximum, 1);
    third->addWidget(m_filterDate);
    third->addWidget(m_date);
    third->addWidget(m_hidden);
    column->addLayout(third);
    // toggled fires only when the state changes. Setting an unchecked box to unchecked sends
    // nothing, which is why updateForm also sets the enabled state of the date itself.
    connect(m_filterDate, &QCheckBox::toggled, m_date, &QWidget::setEnabled);

    auto* fourth = new QHBoxLayout;
    auto* note = new ToneLabel(localized(QStringLiteral("Content search includes text, PDF, Office and OpenDocument "
                                                     "files. Unsupported, locked and online-only files are counted "
                                                     "as skipped.")),
        ToneLabel::Tone::secondary, this);
    note->setWordWrap(true);
    note->setFont(ExplorerFont::font(11));
    fourth->addWidget(note, 1);
    m_busy = new QProgressBar(this);
    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setFixedWidth(60);
    m_busy->setTextVisible(false);
    fourth->addWidget(m_busy);
    m_stop = new DialogButton(QStringLiteral("Stop"), DialogButton::Role::secondary, this);
    fourth->addWidget(m_stop);
    m_start = new DialogButton(QStringLiteral("Search"), DialogButton::Role::primary, this);
    m_start->setDefault(true);
    fourth->addWidget(m_start);
    column->addLayout(fourth);
    connect(m_stop, &QPushButton::clicked, m_search, &model::AdvancedSearch::stop);
    connect(m_start, &QPushButton::clicked, this, [this] {
        readForm();
        m_search->search();
    });

    m_results = new QTreeWidget(this);
    m_results->setObjectName(QStringLiteral("searchResults"));
    m_results->setRootIsDecorated(false);
    m_results->setUniformRowHeights(true);
    m_results->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_results->setHeaderLabels(
        {localized(QStringLiteral("Name")), localized(QStringLiteral("Location")), localized(QStringLiteral("Size"))});
    // The name and the location share the free width while the size column keeps its 85 pixels.
    // Without this call the header would stretch the last column in spite of its fixed mode.
    m_results->header()->setStretchLastSection(false);
    m_results->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_results->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_results->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    m_results->header()->resizeSection(2, 85);
    m_results->setTextElideMode(Qt::ElideMiddle);
    m_results->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(m_results, 1);
    // The selection is passed on as a set of URLs. Its size decides whether "Show in folder" is
    // enabled, in update, and whether its click does something.
    connect(m_results, &QTreeWidget::itemSelectionChanged, this, [this] {
        QSet<QUrl> chosen;
        for (auto* item : m_results->selectedItems())
            chosen.insert(item->data(0, Qt::UserRole).toUrl());
        m_search->setSelection(chosen);
    });
    connect(m_results, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        showRows({item->data(0, Qt::UserRole).toUrl()});
    });
    connect(m_results, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QList<QUrl> urls;
        for (auto* item : m_results->selectedItems())
            urls.push_back(item->data(0, Qt::UserRole).toUrl());
        // A click on a row outside the selection acts on that row alone: with three rows selected,
        // a click on a fourth gives a list of one. A click on the empty space keeps the selected
        // rows.
        if (auto* under = m_results->itemAt(at); under && !under->isSelected())
            urls = {under->data(0, Qt::UserRole).toUrl()};
        QMenu menu(this);
        // The actions hold copies of the URLs, not row pointers. The menu runs its own event loop,
        // and an update during it may clear the table and delete the rows.
        menu.addAction(localized(QStringLiteral("Open containing folder")), this, [this, urls] { showRows(urls); });
        menu.addAction(localized(QStringLiteral("Copy")), this, [this, urls] {
            if (const auto& pasteboard = m_window.services().pasteboard)
                pasteboard->writeUrls(std::vector<QUrl>(urls.begin(), urls.end()), false);
        });
        // The position comes in viewport coordinates, so it is mapped from the viewport; mapping
        // from the table itself would be off by the height of the header.
        menu.exec(m_results->viewport()->mapToGlobal(at));
    });

    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    m_status->setFont(ExplorerFont::font(11));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(m_status, 1);
    m_show = new DialogButton(QStringLiteral("Show in folder"), DialogButton::Role::secondary, this);
    // The size is checked again here because begin() of an empty set must not be dereferenced.
    connect(m_show, &QPushButton::clicked, this, [this] {
        if (m_search->selection().size() == 1)
            m_search->show(*m_search->selection().begin());
    });
    bottom->addWidget(m_show);
    column->addLayout(bottom);
}

// Focus and start belong to the first show only. m_started keeps a later show, after the view was
// hidden, from starting the search again or taking the focus.
void AdvancedSearchView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    m_name->setFocus(Qt::OtherFocusReason);
    m_search->start();
}

// Both buttons call this before they use the search. The byte limits go over as the typed text; no
// number is parsed in the view.
void AdvancedSearchView::readForm()
{
    auto& options = m_search->options;
    options.name = m_name->text();
    options.regularExpression = m_regex->isChecked();
    options.kind = m_kind->currentData().toString();
    options.fileExtension = m_extensions->text();
    options.tag = m_tag->text();
    options.text = m_text->text();
    options.hidden = m_hidden->isChecked();
    m_search->minimum = m_minimum->text();
    m_search->maximum = m_maximum->text();
    m_search->filterDate = m_filterDate->isChecked();
    // The picker shows the day; the time of day stays what it was.
    m_search->date.setDate(m_date->date());
}

// Overwrites all criteria widgets, so text typed since the last readForm is replaced when the
// criteria change, for example by a saved search.
void AdvancedSearchView::updateForm()
{
    const auto& search = *m_search;
    m_name->setText(search.options.name);
    m_regex->setChecked(search.options.regularExpression);
    // findData gives -1 for a kind the box does not list; qMax turns that into 0, which is "Any",
    // so the box is never left blank.
    m_kind->setCurrentIndex(qMax(0, m_kind->findData(search.options.kind)));
    m_extensions->setText(search.options.fileExtension);
    m_tag->setText(search.options.tag);
    m_text->setText(search.options.text);
    m_hidden->setChecked(search.options.hidden);
    m_minimum->setText(search.minimum);
    m_maximum->setText(search.maximum);
    m_filterDate->setChecked(search.filterDate);
    m_date->setDate(search.date.date());
    m_date->setEnabled(search.filterDate);
}

// Hides QWidget::update: called on this class without arguments, it copies the state of the search
// into the widgets instead of asking for a repaint.
void AdvancedSearchView::update()
{
    const auto& search = *m_search;
    QStringList roots;
    for (const QUrl& root : search.shownRoots())
        roots.push_back(visibleName(platform::Paths::localPath(root)));
    m_roots->setText(roots.join(QStringLiteral(", ")));

    m_busy->setVisible(search.busy());
    m_stop->setVisible(search.busy());
    m_start->setEnabled(!search.busy());
    m_status->setText(localized(search.message()));
    m_show->setEnabled(search.selection().size() == 1);

    // The rows are rebuilt when the number of results changes, say from 40 to 55. A change that
    // leaves 55 results, such as a new message, keeps the rows and with them the selection and
    // scroll position. An empty list always passes and sets the count to 0, so the next results
    // are drawn. The initial count is the largest size_t, which no list reaches.
    if (search.results().size() != m_shownResults || search.results().empty()) {
        m_results->clear();
        QList<QTreeWidgetItem*> rows;
        for (const auto& item : search.results()) {
            const QString path = platform::Paths::localPath(item.url());
            // A plain folder shows a dash until its size has been calculated; files and packages
            // show their size at once.
            const bool sized = !item.isDirectory() || item.isPackage() || item.directorySizeCalculated();
            auto* row = new QTreeWidgetItem({visibleName(item.name()), visibleName(platform::Paths::parentOf(path)),
                sized ? shared::FileDisplayFormat::size(item.size()) : QStringLiteral("—")});
            row->setIcon(0, FileIcons::forName(item.name(), item.isBrowsable()));
            row->setData(0, Qt::UserRole, item.url());
            row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            rows.push_back(row);
        }
        m_results->addTopLevelItems(rows);
        m_shownResults = search.results().size();
    }
}

// Each action holds its own copy of a saved search, so it stays valid whatever happens to the list
// in the settings. Clearing first keeps repeated calls from adding entries twice.
void AdvancedSearchView::rebuildSavedMenu()
{
    QMenu* menu = m_saved->menu();
    menu->clear();
    if (!m_window.settings())
        return;
    for (const auto& saved : m_window.settings()->savedSearches())
        menu->addAction(visibleName(saved.name), this, [this, saved] { m_search->apply(saved); });
}

// Only the first URL is shown, even when several rows were chosen; an empty list, as from a menu
// opened with nothing selected, does nothing.
void AdvancedSearchView::showRows(const QList<QUrl>& urls)
{
    if (!urls.isEmpty())
        m_search->show(urls.front());
}

} // namespace tarnwick::views
