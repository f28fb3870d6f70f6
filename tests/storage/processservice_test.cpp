/*
 * Runs real programs such as the shell, cat and env through ProcessService and checks what comes
 * back. Many tests hand a line of shell text to script(), which makes a blocking run of it, while
 * failureOf() turns a CommandFailure into its message for comparison. Whether a tool ran at all is
 * seen from a marker file that the tool itself touches in the test's temporary folder. Three
 * exception types are told apart: CommandFailure for a bad status, too much output or a refused
 * output file, SystemError for a start that fails, and Cancelled for a cancelled run.
 */
#include "storage/processservice.h"

#include "support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace tarnwick;
using namespace tarnwick::storage;
using platform::Cancelled;
using platform::CancelToken;
using platform::SystemError;

namespace {

// A full path is needed because the runner does not search PATH for a bare name such as "sh".
const QString shell = QStringLiteral("/bin/sh");

// The tool is a small shell script (the runner itself never uses a shell).
CommandResult script(const QString& text, bool check, const std::optional<QByteArray>& input = std::nullopt,
    const std::optional<QUrl>& output = std::nullopt, const QMap<QString, QString>& environment = {},
    const CancelToken& cancel = {})
{
    // The working folder is fixed to nullopt here, so a test that needs one calls runBlocking
    // directly.
    return ProcessService::runBlocking(
        shell, {QStringLiteral("-c"), text}, std::nullopt, input, environment, check, output, cancel);
}

// Catches CommandFailure alone, so a SystemError or Cancelled escapes and fails the test. A call
// that returns normally gives the placeholder, which matches no expected message.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CommandFailure& failure) {
        return failure.message();
    }
    return QStringLiteral("<no CommandFailure>");
}

class ProcessServiceTest : public test::TempFolderTest {
protected:
    // Nothing creates this path in advance, so its existence proves that a tool was started and
    // got as far as its touch.
    QString marker() const { return temp.file(QStringLiteral("ran")); }
};

TEST_F(ProcessServiceTest, CapturedOutputUpToTheCapAndNeverCutOff)
{
    // 16 MiB is 16777216 bytes. The tool writes one zero byte less to standard output and a single
    // "x" to standard error, so the two streams together reach the cap exactly, and the "x" at the
    // end shows that nothing was dropped.
    const qsizetype cap = 16 * 1024 * 1024;
    const CommandResult full = script(QStringLiteral("head -c %1 /dev/zero; printf x >&2").arg(cap - 1), true);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.data.size(), cap);
    EXPECT_EQ(full.data.back(), 'x');

    // One byte more fails, although the tool succeeds and runs to its end.
    const QString over = QStringLiteral("head -c %1 /dev/zero; touch '%2'").arg(cap + 1).arg(marker());
    // check is off, yet the call still fails: overflow is an error whatever the status. The marker
    // comes after head in the script, so it shows that the shell went on past the oversized
    // output.
    EXPECT_EQ(failureOf([&] { script(over, false); }), ProcessService::overflowMessage);
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

TEST_F(ProcessServiceTest, StatusAndCheck)
{
    // A checked command that printed nothing gets a message made from its status. If it printed
    // something, that output becomes the message, with its line break kept.
    EXPECT_EQ(failureOf([] { script(QStringLiteral("exit 2"), true); }), QStringLiteral("The command failed (2)."));
    EXPECT_EQ(failureOf([] { script(QStringLiteral("echo 'not a repository'; exit 1"), true); }),
        QStringLiteral("not a repository\n"));
    // Standard error is part of the message, in arrival order.
    EXPECT_EQ(failureOf([] { script(QStringLiteral("echo one; echo two >&2; exit 3"), true); }),
        QStringLiteral("one\ntwo\n"));

    // With check off a nonzero status is an ordinary result, and the output written before the
    // exit is kept.
    const CommandResult unchecked = script(QStringLiteral("echo partial; exit 1"), false);
    EXPECT_EQ(unchecked.status, 1);
    EXPECT_EQ(unchecked.data, "partial\n");

    // $$ is the shell's own process id, so the shell dies by signal 9 and has no exit status. The
    // result follows the shell convention of 128 plus the signal number, here 137.
    const CommandResult killed = script(QStringLiteral("kill -9 $$"), false);
    EXPECT_EQ(killed.status, 128 + 9);
}

