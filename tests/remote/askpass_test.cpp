// The askpass helper run as ssh runs it: the prompt as its first argument,
// the answer read from its standard output; and run by OpenSSH itself
// against a loopback sshd.

#include "remote/remoteservers.h"
#include "support/testsupport.h"

#include "platform/modules.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class AskpassTest : public TempFolderTest {
protected:
    CommandOutput ask(const QStringList& arguments, const QString& file)
    {
        return runCommand(helper, arguments, 10000, {{u"TARNWICK_ASKPASS_FILE"_qs, file}});
    }
    // The mode is set after the bytes are written, so the umask has no say in it and a mode such
    // as 0400 does not stop the write.
    QString privateFile(const QString& name, const QByteArray& bytes, int mode = 0600)
    {
        const QString path = temp.file(name);
        writeFile(path, bytes);
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        return path;
    }

    // An empty path means that the helper was not found, which would make every run below fail for
    // the wrong reason.
    const QString helper = platform::Modules::find(u"tarnwick-askpass"_qs);
};

TEST_F(AskpassTest, AnswersOnlyPasswordAndPassphrasePrompts)
{
    ASSERT_FALSE(helper.isEmpty());
    const QString file = privateFile(u"secret"_qs, "s3cret\n");
    struct Case {
        QString prompt;
        bool answered;
    };
    const Case cases[] = {
        {u"ann@127.0.0.1's password: "_qs, true},
        {u"Enter passphrase for key '/home/ann/.ssh/id_ed25519': "_qs, true},
        {u"PASSWORD:"_qs, true},
        {u"The authenticity of host '[127.0.0.1]:2222' can't be established.\nAre you sure you want to continue "
         u"connecting (yes/no/[fingerprint])? "_qs,
            false},
        {u"Verification code: "_qs, false},
    };
    for (const Case& c : cases) {
        // The second argument is there to show that the prompt alone, the first one, decides.
        const CommandOutput run = ask({c.prompt, u"ignored"_qs}, file);
        EXPECT_EQ(run.exitCode, c.answered ? 0 : 1) << c.prompt.toStdString();
        // An answer is the file's bytes as they stand, newline included. A refusal leaves both
        // outputs empty, so ssh gets nothing it could take for a password.
        EXPECT_EQ(run.standardOutput, c.answered ? QByteArray("s3cret\n") : QByteArray());
        EXPECT_TRUE(run.standardError.isEmpty());
    }
    EXPECT_EQ(ask({}, file).exitCode, 1);
    // This prompt would be answered if a file were named, so the refusal comes from the empty
    // variable.
    const CommandOutput unset = runCommand(helper, {u"Password:"_qs}, 10000, {{u"TARNWICK_ASKPASS_FILE"_qs, {}}});
    EXPECT_EQ(unset.exitCode, 1);
}

TEST_F(AskpassTest, GivesOnlyAPrivateRegularFileOfTheUser)
{
    const QString good = privateFile(u"good"_qs, "pw");
    const QString link = temp.file(u"link"_qs);
    ASSERT_TRUE(QFile::link(good, link));
    // The mode is 0600, as for the good file, so that the type alone can cause the refusal. A
    // plain blocking open of a fifo without a writer would hang, where status 1 is expected.
    const QString fifo = temp.file(u"fifo"_qs);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = temp.file(u"folder"_qs);
    makeFolder(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0600);
    const QString others = privateFile(u"others"_qs, "pw");
    // Giving a file away takes root. Root hands it to user 65534; another user passes their own
    // id, which changes nothing, and the check at the end is left out. The group id of -1 keeps
    // the group.
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), getuid() == 0 ? 65534 : getuid(), gid_t(-1)), 0);
    struct Case {
        QString path;
        int status;
        QByteArray output;
    };
    // The size limit is met exactly: 65536 bytes are given in full, and 65537 are refused with no
    // output instead of being cut.
    const QByteArray largest(65536, 'p');
    // The modes 0644 and 0400 are both refused, so being closed to others is not enough: 0400 is
    // stricter than 0600 and still fails. An empty file counts as an answer, told from a refusal
    // by status 0 alone.
    const QList<Case> cases = {
        {good, 0, "pw"},
        {privateFile(u"largest"_qs, largest), 0, largest},
        {privateFile(u"empty"_qs, {}), 0, {}},
        {privateFile(u"large"_qs, largest + 'p'), 1, {}},
        {privateFile(u"readable"_qs, "pw", 0644), 1, {}},
        {privateFile(u"readonly"_qs, "pw", 0400), 1, {}},
        {link, 1, {}},
        {fifo, 1, {}},
        {folder, 1, {}},
        {temp.file(u"missing"_qs), 1, {}},
    };
    for (const Case& c : cases) {
        const CommandOutput run = ask({u"Password:"_qs}, c.path);
        EXPECT_EQ(run.exitCode, c.status) << c.path.toStdString();
        EXPECT_EQ(run.standardOutput, c.output) << c.path.toStdString();
    }
    if (getuid() == 0) {
        EXPECT_EQ(ask({u"Password:"_qs}, others).exitCode, 1) << "owned by someone else";
    }
}

} // namespace

// As OpenSSH runs it: ssh asks the helper for the passphrase of a key and
// logs in to a loopback sshd with its answer; a wrong answer logs in nowhere.
TEST_F(AskpassTest, OpenSshLogsInWithThePassphraseItGives)
{
    auto& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    ASSERT_FALSE(helper.isEmpty());
    const QString config = QFileInfo(ssh.userConfig()).path() + u"/locked.config"_qs;
    const auto login = [&](const QByteArray& passphrase) {
        // Both logins use the same file name, so the second call replaces the passphrase of the
        // first.
        const QString file = privateFile(u"passphrase"_qs, passphrase + '\n');
        // The force setting makes ssh turn to the helper even if it has a terminal to ask on;
        // otherwise a run from a shell could wait for someone to type.
        return runCommand(u"/usr/bin/ssh"_qs,
            {u"-F"_qs, config, u"-o"_qs, u"UserKnownHostsFile="_qs + ssh.knownHosts(), u"-p"_qs,
                QString::number(ssh.port()), currentUserName() + u"@127.0.0.1"_qs, u"true"_qs},
            30000,
            {{u"SSH_ASKPASS"_qs, helper}, {u"SSH_ASKPASS_REQUIRE"_qs, u"force"_qs},
                {u"TARNWICK_ASKPASS_FILE"_qs, file}});
    };
    const CommandOutput right = login(SshServer::passphrase);
    EXPECT_EQ(right.exitCode, 0) << right.standardError.toStdString();
    // Only the passphrase differs from the login above, so this failure shows that the first one
    // got in through the helper's answer and not by another key.
    EXPECT_NE(login("wrong").exitCode, 0);
}
