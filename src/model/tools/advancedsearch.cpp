/*
 * Runs the advanced search form: checks the typed limits, searches on a worker pool and shows the
 * outcome. search() turns the text fields into options, gives the worker copies of all it needs
 * and marks the run with a new ID; the outcome returns through the event loop and is dropped if
 * the ID is no longer current. apply() fills the form from a saved search and runs it, and
 * saveSearch() stores the form under a name.
 */
#include "model/tools/advancedsearch.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/tools/naturallanguagesearch.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "storage/searchservice.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::model {

// The date filter starts one week back: 604,800 seconds are 7 days. No search runs until start()
// or search() is called.
AdvancedSearch::AdvancedSearch(MainPageViewModel& window, ToolRequest request, QObject* parent)
    : QObject(parent)
    , date(QDateTime::currentDateTime().addSecs(-604'800))
    , m_window(window)
    , m_request(std::move(request))
{
}

// Tells a search still under way that nobody waits for its results.
AdvancedSearch::~AdvancedSearch()
{
    if (m_task)
        m_task->cancel();
}

std::optional<std::int64_t> AdvancedSearch::wholeNumber(const QString& text)
{
    // The pattern is stricter than toLongLong, which would also accept spaces around the number. A
    // number that fits the pattern but not 64 bits, such as 9223372036854775808, is turned away
    // below by ok.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

void AdvancedSearch::setSelection(const QSet<QUrl>& selection)
{
    m_selection = selection;
    emit changed();
}

// Leaves out the library that roots() considers, so the two can differ when the active pane shows
// one.
std::vector<QUrl> AdvancedSearch::shownRoots() const
{
    return m_savedRoots.value_or(std::vector<QUrl> {m_request.directory});
}

// Saved roots win over the active pane's library, and the request's folder comes last.
std::vector<QUrl> AdvancedSearch::roots() const
{
    if (m_savedRoots)
        return *m_savedRoots;
    if (const auto& library = m_window.activePane().library())
        return library->folders;
    return {m_request.directory};
}

void AdvancedSearch::search()
{
    // Used only before the state is reset further down, so a refused search leaves the earlier
    // results in place.
    const auto fail = [this](const QString& message) {
        m_message = message;
        emit changed();
    };
    const QString malformed = QStringLiteral("Enter whole numbers for byte limits.");
    if (!minimum.isEmpty() && !wholeNumber(minimum))
        return fail(malformed);
    if (!maximum.isEmpty() && !wholeNumber(maximum))
        return fail(malformed);
    options.minimumBytes = minimum.isEmpty() ? std::nullopt : wholeNumber(minimum);
    options.maximumBytes = maximum.isEmpty() ? std::nullopt : wholeNumber(maximum);
    options.modifiedAfter = filterDate ? std::optional(date) : std::nullopt;
    // Equal limits pass and find files of exactly that size; 500 to 100 is refused.
    if (options.minimumBytes && options.maximumBytes && *options.maximumBytes < *options.minimumBytes)
        return fail(QStringLiteral("Minimum size exceeds maximum size."));

    const SettingsService* settings = m_window.settings();
    // A regular expression must reach the search as typed, so it is never translated.
    const bool natural
        = settings && settings->preferences().naturalLanguageSearch && !options.regularExpression;
    const std::vector<QUrl> folders = roots();
    // From here on, the outcome of an earlier search no longer matches and is ignored.
    m_searchID = QUuid::createUuid();
    m_busy = true;
    m_message = QStringLiteral("Searching…");
    m_results.clear();
    m_selection.clear();
    emit changed();

    const platform::CancelToken cancel;
    // The copy through which stop(), apply() and the destructor reach the worker.
    m_task = cancel;
    const QUuid id = m_searchID;
    // The outcome always arrives through the event loop: a search that ends
    // before this returns must still leave it busy until then.
    const auto finish = [self = QPointer(this), id](std::optional<storage::DirectoryListing> listing, QString failure) {
        QMetaObject::invokeMethod(
            self,
            [self, id, listing = std::move(listing), failure = std::move(failure)] {
                // Without the ID check, an earlier search ending late would overwrite the newer
                // one's results and clear its busy state.
                if (!self || id != self->m_searchID)
                    return;
                if (listing) {
                    self->m_results = listing->items;
                    self->m_message = QString::number(self->m_results.size()) + QStringLiteral(" results · ")
                        + QString::number(listing->skipped) + QStringLiteral(" skipped");
                } else {
                    self->m_message = failure;
                }
                self->m_busy = false;
                emit self->changed();
            },
            Qt::QueuedConnection);
    };
    (void)QtConcurrent::run(platform::workPool(), [natural, options = options, folders, cancel, finish] {
        try {
            storage::SearchOptions used = options;
            // A name that cannot be translated is searched for as typed.
            if (natural)
                used = NaturalLanguageSearch::translate(options.name, options).value_or(options);
            // Catches a stop that came during the translation, before any folder is searched.
            cancel.check();
            finish(storage::SearchService::search(folders, used, cancel), {});
        } catch (const platform::Cancelled&) {
            finish(std::nullopt, QStringLiteral("Search stopped."));
        } catch (const std::exception& error) {
            finish(std::nullopt, platform::describe(error));
        }
    });
}

// Only asks the worker to end. The form stays busy until "Search stopped." or a finished result
// arrives.
void AdvancedSearch::stop()
{
    if (m_task)
        m_task->cancel();
}

void AdvancedSearch::apply(const storage::SavedSearch& saved)
{
    if (m_task)
        m_task->cancel();
    m_busy = false;
    options = saved.options;
    m_savedRoots = saved.roots;
    // search() rebuilds the limits from these texts, so they must be filled first: 1024 becomes
    // "1024" and is read back as 1024. Left empty, the saved limit would be lost.
    minimum = options.minimumBytes ? QString::number(*options.minimumBytes) : QString();
    maximum = options.maximumBytes ? QString::number(*options.maximumBytes) : QString();
    filterDate = options.modifiedAfter.has_value();
    date = options.modifiedAfter.value_or(QDateTime::currentDateTime());
    emit criteriaChanged();
    search();
}

// Reads the fields afresh, as they may have changed since the last search. Text that is no whole
// number, empty text included, is stored as no limit.
storage::SearchOptions AdvancedSearch::storedOptions() const
{
    storage::SearchOptions stored = options;
    stored.minimumBytes = wholeNumber(minimum);
    stored.maximumBytes = wholeNumber(maximum);
    stored.modifiedAfter = filterDate ? std::optional(date) : std::nullopt;
    return stored;
}

void AdvancedSearch::saveSearch()
{
    const auto& dialogs = m_window.services().dialogs;
    SettingsService* settings = m_window.settings();
    if (!dialogs || !settings)
        return;
    const QString proposal = options.name.isEmpty() ? QStringLiteral("My search") : options.name;
    // The answer may come after the form or the settings are gone, hence the guarded pointers.
    // Roots and options are read when the answer arrives, not when the prompt opens.
    dialogs->promptName(QStringLiteral("Save search"), proposal, QStringLiteral("Save"),
        [self = QPointer(this), settings = QPointer(settings)](std::optional<QString> answer) {
            if (!self || !settings || !answer || answer->isEmpty())
                return;
            auto searches = settings->savedSearches();
            searches.emplace_back(*answer, self->roots(), self->storedOptions());
            settings->setSavedSearches(std::move(searches));
        });
}

void AdvancedSearch::show(const std::optional<QUrl>& url)
{
    if (!url)
        return;
    m_window.setTool(std::nullopt);
    // For /a/b.txt the new tab gets /a. The selection follows it, because it goes to whichever
    // pane is active by then.
    m_window.newTab(platform::Paths::fileUrl(platform::Paths::parentOf(platform::Paths::localPath(*url))), true);
    m_window.activePane().setSelection({*url});
}

// Only a request with a saved search runs at once; otherwise the form waits for the user.
void AdvancedSearch::start()
{
    if (m_request.savedSearch)
        apply(*m_request.savedSearch);
}

} // namespace tarnwick::model
