// The terminal starts in the folder by a stub "x-terminal-emulator" on PATH
// that writes down its working folder and arguments: the folder's path is
// never a command line, whatever its name holds.

#include "model/modeltesting.h"

#include "model/window/systemterminal.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Each test runs against a stub terminal placed on PATH. A test calls start, waits for the record
// file the stub leaves behind, and compares its content with the folder it asked for.
class SystemTerminalTest : public TempFolderTest {
protected:
    // Read while the fixture is constructed, before SetUp replaces PATH, so TearDown can put the
    // old value back.
    QByteArray savedPath = qgetenv("PATH");
    QString record = temp.file(QStringLiteral("record"));

    void SetUp() override
    {
        makeFolder(temp.file(QStringLiteral("bin")));
        const QString stub = temp.file(QStringLiteral("bin/x-terminal-emulator"));
        // The stub fills a .tmp file and renames it last, so the record appears only once both
        // lines are in it and a waiting test cannot read half of it.
        writeFile(stub,
            "#!/bin/sh\n/bin/pwd -P > \"$TERMINAL_RECORD.tmp\"\necho \"args:$#\" >> \"$TERMINAL_RECORD.tmp\"\n"
            "/bin/mv \"$TERMINAL_RECORD.tmp\" \"$TERMINAL_RECORD\"\n");
        QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The stub's folder comes first so that it is found before an installed terminal of the
        // same name.
        qputenv("PATH", QFile::encodeName(temp.file(QStringLiteral("bin"))) + ":/usr/bin:/bin");
        qputenv("TERMINAL_RECORD", QFile::encodeName(record));
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qunsetenv("TERMINAL_RECORD");
    }
};

} // namespace

TEST_F(SystemTerminalTest, StartsInTheFolderWithoutArgumentsWhateverItsNameHolds)
{
    model::SystemTerminal terminal;
    ASSERT_TRUE(terminal.available());
    const QByteArray names[] = {
        "plain",
        "it's \"$(touch pwned)\"; `touch pwned` & x",
        "-rf --folder",
        "line\nbreak",
        "caf\xe9 latin-1",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.toStdString());
        // A record left by the previous name would end the wait below at once.
        QFile::remove(record);
        const QString folder = temp.path() + u'/' + platform::Paths::decode(name);
        ASSERT_EQ(::mkdir(platform::Paths::encode(folder).constData(), 0700), 0);
        EXPECT_EQ(terminal.start(folder), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
        // A folder handed over as an argument would give args:1 here, even if the working folder
        // were right.
        EXPECT_EQ(readFile(record), platform::Paths::encode(folder) + "\nargs:0\n");
    }
    EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

TEST_F(SystemTerminalTest, AMissingTerminalOrFolderIsReported)
{
    model::SystemTerminal terminal;
    EXPECT_TRUE(terminal.start(temp.file(QStringLiteral("gone"))).has_value());
    // The same object must notice the changed PATH, so availability cannot be settled once at
    // construction.
    qputenv("PATH", "/nonexistent");
    EXPECT_FALSE(terminal.available());
    EXPECT_EQ(terminal.start(temp.path()), u"Terminal is unavailable."_qs);
}
