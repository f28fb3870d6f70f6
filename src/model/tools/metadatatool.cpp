/*
 * Reads the first item's permission bits or tags on the calling thread, or hashes it on the work
 * pool, and later writes the edited text to the request's items. initialize() has to run before
 * apply(), because it records the identity that apply() passes on. Both background jobs work on
 * captured values, turn exceptions into text and leave the state changes to a continuation. m_busy
 * is set before a job starts and cleared when its result comes back, and apply() does nothing
 * while it is set.
 */
#include "model/tools/metadatatool.h"

#include "model/settings/settingsservice.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "storage/findertags.h"

#include <QPointer>
#include <QtConcurrent>

#include <sys/stat.h>

namespace tarnwick::model {

using storage::MetadataService;

const QString MetadataTool::calculating = QStringLiteral("Calculating hashes…");

namespace {

QString lastComponent(const QUrl& url)
{
    return platform::Paths::lastComponent(platform::Paths::trimmed(platform::Paths::localPath(url)));
}

// Only spaces and tabs go, unlike QString::trimmed(), which strips line breaks too. For " a\t"
// start stops at 1 and end at 2, which leaves "a"; a piece of nothing but blanks gives an empty
// text.
QString trimmedBlanks(const QString& piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(piece.at(start)))
        ++start;
    while (end > start && blank(piece.at(end - 1)))
        --end;
    return piece.mid(start, end - start);
}

} // namespace

// m_page is chosen from m_request, not from the moved-from parameter; this relies on m_request
// being declared before m_page. A kind other than tags or hashes lands on the permissions page.
MetadataTool::MetadataTool(
    MainPageViewModel& window, ToolRequest request, const SettingsService* settings, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_request(std::move(request))
    , m_settings(settings)
    , m_page(m_request.kind == ToolKind::tags ? Page::tags
              : m_request.kind == ToolKind::hashes ? Page::hashes
                                                  : Page::permissions)
{
}

// Asks a running hash job to stop. Its continuation is bound to this object, so no result reaches
// a destroyed tool.
MetadataTool::~MetadataTool()
{
    m_cancel.cancel();
}

QString MetadataTool::report(const storage::FileHashes& hashes)
{
    return QStringLiteral("MD5\n%1\n\nSHA-1\n%2\n\nSHA-256\n%3\n\nSHA-512\n%4")
        .arg(hashes.md5, hashes.sha1, hashes.sha256, hashes.sha512);
}

QStringList MetadataTool::tagNames(const QString& text)
{
    QStringList names;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        const QString name = trimmedBlanks(piece);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString MetadataTool::withTag(const QString& text, const QString& name)
{
    QStringList pieces;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts))
        pieces.append(trimmedBlanks(piece));
    // The comparison is case-sensitive: "Work,Home" with "Red" becomes "Work, Home, Red", and a
    // "red" already there would not keep "Red" out.
    if (!pieces.contains(name))
        pieces.append(name);
    return pieces.join(QStringLiteral(", "));
}

QString MetadataTool::header() const
{
    QStringList names;
    for (const QUrl& url : m_request.urls)
        names.append(lastComponent(url));
    return names.join(QStringLiteral(", "));
}

std::vector<shared::NamedTag> MetadataTool::savedTags() const
{
    return m_settings ? m_settings->namedTags() : std::vector<shared::NamedTag>{};
}

void MetadataTool::setValue(const QString& value)
{
    // An unchanged value emits nothing, so a view that writes back the text it was just given
    // starts no signal loop.
    if (m_value != value) {
        m_value = value;
        emit changed();
    }
}

void MetadataTool::initialize()
{
    if (m_request.urls.empty())
        return;
    const QUrl first = m_request.urls.front();
    const QString path = platform::Paths::localPath(first);
    m_identity = storage::FileIdentity::ofPath(path);
    switch (m_page) {
    case Page::permissions: {
        struct stat status { };
        // lstat describes a symbolic link itself, not the item it points to.
        const bool read = ::lstat(platform::Paths::encode(path).constData(), &status) == 0;
        // The mask drops the file type bits but keeps setuid, setgid and sticky: mode 0100644
        // shows as "644", 0104755 as "4755".
        m_value = QString::asprintf("%03o", read ? unsigned(status.st_mode & 07777) : 0U);
        break;
    }
    case Page::tags:
        try {
            QStringList names;
            for (const QString& tag : storage::NativeTags::read(first))
                names.append(tag.section(u'\n', 0, 0));
            m_value = names.join(QStringLiteral(", "));
        } catch (const std::exception&) {
            m_value.clear();
        }
        break;
    case Page::hashes: {
        m_busy = true;
        m_text = calculating;
        const platform::CancelToken cancel = m_cancel;
        struct Outcome {
            QString text;
        };
        // The worker captures the URL and the token but not the tool. A failure comes back as an
        // Outcome too, so its description is shown where the report would be.
        QtConcurrent::run(platform::workPool(), [first, cancel] {
            try {
                return Outcome{report(MetadataService::hashes(first, cancel))};
            } catch (const std::exception& error) {
                return Outcome{platform::describe(error)};
            }
        }).then(this, [this](const Outcome& outcome) {
            m_text = outcome.text;
            m_busy = false;
            emit changed();
        });
        break;
    }
    }
    emit changed();
}

void MetadataTool::addSavedTag(const QString& name)
{
    setValue(withTag(m_value, name));
}

void MetadataTool::apply()
{
    if (m_busy || m_page == Page::hashes)
        return;
    m_busy = true;
    emit changed();
    // These copies are taken before the worker starts, so later edits don't change a running Apply
    // and the worker never has to read a tool that may be gone.
    const QString value = m_value;
    const auto catalog = savedTags();
    const QList<QUrl> urls(m_request.urls.begin(), m_request.urls.end());
    const bool tags = m_page == Page::tags;
    const auto identity = m_identity;
    // Not tied to the tool: the work goes on when it is closed.
    QtConcurrent::run(platform::workPool(), [value, catalog, urls, tags, identity] {
        try {
            if (tags)
                storage::NativeTags::apply(tagNames(value), catalog, urls, {}, identity);
            else
                MetadataService::setPermissions(value, urls, {}, identity);
            // An empty text stands for success; the continuation tells the two outcomes apart by
            // it.
            return QString();
        } catch (const std::exception& error) {
            return platform::describe(error);
        }
    }).then(&m_window, [window = QPointer(&m_window), self = QPointer(this), id = m_request.id](const QString& failure) {
        // The continuation is bound to the window, so it still runs when the tool has gone.
        // Dismissing the sheet may destroy the tool, which is why self is tested only afterwards.
        if (failure.isEmpty() && window) {
            window->refreshAll();
            window->dismissTool(id);
        }
        if (self)
            self->finish(failure);
    });
}

void MetadataTool::finish(const QString& failure)
{
    // After a success the text is empty, which also clears the message of an earlier failed Apply.
    m_text = failure;
    m_busy = false;
    emit changed();
}

void MetadataTool::cancel()
{
    m_cancel.cancel();
}

} // namespace tarnwick::model
