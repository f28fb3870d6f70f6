/*
 * Lets the user pick, try out and clear one application path held by the settings service. Picking
 * and testing both resolve the path to a launch command on the work pool, then continue on this
 * widget's thread, where settings and labels may be touched. Picking stores the path only if a
 * command came back, while testing starts the command and reports the result. refresh() draws the
 * path, the buttons and the message from the stored path and m_message, and it also runs when the
 * path changes elsewhere. settled() follows a finished check, whatever its result.
 */
#include "views/settings/idesettings.h"

#include "model/settings/ideapplication.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "views/settings/settingssection.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

} // namespace

// The dialog blocks until it is closed. Qt returns an empty path on cancel, which becomes nullopt
// here so that callers need only one test.
IdeSettings::Choose IdeSettings::standardChooser()
{
    return [](QWidget* parent) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, text(QStringLiteral("Choose IDE…")),
            QStringLiteral("/usr/share/applications"), QStringLiteral("Applications (*.desktop);;All files (*)"));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
}

IdeSettings::IdeSettings(model::SettingsService& settings, Choose choose,
    std::shared_ptr<platform::Launcher> launcher, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_chooser(std::move(choose))
    , m_launcher(std::move(launcher))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(text(QStringLiteral("Developer tools")), this);
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    m_path = SettingsSection::caption(QString(), box, true);
    m_path->setObjectName(QStringLiteral("idePath"));
    column->addWidget(m_path);
    auto* buttons = new QHBoxLayout;
    m_choose = new QPushButton(text(QStringLiteral("Choose IDE…")), box);
    m_test = new QPushButton(text(QStringLiteral("Test IDE")), box);
    m_clear = new QPushButton(text(QStringLiteral("Clear")), box);
    buttons->addWidget(m_choose);
    buttons->addWidget(m_test);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(SettingsSection::caption(text(QStringLiteral("Open in IDE uses the selected application. Open "
                                                                   "repository in IDE resolves the Git repository "
                                                                   "root first.")),
        box));
    m_messageLine = new QLabel(box);
    m_messageLine->setTextFormat(Qt::PlainText);
    m_messageLine->setWordWrap(true);
    QFont font = m_messageLine->font();
    font.setPixelSize(11);
    m_messageLine->setFont(font);
    column->addWidget(m_messageLine);

    connect(m_choose, &QPushButton::clicked, this, &IdeSettings::chooseIde);
    connect(m_test, &QPushButton::clicked, this, &IdeSettings::testIde);
    connect(m_clear, &QPushButton::clicked, this, &IdeSettings::clear);
    connect(&m_settings, &model::SettingsService::idePathChanged, this, &IdeSettings::refresh);
    refresh();
}

void IdeSettings::refresh()
{
    const QString& path = m_settings.idePath();
    m_path->setText(path.isEmpty() ? text(QStringLiteral("No IDE selected")) : shared::visibleName(path));
    // Testing and clearing need a path, so both buttons are off while none is stored.
    m_test->setEnabled(!path.isEmpty());
    m_clear->setEnabled(!path.isEmpty());
    m_messageLine->setText(m_message);
    m_messageLine->setVisible(!m_message.isEmpty());
}

// The text is shown as given, so a caller that wants it localized has to do that first.
void IdeSettings::setMessage(const QString& message)
{
    m_message = message;
    refresh();
}

void IdeSettings::chooseIde()
{
    // A missing chooser counts as a cancelled one. Either way the method ends here, without a
    // settled() signal.
    const auto chosen = m_chooser ? m_chooser(this) : std::nullopt;
    if (!chosen)
        return;
    const QString path = *chosen;
    // The worker gets its own copy of the path and never touches the widget. Passing this to
    // then() brings the continuation back to the widget's thread, and the QPointer covers a widget
    // destroyed in the meantime.
    QtConcurrent::run(platform::workPool(), [path] { return model::IdeApplication::command(path, {}).has_value(); })
        .then(this, [self = QPointer(this), path](bool startable) {
            if (!self)
                return;
            // Nothing that may be started: the choice is ignored.
            if (startable) {
                // The old message is cleared before the path is set, so a refresh caused by
                // idePathChanged doesn't show it beside the new application. The call to refresh()
                // after that updates the line even if no signal came.
                self->m_message.clear();
                self->m_settings.setIdePath(path);
                self->refresh();
            }
            emit self->settled();
        });
}

void IdeSettings::testIde()
{
    const QString path = m_settings.idePath();
    if (path.isEmpty())
        return;
    // The command is worked out afresh, not remembered from the choice, since the file may have
    // been changed or removed after it was picked.
    QtConcurrent::run(platform::workPool(), [path] { return model::IdeApplication::command(path, {}); })
        .then(this, [self = QPointer(this), path](const std::optional<platform::LaunchCommand>& command) {
            if (!self)
                return;
            if (!command) {
                self->setMessage(QStringLiteral("“%1” is not an application that can be started.")
                                     .arg(shared::visibleName(path)));
            } else {
                // The order matters: the application is confirmed only once start() has returned,
                // so a launch that throws leaves it unconfirmed and puts the error text on the
                // message line. m_launcher must not be null by this point.
                try {
                    self->m_launcher->start(*command);
                    // The path is on screen above the button: the user has
                    // now seen what runs.
                    self->m_settings.confirmApplication(model::Setting::idePath);
                    self->setMessage(text(QStringLiteral("IDE opened.")));
                } catch (const std::exception& error) {
                    self->setMessage(platform::describe(error));
                }
            }
            emit self->settled();
        });
}

// This runs entirely on the calling thread and emits no settled(). The message goes first, so that
// a refresh caused by the path change already shows the line empty.
void IdeSettings::clear()
{
    m_message.clear();
    m_settings.setIdePath(QString());
    refresh();
}

} // namespace tarnwick::views
