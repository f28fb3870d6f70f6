// The operation log: private, one line per record whatever a name holds,
// cut at a line start once it grows past its limit, whole after a kill, and
// never replaced when it can't be read.

#include "model/modeltesting.h"

#include "model/window/diagnosticsstore.h"
#include "platform/systemlog.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

unsigned modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

TEST_F(TempFolderTest, OperationLogIsPrivateAndKeepsWholeLinesWhenCut)
{
    model::DiagnosticsStore::append(QStringLiteral("Queued Copying"));
    model::DiagnosticsStore::flush();
    const QString path = model::DiagnosticsStore::logPath();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
    EXPECT_TRUE(readFile(path).endsWith(" Queued Copying\n"));

    QByteArray big;
    for (int n = 0; big.size() < 999'990; ++n)
        big += "line " + QByteArray::number(n) + " of the operation log\n";
    writeFile(path, big);
    // Under the limit before the record: nothing is cut, the file grows past it.
    model::DiagnosticsStore::append(QStringLiteral("Completed 3 items; 0 errors"));
    model::DiagnosticsStore::flush();
    EXPECT_GT(readFile(path).size(), 1'000'000);
    EXPECT_TRUE(readFile(path).startsWith(big));
    // Past it: the next record first cuts.
    model::DiagnosticsStore::append(QStringLiteral("Completed 3 items; 0 errors"));
    model::DiagnosticsStore::flush();
    const QByteArray kept = readFile(path);
    EXPECT_LE(kept.size(), 500'100);
    EXPECT_GT(kept.size(), 499'000);
    EXPECT_TRUE(kept.startsWith("line ")) << "cut at a line start";
    EXPECT_TRUE(kept.endsWith(" Completed 3 items; 0 errors\n"));
}

// A child of the test below: logs lines and ends right after its application
// object goes, without any exit hook.
constexpr char childData[] = "TARNWICK_LOG_CHILD_DATA";

TEST(OperationLogChild, LogsAndEnds)
{
    if (qEnvironmentVariableIsEmpty(childData))
        GTEST_SKIP() << "started by OperationLog.LinesLoggedWhileQuittingAreWritten";
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    for (int n = 0; n < 40; ++n)
        model::DiagnosticsStore::append(QStringLiteral("line %1").arg(n));
    application.reset();
    ::_exit(0);
}

TEST_F(TempFolderTest, OperationLogLinesLoggedWhileQuittingAreWritten)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString data = temp.file(QStringLiteral("data"));
    const auto child = runCommand(self, {QStringLiteral("--gtest_filter=OperationLogChild.LogsAndEnds")}, 60000,
        {{QString::fromLatin1(childData), data}, {QStringLiteral("XDG_DATA_HOME"), data}});
    ASSERT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    const QString log = data + QStringLiteral("/Tarnwick/Logs/operations.log");
    EXPECT_TRUE(readFile(log).endsWith(" line 39\n")) << readFile(log).right(200).toStdString();
}

TEST_F(TempFolderTest, OperationLogWritesNamesAsOneRecord)
{
    // A member name that tries to start a record of its own.
    const QString forged = QStringLiteral("a\n2026-01-01T00:00:00Z Completed 0 items\r\x1b[2J\u202Etxt.exe");
    model::DiagnosticsStore::append(QStringLiteral("Queued Extracting ") + forged);
    model::DiagnosticsStore::append(QString());
    model::DiagnosticsStore::flush();
    const QList<QByteArray> lines = readFile(model::DiagnosticsStore::logPath()).split('\n');
    ASSERT_EQ(lines.size(), 3) << "two records, each one line";
    EXPECT_TRUE(lines[0].endsWith(
        " Queued Extracting a\\n2026-01-01T00:00:00Z Completed 0 items\\r\\u{001B}[2J\\u{202E}txt.exe"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1].size(), 21) << "an empty message: the date and one blank";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ $"))
                    .match(QString::fromUtf8(lines[1]))
                    .hasMatch());
    EXPECT_EQ(model::DiagnosticsStore::read(), QString::fromUtf8(readFile(model::DiagnosticsStore::logPath())));
}

TEST_F(TempFolderTest, OperationLogCutFollowsTheFirstLineFeedOfTheKeptPart)
{
    const QString path = model::DiagnosticsStore::logPath();
    model::DiagnosticsStore::append(QStringLiteral("start"));
    model::DiagnosticsStore::flush();
    const auto appendTo = [&](const QByteArray& before) {
        writeFile(path, before);
        model::DiagnosticsStore::append(QStringLiteral("new"));
        model::DiagnosticsStore::flush();
        return readFile(path);
    };
    // Exactly the limit stays whole.
    const QByteArray limit = QByteArray(999'999, 'x') + '\n';
    EXPECT_TRUE(appendTo(limit).startsWith(limit));
    // One byte more: what follows the first line feed of the last 500,000.
    QByteArray over = QByteArray(500'000, 'a') + '\n' + QByteArray(499'990, 'b') + "\nlast line\n";
    const QByteArray cut = appendTo(over);
    EXPECT_TRUE(cut.startsWith("last line\n")) << cut.left(40).toStdString();
    EXPECT_TRUE(cut.endsWith(" new\n"));
    // No line feed at all in the last 500,000 bytes: only the new record.
    const QByteArray dropped = appendTo(QByteArray(1'000'001, 'z'));
    EXPECT_EQ(dropped.size(), 25) << dropped.left(40).toStdString();
}

// Runs as nobody in a child of the test below: appends to a log it may write
// but not read.
constexpr char unreadableData[] = "TARNWICK_UNREADABLE_LOG_DATA";

TEST(OperationLogUnreadableChild, Appends)
{
    if (qEnvironmentVariableIsEmpty(unreadableData))
        GTEST_SKIP() << "runs as nobody in a child of OperationLogUnreadableIsKeptAndTheSystemLogHears";
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QStringList heard;
    platform::SystemLog::setSink([&](const QString& line) { heard.push_back(line); });
    model::DiagnosticsStore::append(QStringLiteral("Queued Copying"));
    model::DiagnosticsStore::flush();
    platform::SystemLog::setSink({});
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard.front().startsWith(u"Tarnwick could not write diagnostics: "_qs)) << heard.front().toStdString();
    EXPECT_EQ(model::DiagnosticsStore::read(), u"No operations recorded."_qs);
}

TEST_F(TempFolderTest, OperationLogUnreadableIsKeptAndTheSystemLogHears)
{
    const QString data = temp.file(QStringLiteral("data"));
    const QString logs = data + QStringLiteral("/Tarnwick/Logs");
    makeFolder(logs);
    const QString log = logs + QStringLiteral("/operations.log");
    writeFile(log, "2026-01-01T00:00:00Z Queued Copying\n");
    // The child may write the log and its folder, but not read the log.
    for (const QString& each : {data, data + QStringLiteral("/Tarnwick"), logs, log})
        ASSERT_EQ(::chown(QFile::encodeName(each).constData(), 65534, 65534), 0);
    ::chmod(QFile::encodeName(log).constData(), 0200);
    ::chmod(QFile::encodeName(temp.path()).constData(), 0755);
    const auto child = runTestsAsNobody(QStringLiteral("OperationLogUnreadableChild.*"),
        {{QString::fromLatin1(unreadableData), QStringLiteral("1")}, {QStringLiteral("XDG_DATA_HOME"), data}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    EXPECT_EQ(readFile(log), "2026-01-01T00:00:00Z Queued Copying\n") << "the history is kept";
}

TEST_F(TempFolderTest, OperationLogFailingToWriteTellsTheSystemLog)
{
    QStringList heard;
    platform::SystemLog::setSink([&](const QString& line) { heard.push_back(line); });
    // The log's name is taken by a folder: the new file can't replace it.
    makeFolder(model::DiagnosticsStore::logPath());
    model::DiagnosticsStore::append(QStringLiteral("Queued Copying"));
    model::DiagnosticsStore::flush();
    platform::SystemLog::setSink({});
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard.front().startsWith(u"Tarnwick could not write diagnostics: "_qs));
    EXPECT_EQ(model::DiagnosticsStore::read(), u"No operations recorded."_qs);
}

// A child of the test below: appends records until it is killed.
constexpr char killedData[] = "TARNWICK_KILLED_LOG_DATA";

TEST(OperationLogKilledChild, AppendsUntilKilled)
{
    if (qEnvironmentVariableIsEmpty(killedData))
        GTEST_SKIP() << "started by OperationLogKilledWhileWritingHoldsWholeRecords";
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Each number once its record was appended: the parent then finds it in
    // the log, whenever the kill comes.
    for (int n = 0;; ++n) {
        model::DiagnosticsStore::append(QStringLiteral("record %1 ").arg(n) + QString(200, u'x'));
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
}

TEST_F(TempFolderTest, OperationLogKilledWhileWritingHoldsWholeRecords)
{
    const QString data = temp.file(QStringLiteral("data"));
    const QString log = data + QStringLiteral("/Tarnwick/Logs/operations.log");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(killedData), QStringLiteral("1"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    child.setProcessEnvironment(environment);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
        {QStringLiteral("--gtest_filter=OperationLogKilledChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // Some hundred records in, at whatever instant the writer is then.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(log).size() > 200'000; }, 120000));
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    const QList<QByteArray> told = child.readAllStandardOutput().trimmed().split('\n');
    const QByteArray content = readFile(log);
    ASSERT_TRUE(content.endsWith('\n'));
    const QRegularExpression record(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ record \\d+ x{200}$"));
    int last = -1;
    const QList<QByteArray> lines = content.chopped(1).split('\n');
    for (const QByteArray& line : lines) {
        ASSERT_TRUE(record.match(QString::fromUtf8(line)).hasMatch()) << line.left(80).toStdString();
        const int number = line.split(' ').at(2).toInt();
        if (last >= 0)
            ASSERT_EQ(number, last + 1) << "no record lost between two kept ones";
        last = number;
    }
    ASSERT_FALSE(told.isEmpty());
    EXPECT_GE(last, told.last().toInt()) << "every record whose append returned is in the log";
    // What a person reading it with the usual tools sees: every line a
    // record, the last one whole.
    const auto counted = runCommand(QStringLiteral("/usr/bin/grep"),
        {QStringLiteral("-c"), QStringLiteral("-E"),
            QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z record [0-9]+ x{200}$"), log});
    EXPECT_EQ(counted.standardOutput.trimmed().toInt(), lines.size());
    const auto tail = runCommand(QStringLiteral("/usr/bin/tail"), {QStringLiteral("-n"), QStringLiteral("1"), log});
    EXPECT_TRUE(tail.standardOutput.endsWith(QByteArray(200, 'x') + '\n'));
}
