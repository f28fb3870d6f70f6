/*
 * Computes new names for the requested items from one pattern and queues the renaming as a single
 * job. Names and folder kinds are read once at construction and kept in lists parallel to the
 * request's items, so one index serves all three. Setters store a changed value and emit
 * changed(); proposals() then works the names out anew from the current fields. rename() takes
 * those same proposals, hands them to the window's queue and dismisses the tool.
 */
#include "model/tools/bulkrenametool.h"

#include "model/window/mainpageviewmodel.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "shared/listeditem.h"
#include "storage/storageservice.h"

#include <algorithm>

namespace tarnwick::model {

const QString BulkRenameTool::numbered = QStringLiteral("Numbered names");
const QString BulkRenameTool::findReplace = QStringLiteral("Find and replace");
const QString BulkRenameTool::prefix = QStringLiteral("Add prefix");
const QString BulkRenameTool::suffix = QStringLiteral("Add suffix");

namespace {

QString lastComponent(const QUrl& url)
{
    return platform::Paths::lastComponent(platform::Paths::trimmed(platform::Paths::localPath(url)));
}

// A folder that is no package; an item that cannot be read counts as a file.
std::vector<bool> readPlainFolders(const std::vector<QUrl>& urls)
{
    std::vector<bool> plain;
    plain.reserve(urls.size());
    for (const QUrl& url : urls) {
        try {
            plain.push_back(shared::ListedItem::fromUrl(url).isBrowsable());
        } catch (const platform::Error&) {
            plain.push_back(false);
        }
    }
    return plain;
}

} // namespace

// The folder kinds are read from m_request because the parameter has been moved from by then. This
// relies on m_request being declared before m_plainFolders.
BulkRenameTool::BulkRenameTool(MainPageViewModel& window, ToolRequest request, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_request(std::move(request))
    , m_mode(numbered)
    , m_base(QStringLiteral("File"))
    , m_plainFolders(readPlainFolders(m_request.urls))
{
    for (const QUrl& url : m_request.urls)
        m_names.append(lastComponent(url));
    // canRename() depends on the window's running operation, so a change there has to refresh the
    // form as well.
    connect(&m_window, &MainPageViewModel::operationsChanged, this, &BulkRenameTool::changed);
}

QStringList BulkRenameTool::modes()
{
    return {numbered, findReplace, prefix, suffix};
}

QString BulkRenameTool::proposedName(const QString& name, bool plainFolder, const QString& mode, const QString& base,
    const QString& replacement, int number)
{
    // Only the last dot counts: "a.tar.gz" has the stem "a.tar" and the extension "gz". A name
    // ending in a dot has an empty extension and is treated as all stem, which keeps its dot.
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts a hidden name, not an extension.
    const QString extension = plainFolder || dot <= 0 ? QString() : name.mid(dot + 1);
    const QString stem = extension.isEmpty() ? name : name.left(dot);
    QString newStem;
    // An empty search text must leave the stem alone, because QString::replace would insert the
    // replacement around every character. A mode that matches none of the three tests gives
    // numbered names: "photo.jpg" with base "File" and number 1 becomes "File (1).jpg".
    if (mode == findReplace)
        newStem = base.isEmpty() ? stem : QString(stem).replace(base, replacement, Qt::CaseSensitive);
    else if (mode == prefix)
        newStem = base + stem;
    else if (mode == suffix)
        newStem = stem + base;
    else
        newStem = base + QStringLiteral(" (") + QString::number(number) + u')';
    return extension.isEmpty() ? newStem : newStem + u'.' + extension;
}

void BulkRenameTool::setMode(const QString& mode)
{
    if (m_mode != mode) {
        m_mode = mode;
        emit changed();
    }
}

void BulkRenameTool::setBase(const QString& base)
{
    if (m_base != base) {
        m_base = base;
        emit changed();
    }
}

void BulkRenameTool::setReplacement(const QString& replacement)
{
    if (m_replacement != replacement) {
        m_replacement = replacement;
        emit changed();
    }
}

void BulkRenameTool::setStart(int start)
{
    // Clamping comes before the comparison, so an out-of-range entry that lands on the current
    // value emits nothing.
    start = std::clamp(start, 0, maximumStart);
    if (m_start != start) {
        m_start = start;
        emit changed();
    }
}

std::vector<storage::RenameProposal> BulkRenameTool::proposals() const
{
    std::vector<storage::RenameProposal> list;
    list.reserve(m_request.urls.size());
    // Numbers follow request order: with a start of 5, three items get 5, 6 and 7.
    for (std::size_t i = 0; i < m_request.urls.size(); ++i)
        list.push_back({m_request.urls[i],
            proposedName(m_names[qsizetype(i)], m_plainFolders[i], m_mode, m_base, m_replacement, int(i) + m_start)});
    return list;
}

bool BulkRenameTool::canRename() const
{
    return !m_request.urls.empty() && !m_window.operationTitle();
}

void BulkRenameTool::rename()
{
    if (!canRename())
        return;
    // The names the preview shows, with no file system call per item.
    auto proposals = this->proposals();
    PendingOperation job;
    job.title = QStringLiteral("Renaming items");
    job.pane = m_window.activePaneShared();
    job.recordingUndo = true;
    // The job captures the window and its own proposals but not this tool, which is dismissed
    // right after queueing. The window must outlive the job.
    job.action = [window = &m_window, proposals = std::move(proposals)](const platform::CancelToken& cancel) {
        return window->storage().bulkRename(proposals, cancel);
    };
    m_window.enqueue(std::move(job));
    m_window.dismissTool(m_request.id);
}

void BulkRenameTool::cancel()
{
    m_window.dismissTool(m_request.id);
}

} // namespace tarnwick::model
