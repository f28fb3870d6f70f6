/*
 * Lists the subfolders of one path segment in a popover and navigates the pane to the one clicked.
 * setShowing() creates the popover and calls load(), which reads the names from an archive's
 * entries, a remote request or the local disk. Each source ends in finish(), which filters and
 * sorts the names and has render() rebuild the content. Closing and loading both advance
 * m_generation, so an answer counts only if nothing has been closed or reloaded since it was asked
 * for. Disk reading runs on a worker pool; the widgets are touched only from the callbacks.
 */
#include "views/frame/breadcrumbfolders.h"

#include "platform/error.h"
#include "platform/hiddenfiles.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "views/look/fileicons.h"
#include "views/dialogs/plainmessage.h"
#include "views/look/visiblename.h"

#include <QFrame>
#include <QFutureWatcher>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace tarnwick::views {

namespace Paths = platform::Paths;
using shared::NativeLocalization;

namespace {

// The list grows with its rows up to 288, which is eight rows of 36, and scrolls beyond that.
constexpr int rowHeight = 36;
constexpr int listHeight = 288;

// What the pool thread hands back: names or an error text. Failures travel as text, so no platform
// error has to cross the future.
struct Listing {
    QStringList names;
    QString error;
};

} // namespace

BreadcrumbFolders::BreadcrumbFolders(
    model::PaneViewModel& pane, QUrl url, WindowActions::RemoteFolders remote, QWidget* parent)
    : QToolButton(parent)
    , m_pane(&pane)
    , m_url(std::move(url))
    , m_remote(std::move(remote))
{
    setObjectName(QStringLiteral("folders"));
    setText(QStringLiteral("›"));
    setAutoRaise(true);
    setFixedSize(22, 30);
    setToolTip(NativeLocalization::text(QStringLiteral("Folders")));
    connect(this, &QToolButton::clicked, this, [this] { setShowing(!showing()); });
}

BreadcrumbFolders::~BreadcrumbFolders()
{
    // The popover has no parent widget, so nothing else would delete it together with the button.
    delete m_popover;
}

void BreadcrumbFolders::setShowing(bool showing)
{
    if (showing == this->showing())
        return;
    if (!showing) {
        // Closing cancels the listing: whatever it brings later is dropped.
        ++m_generation;
        m_loading = false;
        // The members are cleared before hide(), because hiding sends the Hide event to
        // eventFilter(). With m_popover already null the filter no longer matches, and the closing
        // does not run a second time.
        QFrame* popover = m_popover;
        m_popover = nullptr;
        m_content = nullptr;
        popover->hide();
        // Deletion is deferred because closing can start inside the popover's own Hide event or in
        // a click on one of its rows.
        popover->deleteLater();
        emit contentChanged();
        return;
    }
    m_popover = new QFrame(nullptr, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("foldersPopover"));
    m_popover->setFrameShape(QFrame::StyledPanel);
    m_popover->setFixedWidth(260);
    // Closing the window must not delete it, as setShowing() and the destructor do that.
    m_popover->setAttribute(Qt::WA_DeleteOnClose, false);
    m_popover->installEventFilter(this);
    m_content = new QVBoxLayout(m_popover);
    m_content->setContentsMargins(4, 4, 4, 4);
    m_content->setSpacing(4);
    m_popover->move(mapToGlobal(QPoint(0, height())));
    m_popover->show();
    // Comes last, since render() needs m_content and finish() drops any result that finds no
    // popover.
    load();
}

bool BreadcrumbFolders::eventFilter(QObject* watched, QEvent* event)
{
    // A popup hides itself on a click outside or Escape: that closes it.
    if (watched == m_popover && event->type() == QEvent::Hide)
        setShowing(false);
    return QToolButton::eventFilter(watched, event);
}

// Keeps only names that can stand as one path component: "a.b" stays, while "", "..", and "a/b"
// go.
QStringList BreadcrumbFolders::singleComponents(QStringList names)
{
    names.removeIf([](const QString& name) {
        return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')) || name.contains(QChar(0));
    });
    return names;
}

