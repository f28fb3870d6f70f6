#pragma once
// The browser content of a window until the shell view takes its place: tabs
// of one folder listing each, listed off the main thread, the first rows
// shown as soon as the listing arrives.
//
// Thread: main thread; listings on the global pool.

#include "app/browsermodel.h"

#include <QPointer>
#include <QTabWidget>

namespace tarnwick::app {

class FolderBrowser;

class FolderBrowserModel final : public BrowserModel {
    Q_OBJECT
public:
    // Starts at folder, or at the home folder when folder is empty.
    explicit FolderBrowserModel(const QUrl& folder, QObject* parent = nullptr);

    void newTab(const QUrl& folder, bool activate) override;
    void executeShortcut(const QString& command) override;
    QUrl currentFolder() const override;

    // The view this model fills.
    void attach(FolderBrowser* view);

private:
    QUrl m_initial;
    QPointer<FolderBrowser> m_view;
};

class FolderBrowser final : public QTabWidget {
    Q_OBJECT
public:
    explicit FolderBrowser(QWidget* parent = nullptr);
    // A new tab listing folder.
    void openTab(const QUrl& folder, bool activate);
    QUrl folderAt(int index) const;

signals:
    // A tab's first rows are on screen (or its folder could not be listed).
    void listed(const QUrl& folder, int rows);
};

} // namespace tarnwick::app
