/*
 * Fills a list of tagged items in two passes and opens items from it. search() stops the previous
 * run, clears the state and starts a worker, which publishes matches from the index first and then
 * the merged result of index and folder walk. The worker changes no member itself: publish() posts
 * each result to the browser's thread, where it is dropped unless its generation is still current.
 * Selection and list are separate state, and they meet in openSelected(), which picks the listed
 * items whose URLs are selected.
 */
#include "model/tools/tagbrowser.h"

#include "model/window/mainpageviewmodel.h"
#include "model/window/windowservices.h"
#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/textmatching.h"
#include "shared/nativelocalization.h"
#include "platform/tagattribute.h"
#include "storage/tagindex.h"

#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace tarnwick::model {

namespace {

// One result on its way from the worker; final marks the one that ends the search.
struct Found {
    std::vector<shared::ListedItem> items;
    bool final = false;
};

} // namespace

TagBrowser::TagBrowser(MainPageViewModel& window, QString initialTag, std::vector<QString> roots, QObject* parent)
    : QObject(parent)
    , tag(std::move(initialTag))
    , m_window(window)
    , m_roots(std::move(roots))
{
}

TagBrowser::~TagBrowser()
{
    stop();
}

void TagBrowser::setSelection(const QSet<QUrl>& selection)
{
    m_selection = selection;
    emit changed();
}

bool TagBrowser::matches(const shared::ListedItem& item, const QString& text)
{
    // An empty text accepts an item with at least one tag, whatever its name.
    if (text.isEmpty())
        return !item.tags().isEmpty();
    return std::any_of(item.tags().begin(), item.tags().end(),
        [&](const QString& name) { return platform::TextMatching::localizedCaseInsensitiveEquals(name, text); });
}

std::vector<shared::ListedItem> TagBrowser::collect(
    const std::vector<QString>& paths, const QString& text, const platform::CancelToken& cancel)
{
    std::vector<shared::ListedItem> kept;
    // One context a folder, all sharing what the first read of the cloud
    // folders and the home folder: made for each item, reading the mount
    // table each time, they took most of the first rows' time.
    std::optional<shared::ListingContext> first;
    std::unordered_map<QString, shared::ListingContext> contexts;
    for (const QString& path : paths) {
        // A cancelled run returns what it has so far, so the caller has to test the token before
        // using the result.
        if (cancel.isCancelled())
            break;
        try {
            const QString folder = platform::Paths::parentOf(path);
            auto found = contexts.find(folder);
            if (found == contexts.end()) {
                // The first folder met supplies the shared readings. Its own entry in the map is
                // built from them as well, so later paths in that folder reuse the context found
                // there.
                if (!first)
                    first.emplace(folder);
                found = contexts.emplace(folder, shared::ListingContext(folder, *first)).first;
            }
            shared::ListedItem item = shared::ListedItem::fromUrl(platform::Paths::fileUrl(path), found->second);
            if (matches(item, text))
                kept.push_back(std::move(item));
        } catch (const platform::SystemError&) {
            // Gone or unreadable since it was recorded.
        }
    }
    // Sorted on nameSortKey(); the stable sort keeps equal keys in the order of the paths given.
    std::stable_sort(kept.begin(), kept.end(), [](const shared::ListedItem& a, const shared::ListedItem& b) {
        return a.nameSortKey() < b.nameSortKey();
    });
    return kept;
}

