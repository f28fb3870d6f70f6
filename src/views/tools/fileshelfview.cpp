/*
 * Shows the shelf's entries and turns the selected rows into requests to the shelf or the window.
 * The rows are a copy of the shelf: the view does not edit them itself but asks the shelf or
 * window to act, and the shelf's changed signal leads to reload(), which rebuilds the list. Each
 * row carries its URL as data, and both the actions and the restored selection go by that URL.
 * updateButtons() derives what is enabled from the selections and from whether an operation is
 * running.
 */
#include "views/tools/fileshelfview.h"

#include "model/pane/paneviewmodel.h"
#include "model/tools/shelfstore.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/look/tonelabel.h"
#include "views/look/visiblename.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

FileShelfView::FileShelfView(
    model::MainPageViewModel& window, model::ShelfStore& shelf, QUrl destination, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_shelf(shelf)
    , m_destination(std::move(destination))
{
    setObjectName(QStringLiteral("shelf"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* description = new ToneLabel(
        localized(QStringLiteral("Collect file references from different folders, then copy or move them together.")),
        ToneLabel::Tone::secondary, this);
    description->setWordWrap(true);
    column->addWidget(description);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("shelfItems"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setIconSize(QSize(22, 22));
    m_list->setAccessibleName(localized(QStringLiteral("File shelf")));
    column->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_add = new DialogButton(QStringLiteral("Add current selection"), DialogButton::Role::secondary, this);
    m_remove = new DialogButton(QStringLiteral("Remove references"), DialogButton::Role::secondary, this);
    m_copy = new DialogButton(QStringLiteral("Copy here"), DialogButton::Role::secondary, this);
    m_move = new DialogButton(QStringLiteral("Move here"), DialogButton::Role::primary, this);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_move);
    column->addLayout(buttons);

    const QString folder = platform::Paths::localPath(m_destination);
    auto* line = new QLabel(localized(QStringLiteral("Destination: ") + visibleName(folder)), this);
    // A label otherwise guesses its format, and a folder name containing tags could be rendered as
    // rich text.
    line->setTextFormat(Qt::PlainText);
    line->setFont(ExplorerFont::font(11));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(line);

    connect(&m_shelf, &model::ShelfStore::changed, this, &FileShelfView::reload);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &FileShelfView::updateButtons);
    // An operation starting or ending changes whether copy and move are available, even if no row
    // selection changes.
    connect(&m_window, &model::MainPageViewModel::operationsChanged, this, &FileShelfView::updateButtons);
    connect(m_add, &QPushButton::clicked, this, [this] { m_window.addSelectionToShelf(); });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // The URLs are collected before the shelf is told, because its changed signal runs
        // reload(), which deletes these list items.
        QSet<QUrl> chosen;
        for (auto* item : m_list->selectedItems())
            chosen.insert(item->data(Qt::UserRole).toUrl());
        m_shelf.remove(chosen);
    });
    connect(m_copy, &QPushButton::clicked, this, [this] { transfer(false); });
    connect(m_move, &QPushButton::clicked, this, [this] { transfer(true); });
    reload();
}

void FileShelfView::reload()
{
    // clear() deletes the items and their selection with them, so the selected URLs are kept
    // aside. With b and c selected and b removed from the shelf, c is selected again and b simply
    // finds no row.
    QSet<QUrl> selected;
    for (auto* item : m_list->selectedItems())
        selected.insert(item->data(Qt::UserRole).toUrl());
    m_list->clear();
    for (const QUrl& url : m_shelf.urls()) {
        const QString path = platform::Paths::localPath(url);
        // isDir() asks the disk and is false for a path that no longer exists, so a vanished
        // folder gets its icon as a file would.
        const QFileInfo info(path);
        // Giving the list as parent appends the row at once. setSelected() below needs that, as it
        // has no effect on an item outside a list.
        auto* row = new QListWidgetItem(FileIcons::forName(info.fileName(), info.isDir()),
            visibleName(platform::Paths::lastComponent(path)) + QStringLiteral("    ")
                + visibleName(platform::Paths::parentOf(path)),
            m_list);
        // The visible text is altered for display and cannot be turned back into a path, so the
        // URL travels with the row.
        row->setData(Qt::UserRole, url);
        row->setToolTip(visibleName(path));
        row->setSelected(selected.contains(url));
    }
    // Needed even though selecting a row also triggers it: if no row is selected again, the
    // buttons must still drop their old state.
    updateButtons();
}

void FileShelfView::updateButtons()
{
    // Removing references needs only chosen rows, while copy and move also need the window to be
    // idle. With two rows selected during a running operation, remove is enabled and the other two
    // are not.
    const bool chosen = !m_list->selectedItems().isEmpty();
    const bool idle = !m_window.operationTitle();
    m_add->setEnabled(!m_window.activePane().selection().isEmpty());
    m_remove->setEnabled(chosen);
    m_copy->setEnabled(chosen && idle);
    m_move->setEnabled(chosen && idle);
}

void FileShelfView::transfer(bool move)
{
    // A set has no order, so the transfer does not follow the order of the rows.
    QSet<QUrl> chosen;
    for (auto* item : m_list->selectedItems())
        chosen.insert(item->data(Qt::UserRole).toUrl());
    m_window.transferFromShelf(chosen, move, m_destination);
}

} // namespace tarnwick::views