void BreadcrumbFolders::sortNames(QStringList& names)
{
    // Names that compare as equal keep the order in which they were listed.
    std::stable_sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return platform::TextMatching::localizedStandardCompare(a, b) < 0; });
}

// Derives folders from the member paths, so a folder without an entry of its own is found too. For
// "/docs", the member "docs/a/b.txt" leaves the pieces "a" and "b.txt" and yields "a"; the plain
// file "docs/readme" leaves one piece and is skipped, and "docs/" itself leaves none.
QStringList BreadcrumbFolders::archiveFolders(const std::vector<model::ArchiveMember>& entries, const QString& path)
{
    // The closing slash keeps "docs2/x" from matching "/docs". At the root the prefix is empty and
    // every member matches.
    const QString prefix = path == QLatin1String("/") ? QString() : path.mid(1) + QLatin1Char('/');
    QStringList names;
    QSet<QString> seen;
    for (const auto& entry : entries) {
        if (!entry.path.startsWith(prefix))
            continue;
        const QStringList pieces = entry.path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (pieces.isEmpty() || (pieces.size() == 1 && !entry.directory))
            continue;
        if (!seen.contains(pieces.first())) {
            seen.insert(pieces.first());
            names.append(pieces.first());
        }
    }
    return names;
}

QStringList BreadcrumbFolders::localFolders(const QString& path)
{
    const QByteArray encoded = Paths::encode(path);
    const int folder = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        platform::SystemError::throwErrno(path);
    DIR* stream = ::fdopendir(folder);
    if (!stream) {
        // errno is saved first because close() may overwrite it. The descriptor is closed by hand
        // here, since fdopendir() takes it over only on success.
        const int code = errno;
        ::close(folder);
        throw platform::SystemError(code, path);
    }
    // From here closedir() also closes the descriptor, on every way out, so it must not be closed
    // separately.
    std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, ::closedir);
    const QSet<QString> hidden = platform::HiddenFiles::readList(path);
    QStringList names;
    while (const dirent* entry = ::readdir(stream)) {
        const QString name = Paths::decode(entry->d_name);
        if (platform::HiddenFiles::isHidden(name, hidden))
            continue;
        // Links are never followed, even to folders.
        struct stat status {};
        // The check goes through the open folder and the raw name bytes, so it does not depend on
        // the path still leading here or on the decoding. An entry that vanished meanwhile fails
        // the check and is skipped.
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            continue;
        names.append(name);
    }
    return names;
}

void BreadcrumbFolders::load()
{
    // Taking a new number makes the answer of any earlier load stale.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.clear();
    m_folders.clear();
    // Shows the busy bar, as m_loading is set and the old names and error are gone.
    render();
    if (!m_pane)
        return finish(generation, {}, {});
    const QString path = Paths::localPath(m_url);

    const bool inside = m_pane->isVirtual() && !m_local;
    // The archive's entries are at hand, so the result is shown within this call.
    if (inside && m_pane->archiveUrl())
        return finish(generation, archiveFolders(m_pane->archiveSession().entries(), path), {});

    if (inside) {
        const auto request = m_remote ? m_remote(*m_pane, path) : std::nullopt;
        // Without a remote lister, or when it gives no request, the popover shows the empty-folder
        // text.
        if (!request)
            return finish(generation, {}, {});
        auto* watcher = new QFutureWatcher<QStringList>(this);
        connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            try {
                // result() throws again what the request failed with, so it is read inside the try
                // block; an exception must not leave a slot.
                finish(generation, watcher->result(), {});
            } catch (const platform::Error& error) {
                finish(generation, {}, error.localizedDescription());
            } catch (const std::exception& error) {
                finish(generation, {}, platform::describe(error));
            }
        });
        // The future is set after connecting, so a request that has already finished is still
        // reported.
        watcher->setFuture(*request);
        return;
    }

    auto* watcher = new QFutureWatcher<Listing>(this);
    connect(watcher, &QFutureWatcher<Listing>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        Listing listing = watcher->result();
        finish(generation, std::move(listing.names), listing.error);
    });
    // The task holds a copy of the path and nothing of the button, which may be destroyed while
    // the pool is still reading. The watcher is the button's child, so then no callback comes.
    watcher->setFuture(QtConcurrent::run(platform::workPool(), [path] {
        try {
            return Listing{localFolders(path), {}};
        } catch (const platform::Error& error) {
            return Listing{{}, error.localizedDescription()};
        }
    }));
}