void TagBrowser::search()
{
    // Has to come first: it cancels the old worker through m_task, which is replaced further down.
    stop();
    const quint64 generation = ++m_generation;
    m_searching = true;
    m_message.clear();
    m_items.clear();
    ++m_revision;
    m_selection.clear();
    emit changed();

    const platform::CancelToken cancel;
    m_task = cancel;
    std::vector<QString> roots = m_roots;
    if (roots.empty())
        roots.push_back(platform::AppFolders::home());
    // Copied for the worker, because tag is public and may be edited while the search runs.
    const QString text = tag;
    QPointer<TagBrowser> self(this);
    const auto publish = [self, generation](Found found) {
        // Called on the worker, this queues the lambda to the browser's thread, so the members are
        // touched there only.
        QMetaObject::invokeMethod(self, [self, generation, found = std::move(found)]() mutable {
            // Cancelling can come too late for a result already queued. If a search with
            // generation 4 is followed by another, m_generation is at least 5 when the old result
            // arrives, and it is dropped.
            if (!self || generation != self->m_generation || !self->m_searching)
                return;
            self->m_items = std::move(found.items);
            ++self->m_revision;
            // The first result leaves m_searching set, so the second one still passes the test
            // above; the count is announced only for the final list.
            if (found.final) {
                self->m_searching = false;
                self->m_message = shared::NativeLocalization::plural(
                    QStringLiteral("NativeItemCount"), qint64(self->m_items.size()));
            }
            emit self->changed();
        });
    };
    (void)QtConcurrent::run(platform::workPool(), [roots, text, cancel, publish] {
        // What the index knows comes first, checked against the disk now.
        const std::vector<QString> known = storage::TagIndex::recorded();
        std::vector<shared::ListedItem> first = collect(known, text, cancel);
        if (cancel.isCancelled())
            return;
        // An empty first pass is not published; the list stays empty and the search goes on until
        // the walk is done. The final result is published even when it is empty.
        if (!first.empty())
            publish({std::move(first), false});
        storage::TagIndex::WalkResult walked = storage::TagIndex::walk(roots, cancel);
        if (cancel.isCancelled())
            return;
        // Recorded items outside the walked folders (or in hidden ones) stay.
        QSet<QString> seen(walked.tagged.begin(), walked.tagged.end());
        std::vector<QString> all = walked.tagged;
        for (const QString& path : known)
            if (!seen.contains(path)) {
                seen.insert(path);
                all.push_back(path);
            }
        std::vector<shared::ListedItem> items = collect(all, text, cancel);
        if (cancel.isCancelled())
            return;
        // A truncated walk leaves the index as it was. Otherwise the tags of each path are read
        // again instead of taking the paths from items: those are narrowed to the searched text,
        // and storing them would drop paths with other tags from the index.
        if (!walked.truncated) {
            std::vector<QString> stillTagged;
            for (const QString& path : all)
                if (!platform::TagAttribute::readTagNames(path).isEmpty())
                    stillTagged.push_back(path);
            storage::TagIndex::replace(stillTagged);
        }
        publish({std::move(items), true});
    });
}

void TagBrowser::stop()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
    // Does nothing more when no search is running, so stopping after a finished search keeps its
    // list and message.
    if (m_searching) {
        // A stopped search shows nothing, says nothing.
        ++m_generation;
        m_searching = false;
        m_items.clear();
        ++m_revision;
        m_message.clear();
        emit changed();
    }
}

void TagBrowser::openSelected()
{
    std::vector<shared::ListedItem> chosen;
    // Goes through the list, not the set, so the items open in the order shown; a selected URL
    // that is no longer listed is ignored.
    for (const auto& item : m_items)
        if (m_selection.contains(item.url()))
            chosen.push_back(item);
    open(chosen);
}

void TagBrowser::open(const std::vector<shared::ListedItem>& items)
{
    if (items.empty())
        return;
    const auto& dialogs = m_window.services().dialogs;
    // Ten items open at once, eleven lead to the question. Without a dialog service the question
    // can't be asked, and then nothing opens.
    if (int(items.size()) <= quietOpenLimit || !dialogs) {
        if (int(items.size()) <= quietOpenLimit)
            openNow(items);
        return;
    }
    Question question;
    question.message = shared::NativeLocalization::text(QStringLiteral("Open %1 items?")).arg(items.size());
    question.informative = shared::NativeLocalization::text(
        QStringLiteral("Each item opens in its own tab or application."));
    question.buttons = {shared::NativeLocalization::text(QStringLiteral("Open")),
        shared::NativeLocalization::text(QStringLiteral("Cancel"))};
    question.defaultButton = 0;
    question.cancelButton = 1;
    // The items are captured by value, so the answer applies to those asked about even if a new
    // search has replaced the list. Button 0 is "Open"; another answer opens nothing.
    dialogs->ask(question, [self = QPointer(this), items](int chosen) {
        if (self && chosen == 0)
            self->openNow(items);
    });
}

void TagBrowser::openNow(const std::vector<shared::ListedItem>& items)
{
    for (const auto& item : items) {
        if (item.isBrowsable())
            m_window.newTab(item.url());
        else
            m_window.open(item);
    }
}

} // namespace tarnwick::model
