#pragma once
// A real keyring for tests that run on a private session bus (ctest starts
// them under dbus-run-session when their file says "Runs on a private
// session bus").

#include "support/testsupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

namespace tarnwick::test {

// gnome-keyring-daemon with a fresh login keyring, unlocked with a password
// on its standard input, serving the Secret Service on this bus.
class KeyringDaemon {
public:
    KeyringDaemon()
    {
        const QString folder = m_folder.path();
        makeFolder(folder + u"/run"_qs);
        ::chmod(QFile::encodeName(folder + u"/run"_qs).constData(), 0700);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_qs, folder);
        environment.insert(u"XDG_DATA_HOME"_qs, folder + u"/data"_qs);
        environment.insert(u"XDG_RUNTIME_DIR"_qs, folder + u"/run"_qs);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(
            u"/usr/bin/gnome-keyring-daemon"_qs, {u"--foreground"_qs, u"--unlock"_qs, u"--components=secrets"_qs});
        if (!m_process.waitForStarted(10000))
            return;
        m_process.write("keyring password");
        m_process.closeWriteChannel();
        QDeadlineTimer deadline(20000);
        while (m_process.state() == QProcess::Running && !deadline.hasExpired()) {
            if (serving()) {
                m_ready = true;
                return;
            }
            m_process.waitForFinished(50);
        }
    }
    ~KeyringDaemon()
    {
        if (m_process.state() == QProcess::Running) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            m_process.waitForFinished(10000);
        }
    }
    bool ready() const { return m_ready; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    QByteArray output() { return m_process.readAll(); }

private:
    static bool serving()
    {
        return runCommand(u"/usr/bin/dbus-send"_qs,
            {u"--session"_qs, u"--print-reply"_qs, u"--dest=org.freedesktop.DBus"_qs, u"/org/freedesktop/DBus"_qs,
                u"org.freedesktop.DBus.NameHasOwner"_qs, u"string:org.freedesktop.secrets"_qs})
            .standardOutput.contains("boolean true");
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    bool m_ready = false;
};

} // namespace tarnwick::test
