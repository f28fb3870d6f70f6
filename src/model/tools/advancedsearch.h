#pragma once
// The advanced search tool's state and actions for one showing: the criteria
// as typed, the roots (a saved search's, else the active pane's library
// folders, else the folder the tool was opened for), a background search
// whose outcome is applied only while it is still the newest, the results
// with their selection, the status line, and the saved searches (apply and
// save).
//
// Main thread; the walk runs on a worker and is cancelled when a newer
// search starts through apply(), by stop() and when this object goes.

#include "model/window/toolrequest.h"
#include "platform/cancel.h"
#include "shared/listeditem.h"
#include "storage/searchoptions.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class AdvancedSearch : public QObject {
    Q_OBJECT
public:
    AdvancedSearch(MainPageViewModel& window, ToolRequest request, QObject* parent = nullptr);
    ~AdvancedSearch() override;

    // Criteria the form edits; the size bounds and the date filter stay as
    // typed until a search reads them.
    storage::SearchOptions options;
    QString minimum;
    QString maximum;
    bool filterDate = false;
    QDateTime date;

    const std::vector<shared::ListedItem>& results() const { return m_results; }
    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);
    bool busy() const { return m_busy; }
    // English; translated where it is shown.
    const QString& message() const { return m_message; }
    // The folders the roots line shows: the saved search's, else the
    // request's folder (a library's folders are searched, not listed).
    std::vector<QUrl> shownRoots() const;
    // The folders a search walks.
    std::vector<QUrl> roots() const;
    const QUuid& searchID() const { return m_searchID; }

    // A whole number of bytes: an optional sign and decimal digits that fit
    // in 64 bits, nothing else.
    static std::optional<std::int64_t> wholeNumber(const QString& text);

    // Starts a search unless a bound is malformed or the bounds are crossed
    // (the status line then says which).
    void search();
    void stop();
    // Takes a saved search's criteria and roots and searches at once.
    void apply(const storage::SavedSearch& saved);
    // Asks for a name, then appends the criteria as a saved search.
    void saveSearch();
    // Closes the tool and opens the item's folder in a new tab, the item
    // selected.
    void show(const std::optional<QUrl>& url);
    // Runs the request's saved search, if it has one (when the tool shows).
    void start();

signals:
    void changed();
    // The criteria were replaced (a saved search was applied): forms re-read
    // them.
    void criteriaChanged();

private:
    storage::SearchOptions storedOptions() const;

    MainPageViewModel& m_window;
    ToolRequest m_request;
    std::optional<std::vector<QUrl>> m_savedRoots;
    QUuid m_searchID = QUuid::createUuid();
    std::vector<shared::ListedItem> m_results;
    QSet<QUrl> m_selection;
    bool m_busy = false;
    QString m_message;
    std::optional<platform::CancelToken> m_task;
};

} // namespace tarnwick::model
