#pragma once
// Helpers shared by the tests: a temporary folder that also isolates the XDG
// folders, file helpers, and a runner for real tools.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace tarnwick::test {

// A fresh temporary folder; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME and HOME point inside it while it lives (restored after).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    QString path() const { return m_dir.path(); }
    // path()/relative
    QString file(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// A gtest fixture with a TempFolder named `temp` and a QCoreApplication for
// the whole executable.
class TempFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    TempFolder temp;
};

void ensureCoreApplication();

// Writes bytes to path, creating parent folders; fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
void makeFolder(const QString& path);

struct CommandOutput {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

using Environment = QList<QPair<QString, QString>>;

// Runs a real tool (no shell) with `environment` added to ours and waits at
// most timeoutMs.
CommandOutput runCommand(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                         const Environment& environment = {});

// Runs a program as the unprivileged user "nobody" (uid/gid 65534) through
// setpriv, for tests of refusals the root user would not meet.
CommandOutput runAsNobody(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                          const Environment& environment = {});

// The arguments that start a private Xvfb: it picks a free display and
// prints its number on standard output. It never resets: by default Xvfb
// resets when its last client leaves and drops a client still connecting
// at that moment, so a program started while a tool such as xdotool comes
// and goes would now and then find no display.
QStringList virtualDisplayArguments(const QString& screen = QStringLiteral("1280x1024x24"));

// The message of the error the call throws (a platform::Error); empty when
// it throws none.
QString errorMessageOf(const std::function<void()>& call);

// The permission bits (07777) of the item at path, a link not followed.
int permissionBits(const QString& path);

// The names in a folder, hidden ones too, sorted: what a test compares to
// prove that nothing was left behind.
QStringList entriesOf(const QString& folder);

// A tmpfs mounted at `path` (created when missing) while the object lives,
// for tests that need a second file system, a full one, or per-volume
// rules. When the system refuses the mount, mounted() is false and
// refusal() says why, so the test can skip with that message.
class TmpfsMount {
public:
    explicit TmpfsMount(const QString& path, const QByteArray& options = "size=16m,mode=0755");
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return m_mounted; }
    const QString& path() const { return m_path; }
    const QString& refusal() const { return m_refusal; }

private:
    QString m_path;
    QString m_refusal;
    bool m_mounted = false;
};

// Fills the file system that holds folder until no block is left, so that
// the next write there meets a full disk.
void fillVolume(const QString& folder);

// Runs this test executable again as "nobody" (uid/gid 65534, through
// setpriv), running only the tests that match gtestFilter, with environment
// added to ours. For refusals tested in a child that lacks root's
// privileges: the child tests read their inputs from the environment and
// skip when it is not set. The child passed when exitCode is 0.
CommandOutput runTestsAsNobody(const QString& gtestFilter, const Environment& environment, int timeoutMs = 60000);

// A TCP socket listening on 127.0.0.1, not blocking (so a test can ask
// whether anyone connected), and its port; closed when it goes.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    quint16 port() const { return m_port; }
    // Takes one waiting connection; false when none came.
    bool accepted();

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace tarnwick::test
