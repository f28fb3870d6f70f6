/*
 * Shows the state of one GitPanel: a header with path and progress, an error line, and below them
 * either an empty page or the repository page with its three tabs. Control runs in a circle:
 * widgets pass user input to the panel, the panel emits changed, and update() copies the panel's
 * state back into the widgets. Texts are compared before they are written, so a round trip doesn't
 * disturb a cursor or a scroll position. Copies of the last shown branches, changes and detail
 * text spare a rebuild when they are unchanged. The first showing starts the first load.
 */
#include "views/git/gitrepositoryview.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "views/look/explorerfont.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::views {

using shared::NativeLocalization;

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

const QString symbol = QStringLiteral("point.3.connected.trianglepath.dotted");
// The English names are the values that the panel's tab() and setTab() work with. The position in
// this list is also the button id, so 1 stands for "History".
const QStringList tabNames = {QStringLiteral("Changes"), QStringLiteral("History"), QStringLiteral("Remotes")};

// One line, shortened in the middle so both ends of a path stay readable.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // QLabel's own text stays unset: paintEvent() draws m_full, and the tooltip carries the whole
    // path when the drawn one is shortened.
    void setFullText(const QString& full)
    {
        m_full = full;
        setToolTip(full);
        update();
    }
    // A long path mustn't force the window wider, so the width may shrink to 40 whatever the text
    // is; the height is still QLabel's own.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    // The text is shortened for the current width at each paint, so resizing needs no handler.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
            fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

QPlainTextEdit* monospacedText(int size, QWidget* parent)
{
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    // Must follow setReadOnly(), which sets these flags itself; the second flag adds selecting
    // with the keyboard.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(ExplorerFont::font(size, QFont::Normal, true));
    return view;
}

// setPlainText() drops the selection and scrolls back to the top, so an unchanged text is left
// alone. The comparison uses the converted text, since that is what the view holds.
void setPlain(QPlainTextEdit* view, const QString& value)
{
    // Names and diffs are strangers' text: controls and bidi marks show.
    const QString shown = shared::visibleText(value);
    if (view->toPlainText() != shown)
        view->setPlainText(shown);
}

// A key typed in the middle of a field can come back here through the panel's changed signal;
// without the test setText() would then put the cursor at the end.
void setField(QLineEdit* field, const QString& value)
{
    if (field->text() != value)
        field->setText(value);
}

} // namespace

GitRepositoryView::GitRepositoryView(
    model::MainPageViewModel& window, const QString& folder, QWidget* parent, git::GitService service)
    : QWidget(parent)
    , m_window(window)
    , m_panel(new model::GitPanel(window, folder, std::move(service), this))
{
    m_panel->setDestinationChooser([this](const QString& title, const QString& prompt, const QString& suggested,
                                       const QString& start, std::function<void(std::optional<QString>)> answer) {
        chooseDestination(title, prompt, suggested, start, std::move(answer));
    });
    // The order matters: build() connects widgets to the panel, so the panel comes first, and
    // update() writes to widgets that build() creates.
    build();
    connect(m_panel, &model::GitPanel::changed, this, &GitRepositoryView::update);
    update();
}

GitRepositoryView::~GitRepositoryView()
{
    // Closed while the view's widgets still exist; they and the members are destroyed only after
    // this body.
    m_panel->close();
}

void GitRepositoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing loads. The flag is set before the call, so a show event that arrives
    // during reload() can't start a second load.
    if (!m_shown) {
        m_shown = true;
        m_panel->reload();
    }
}

