/*
 * Finds the desktop's preferred scheme during construction and then follows the source that
 * answered. readPortal() asks over D-Bus and subscribes to changes; only if it fails does
 * followGnome() run the gsettings tool and leave its monitor running. Both turn their answer into
 * a model::DesktopScheme and hand it to setScheme(), which drops repeats. The first read blocks,
 * so scheme() holds its result when the constructor returns; a signal emitted that early comes
 * before a caller can connect, so callers read scheme() first.
 */
#include "app/desktopcolorscheme.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace tarnwick::app {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
const QString gnomeSchema = QStringLiteral("org.gnome.desktop.interface");

// A portal answers at once or not at all; the first window waits for this.
constexpr int portalTimeoutMs = 1000;

// The innermost value of variants wrapped in variants (the older Read
// method wraps its answer once more).
QVariant unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// "'prefer-dark'" or "color-scheme: 'prefer-dark'" → "prefer-dark".
QString gnomeValue(QString line)
{
    line = line.trimmed();
    if (const qsizetype colon = line.indexOf(QLatin1String(": ")); colon >= 0)
        line = line.mid(colon + 2);
    // The length test keeps a lone quote, which both starts and ends the text, from being taken as
    // a quoted value.
    if (line.size() >= 2 && line.startsWith(u'\'') && line.endsWith(u'\''))
        line = line.mid(1, line.size() - 2);
    return line;
}

} // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QString gsettings, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_gsettings(std::move(gsettings))
{
    if (!readPortal())
        followGnome();
}

DesktopColorScheme::~DesktopColorScheme()
{
    // Waits briefly after the kill so that the child has ended before the QProcess is destroyed
    // with its parent.
    if (m_monitor) {
        m_monitor->kill();
        m_monitor->waitForFinished(1000);
    }
}

model::DesktopScheme DesktopColorScheme::fromPortal(uint value)
{
    switch (value) {
    case 1:
        return model::DesktopScheme::dark;
    case 2:
        return model::DesktopScheme::light;
    // Also covers 0, which toUInt() returns for an answer that is not a number.
    default:
        return model::DesktopScheme::noPreference;
    }
}

model::DesktopScheme DesktopColorScheme::fromGnome(const QString& value)
{
    if (value == u"prefer-dark")
        return model::DesktopScheme::dark;
    if (value == u"prefer-light")
        return model::DesktopScheme::light;
    return model::DesktopScheme::noPreference;
}

bool DesktopColorScheme::readPortal()
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
        QStringLiteral("ReadOne"));
    call << appearanceGroup << schemeKey;
    QDBusMessage answer = m_bus.call(call, QDBus::Block, portalTimeoutMs);
    // Only an unknown method leads to a second call; after a timeout or another error, asking
    // again could double the wait.
    if (answer.type() == QDBusMessage::ErrorMessage && answer.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod") {
        // Portals older than ReadOne have only Read.
        QDBusMessage older = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
            QStringLiteral("Read"));
        older << appearanceGroup << schemeKey;
        answer = m_bus.call(older, QDBus::Block, portalTimeoutMs);
    }
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        // A portal without the key (or none at all) says nothing: GNOME's
        // setting may still.
        return false;
    }
    m_source = QStringLiteral("portal");
    // Subscribed only once the portal has answered, so the portal and GNOME never both drive the
    // scheme. The slot is looked up by its text, so its parameter types must match the declaration
    // in the class.
    m_bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), this,
        SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    setScheme(fromPortal(unwrapped(answer.arguments().constFirst()).toUInt()));
    return true;
}

void DesktopColorScheme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The portal sends this signal for other settings too.
    if (group == appearanceGroup && key == schemeKey)
        setScheme(fromPortal(unwrapped(value.variant()).toUInt()));
}

void DesktopColorScheme::followGnome()
{
    // The tool is tested as a file path; a bare name is not searched for in PATH.
    if (m_gsettings.isEmpty() || !QFileInfo(m_gsettings).isExecutable())
        return;
    QProcess get;
    get.start(m_gsettings, {QStringLiteral("get"), gnomeSchema, schemeKey});
    // False when the tool could not start or ran out of time, in which case m_source stays "none"
    // and no monitor is started.
    if (!get.waitForFinished(portalTimeoutMs) || get.exitStatus() != QProcess::NormalExit || get.exitCode() != 0)
        return; // no such schema or key: no GNOME here
    m_source = QStringLiteral("gnome");
    setScheme(fromGnome(gnomeValue(QString::fromUtf8(get.readAllStandardOutput()))));

    m_monitor = new QProcess(this);
    m_monitor->setProcessChannelMode(QProcess::SeparateChannels);
    // Nothing of ours outlives the program, not even when it is killed.
    m_monitor->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(m_monitor, &QProcess::readyReadStandardOutput, this, [this] {
        // Output arrives in arbitrary pieces, so an unfinished line waits in m_monitorOutput:
        // "color-scheme: 'prefer-" does nothing until "dark'" and a line feed follow.
        m_monitorOutput += m_monitor->readAllStandardOutput();
        qsizetype end;
        while ((end = m_monitorOutput.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_monitorOutput.left(end));
            m_monitorOutput.remove(0, end + 1);
            if (line.trimmed().startsWith(schemeKey + u':'))
                setScheme(fromGnome(gnomeValue(line)));
        }
    });
    // The monitor prints changes only, which is why the current value is fetched separately above.
    m_monitor->start(m_gsettings, {QStringLiteral("monitor"), gnomeSchema, schemeKey});
}

void DesktopColorScheme::setScheme(model::DesktopScheme scheme)
{
    // Repeated values emit nothing, and neither does a first answer of noPreference, the initial
    // value.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit schemeChanged(scheme);
}

} // namespace tarnwick::app
