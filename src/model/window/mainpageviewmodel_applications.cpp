// Handing items to other programs: applications of the desktop, "Open
// with", the chosen editor, the terminal and ejecting volumes. Every program
// starts through the window's launcher; applications are looked up off the
// main thread and started through their desktop entries.

#include "model/window/mainpageviewmodel.h"

#include "git/gitservice.h"

#include "model/transfer/clipboardstaging.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/ideapplication.h"
#include "model/settings/settingsservice.h"
#include "model/window/taskfuture.h"
#include "model/properties/virtualfilereference.h"
#include "platform/contenttypes.h"
#include "platform/desktopapplications.h"
#include "platform/error.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::model {

namespace {

using platform::DesktopApplication;
namespace Apps = platform::DesktopApplications;

// Alert title shared by launch(), openWith() and openInIDE(). It stays in English because alert()
// takes English text, while texts for the dialogs are passed through NativeLocalization first.
const QString cannotOpen = QStringLiteral("Couldn’t open files");

// The design's applications and pages stand for the desktop's default
// application of a type, or for one desktop entry.
struct Stand {
    // standFor() fills exactly one of the two fields. A non-empty mimeType means the lookup asks
    // for the default application of that type; otherwise desktopId names the entry to look up.
    QString mimeType;
    QString desktopId;
};

// Maps an identifier by exact, case-sensitive comparison. The result only says what to look for;
// whether such an application is installed is found out later, in openApplication().
Stand standFor(const QString& identifier)
{
    if (identifier == QLatin1String("com.apple.TextEdit"))
        return {QStringLiteral("text/plain"), {}};
    if (identifier == QLatin1String("com.apple.FontBook"))
        return {QStringLiteral("font/ttf"), {}};
    if (identifier == QLatin1String("com.apple.keychainaccess"))
        return {QStringLiteral("application/x-x509-ca-cert"), {}};
    if (identifier == QLatin1String("com.apple.DiskUtility"))
        return {{}, QStringLiteral("org.gnome.DiskUtility.desktop")};
    if (identifier == QLatin1String("com.apple.settings.Storage"))
        return {{}, QStringLiteral("org.gnome.baobab.desktop")};
    if (identifier == QLatin1String("com.apple.Wallpaper-Settings"))
        return {{}, QStringLiteral("gnome-background-panel.desktop")};
    // Any other identifier is taken as the name of a desktop entry without its suffix:
    // "org.example.Viewer" becomes "org.example.Viewer.desktop". Callers must leave the suffix
    // off, or it is added twice.
    return {{}, identifier + QStringLiteral(".desktop")};
}

QString unavailableText(const Stand& stand)
{
    // Cuts the eight characters of ".desktop", so "org.gnome.baobab.desktop" is shown as
    // "org.gnome.baobab". This fits because every stand without a type ends in that suffix.
    if (stand.mimeType.isEmpty())
        return stand.desktopId.chopped(8);
    // The MIME database gives a readable description of the type; the bare type name is the
    // fallback when the database does not know it.
    const QMimeType type = QMimeDatabase().mimeTypeForName(stand.mimeType);
    return QStringLiteral("No application is set to open %1 files.")
        .arg(type.isValid() ? type.comment() : stand.mimeType);
}

// Judges by the last path component alone, so the file is not opened here and openWith() can call
// this for each item on the main thread.
QString mimeTypeOf(const QUrl& url)
{
    return platform::ContentTypes::mimeTypeForFileName(platform::Paths::lastComponent(platform::Paths::localPath(url)));
}

// Local copies of archive items, each in a staging folder of its own so
// that equal names never meet; `then` receives them inside the running job.
QCoro::Task<storage::OperationReport> stageLocally(std::vector<VirtualFileReference> references,
    platform::CancelToken cancel, QPointer<MainPageViewModel> window, std::function<void(std::vector<QUrl>)> then)
{
    // The parameters are taken by value because the coroutine suspends at each copy and the
    // caller's objects may be gone when it resumes.
    std::vector<QUrl> copies;
    for (const VirtualFileReference& reference : references) {
        // The copies are made one after another. An exception from materialize() leaves the
        // coroutine before finish() and before `then`, so a partly copied selection is never
        // handed on.
        ClipboardStaging::Filling folder;
        copies.push_back(co_await reference.materialize(folder.url(), cancel));
        folder.finish();
    }
    // Checked once more after the last copy, so that a cancel arriving during it does not still
    // start an application.
    cancel.check();
    // When the window closed while the job ran, the copies are made but nobody receives them.
    if (window)
        then(std::move(copies));
    co_return storage::OperationReport();
}

} // namespace