void GitRepositoryView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    // settings() may be null; the accent text is empty then.
    const QString accentHex = m_window.settings() ? m_window.settings()->accentHex() : QString();
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::pixmap(symbol, Palette::accent(accentHex), 18, devicePixelRatioF()));
    header->addWidget(icon);
    auto* path = new MiddleElidedLabel(this);
    m_header = path;
    header->addWidget(m_header, 1);
    m_progress = new QProgressBar(this);
    // Minimum and maximum both 0 make QProgressBar show an endless busy bar, as no total is known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(80);
    m_progress->setMaximumHeight(10);
    m_progress->setTextVisible(false);
    header->addWidget(m_progress);
    m_cancel = new QPushButton(text(QStringLiteral("Cancel")), this);
    header->addWidget(m_cancel);
    m_refresh = new QPushButton(text(QStringLiteral("Refresh")), this);
    header->addWidget(m_refresh);
    column->addLayout(header);
    connect(m_cancel, &QPushButton::clicked, m_panel, &model::GitPanel::cancel);
    connect(m_refresh, &QPushButton::clicked, m_panel, &model::GitPanel::reload);

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xD7, 0x26, 0x1E));
    m_error->setPalette(red);
    // Room for four lines and 2 pixels more: with a line spacing of 16 that is 66. A longer
    // message is cut there rather than push the pages down.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * 4 + 2);
    column->addWidget(m_error);

    m_pages = new QStackedWidget(this);
    auto* empty = new QWidget(m_pages);
    buildEmptyPage(empty);
    auto* repository = new QWidget(m_pages);
    buildRepositoryPage(repository);
    // update() picks the page by number, 0 for the empty page and 1 for the repository page, so
    // the order of these two calls is fixed.
    m_pages->addWidget(empty);
    m_pages->addWidget(repository);
    column->addWidget(m_pages, 1);
}

