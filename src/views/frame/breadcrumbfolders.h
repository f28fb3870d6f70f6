#pragma once
// The chevron after each breadcrumb segment: it opens a popover listing the
// segment folder's subfolders, and a click on a name takes the pane there.
// Local folders are listed off the main thread each time it opens; archive
// folders come from the entries the pane's archive session holds; server
// folders from the pane's connected provider.
//
// Thread: main thread; the local listing runs on the global pool. A
// listing that ends after the popover closed or opened again is dropped.

#include "model/archive/archivebrowsersession.h"
#include "views/frame/windowactions.h"

#include <QPointer>
#include <QToolButton>
#include <QUrl>

#include <vector>

class QFrame;
class QVBoxLayout;

namespace tarnwick::views {

class BreadcrumbFolders : public QToolButton {
    Q_OBJECT
public:
    BreadcrumbFolders(model::PaneViewModel& pane, QUrl url, WindowActions::RemoteFolders remote,
        QWidget* parent = nullptr);
    ~BreadcrumbFolders() override;

    bool showing() const { return m_popover != nullptr; }
    bool loading() const { return m_loading; }
    const QStringList& folders() const { return m_folders; }
    const QString& error() const { return m_error; }
    QFrame* popover() const { return m_popover; }

    void setShowing(bool showing);
    // The segment is a local folder also in an archive pane (one of the
    // folders that hold the archive).
    void setLocal(bool local) { m_local = local; }

    // The folder names directly below `path` ("/" the root) that the
    // entries name or imply, each once, unordered.
    static QStringList archiveFolders(const std::vector<model::ArchiveMember>& entries, const QString& path);
    // The subfolders of a local folder: no hidden items, no links. Throws
    // platform::Error when the folder cannot be listed. Any thread.
    static QStringList localFolders(const QString& path);
    // Only names that are one path component: never "/" or NUL inside, never
    // "." or "..", never empty.
    static QStringList singleComponents(QStringList names);
    // Ascending, ignoring case, digit runs by value.
    static void sortNames(QStringList& names);

signals:
    // After every change of the popover's content.
    void contentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void finish(quint64 generation, QStringList names, const QString& error);
    void render();
    void open(const QString& name);

    QPointer<model::PaneViewModel> m_pane;
    QUrl m_url;
    WindowActions::RemoteFolders m_remote;
    QFrame* m_popover = nullptr;
    QVBoxLayout* m_content = nullptr;
    QStringList m_folders;
    QString m_error;
    bool m_loading = false;
    bool m_local = false;
    quint64 m_generation = 0;
};

} // namespace tarnwick::views