// Takes the answer of every source. If opening took number 1, closing 2 and reopening 3, a late
// answer carrying 1 is dropped and the one carrying 3 is shown.
void BreadcrumbFolders::finish(quint64 generation, QStringList names, const QString& error)
{
    // The user closed or reopened the popover meanwhile.
    if (generation != m_generation || !m_popover)
        return;
    m_loading = false;
    m_error = error;
    // Filtering here covers archive, remote and local names alike.
    m_folders = singleComponents(std::move(names));
    sortNames(m_folders);
    render();
}

// Rebuilds the whole content from the state, looking at loading first, then the error, then the
// names; the empty text is what remains.
void BreadcrumbFolders::render()
{
    if (!m_content)
        return;
    // takeAt() gives up the layout item but not its widget, so both are deleted.
    while (QLayoutItem* item = m_content->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto padded = [](QWidget* widget) {
        widget->setContentsMargins(12, 12, 12, 12);
        return widget;
    };
    if (m_loading) {
        auto* busy = new QProgressBar(m_popover);
        busy->setObjectName(QStringLiteral("busy"));
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumHeight(8);
        m_content->addWidget(padded(busy));
    } else if (!m_error.isEmpty()) {
        auto* label = new QLabel(m_popover);
        setPlainText(label, NativeLocalization::text(m_error));
        label->setObjectName(QStringLiteral("error"));
        label->setWordWrap(true);
        QFont caption = label->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        label->setFont(caption);
        m_content->addWidget(padded(label));
    } else if (!m_folders.isEmpty()) {
        auto* scroll = new QScrollArea(m_popover);
        scroll->setObjectName(QStringLiteral("list"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Three folders give 108, ten give the limit of 288.
        scroll->setFixedHeight(std::min<int>(rowHeight * int(m_folders.size()), listHeight));
        auto* rows = new QWidget;
        auto* layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        const QIcon icon = FileIcons::folder();
        for (const QString& name : m_folders) {
            auto* row = new QToolButton(rows);
            row->setObjectName(QStringLiteral("row"));
            row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            row->setAutoRaise(true);
            row->setIcon(icon);
            row->setIconSize(QSize(18, 18));
            // A button would take "&" as the mark of a shortcut letter.
            row->setText(visibleName(name).replace(u'&', QStringLiteral("&&")));
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // The layout's spacing of 2 makes up the rest of the row height.
            row->setFixedHeight(rowHeight - 2);
            // The click passes the real name, because the button's text may have been altered for
            // display.
            connect(row, &QToolButton::clicked, this, [this, name] { open(name); });
            layout->addWidget(row);
        }
        layout->addStretch(1);
        scroll->setWidget(rows);
        m_content->addWidget(scroll);
    } else {
        auto* label = new QLabel(NativeLocalization::text(QStringLiteral("This folder is empty")), m_popover);
        label->setObjectName(QStringLiteral("empty"));
        label->setForegroundRole(QPalette::PlaceholderText);
        m_content->addWidget(padded(label));
    }
    m_popover->adjustSize();
    emit contentChanged();
}

void BreadcrumbFolders::open(const QString& name)
{
    // The name belongs to the clicked row's connection. It stays valid after this call only
    // because the popover is deleted later, not at once.
    setShowing(false);
    // Names from archives and servers were kept only when they are one
    // component, so the target never leaves the segment's folder.
    if (!m_pane || singleComponents({name}).isEmpty())
        return;
    const QString base = Paths::localPath(m_url);
    // The root already ends in a slash: "/" and "usr" give "/usr", while "/home" and "ann" give
    // "/home/ann".
    const QString path = (base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/')) + name;
    // The same test as in load(), so a folder opens in the place it was listed from.
    if (m_pane->isVirtual() && !m_local)
        m_pane->navigateVirtualPath(path);
    else
        m_pane->navigate(Paths::fileUrl(path));
}

} // namespace tarnwick::views
