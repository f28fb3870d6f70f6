// Desktop entries written for the user: values escaped so that the desktop's
// validator accepts an Exec= path with blanks, '%', quotes and the like, a
// refused entry leaving the earlier file whole, and snapshots that put a file
// back byte for byte (or take away one that was not there).

#include "platform/desktopentry.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

class DesktopEntryTest : public TempFolderTest {
protected:
    static QByteArray entryStarting(const QString& program)
    {
        return DesktopEntry::render(QStringLiteral("Desktop Entry"),
            {{QStringLiteral("Type"), QStringLiteral("Application")}, {QStringLiteral("Name"), QStringLiteral("Vostrel")},
                {QStringLiteral("Exec"), DesktopEntry::execArgument(program) + QStringLiteral(" %U")}});
    }
};

TEST_F(DesktopEntryTest, ExecArgumentsAreQuotedAndEscaped)
{
    const struct {
        QString argument;
        QString line; // the Exec= value as written to the file
    } cases[] = {
        {QStringLiteral("/opt/v/tarnwick"), QStringLiteral("\"/opt/v/tarnwick\"")},
        {QStringLiteral("/opt/my apps/tarnwick"), QStringLiteral("\"/opt/my apps/tarnwick\"")},
        {QStringLiteral("/opt/100%/t"), QStringLiteral("\"/opt/100%%/t\"")},
        {QStringLiteral("/opt/\"q\"/t"), QStringLiteral("\"/opt/\\\\\"q\\\\\"/t\"")},
        {QStringLiteral("/opt/$HOME/`x`"), QStringLiteral("\"/opt/\\\\$HOME/\\\\`x\\\\`\"")},
        {QStringLiteral("/opt/back\\slash"), QStringLiteral("\"/opt/back\\\\\\\\slash\"")},
        {QStringLiteral("/opt/it's/été"), QStringLiteral("\"/opt/it's/été\"")},
    };
    for (const auto& c : cases) {
        const QByteArray entry = entryStarting(c.argument);
        EXPECT_TRUE(entry.contains("\nExec=" + c.line.toUtf8() + " %U\n")) << entry.toStdString();
        const auto complaint = DesktopEntry::complaint(entry, QStringLiteral("tarnwick.desktop"));
        EXPECT_FALSE(complaint) << c.argument.toStdString() << ": " << complaint.value_or(QString()).toStdString();
    }
    EXPECT_EQ(DesktopEntry::escapeValue(QStringLiteral("a\nb\tc\\d")), QStringLiteral("a\\nb\\tc\\\\d"));
    // Unquoted, the validator refuses what the quoting protects.
    EXPECT_TRUE(DesktopEntry::complaint("[Desktop Entry]\nType=Application\nName=V\nExec=/opt/a\"b\n",
        QStringLiteral("tarnwick.desktop")));
}

TEST_F(DesktopEntryTest, ARefusedEntryLeavesTheEarlierFile)
{
    const QString path = temp.file(QStringLiteral("applications/tarnwick.desktop"));
    DesktopEntry::install(path, entryStarting(QStringLiteral("/opt/a")));
    const QByteArray installed = readFile(path);
    EXPECT_TRUE(installed.contains("Exec=\"/opt/a\""));
    const QString message = errorMessageOf(
        [&] { DesktopEntry::install(path, "[Desktop Entry]\nName=No type\nExec=/opt/b\n"); });
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(message.contains(QStringLiteral("/tmp/"))) << message.toStdString();
    EXPECT_EQ(readFile(path), installed);
}

TEST_F(DesktopEntryTest, SnapshotsPutFilesBackExactly)
{
    const QString present = temp.file(QStringLiteral("config/mimeapps.list"));
    const QByteArray original = "[Default Applications]\r\ninode/directory=b.desktop\n\n# no final break";
    writeFile(present, original);
    const DesktopEntry::Snapshot kept = DesktopEntry::snapshotOf(present);
    const QString absent = temp.file(QStringLiteral("config/autostart/tarnwick.desktop"));
    const DesktopEntry::Snapshot none = DesktopEntry::snapshotOf(absent);
    EXPECT_FALSE(none.existed);

    DesktopEntry::write(present, "changed");
    DesktopEntry::write(absent, "made");
    // Through the stored form, as the user defaults keep it.
    DesktopEntry::restore(present, *DesktopEntry::Snapshot::fromMap(kept.toMap()));
    DesktopEntry::restore(absent, *DesktopEntry::Snapshot::fromMap(none.toMap()));
    EXPECT_EQ(readFile(present), original);
    EXPECT_FALSE(QFileInfo::exists(absent));
    // Restoring an absence that is already there is no failure.
    DesktopEntry::restore(absent, none);
    EXPECT_FALSE(DesktopEntry::Snapshot::fromMap({{QStringLiteral("existed"), QStringLiteral("yes")}}));
}

} // namespace
