#pragma once
// The advanced search tool: saved searches (apply, save), the roots line,
// the criteria form, the note with "Stop" and "Search", the results table
// (name, location, size) with its context menu, and the status line with
// "Show in folder". It draws from an AdvancedSearch and acts only through
// it; a search starts only from "Search", a saved search, or the request's
// saved search when the tool shows.
//
// Main thread. The window model must outlive the view.

#include "model/window/toolrequest.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace tarnwick::model {
class AdvancedSearch;
class MainPageViewModel;
}

namespace tarnwick::views {

class AdvancedSearchView : public QWidget {
public:
    AdvancedSearchView(model::MainPageViewModel& window, const model::ToolRequest& request, QWidget* parent = nullptr);

    model::AdvancedSearch& search() const { return *m_search; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* minimumField() const { return m_minimum; }
    QLineEdit* maximumField() const { return m_maximum; }
    QPushButton* searchButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* showButton() const { return m_show; }
    QTreeWidget* results() const { return m_results; }
    QLabel* status() const { return m_status; }
    QToolButton* savedMenu() const { return m_saved; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void readForm();
    void update();
    void updateForm();
    void rebuildSavedMenu();
    void showRows(const QList<QUrl>& urls);

    model::MainPageViewModel& m_window;
    model::AdvancedSearch* m_search;
    bool m_started = false;
    QToolButton* m_saved = nullptr;
    QLabel* m_roots = nullptr;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_regex = nullptr;
    QComboBox* m_kind = nullptr;
    QLineEdit* m_extensions = nullptr;
    QLineEdit* m_tag = nullptr;
    QLineEdit* m_text = nullptr;
    QLineEdit* m_minimum = nullptr;
    QLineEdit* m_maximum = nullptr;
    QCheckBox* m_filterDate = nullptr;
    QDateEdit* m_date = nullptr;
    QCheckBox* m_hidden = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_start = nullptr;
    QTreeWidget* m_results = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_show = nullptr;
    std::size_t m_shownResults = std::size_t(-1);
};

} // namespace tarnwick::views