TEST_F(ProcessServiceTest, OutputFileIsCreatedPrivatelyAndNeverReused)
{
    const QString file = temp.file(QStringLiteral("out.txt"));
    const CommandResult result
        = script(QStringLiteral("echo to-file; echo to-capture >&2"), true, std::nullopt, QUrl::fromLocalFile(file));
    // Once standard output goes to a file, the captured data holds standard error alone.
    EXPECT_EQ(result.data, "to-capture\n");
    EXPECT_EQ(test::readFile(file), "to-file\n");
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
    // The mask drops the file type bits. 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // An existing file, or a link (even a dangling one), is refused and the
    // tool is not started.
    const QString link = temp.file(QStringLiteral("link"));
    // link-target is never created by the test, so if opening the output followed the link, the
    // target would appear in the folder. That is checked after the loop.
    ASSERT_EQ(::symlink("link-target", QFile::encodeName(link)), 0);
    for (const QString& taken : {file, link}) {
        SCOPED_TRACE(taken.toStdString());
        EXPECT_EQ(failureOf([&] {
            script(QStringLiteral("echo replaced; touch '%1'").arg(marker()), true, std::nullopt,
                QUrl::fromLocalFile(taken));
        }),
            ProcessService::outputFileMessage);
        EXPECT_FALSE(QFileInfo::exists(marker()));
    }
    // The text from the first run must survive, which rules out truncating the file before
    // refusing it.
    EXPECT_EQ(test::readFile(file), "to-file\n");
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("link-target"))));
}

TEST_F(ProcessServiceTest, InputComesFromAnUnnamedMemoryFile)
{
    // The length is given because the bytes contain a NUL: 9 up to the line break, the NUL, 6 for
    // "binary" and the final 0xff make 17. Without it the array would end after 9 bytes.
    const QByteArray bytes("line one\n\0binary\xff", 17);
    EXPECT_EQ(
        ProcessService::runBlocking(QStringLiteral("/usr/bin/cat"), {}, std::nullopt, bytes, {}, true, std::nullopt, {})
            .data,
        bytes);

    // Asks the kernel what the shell's standard input is. A file from memfd_create shows up as
    // "/memfd:" followed by its name, not as a path on disk.
    const CommandResult where = script(QStringLiteral("readlink /proc/$$/fd/0"), true, QByteArray("x"));
    EXPECT_TRUE(where.data.startsWith("/memfd:tarnwick-stdin")) << where.data.toStdString();
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("Tarnwick-stdin-*")}, QDir::AllEntries).isEmpty());

    // Without input the tool reads end of file at once instead of waiting.
    QElapsedTimer timer;
    // cat without arguments reads standard input to its end, so an input left open would keep it
    // waiting. The time limit is far above what an immediate end of file needs.
    timer.start();
    EXPECT_EQ(ProcessService::runBlocking(
                  QStringLiteral("/usr/bin/cat"), {}, std::nullopt, std::nullopt, {}, true, std::nullopt, {})
                  .data,
        "");
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(ProcessServiceTest, EnvironmentDirectoryAndText)
{
    // These change the test process's own environment, which the tool is expected to inherit, and
    // they stay set after this test.
    qputenv("TARNWICK_TEST_INHERITED", "kept");
    qputenv("LC_ALL", "C.UTF-8");
    const CommandResult env
        = ProcessService::runBlocking(QStringLiteral("/usr/bin/env"), {}, std::nullopt, std::nullopt,
            {{QStringLiteral("LC_ALL"), QStringLiteral("C")}, {QStringLiteral("GIT_PAGER"), QStringLiteral("cat")}},
            true, std::nullopt, {});
    const QStringList lines = env.output().split(QLatin1Char('\n'));
    // Comparing the whole filtered list also proves that the override replaced the inherited
    // C.UTF-8 and did not add a second LC_ALL entry.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^LC_ALL="))), QStringList{QStringLiteral("LC_ALL=C")});
    EXPECT_TRUE(lines.contains(QStringLiteral("GIT_PAGER=cat")));
    EXPECT_TRUE(lines.contains(QStringLiteral("TARNWICK_TEST_INHERITED=kept")));

    const QString folder = temp.file(QStringLiteral("work dir"));
    test::makeFolder(folder);
    EXPECT_EQ(ProcessService::runBlocking(QStringLiteral("/usr/bin/pwd"), {}, QUrl::fromLocalFile(folder), std::nullopt,
                  {}, true, std::nullopt, {})
                  .output(),
        folder + QLatin1Char('\n'));

    // Arguments arrive unsplit and unexpanded.
    EXPECT_EQ(ProcessService::runBlocking(QStringLiteral("/usr/bin/printf"), {"%s|", "a b", "$HOME", "*"}, std::nullopt,
                  std::nullopt, {}, true, std::nullopt, {})
                  .data,
        "a b|$HOME|*|");

    // The shell's printf turns \377 into the byte 0xff, which is not valid UTF-8. data keeps the
    // raw byte, while output() decodes it to U+FFFD.
    const CommandResult invalid = script(QStringLiteral("printf '\\377ok'"), true);
    EXPECT_EQ(invalid.data, "\xffok");
    EXPECT_EQ(invalid.output(), QStringLiteral("\uFFFDok"));
}

