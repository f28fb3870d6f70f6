/*
 * Draws an expandable tree of folders, each row building and owning the rows of its subfolders.
 * Expanding a row starts a listing on the work pool; the result comes back through a future
 * watcher, is filtered and sorted, and is then turned into child rows. A generation number and a
 * cancel token, both renewed around each change of expansion, keep an old listing from reaching
 * the row. Settings, navigation and the current folder are read through a context that parent and
 * child rows share.
 */
#include "views/frame/foldertree.h"

#include "platform/error.h"
#include "platform/serialexecutor.h"
#include "platform/textmatching.h"
#include "views/look/explorerfont.h"
#include "views/look/palette.h"
#include "views/frame/sidebarbutton.h"
#include "views/look/symbols.h"
#include "views/look/tonelabel.h"
#include "views/dialogs/plainmessage.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QtConcurrent>

#include <algorithm>

namespace tarnwick::views {

namespace {

QString treeText(const char* english)
{
    return QCoreApplication::translate("FolderTree", english);
}

// The checked state picks the chevron, down for expanded and right for collapsed, and keyboard
// focus shows only as a stronger color.
class Disclosure : public QAbstractButton {
public:
    explicit Disclosure(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(14, 30);
        setFocusPolicy(Qt::TabFocus);
        setCheckable(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor color = hasFocus() ? Palette::primary(Palette::isDark(this)) : Palette::tertiary(Palette::isDark(this));
        // Centers a 10-point symbol in the 14 by 30 button: 2 + 10 + 2 across and 10 + 10 + 10
        // down.
        Symbols::paint(painter, QRectF(2, 10, 10, 10),
            isChecked() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), color);
    }
};

} // namespace

FolderTreeRow::FolderTreeRow(std::shared_ptr<const FolderTreeContext> context, const QString& title, const QUrl& url,
    const QString& symbol, int depth, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_url(url)
    , m_symbol(symbol)
    , m_depth(depth)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(depth * indentPerLevel, 0, 0, 0);
    header->setSpacing(0);
    m_button = new SidebarButton(title, symbol, false, this);
    m_disclosure = new Disclosure(this);
    header->addWidget(m_button, 1);
    header->addWidget(m_disclosure);
    column->addLayout(header);

    m_progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as the listing reports no progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 6);
    m_progress->setAccessibleName(treeText("Loading…"));
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins((depth + 1) * indentPerLevel + 25, 2, 0, 2);
    progressRow->addWidget(m_progress);
    progressRow->addStretch();
    column->addLayout(progressRow);

    m_failureLabel = new ToneLabel(QString(), ToneLabel::Tone::secondary, this);
    m_failureLabel->setFont(ExplorerFont::font(10));
    m_failureLabel->setWordWrap(true);
    // Room for two lines of text; with a line spacing of 12 the limit is 26.
    m_failureLabel->setMaximumHeight(m_failureLabel->fontMetrics().lineSpacing() * 2 + 2);
    m_failureLabel->setContentsMargins(25, 0, 0, 0);
    column->addWidget(m_failureLabel);

    m_childBox = new QWidget(this);
    m_childLayout = new QVBoxLayout(m_childBox);
    m_childLayout->setContentsMargins(0, 0, 0, 0);
    m_childLayout->setSpacing(1);
    column->addWidget(m_childBox);

    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (m_context->navigate)
            m_context->navigate(m_url);
    });
    // The click has already toggled the button's own check mark; updateParts() sets it again from
    // m_expanded, which decides.
    connect(m_disclosure, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    refreshSelection();
    updateParts();
}

FolderTreeRow::~FolderTreeRow()
{
    // The worker can outlive the row, so it is told to stop here; the watcher goes with the row as
    // its child.
    m_cancel.cancel();
}

void FolderTreeRow::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // A change of the expansion cancels the running listing first.
    m_cancel.cancel();
    // Makes any running listing stale. One started at generation 5 finds 6 after a collapse and 7
    // after a new expansion, and is dropped either way.
    ++m_generation;
    // A dropped result never gets to apply(), so the flag has to be cleared here.
    m_loading = false;
    if (m_expanded)
        load();
    updateParts();
}

