#include "app/appdelegate.h"

#include "app/alerts.h"
#include "app/folderhandler.h"
#include "model/queue/operationactivity.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/keychord.h"
#include "shared/nativelocalization.h"
#include "views/frame/keypresses.h"
#include "views/preview/previewcontroller.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>

#include <sys/stat.h>

namespace tarnwick::app {
namespace {

bool isFolder(const QString& path)
{
    struct stat status {};
    return ::stat(platform::Paths::encode(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool editsText(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return !edit->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return false;
}

// Whether the text field keeps the key press: typing and plain keys, and the
// chords it claims for editing (copy, undo, word moves…), as it tells Qt's
// own shortcuts. Other chords with Ctrl, Alt or Meta are no editing of its.
bool fieldKeeps(QWidget* field, const QKeyEvent& key)
{
    if (!(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return true;
    // Made ignored: accepted only if the field wants the chord.
    QKeyEvent asked(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
        key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(field, &asked);
    return asked.isAccepted();
}

// Watches one browser window: becoming active, going away.
class WindowObserver final : public QObject {
public:
    WindowObserver(QWidget* window, std::function<void()> activated)
        : QObject(window)
        , m_activated(std::move(activated))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate)
            m_activated();
        return false;
    }

private:
    std::function<void()> m_activated;
};

// The one keyboard and wheel monitor of the process.
class KeyboardMonitor final : public QObject {
public:
    KeyboardMonitor(AppDelegate* delegate, model::SettingsService& settings)
        : QObject(delegate)
        , m_delegate(delegate)
        , m_settings(settings)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            return !m_settings.preferences().smoothScrolling && wheel->phase() == Qt::ScrollMomentum;
        }
        if (event->type() == QEvent::MouseButtonPress)
            return historyButton(static_cast<QMouseEvent*>(event)->button());
        if (event->type() != QEvent::KeyPress)
            return false;
        // Key events reach the window, the focus widget and its parents in
        // turn; look at each press once, where it starts.
        auto* widget = qobject_cast<QWidget*>(receiver);
        QWidget* focus = QApplication::focusWidget();
        if (!widget || (focus ? widget != focus : !widget->isWindow()))
            return false;
        // The preview window sees every press first (space plays, pauses or
        // closes it; Escape closes it).
        if (views::PreviewController::shared().handleKey(*static_cast<QKeyEvent*>(event)))
            return true;
        BrowserModel* model = browserModel(true);
        if (!model)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto command = views::commandOf(*key, m_settings.shortcuts(), views::desktopLayout());
        if (!command)
            return false;
        // Over the settings page only the palette opens: every other command
        // would act on panes the page hides.
        if (model->showsSheet() && !(model->showsSettingsOnly() && *command == u"palette"))
            return false;
        if (editsText(focus) && fieldKeeps(focus, *key))
            return false;
        if (!(*command == u"quickLook" && key->isAutoRepeat()))
            model->executeShortcut(*command);
        return true;
    }

private:
    // The model of the active browser window, unless a dialog is up, or a
    // sheet unless overSheet.
    BrowserModel* browserModel(bool overSheet = false) const
    {
        BrowserModel* model = m_delegate ? m_delegate->model() : nullptr;
        if (!model || QApplication::activeModalWidget() || (model->showsSheet() && !overSheet))
            return nullptr;
        const QWidget* window = QApplication::activeWindow();
        if (!window || window->windowTitle() != shared::NativeLocalization::text(QStringLiteral("Vostrel")))
            return nullptr;
        return model;
    }

    // The mouse's back and forward buttons walk the history of a browser window.
    bool historyButton(Qt::MouseButton button) const
    {
        if (button != Qt::BackButton && button != Qt::ForwardButton)
            return false;
        BrowserModel* model = browserModel();
        if (!model)
            return false;
        model->executeShortcut(button == Qt::BackButton ? QStringLiteral("back") : QStringLiteral("forward"));
        return true;
    }

    QPointer<AppDelegate> m_delegate;
    model::SettingsService& m_settings;
};

} // namespace

AppDelegate::AppDelegate(model::SettingsService& settings, Alerts& alerts, QObject* parent)
    : QObject(parent)
    , runningOperations([] { return model::OperationActivity::shared().count(); })
    , m_settings(settings)
    , m_alerts(alerts)
{
    // The last window's close asks the quit guard, unless the program stays
    // in the background.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &AppDelegate::lastWindowClosed);
}

BrowserModel* AppDelegate::model() const
{
    QWidget* key = QApplication::activeWindow();
    if (key) {
        const auto found = m_models.constFind(key);
        if (found != m_models.constEnd() && *found)
            return *found;
    }
    for (const QPointer<BrowserModel>& model : m_models)
        if (model)
            return model;
    return nullptr;
}

void AppDelegate::setActive(BrowserModel* model)
{
    if (m_active == model)
        return;
    m_active = model;
    emit activeModelChanged(model);
}

void AppDelegate::open(const QList<QUrl>& urls)
{
    if (!model()) {
        m_pending += urls;
        return;
    }
    openTargets(targetsOf(urls));
}

QList<QUrl> AppDelegate::targetsOf(const QList<QUrl>& urls)
{
    QList<QUrl> targets;
    for (const QUrl& url : urls) {
        QUrl taken = url;
        if (!url.isLocalFile()) {
            const auto folder = FolderHandler::folder(url);
            if (!folder)
                continue;
            taken = *folder;
        }
        const QString path = platform::Paths::localPath(taken);
        targets << (isFolder(path) ? taken : platform::Paths::fileUrl(parentOf(path)));
    }
    return targets;
}

void AppDelegate::openTargets(const QList<QUrl>& targets)
{
    for (const QUrl& target : targets) {
        if (m_settings.preferences().openExternalInNewWindow && openFolderWindow) {
            openFolderWindow(target);
        } else if (BrowserModel* current = model()) {
            current->newTab(target, true);
        }
    }
}

void AppDelegate::registerWindow(QWidget* window, BrowserModel* model)
{
    m_models.insert(window, model);
    if (window == QApplication::activeWindow() || !m_active)
        setActive(model);
    if (!m_pending.isEmpty()) {
        QList<QUrl> targets = targetsOf(std::exchange(m_pending, {}));
        // The first folder of a start shows in the window's empty start tab.
        const bool ownWindows = m_settings.preferences().openExternalInNewWindow && openFolderWindow;
        if (!targets.isEmpty() && !ownWindows && model->openInStartTab(targets.front()))
            targets.removeFirst();
        openTargets(targets);
    }
    if (m_observers.contains(window))
        return;
    QPointer<BrowserModel> weak(model);
    new WindowObserver(window, [this, weak] { setActive(weak); });
    m_observers.insert(window, connect(window, &QObject::destroyed, this, [this, window] {
        m_observers.remove(window);
        m_models.remove(window);
        setActive(this->model());
    }));
}

bool AppDelegate::requestQuit()
{
    if (runningOperations() <= 0) {
        qApp->quit();
        return true;
    }
    using shared::NativeLocalization;
    m_alerts.run({NativeLocalization::text(QStringLiteral("A file operation is still running")),
        NativeLocalization::text(QStringLiteral("Let the current operation finish before quitting.")),
        {NativeLocalization::text(QStringLiteral("Keep Vostrel open"))}});
    return false;
}

void AppDelegate::lastWindowClosed()
{
    if (!m_settings.preferences().closeToBackground)
        requestQuit();
}

void AppDelegate::installKeyboardMonitor()
{
    if (!m_monitor)
        m_monitor = new KeyboardMonitor(this, m_settings);
}

} // namespace tarnwick::app