TEST_F(ProcessServiceTest, LaunchFailuresAreThePlatformsErrors)
{
    try {
        ProcessService::runBlocking(
            QStringLiteral("/usr/bin/no-such-tool"), {}, std::nullopt, std::nullopt, {}, true, std::nullopt, {});
        FAIL() << "started a missing program";
    } catch (const SystemError& error) {
        // The reason the start failed reaches the caller as the error's code, not as an exit
        // status like a shell's 127.
        EXPECT_EQ(error.code(), ENOENT);
    }
    // A program is a path, never looked up in PATH.
    EXPECT_THROW(
        ProcessService::runBlocking(QStringLiteral("sh"), {}, std::nullopt, std::nullopt, {}, false, std::nullopt, {}),
        SystemError);
}

TEST_F(ProcessServiceTest, WhatCannotBePassedOnAsGivenIsRefusedBeforeTheStart)
{
    // A string of one NUL character, which is not the same as an empty string.
    const QString nul(QChar(0));
    const QString touch = QStringLiteral("touch '%1'").arg(marker());
    const QString shortened = temp.file(QStringLiteral("out"));
    // C strings end at the first NUL, so the first case, if passed on, would run the touch without
    // its "x" and leave the marker. In the "=" case the entry would read "PATH=/x:=y", which sets
    // PATH to "/x:=y" instead of a variable of the given name.
    const struct {
        const char* why;
        QString program;
        QStringList arguments;
        std::optional<QUrl> directory;
        QMap<QString, QString> environment;
    } cases[] = {
        {"a NUL in an argument", shell, {QStringLiteral("-c"), touch + nul + QStringLiteral("x")}, {}, {}},
        {"a NUL in the program", shell + nul + QStringLiteral("x"), {QStringLiteral("-c"), touch}, {}, {}},
        {"a NUL in the working folder", shell, {QStringLiteral("-c"), touch},
            QUrl::fromLocalFile(temp.path() + nul + QStringLiteral("x")), {}},
        {"a NUL in a value", shell, {QStringLiteral("-c"), touch}, {}, {{QStringLiteral("A"), nul}}},
        {"an \"=\" in a name", shell, {QStringLiteral("-c"), touch}, {}, {{QStringLiteral("PATH=/x:"), "y"}}},
        {"an empty name", shell, {QStringLiteral("-c"), touch}, {}, {{QString(), QStringLiteral("y")}}},
    };
    for (const auto& c : cases) {
        try {
            // Each case also names an output file, so its absence afterwards shows that the
            // arguments are checked before that file is created.
            ProcessService::runBlocking(c.program, c.arguments, c.directory, std::nullopt, c.environment, true,
                QUrl::fromLocalFile(shortened), {});
            ADD_FAILURE() << c.why << ": started";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.code(), EINVAL) << c.why;
        }
        EXPECT_FALSE(QFileInfo::exists(marker())) << c.why;
        EXPECT_FALSE(QFileInfo::exists(shortened)) << c.why << ": the output file was made";
    }
    // An output path that a NUL would shorten names another file.
    EXPECT_EQ(failureOf([&] {
        // Cut at the NUL, this path would name "out". A bad output path is reported as a
        // CommandFailure, unlike the SystemError of the cases above.
        script(touch, true, std::nullopt, QUrl::fromLocalFile(shortened + nul + QStringLiteral(".log")));
    }),
        ProcessService::outputFileMessage);
    EXPECT_FALSE(QFileInfo::exists(shortened));
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(ProcessServiceTest, CancellationStopsTheToolAndReturnsNoResult)
{
    // Cancelled before the launch: the tool never starts.
    CancelToken early;
    early.cancel();
    EXPECT_THROW(
        script(QStringLiteral("touch '%1'").arg(marker()), false, std::nullopt, std::nullopt, {}, early), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(marker()));

    // A tool that ignores SIGTERM is killed after the grace period.
    const QString pidFile = temp.file(QStringLiteral("pid"));
    // exec keeps the process id, so the number in the file belongs to sleep itself. An ignored
    // signal stays ignored across exec, so the second sleep does not react to SIGTERM either.
    for (const QString& text : {QStringLiteral("echo $$ > '%1'; exec sleep 60"),
             QStringLiteral("trap '' TERM; echo $$ > '%1'; exec sleep 60")}) {
        SCOPED_TRACE(text.toStdString());
        // A file left from the first round would make the second canceller fire before its tool
        // had started.
        QFile::remove(pidFile);
        CancelToken cancel;
        // script() blocks this thread until the tool ends, so the cancellation has to come from
        // another one.
        std::thread canceller([&] {
            while (!QFileInfo::exists(pidFile))
                QThread::msleep(10);
            // The redirection creates the file before echo writes to it. The pause lets the number
            // arrive and exec take place.
            QThread::msleep(100);
            cancel.cancel();
        });
        QElapsedTimer timer;
        timer.start();
        EXPECT_THROW(script(text.arg(pidFile), true, std::nullopt, std::nullopt, {}, cancel), Cancelled);
        // The thread refers to local variables and must be joined before it is destroyed, or the
        // program terminates.
        canceller.join();
        // Well under the 60 seconds of the sleep, so the call cannot have returned because the
        // tool finished by itself.
        EXPECT_LT(timer.elapsed(), 20000);
        const pid_t pid = test::readFile(pidFile).trimmed().toInt();
        // Unreadable text converts to 0, and kill(0, 0) would address the test's own process group
        // and succeed. Signal 0 only asks whether the process exists, and an unreaped one still
        // does.
        ASSERT_GT(pid, 0);
        EXPECT_NE(::kill(pid, 0), 0); // reaped, gone
    }
}