void FolderTreeRow::load()
{
    m_loading = true;
    m_failure.reset();
    // The former token was cancelled by setExpanded(), so each listing needs a fresh one.
    m_cancel = platform::CancelToken();
    const quint64 generation = m_generation;
    // Either setting asks for hidden entries; subfolders() later separates dotfiles from other
    // hidden folders.
    const bool hidden = (m_context->showHidden && m_context->showHidden())
        || (m_context->showDotfiles && m_context->showDotfiles());
    const platform::CancelToken cancel = m_cancel;
    auto list = m_context->list;
    const QUrl url = m_url;
    auto* watcher = new QFutureWatcher<std::optional<storage::DirectoryListing>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Collapsed, expanded again or gone meanwhile: the result is stale.
        if (generation != m_generation)
            return;
        apply(watcher->result());
    });
    // The worker captures copies and no row, since the row may be deleted while it runs.
    watcher->setFuture(QtConcurrent::run(platform::workPool(), [list, url, hidden, cancel]() -> std::optional<storage::DirectoryListing> {
        try {
            return list ? list(url, hidden, cancel) : storage::DirectoryService::list(url, hidden, cancel);
        } catch (...) {
            // Any exception, whatever its type, becomes an empty result, which apply() shows as a
            // failure.
            return std::nullopt;
        }
    }));
}

void FolderTreeRow::apply(const std::optional<storage::DirectoryListing>& listing)
{
    m_loading = false;
    if (!listing) {
        // Rows of an earlier successful listing are left in place.
        m_failure = QStringLiteral("Folder unavailable");
    } else {
        m_children = subfolders(listing->items, m_context->showHidden && m_context->showHidden(),
            m_context->showDotfiles && m_context->showDotfiles());
        rebuildChildren();
    }
    updateParts();
    emit loaded();
}

std::vector<shared::ListedItem> FolderTreeRow::subfolders(
    const std::vector<shared::ListedItem>& items, bool showHidden, bool showDotfiles)
{
    std::vector<shared::ListedItem> result;
    for (const shared::ListedItem& item : items) {
        // Skipping links also keeps a link to a parent folder from making the tree endless.
        if (!item.isDirectory() || item.isPackage() || item.isSymbolicLink())
            continue;
        // A leading dot makes showDotfiles decide alone, even for an item flagged hidden;
        // showHidden decides only for flagged names without a dot.
        const bool visible = item.name().startsWith(QLatin1Char('.')) ? showDotfiles : (!item.isHidden() || showHidden);
        if (visible)
            result.push_back(item);
    }
    std::stable_sort(result.begin(), result.end(), [](const shared::ListedItem& a, const shared::ListedItem& b) {
        return platform::TextMatching::localizedStandardCompare(a.name(), b.name()) < 0;
    });
    return result;
}

void FolderTreeRow::rebuildChildren()
{
    // Rows keep their own state while their folder stays listed.
    std::vector<FolderTreeRow*> rows;
    for (const shared::ListedItem& item : m_children) {
        auto existing = std::find_if(m_rows.begin(), m_rows.end(), [&](FolderTreeRow* row) { return row->url() == item.url(); });
        if (existing != m_rows.end()) {
            rows.push_back(*existing);
            // Taking matched rows out leaves in m_rows just those whose folder is no longer
            // listed, which are deleted below.
            m_rows.erase(existing);
        } else {
            rows.push_back(new FolderTreeRow(m_context, item.name(), item.url(), QStringLiteral("folder"), m_depth + 1, m_childBox));
        }
    }
    for (FolderTreeRow* gone : m_rows)
        delete gone;
    m_rows = rows;
    for (FolderTreeRow* row : m_rows) {
        // Adding every row again puts kept and new ones in sorted order: with A and C kept and B
        // new, the layout becomes A, B, C.
        m_childLayout->removeWidget(row);
        m_childLayout->addWidget(row);
    }
}

void FolderTreeRow::refreshSelection()
{
    const std::optional<QUrl> current = m_context->current ? m_context->current() : std::nullopt;
    m_button->setSelected(current && *current == m_url);
    // Collapsed rows keep their children, so these are updated too and are right when shown again.
    for (FolderTreeRow* row : m_rows)
        row->refreshSelection();
}

void FolderTreeRow::updateParts()
{
    // setChecked() doesn't emit clicked, so this can't lead back into setExpanded().
    static_cast<QAbstractButton*>(m_disclosure)->setChecked(m_expanded);
    const QString tip = m_expanded ? treeText("Collapse folder") : treeText("Expand folder");
    m_disclosure->setToolTip(tip);
    m_disclosure->setAccessibleName(tip);
    m_progress->setVisible(m_expanded && m_loading);
    setPlainText(m_failureLabel, m_failure.value_or(QString()));
    m_failureLabel->setVisible(m_expanded && m_failure.has_value());
    m_childBox->setVisible(m_expanded && !m_rows.empty());
}

} // namespace tarnwick::views