// Collects a reference for each selected item that has one and skips the others silently. The
// result reaches `then` later, from the queued job, so callers must guard whatever they capture.
void MainPageViewModel::prepareVirtualSelection(std::function<void(std::vector<QUrl>)> then)
{
    const auto& pane = activePane();
    std::vector<VirtualFileReference> references;
    for (const auto& item : pane.selectedItems())
        if (auto reference = pane.reference(item))
            references.push_back(std::move(*reference));
    if (references.empty())
        return;
    // The job keeps its own copies of the references, so a selection changed while the job waits
    // in the queue has no effect on it.
    queueJob(QStringLiteral("Copying files"), true,
        [references, self = QPointer(this), then](
            const platform::CancelToken& cancel) { return futureOf(stageLocally(references, cancel, self, then)); });
}

platform::Launcher& MainPageViewModel::launcher() const
{
    return m_env.launcher ? *m_env.launcher : *platform::Launcher::system();
}

void MainPageViewModel::launch(const platform::LaunchCommand& command)
{
    // Turns an exception thrown while starting into an alert, so callers need no handling of their
    // own. What the program does once it has started is not watched here.
    try {
        launcher().start(command);
    } catch (const std::exception& error) {
        alert(cannotOpen, platform::describe(error));
    }
}

void MainPageViewModel::launchEditor(const QString& editor, const platform::LaunchCommand& command)
{
    auto* settings = m_env.settings;
    // With nothing awaiting confirmation the editor starts at once; only a path still marked as
    // unconfirmed leads to the question below.
    if (!settings || !settings->awaitsConfirmation(Setting::idePath))
        return launch(command);
    // The path came with an imported document, not from the user's own
    // choice here: it runs nothing until the user has seen it once.
    const auto& dialogs = m_env.services.dialogs;
    // Without dialogs nobody can be asked, so the unconfirmed editor is not started.
    if (!dialogs)
        return;
    const auto localized = [](const QString& english) { return shared::NativeLocalization::text(english); };
    Question question;
    question.message = localized(QStringLiteral("Open an application from imported settings?"));
    // The name is inserted after translation, so the lookup uses the fixed English text with its
    // placeholder.
    question.informative
        = localized(QStringLiteral("Imported settings chose “%1” to open your items. Open it only if you trust it."))
              .arg(shared::visibleName(editor));
    question.buttons = {localized(QStringLiteral("Cancel")), localized(QStringLiteral("Open"))};
    // Both the default and the cancel button are index 0, "Cancel"; starting the editor takes a
    // deliberate choice of index 1, "Open".
    question.defaultButton = 0;
    question.cancelButton = 0;
    dialogs->ask(question, [self = QPointer(this), editor, command](int answer) {
        // The setting may have changed while the question was open.
        if (!self || answer != 1 || !self->m_env.settings || self->m_env.settings->idePath() != editor)
            return;
        // Confirmed before the launch, so the next call takes the direct path above. The
        // confirmation stays even if this launch fails.
        self->m_env.settings->confirmApplication(Setting::idePath);
        self->launch(command);
    });
}

void MainPageViewModel::openApplication(const QString& identifier, const std::vector<QUrl>& urls)
{
    const Stand stand = standFor(identifier);
    // The lookup runs on the work pool and captures only the stand, by value. Its continuation
    // runs in the application object's thread, where the window is checked first because it may
    // have closed meanwhile.
    QtConcurrent::run(platform::workPool(), [stand] {
        return stand.mimeType.isEmpty() ? Apps::byId(stand.desktopId) : Apps::defaultFor(stand.mimeType);
    }).then(qApp, [self = QPointer(this), stand, urls](const std::optional<DesktopApplication>& application) {
        if (!self)
            return;
        if (!application)
            return self->alert(QStringLiteral("Application unavailable"), unavailableText(stand));
        self->launch(Apps::launchCommand(*application, urls));
    });
}

void MainPageViewModel::openStorageSettings()
{
    // standFor() turns this into the desktop entry "org.gnome.baobab.desktop"; if that is not
    // installed, the user gets the "Application unavailable" alert.
    openApplication(QStringLiteral("com.apple.settings.Storage"));
}

void MainPageViewModel::openWallpaperSettings()
{
    openApplication(QStringLiteral("com.apple.Wallpaper-Settings"));
}

