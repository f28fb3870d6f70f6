/*
 * Turns typed text and program links into folders, and builds a set of window callbacks on top of
 * that. A typed path is resolved against the pane's current folder, tested on a worker pool, and
 * answered back on the pane's thread by navigating or alerting. A program link is instead tested
 * at once on the calling thread.
 */
#include "views/frame/windowactions.h"

#include "model/window/systemterminal.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/plainmessage.h"

#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QtConcurrent>

#include <sys/stat.h>

namespace tarnwick::views {

namespace Paths = platform::Paths;
using shared::NativeLocalization;

namespace {

enum class Kind { missing, folder, other };

// stat follows symbolic links, so a link to a folder counts as a folder. Every failure reads as
// missing, including a parent that may not be searched.
Kind kindOf(const QString& path)
{
    struct stat status {};
    if (::stat(Paths::encode(path).constData(), &status) != 0)
        return Kind::missing;
    return S_ISDIR(status.st_mode) ? Kind::folder : Kind::other;
}

} // namespace

// Works on the text alone: "../b" with base "/home/u/a" gives "/home/u/b", and empty text gives
// the base. "~x" is an ordinary relative name, since only "~" and "~/" mean home.
QString resolveTypedPath(const QString& text, const QString& base, const QString& home)
{
    QString path = text;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = home + path.mid(1);
    else if (!path.startsWith(QLatin1Char('/')))
        path = base + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

std::optional<QUrl> programUrlFolder(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("tarnwick"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QUrl local = url;
    local.setScheme(QStringLiteral("file"));
    const QString path = Paths::localPath(local);
    // The disk is asked last, after the text checks. A NUL would end the C string early, so stat
    // would test a different path from the one returned.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || kindOf(path) != Kind::folder)
        return std::nullopt;
    return Paths::fileUrl(QDir::cleanPath(path));
}

void openTypedPath(const QString& text, model::PaneViewModel& pane,
    const std::function<void(const QString&, const QString&)>& alert)
{
    const auto& current = pane.history().current();
    const QString base = current ? Paths::localPath(*current) : QDir::homePath();
    const QString path = resolveTypedPath(text, base, QDir::homePath());
    QPointer<model::PaneViewModel> target(&pane);
    // As a child of the pane the watcher goes away with it, while the worker holds its own copy of
    // the path and can outlive both.
    auto* watcher = new QFutureWatcher<Kind>(&pane);
    QObject::connect(watcher, &QFutureWatcher<Kind>::finished, watcher, [watcher, target, path, text, alert] {
        watcher->deleteLater();
        if (!target)
            return;
        if (watcher->result() == Kind::folder)
            target->navigate(Paths::fileUrl(path));
        else
            // Documents are opened by the window's model; alone, a pane
            // only shows folders.
            alert(QStringLiteral("Couldn’t open this location"), text);
    });
    // Set only after finished is connected, so a quick result cannot be missed.
    watcher->setFuture(QtConcurrent::run(platform::workPool(), [path] { return kindOf(path); }));
}

WindowActions WindowActions::standalone(QWidget* parent)
{
    QPointer<QWidget> owner(parent);
    WindowActions actions;
    actions.alert = [owner](const QString& title, const QString& message) {
        auto* box = plainMessageBox(NativeLocalization::text(title), NativeLocalization::text(message), owner);
        box->addButton(QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    // Captures a copy of alert, so replacing actions.alert later does not change what this
    // callback or terminal shows.
    actions.openPath = [alert = actions.alert](const QString& text, model::PaneViewModel& pane) {
        openTypedPath(text, pane, alert);
    };
    actions.terminal = [alert = actions.alert](const QUrl& folder) {
        if (const auto failure = model::SystemTerminal().start(Paths::localPath(folder)))
            alert(QStringLiteral("Couldn’t open Terminal"), *failure);
    };
    actions.programFolder = programUrlFolder;
    actions.chooseFolder = [] {};
    actions.activate = [](const QUuid&) {};
    return actions;
}

} // namespace tarnwick::views
