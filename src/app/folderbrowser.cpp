/*
 * Shows folder listings in tabs, with the model deciding which folder to open and the widget
 * building the tabs. The model does nothing visible until attach gives it a view. openTab adds an
 * empty table at once, lists the folder on a pool thread and fills the rows back on the main
 * thread. Each tab keeps its folder in a "folder" property, which folderAt reads.
 */
#include "app/folderbrowser.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "storage/directoryservice.h"

#include <QDir>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLocale>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtConcurrent>

namespace tarnwick::app {
namespace {

struct Listed {
    std::vector<shared::ListedItem> items;
    QString failure;
};

Listed listFolder(const QUrl& folder)
{
    // Runs on a pool thread, so it touches no widget. Failures are returned as text so that the
    // tab can display them as a row.
    try {
        return {storage::DirectoryService::list(folder, false).items, {}};
    } catch (const std::exception& error) {
        return {{}, platform::describe(error)};
    }
}

} // namespace

FolderBrowserModel::FolderBrowserModel(const QUrl& folder, QObject* parent)
    : BrowserModel(parent)
    , m_initial(folder.isEmpty() ? platform::Paths::fileUrl(QDir::homePath()) : folder)
{
}

void FolderBrowserModel::attach(FolderBrowser* view)
{
    // The view is stored before the first tab opens, so currentFolder already asks the view while
    // that tab is being added.
    m_view = view;
    view->openTab(m_initial, true);
}

void FolderBrowserModel::newTab(const QUrl& folder, bool activate)
{
    if (m_view)
        m_view->openTab(folder, activate);
}

void FolderBrowserModel::executeShortcut(const QString&) {}

QUrl FolderBrowserModel::currentFolder() const
{
    // Before attach, or once the view is destroyed, the starting folder is the answer.
    return m_view ? m_view->folderAt(m_view->currentIndex()) : m_initial;
}

FolderBrowser::FolderBrowser(QWidget* parent)
    : QTabWidget(parent)
{
    setDocumentMode(true);
    setTabsClosable(true);
    connect(this, &QTabWidget::tabCloseRequested, this, [this](int index) {
        // The last tab stays open. Deleting the page also removes its tab, and it takes the page's
        // model and watcher along.
        if (count() > 1)
            delete widget(index);
    });
}

QUrl FolderBrowser::folderAt(int index) const
{
    const QWidget* page = widget(index);
    return page ? page->property("folder").toUrl() : QUrl();
}

void FolderBrowser::openTab(const QUrl& folder, bool activate)
{
    auto* view = new QTreeView;
    auto* rows = new QStandardItemModel(0, 3, view);
    rows->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Kind")});
    view->setModel(rows);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->setProperty("folder", folder);
    const QString path = platform::Paths::localPath(folder);
    // "/home/ana/Docs" is titled "Docs"; the root is kept whole because its last section would be
    // empty.
    const QString title = path == u"/" ? path : path.section(u'/', -1);
    const int index = addTab(view, platform::Paths::displayText(title));
    setTabToolTip(index, platform::Paths::displayText(path));
    if (activate)
        setCurrentIndex(index);

    // Watcher and connection both belong to the view, so closing the tab early discards the
    // result, although the listing itself runs to its end.
    auto* watcher = new QFutureWatcher<Listed>(view);
    connect(watcher, &QFutureWatcher<Listed>::finished, view, [this, watcher, rows, folder] {
        const Listed listed = watcher->result();
        for (const shared::ListedItem& item : listed.items) {
            QList<QStandardItem*> row{new QStandardItem(platform::Paths::displayText(item.name())),
                new QStandardItem(item.isDirectory() ? QString() : QLocale().formattedDataSize(item.size())),
                new QStandardItem(item.kind())};
            for (QStandardItem* cell : row)
                cell->setEditable(false);
            rows->appendRow(row);
        }
        if (!listed.failure.isEmpty())
            rows->appendRow(new QStandardItem(listed.failure));
        // The local variable hides the signal of the same name, hence this->. A failure row is
        // included in the count.
        emit this->listed(folder, rows->rowCount());
    });
    // Set after connecting, so that a listing that finishes quickly is not missed.
    watcher->setFuture(QtConcurrent::run(listFolder, folder));
}

} // namespace tarnwick::app
