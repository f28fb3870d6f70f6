#pragma once
// The colour scheme the desktop prefers, followed while the program runs:
// the desktop portal's "org.freedesktop.appearance color-scheme" setting on
// the session bus, and, where no portal answers, GNOME's own "color-scheme"
// setting through the gsettings tool (read once, then watched by its
// monitor). With neither there is no preference.
//
// Thread: main thread.

#include "model/settings/settingstypes.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusVariant;
class QProcess;

namespace tarnwick::app {

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    // gsettings: the tool for the GNOME setting (empty: none).
    explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
        QString gsettings = QStringLiteral("/usr/bin/gsettings"), QObject* parent = nullptr);
    ~DesktopColorScheme() override;

    model::DesktopScheme scheme() const { return m_scheme; }
    // Where the preference comes from: "portal", "gnome" or "none".
    const QString& source() const { return m_source; }

    // The portal's number (1 dark, 2 light, else none) and GNOME's text
    // ("prefer-dark", "prefer-light", else none).
    static model::DesktopScheme fromPortal(uint value);
    static model::DesktopScheme fromGnome(const QString& value);

signals:
    void schemeChanged(tarnwick::model::DesktopScheme scheme);

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    bool readPortal();
    void followGnome();
    void setScheme(model::DesktopScheme scheme);

    QDBusConnection m_bus;
    QString m_gsettings;
    QProcess* m_monitor = nullptr;
    QByteArray m_monitorOutput;
    model::DesktopScheme m_scheme = model::DesktopScheme::noPreference;
    QString m_source = QStringLiteral("none");
};

} // namespace tarnwick::app

Q_DECLARE_METATYPE(tarnwick::model::DesktopScheme)