void GitRepositoryView::buildRepositoryPage(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_branchRow = new QWidget(page);
    auto* branches = new QHBoxLayout(m_branchRow);
    branches->setContentsMargins(0, 0, 0, 0);
    m_branchMenu = new QToolButton(m_branchRow);
    m_branchMenu->setPopupMode(QToolButton::InstantPopup);
    m_branchMenu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // 200 wide where the row has room; in a narrower sheet it gives way
    // rather than lie under the field beside it.
    m_branchMenu->setMinimumWidth(110);
    m_branchMenu->setMaximumWidth(200);
    m_branchMenu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A tool button doesn't own its menu, hence the parent. The menu object stays, and
    // updateBranches() refills it.
    m_branchMenu->setMenu(new QMenu(m_branchMenu));
    // Takes the spare width before the stretch below, up to 200.
    branches->addWidget(m_branchMenu, 10);
    m_branchName = new QLineEdit(m_branchRow);
    m_branchName->setPlaceholderText(text(QStringLiteral("New branch")));
    m_branchName->setFixedWidth(160);
    branches->addWidget(m_branchName);
    m_create = new QPushButton(text(QStringLiteral("Create")), m_branchRow);
    branches->addWidget(m_create);
    branches->addStretch(1);
    // textEdited reports typing only, so text that update() writes into the field doesn't go back
    // to the panel.
    connect(m_branchName, &QLineEdit::textEdited, m_panel, &model::GitPanel::setBranchName);
    connect(m_create, &QPushButton::clicked, m_panel, &model::GitPanel::createBranch);
    for (const QString& action :
        {QStringLiteral("Fetch"), QStringLiteral("Pull"), QStringLiteral("Push"), QStringLiteral("Sync")}) {
        auto* button = new QPushButton(text(action), m_branchRow);
        // The object name and the argument of remote() stay English in every language; only the
        // label is translated.
        button->setObjectName(action);
        branches->addWidget(button);
        connect(button, &QPushButton::clicked, m_panel, [this, action] { m_panel->remote(action); });
    }
    column->addWidget(m_branchRow);

    auto* picker = new QHBoxLayout;
    picker->addWidget(new QLabel(text(QStringLiteral("View")), page));
    m_tabs = new QButtonGroup(page);
    for (int i = 0; i < tabNames.size(); ++i) {
        auto* segment = new QPushButton(text(tabNames[i]), page);
        segment->setCheckable(true);
        // The group is exclusive by default, so checking one segment unchecks the others.
        // idClicked comes from clicks, not from the setChecked() in update().
        m_tabs->addButton(segment, i);
        picker->addWidget(segment);
    }
    picker->addStretch(1);
    column->addLayout(picker);
    connect(m_tabs, &QButtonGroup::idClicked, m_panel, [this](int id) { m_panel->setTab(tabNames.value(id)); });

    m_tabPages = new QStackedWidget(page);
    auto* changes = new QWidget(m_tabPages);
    auto* changesColumn = new QVBoxLayout(changes);
    changesColumn->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, changes);
    auto* left = new QWidget(split);
    left->setMinimumWidth(340);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    m_rows = new QStandardItemModel(0, 2, left);
    m_rows->setHorizontalHeaderLabels({text(QStringLiteral("Status")), text(QStringLiteral("File"))});
    m_table = new QTableView(left);
    // setModel() installs a new selection model, so the connection to selectionChanged further
    // down has to come after it.
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->setColumnWidth(0, 50);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    leftColumn->addWidget(m_table, 1);
    auto* stageRow = new QHBoxLayout;
    m_stageSelected = new QPushButton(text(QStringLiteral("Stage selected")), left);
    m_unstage = new QPushButton(text(QStringLiteral("Unstage")), left);
    m_stageAll = new QPushButton(text(QStringLiteral("Stage all")), left);
    stageRow->addWidget(m_stageSelected);
    stageRow->addWidget(m_unstage);
    stageRow->addWidget(m_stageAll);
    stageRow->addStretch(1);
    leftColumn->addLayout(stageRow);
    connect(m_stageSelected, &QPushButton::clicked, m_panel, &model::GitPanel::stageSelected);
    connect(m_unstage, &QPushButton::clicked, m_panel, &model::GitPanel::unstageSelected);
    connect(m_stageAll, &QPushButton::clicked, m_panel, &model::GitPanel::stageAll);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QStringList paths;
        // The row number leads to the real path in m_shownChanges. The cell's text can't serve, as
        // visibleName() may have altered it.
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows(1)) {
            const auto row = std::size_t(index.row());
            if (row < m_shownChanges.size())
                paths << m_shownChanges[row].path;
        }
        m_panel->setSelected(paths);
    });

    auto* right = new QWidget(split);
    right->setMinimumWidth(300);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(8, 8, 8, 8);
    m_stagedSwitch = new QCheckBox(text(QStringLiteral("Show staged diff")), right);
    rightColumn->addWidget(m_stagedSwitch);
    m_detail = monospacedText(11, right);
    m_detail->setObjectName(QStringLiteral("gitDiff"));
    rightColumn->addWidget(m_detail, 1);
    connect(m_stagedSwitch, &QCheckBox::toggled, m_panel, &model::GitPanel::setStagedDiff);
    split->addWidget(left);
    split->addWidget(right);
    changesColumn->addWidget(split, 1);

    auto* commitRow = new QHBoxLayout;
    m_commitMessage = new QLineEdit(changes);
    m_commitMessage->setPlaceholderText(text(QStringLiteral("Commit message")));
    m_commit = new QPushButton(text(QStringLiteral("Commit staged")), changes);
    // When the view sits in a dialog, Enter in the message field presses this button.
    m_commit->setDefault(true);
    commitRow->addWidget(m_commitMessage, 1);
    commitRow->addWidget(m_commit);
    changesColumn->addLayout(commitRow);
    connect(m_commitMessage, &QLineEdit::textEdited, m_panel, &model::GitPanel::setCommitMessage);
    connect(m_commit, &QPushButton::clicked, m_panel, &model::GitPanel::commit);
    auto* note = new QLabel(text(model::GitPanel::hooksNote), changes);
    note->setFont(ExplorerFont::font(11));
    note->setWordWrap(true);
    QPalette dim = note->palette();
    dim.setColor(QPalette::WindowText, Palette::secondary(Palette::isDark(this)));
    note->setPalette(dim);
    changesColumn->addWidget(note);

    m_text = monospacedText(12, m_tabPages);
    m_text->setObjectName(QStringLiteral("gitHistory"));
    // monospacedText() turns wrapping off, which keeps the lines of a diff whole; the log and the
    // remotes wrap at the widget's width instead.
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Page 0 is Changes. Page 1 is one text view that History and Remotes share, and update()
    // fills it for the chosen tab.
    m_tabPages->addWidget(changes);
    m_tabPages->addWidget(m_text);
    column->addWidget(m_tabPages, 1);
}