// No value means the selection, while a given list is used as it is. The staged copies therefore
// come back through this method as a given list and skip the archive branch, which would otherwise
// queue them again without end.
void MainPageViewModel::openWith(const std::optional<std::vector<QUrl>>& given)
{
    // Items of archives are copied out first; server items give no
    // reference yet, and so nothing to open.
    if (!given && activePane().isVirtual())
        return prepareVirtualSelection([self = QPointer(this)](std::vector<QUrl> copies) {
            if (self)
                self->openWith(copies);
        });
    const std::vector<QUrl> urls = given ? *given : selectedUrls();
    if (urls.empty() || !m_env.services.dialogs)
        return;
    QStringList types;
    for (const QUrl& url : urls) {
        // One item that is not a local file stops the whole command; the remaining items are not
        // offered alone.
        if (!url.isLocalFile())
            return;
        // Collects each type once, in order of first appearance: two .txt files and one .png give
        // two entries, not three.
        const QString type = mimeTypeOf(url);
        if (!types.contains(type))
            types << type;
    }
    QtConcurrent::run(platform::workPool(), [types] {
        return Apps::forTypes(types);
    }).then(qApp, [self = QPointer(this), urls](const std::vector<DesktopApplication>& applications) {
        if (!self || !self->m_env.services.dialogs)
            return;
        if (applications.empty())
            return self->alert(cannotOpen, QStringLiteral("No application is set to open these items."));
        // The chooser answers later, so the window is checked again. A dismissed chooser gives no
        // application, and nothing starts.
        self->m_env.services.dialogs->chooseApplication(
            shared::NativeLocalization::text(QStringLiteral("Open with application")), applications,
            [self, urls](std::optional<DesktopApplication> chosen) {
                if (self && chosen)
                    self->launch(Apps::launchCommand(*chosen, urls));
            });
    });
}

void MainPageViewModel::openInEditor()
{
    const auto urls = selectedUrls();
    // Archive and server items are not staged here, unlike in openWith(); the command does nothing
    // for them.
    if (activePane().isVirtual() || urls.empty())
        return;
    openApplication(QStringLiteral("com.apple.TextEdit"), urls);
}

const QStringList& MainPageViewModel::installableExtensions(bool font)
{
    // Entries are lower-case and without a dot, to match what installSelection() compares them
    // with.
    static const QStringList fonts{u"ttf"_qs, u"otf"_qs, u"ttc"_qs, u"dfont"_qs};
    static const QStringList certificates{u"cer"_qs, u"crt"_qs, u"der"_qs, u"pem"_qs, u"p12"_qs, u"pfx"_qs};
    return font ? fonts : certificates;
}

void MainPageViewModel::installSelection(bool font)
{
    if (activePane().isVirtual())
        return;
    const QStringList& wanted = installableExtensions(font);
    std::vector<QUrl> urls;
    // Only the part after the last dot counts, in any case: "Root.CA.PEM" gives "pem" and is taken
    // as a certificate. Items that do not match are left out and the rest still go ahead.
    for (const QUrl& url : selectedUrls())
        if (wanted.contains(QFileInfo(platform::Paths::localPath(url)).suffix().toLower()))
            urls.push_back(url);
    if (urls.empty())
        return;
    openApplication(font ? QStringLiteral("com.apple.FontBook") : QStringLiteral("com.apple.keychainaccess"), urls);
}

void MainPageViewModel::chooseIDE()
{
    // The empty function selects the private overload and means that nothing follows the choice.
    chooseIDE({});
}

void MainPageViewModel::chooseIDE(std::function<void()> then)
{
    if (!m_env.services.dialogs || !m_env.settings)
        return;
    m_env.services.dialogs->choose(shared::NativeLocalization::text(QStringLiteral("Choose IDE…")), false,
        platform::Paths::fileUrl(QStringLiteral("/usr/share/applications")),
        [self = QPointer(this), then](std::optional<QUrl> chosen) {
            if (!self || !chosen || !self->m_env.settings)
                return;
            // Stored before `then` runs, because openInIDE() reads the setting again in its
            // continuation.
            self->m_env.settings->setIdePath(platform::Paths::localPath(*chosen));
            if (then)
                then();
        });
}

