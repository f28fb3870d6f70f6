/*
 * Edits the saved tags and carries a change to the files before the settings. save() builds a tag
 * from the editor fields and checks it against the saved list; a new tag goes straight into the
 * settings, while an edit or a removal goes through update(), which runs rewrite() on the worker
 * pool. The result comes back in the settings object's thread, where commit() changes the list if
 * no file failed and finish() ends the run. Between the two, m_busy turns away a further save() or
 * remove(). Listeners hear of it all through changed(), which carries no detail.
 */
#include "model/settings/tagmanager.h"

#include "model/settings/settingsservice.h"
#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "storage/findertags.h"
#include "storage/tagindex.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace tarnwick::model {

using shared::NamedTag;

const QString TagManager::partialFailureMessage
    = QStringLiteral("Some files could not be updated. The saved tag was retained so you can retry.");
const QString TagManager::updatedMessage = QStringLiteral("Indexed files updated.");
const QString TagManager::uniqueMessage = QStringLiteral("Tag names must be unique.");

namespace {

// Narrows two indexes from both ends, so inner blanks stay: " \tWork " has 7 characters, start
// stops at 2 and end at 6, giving "Work". Blank text ends with both equal and gives an empty
// string.
QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// A recorded path is acted on only where no folder on its way is a link:
// the list may be older than a link someone put in place of a folder.
bool reachedWithoutLinks(const QString& path)
{
    const QString parent = platform::Paths::parentOf(path);
    // The canonical path has its links resolved, so it equals the parent only when none was on the
    // way. It is empty for a missing folder, which therefore fails too.
    return QFileInfo(parent).canonicalFilePath() == parent;
}

} // namespace

TagManager::TagManager(SettingsService& settings, std::vector<QString> roots, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_roots(std::move(roots))
{
    connect(&m_settings, &SettingsService::namedTagsChanged, this, &TagManager::changed);
}

void TagManager::setName(const QString& name)
{
    m_name = name;
    emit changed();
}

void TagManager::setColor(int color)
{
    m_color = color;
    emit changed();
}

void TagManager::setCustomHex(const QString& hex)
{
    m_customHex = hex;
    emit changed();
}

NamedTag TagManager::candidate() const
{
    // While adding, each call makes another id, so two candidates of the same fields differ;
    // save() therefore calls this once and keeps the result.
    return NamedTag(m_editing.value_or(QUuid::createUuid()), trimmedOfSpacesAndTabs(m_name), m_color,
        m_customHex.isEmpty() ? std::nullopt : std::optional(m_customHex));
}

bool TagManager::canSave() const
{
    return !m_busy && candidate().isValid();
}

void TagManager::edit(const NamedTag& tag)
{
    m_editing = tag.id;
    m_name = tag.name;
    m_color = int(tag.color);
    // No custom colour becomes empty text, which candidate() turns back into none.
    m_customHex = tag.customHex.value_or(QString());
    emit changed();
}

void TagManager::cancel()
{
    m_editing.reset();
    m_name.clear();
    emit changed();
}

void TagManager::save()
{
    if (m_busy)
        return;
    const NamedTag tag = candidate();
    std::vector<NamedTag> list;
    std::optional<NamedTag> old;
    for (const NamedTag& saved : m_settings.namedTags()) {
        if (saved.id == tag.id)
            old = saved;
        else
            list.push_back(saved);
    }
    // The edited tag's saved entry was left out above, so keeping its name does not clash with
    // itself.
    list.push_back(tag);
    if (!NamedTag::valid(list)) {
        m_message = uniqueMessage;
        emit changed();
        return;
    }
    // The list built here served only as a check for an edit; commit() builds its own after the
    // files are done.
    if (m_editing && old)
        return update(*old, tag);
    m_settings.setNamedTags(std::move(list));
    m_name.clear();
    m_message.clear();
    emit changed();
}

void TagManager::remove(const NamedTag& tag)
{
    if (!m_busy)
        update(tag, std::nullopt);
}

QStringList TagManager::rewrite(
    const std::vector<QString>& roots, const NamedTag& old, const std::optional<NamedTag>& replacement)
{
    // What the index knows, then what a walk finds, each path once.
    std::vector<QString> paths;
    QSet<QString> seen;
    const auto take = [&](const QString& path, bool walked) {
        // A refused recorded path is not marked as seen, so the walk can still supply it.
        if (seen.contains(path) || (!walked && !reachedWithoutLinks(path)))
            return;
        seen.insert(path);
        paths.push_back(path);
    };
    for (const QString& path : storage::TagIndex::recorded())
        take(path, false);
    for (const QString& path : storage::TagIndex::walk(roots).tagged)
        take(path, true);

    QStringList failures;
    for (const QString& path : paths) {
        // A recorded item that is gone, or a link put in its place, carries
        // no tag of ours any more.
        struct stat status { };
        // lstat looks at the entry itself; stat would follow a link and S_ISLNK could not match.
        if (::lstat(platform::Paths::encode(path).constData(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        try {
            storage::NativeTags::replace(old, replacement, platform::Paths::fileUrl(path));
        } catch (const std::exception& error) {
            // One failure does not stop the loop, so the files after it are still rewritten.
            failures << path + QStringLiteral(": ") + platform::describe(error);
        }
    }
    return failures;
}

namespace {

// Once every file is done: the old tag leaves the list (by id: the list may
// have changed meanwhile) and the replacement joins it at the end.
void commit(SettingsService& settings, const NamedTag& old, const std::optional<NamedTag>& replacement)
{
    std::vector<NamedTag> list;
    for (const NamedTag& saved : settings.namedTags())
        if (saved.id != old.id)
            list.push_back(saved);
    if (replacement)
        list.push_back(*replacement);
    settings.setNamedTags(std::move(list));
}

} // namespace

void TagManager::update(const NamedTag& old, const std::optional<NamedTag>& replacement)
{
    m_busy = true;
    m_message.clear();
    emit changed();
    std::vector<QString> roots = m_roots;
    // The worker gets copies of the roots and tags, since this object may be gone before it ends.
    if (roots.empty())
        roots.push_back(platform::AppFolders::home());
    // The settings receive the result even when the page (and this
    // manager) has gone meanwhile.
    QtConcurrent::run(platform::workPool(), [roots, old, replacement] { return rewrite(roots, old, replacement); })
        .then(&m_settings,
            [settings = &m_settings, self = QPointer(this), old, replacement](const QStringList& failures) {
                // The list changes first, so its changed() arrives while busy() is still true;
                // finish() then clears that and signals again.
                if (failures.isEmpty())
                    commit(*settings, old, replacement);
                if (self)
                    self->finish(failures);
            });
}

void TagManager::finish(const QStringList& failures)
{
    m_busy = false;
    if (!failures.isEmpty()) {
        // With 25 failures, the first 20 follow the message, one per line; the editor keeps its
        // fields for another try.
        m_message = partialFailureMessage + u'\n' + failures.mid(0, shownFailures).join(u'\n');
    } else {
        m_editing.reset();
        m_name.clear();
        m_message = updatedMessage;
    }
    emit changed();
}

} // namespace tarnwick::model
