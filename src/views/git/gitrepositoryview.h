#pragma once
// The Git panel of the tool sheet: the repository that holds a folder, with
// its changes and their diffs, staging and committing, the branch menu and
// new branches, Fetch, Pull, Push and Sync, the history and the remotes; or,
// for a folder outside any repository, initialising one there or cloning one.
// The view only shows the panel model (model::GitPanel) and calls it; every
// change of a repository is a job of the window's operation queue.
//
// Main thread. Reads the repository when first shown; when it goes, the
// window's panes are read again.

#include "model/git/gitpanel.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QToolButton;

namespace tarnwick::model {
class MainPageViewModel;
}

namespace tarnwick::views {

class GitRepositoryView : public QWidget {
    Q_OBJECT
public:
    GitRepositoryView(model::MainPageViewModel& window, const QString& folder, QWidget* parent = nullptr,
        git::GitService service = {});
    ~GitRepositoryView() override;

    model::GitPanel& panel() { return *m_panel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void buildRepositoryPage(QWidget* page);
    void buildEmptyPage(QWidget* page);
    void update();
    void updateChanges();
    void updateBranches();
    void chooseDestination(const QString& title, const QString& prompt, const QString& suggestedName,
        const QString& folder, std::function<void(std::optional<QString>)> answer);

    model::MainPageViewModel& m_window;
    model::GitPanel* m_panel = nullptr;
    bool m_shown = false;
    // The changes the table shows now.
    std::vector<git::GitChange> m_shownChanges;
    QStringList m_shownBranches;
    QString m_shownBranch;

    QLabel* m_header = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_error = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_branchRow = nullptr;
    QToolButton* m_branchMenu = nullptr;
    QLineEdit* m_branchName = nullptr;
    QPushButton* m_create = nullptr;
    QButtonGroup* m_tabs = nullptr;
    QStackedWidget* m_tabPages = nullptr;
    QTableView* m_table = nullptr;
    QStandardItemModel* m_rows = nullptr;
    QPushButton* m_stageSelected = nullptr;
    QPushButton* m_unstage = nullptr;
    QPushButton* m_stageAll = nullptr;
    QCheckBox* m_stagedSwitch = nullptr;
    QPlainTextEdit* m_detail = nullptr;
    QLineEdit* m_commitMessage = nullptr;
    QPushButton* m_commit = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_initialize = nullptr;
    QLineEdit* m_cloneUrl = nullptr;
    QPushButton* m_clone = nullptr;
    QString m_shownDetail;
};

} // namespace tarnwick::views