void MainPageViewModel::openInIDE(bool repository)
{
    if (!m_env.settings)
        return;
    // Without an editor the user picks one first, then the command starts over. It does so only if
    // a path is now set; otherwise an empty choice would bring up the panel again and again.
    if (m_env.settings->idePath().isEmpty())
        return chooseIDE([self = QPointer(this), repository] {
            if (self && !self->m_env.settings->idePath().isEmpty())
                self->openInIDE(repository);
        });
    const auto& pane = activePane();
    if (pane.isVirtual())
        return;
    // Read once and carried through the steps that follow, so the command is built for the same
    // editor that launchEditor() later compares with the setting.
    const QString editor = m_env.settings->idePath();
    const auto urls = selectedUrls();
    const auto folder = pane.operationDirectory();

    // Holds only copies and a guarded pointer, since the repository branch calls it after this
    // method has returned. An empty list of targets ends here quietly.
    auto start = [self = QPointer(this), editor](std::vector<QUrl> targets) {
        if (!self || targets.empty())
            return;
        QtConcurrent::run(platform::workPool(), [editor, targets] {
            return IdeApplication::command(editor, targets);
        }).then(qApp, [self, editor](const std::optional<platform::LaunchCommand>& command) {
            if (!self)
                return;
            // No command means the stored path does not lead to something startable; the alert
            // names that path.
            if (!command)
                return self->alert(cannotOpen,
                    QStringLiteral("“%1” is not an application that can be started.").arg(shared::visibleName(editor)));
            self->launchEditor(editor, *command);
        });
    };
    if (!repository || !folder) {
        // The selection wins over the pane's folder. This branch also serves a repository request
        // in a pane without a folder: with two items selected those two open, and with none
        // nothing does.
        start(!urls.empty() ? urls : folder ? std::vector<QUrl>{*folder} : std::vector<QUrl>{});
        return;
    }
    // The repository is a stranger's: read the way the Git panel reads it,
    // and its root exactly as git names it.
    git::GitService().inspect(platform::Paths::localPath(*folder))
        .then(qApp, [start](const git::GitRepository& repository) {
            start({platform::Paths::fileUrl(repository.root)});
        })
        .onFailed(qApp, [self = QPointer(this)](const std::exception& error) {
            if (self)
                self->alert(cannotOpen, platform::describe(error));
        });
}

void MainPageViewModel::playSelection()
{
    const auto items = activePane().selectedItems();
    if (items.empty())
        return;
    // All or nothing: "song.mp3" together with "notes.txt" or a folder plays nothing. The type is
    // judged by the name alone.
    for (const auto& item : items) {
        if (item.isDirectory())
            return;
        const QString type = platform::ContentTypes::mimeTypeForFileName(item.name());
        if (!platform::ContentTypes::isAudio(type) && !platform::ContentTypes::isVideo(type))
            return;
    }
    // Opening goes through the ordinary path for selections, so its decisions about what may run
    // apply here too.
    openSelection();
}

void MainPageViewModel::openPortNotes()
{
    const QString notes
        = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("tarnwick/PORTING.md"));
    // locate() returns an empty string when no data folder holds the file; the command then does
    // nothing and shows no alert.
    if (!notes.isEmpty())
        openApplication(QStringLiteral("com.apple.TextEdit"), {platform::Paths::fileUrl(notes)});
}

void MainPageViewModel::terminal(const std::optional<QUrl>& folder)
{
    // A given folder goes before the pane's current location. The Home page has no location, so
    // without a folder nothing happens there.
    const auto target = folder ? folder : activePane().history().current();
    if (!target || !target->isLocalFile())
        return;
    const auto& terminal = m_env.services.terminal;
    if (!terminal || !terminal->available()) {
        alert(QStringLiteral("Couldn’t open Terminal"), QStringLiteral("Terminal is unavailable."));
        return;
    }
    // start() returns a message only on failure; no value means the terminal was started.
    if (const auto failure = terminal->start(platform::Paths::localPath(*target)))
        alert(QStringLiteral("Couldn’t open Terminal"), *failure);
}

void MainPageViewModel::eject(const QUrl& volume)
{
    QFuture<void> done;
    // This catches only failures to begin the ejection. Failures that arrive later come through
    // the future and are handled below with the same alert and refresh.
    try {
        done = m_env.ejectVolume
            ? m_env.ejectVolume(volume)
            : launcher().run({QStringLiteral("/usr/bin/gio"),
                {QStringLiteral("mount"), QStringLiteral("-e"), platform::Paths::localPath(volume)}, {}});
    } catch (const std::exception& error) {
        alert(QStringLiteral("Couldn’t eject volume"), platform::describe(error));
        refreshVolumes();
        return;
    }
    // A failed future skips the first continuation and goes to onFailed(), so each outcome has its
    // own call to refresh the volumes. Both run in the application object's thread and check that
    // the window still exists.
    done.then(qApp,
            [self = QPointer(this)] {
                if (self)
                    self->refreshVolumes();
            })
        .onFailed(qApp, [self = QPointer(this)](const std::exception& error) {
            if (!self)
                return;
            self->alert(QStringLiteral("Couldn’t eject volume"), platform::describe(error));
            self->refreshVolumes();
        });
}

} // namespace tarnwick::model