void GitRepositoryView::buildEmptyPage(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* image = new QLabel(page);
    image->setPixmap(Symbols::pixmap(symbol, Palette::secondary(Palette::isDark(this)), 38, devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
    auto* hint = new QLabel(text(QStringLiteral("Open a repository, initialize this folder, or clone a repository.")), page);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    m_initialize = new QPushButton(text(QStringLiteral("Initialize repository here")), page);
    column->addWidget(m_initialize, 0, Qt::AlignHCenter);
    connect(m_initialize, &QPushButton::clicked, m_panel, &model::GitPanel::initialize);
    auto* cloneRow = new QWidget(page);
    cloneRow->setMaximumWidth(650);
    auto* clone = new QHBoxLayout(cloneRow);
    clone->setContentsMargins(0, 0, 0, 0);
    m_cloneUrl = new QLineEdit(cloneRow);
    m_cloneUrl->setPlaceholderText(text(QStringLiteral("Repository URL")));
    m_clone = new QPushButton(text(QStringLiteral("Clone…")), cloneRow);
    clone->addWidget(m_cloneUrl, 1);
    clone->addWidget(m_clone);
    // As wide as the panel allows up to its maximum, centred: an address
    // needs the room.
    cloneRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* centred = new QHBoxLayout;
    // The stretches have factor 0 and the row has 1, so the row grows first and the stretches take
    // what is left beyond its 650.
    centred->addStretch(0);
    centred->addWidget(cloneRow, 1);
    centred->addStretch(0);
    column->addLayout(centred);
    column->addStretch(1);
    connect(m_cloneUrl, &QLineEdit::textEdited, m_panel, &model::GitPanel::setCloneUrl);
    connect(m_clone, &QPushButton::clicked, m_panel, &model::GitPanel::clone);
}

void GitRepositoryView::update()
{
    const model::GitPanel& panel = *m_panel;
    const bool busy = panel.busy();
    // The cast holds because build() puts a MiddleElidedLabel into m_header; any other label there
    // would make it undefined behaviour.
    static_cast<MiddleElidedLabel*>(m_header)->setFullText(shared::visibleName(panel.headerPath()));
    m_progress->setVisible(busy);
    m_cancel->setVisible(busy);
    m_refresh->setEnabled(!busy);
    m_error->setVisible(panel.error().has_value());
    if (panel.error())
        m_error->setText(shared::visibleText(NativeLocalization::text(*panel.error())));

    const auto& repository = panel.repository();
    m_pages->setCurrentIndex(repository ? 1 : 0);
    m_initialize->setEnabled(!busy);
    setField(m_cloneUrl, panel.cloneUrl());
    m_clone->setEnabled(!busy && !panel.cloneUrl().isEmpty());
    // Everything below reads the repository. Without one its page is hidden, and the widgets there
    // keep their last state until a repository is present.
    if (!repository)
        return;

    m_branchRow->setEnabled(!busy);
    setField(m_branchName, panel.branchName());
    // Only the name is tested here: while busy, the disabled row disables the button along with
    // its other children.
    m_create->setEnabled(!panel.branchName().isEmpty());
    updateBranches();
    const int tab = int(tabNames.indexOf(panel.tab()));
    // An unknown tab name gives index -1, for which the group has no button, so the checked
    // segment stays.
    if (m_tabs->button(tab))
        m_tabs->button(tab)->setChecked(true);
    // A checked button barely differs from the others in the dark
    // appearance: the chosen view is filled with the accent colour.
    const QString accentHex = m_window.settings() ? m_window.settings()->accentHex() : QString();
    for (QAbstractButton* segment : m_tabs->buttons()) {
        // Starting from the view's own palette each time takes the accent off a segment that is no
        // longer checked.
        QPalette colours = palette();
        if (segment->isChecked()) {
            colours.setColor(QPalette::Button, Palette::accent(accentHex));
            colours.setColor(QPalette::ButtonText, Qt::white);
        }
        segment->setPalette(colours);
    }
    m_tabPages->setCurrentIndex(panel.tab() == u"Changes" ? 0 : 1);
    if (panel.tab() != u"Changes")
        setPlain(m_text, panel.tab() == u"History" ? repository->log : repository->remotes);

    updateChanges();
    const bool none = panel.actionable().isEmpty();
    m_stageSelected->setEnabled(!none && !busy);
    m_unstage->setEnabled(!none && !busy);
    m_stageAll->setEnabled(!busy);
    // setChecked() emits toggled, which hands the panel back the value it already holds.
    if (m_stagedSwitch->isChecked() != panel.stagedDiff())
        m_stagedSwitch->setChecked(panel.stagedDiff());
    // Compared in raw form, so an unchanged diff needs neither the conversion by visibleText() nor
    // a copy of the text out of the view.
    if (m_shownDetail != panel.detail()) {
        m_shownDetail = panel.detail();
        setPlain(m_detail, m_shownDetail);
    }
    setField(m_commitMessage, panel.commitMessage());
    m_commit->setEnabled(panel.canCommit());
}

void GitRepositoryView::updateBranches()
{
    const auto& repository = *m_panel->repository();
    // The caller has already made sure that there is a repository. Rebuilding only on a change
    // keeps an unrelated update from emptying the menu while it is open.
    if (repository.branch == m_shownBranch && repository.branches == m_shownBranches)
        return;
    m_shownBranch = repository.branch;
    m_shownBranches = repository.branches;
    m_branchMenu->setText(shared::visibleName(repository.branch));
    QMenu* menu = m_branchMenu->menu();
    menu->clear();
    for (const QString& name : repository.branches) {
        QAction* item = menu->addAction(shared::visibleName(name));
        // The captured name is the real one, while the label may differ from it through
        // visibleName(). clear() above deletes the old items and with them their connections.
        connect(item, &QAction::triggered, m_panel, [this, name] { m_panel->switchBranch(name); });
    }
}

void GitRepositoryView::updateChanges()
{
    const auto& changes = m_panel->repository()->changes;
    if (changes == m_shownChanges)
        return;
    // Stored together with the new rows, because the selection handler finds paths by row number
    // in this list.
    m_shownChanges = changes;
    // Removing selected rows would emit selectionChanged and hand the panel an empty selection
    // before the loop below reads selected().
    const QSignalBlocker quiet(m_table->selectionModel());
    m_rows->setRowCount(0);
    m_rows->setRowCount(int(changes.size()));
    // The table's own size in pixels, as the interface font counts: its
    // font may be set in pixels, which leaves no point size.
    const QFont fixed = ExplorerFont::font(QFontInfo(m_table->font()).pixelSize(), QFont::Normal, true);
    // Built by path, not by row: with "b" selected in a, b, c, a new list b, c selects row 0. A
    // path that is gone is left out.
    QItemSelection keep;
    for (int row = 0; row < int(changes.size()); ++row) {
        const git::GitChange& change = changes[std::size_t(row)];
        auto* status = new QStandardItem(change.status());
        status->setFont(fixed);
        m_rows->setItem(row, 0, status);
        m_rows->setItem(row, 1, new QStandardItem(shared::visibleName(change.path)));
        if (m_panel->selected().contains(change.path))
            keep.select(m_rows->index(row, 0), m_rows->index(row, 1));
    }
    // The selection is the user's: a new snapshot keeps the paths it still has.
    m_table->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
}

// Returns while the dialog is still open. The answer comes later from the finished handler, with
// the chosen path or, on cancel, with no value.
void GitRepositoryView::chooseDestination(const QString& title, const QString& prompt, const QString& suggestedName,
    const QString& folder, std::function<void(std::optional<QString>)> answer)
{
    auto* dialog = new QFileDialog(this, title, folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Together with the save mode this lets the user name something that doesn't exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog only picks a path, so a name that already exists brings no question about
    // replacing it.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    dialog->selectFile(suggestedName);
    // The answer is moved into shared storage, so copies of the handler all use the same one.
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(answer));
    connect(dialog, &QFileDialog::finished, this, [dialog, shared](int result) {
        // WA_DeleteOnClose deletes the dialog through the event loop, so it can still be read
        // here. The result is tested as well, since files may be selected when the user cancels.
        const QStringList files = dialog->selectedFiles();
        (*shared)(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first())
                                                                   : std::nullopt);
    });
    dialog->open();
}

} // namespace tarnwick::views