TEST_F(ProcessServiceTest, AwaitedFormRunsOffTheCallersThread)
{
    QFuture<CommandResult> future = ProcessService::run(shell, {QStringLiteral("-c"), QStringLiteral("echo async")},
        std::nullopt, std::nullopt, {}, true, std::nullopt);
    EXPECT_EQ(future.result().data, "async\n");

    QFuture<CommandResult> failing = ProcessService::run(
        shell, {QStringLiteral("-c"), QStringLiteral("exit 4")}, std::nullopt, std::nullopt, {}, true, std::nullopt);
    // The exception thrown in the background run is kept in the future and thrown again here, with
    // its type preserved.
    EXPECT_THROW(failing.waitForFinished(), CommandFailure);

    CancelToken cancel;
    QFuture<CommandResult> long_ = ProcessService::run(shell, {QStringLiteral("-c"), QStringLiteral("exec sleep 60")},
        std::nullopt, std::nullopt, {}, true, std::nullopt, cancel);
    // Gives the tool time to start, so that a running process is cancelled. The timer starts after
    // the cancel and measures the stopping alone.
    QThread::msleep(200);
    cancel.cancel();
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(long_.waitForFinished(), Cancelled);
    EXPECT_LT(timer.elapsed(), 10000);

    // Many at once.
    QList<QFuture<CommandResult>> many;
    for (int i = 0; i < 20; ++i)
        many.append(ProcessService::run(shell, {QStringLiteral("-c"), QStringLiteral("sleep 0.2; echo %1").arg(i)},
            std::nullopt, std::nullopt, {}, true, std::nullopt));
    // Results are read in starting order, whatever order the tools finish in. Run 7 must give "7"
    // and a line break, which shows that concurrent runs do not mix their output.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(many[i].result().output(), QString::number(i) + QLatin1Char('\n'));
}

} // namespace
