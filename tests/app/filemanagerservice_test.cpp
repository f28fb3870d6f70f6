// Runs on a private session bus of its own (dbus-run-session).
#include "app/filemanagerservice.h"

#include "support/testsupport.h"

#include "platform/paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFuture>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

class FileManagerServiceTest : public test::TempFolderTest {};

TEST_F(FileManagerServiceTest, OnlyExistingLocalItemsAreAccepted)
{
    test::makeFolder(temp.file(QStringLiteral("folder")));
    test::writeFile(temp.file(QStringLiteral("file.txt")), "x");
    const QString folder = temp.file(QStringLiteral("folder"));
    const QString file = temp.file(QStringLiteral("file.txt"));
    const QStringList entries{
        folder,
        platform::Paths::fileUrl(file).toString(),
        QStringLiteral("file://localhost") + folder,
        QStringLiteral("file://otherhost") + folder,
        temp.file(QStringLiteral("missing")),
        QStringLiteral("folder"),
        QStringLiteral("https://example.org/"),
        QStringLiteral("tarnwick://") + folder,
        platform::Paths::fileUrl(file).toString() + QStringLiteral("?run=1"),
        folder + QChar(u'\0') + QStringLiteral("x"),
        QString(),
    };
    const QList<QUrl> accepted = acceptedItems(entries);
    EXPECT_EQ(accepted, (QList<QUrl>{platform::Paths::fileUrl(folder), platform::Paths::fileUrl(file),
                            platform::Paths::fileUrl(folder)}));

    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << folder;
    EXPECT_EQ(acceptedItems(many).size(), handOverLimit);
}

TEST_F(FileManagerServiceTest, ASecondInstanceHandsItsFoldersToTheFirst)
{
    const QString folder = temp.file(QStringLiteral("folder"));
    test::makeFolder(folder);
    QList<QPair<QList<QUrl>, bool>> received;
    FileManagerService first([&](const QList<QUrl>& urls, bool reveal) { received.append({urls, reveal}); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "needs a session bus";
    ASSERT_TRUE(first.publish(bus));
    EXPECT_TRUE(bus.interface()->isServiceRegistered(QString::fromLatin1(fileManagerName)));

    FileManagerService second([](const QList<QUrl>&, bool) {});
    EXPECT_FALSE(second.publish(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"))));

    // The second launch blocks on its call; the first answers in this loop.
    QFuture<bool> handed = QtConcurrent::run([folder] {
        auto connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launch"));
        return handOverToRunningInstance(connection, {folder, QStringLiteral("/no/such/folder")});
    });
    for (int i = 0; i < 100 && !handed.isFinished(); ++i)
        QTest::qWait(50);
    ASSERT_TRUE(handed.isFinished());
    EXPECT_TRUE(handed.result());
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].first, QList<QUrl>{platform::Paths::fileUrl(folder)});
    EXPECT_FALSE(received[0].second);

    // Another application reveals an item.
    auto caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    QDBusMessage reveal = QDBusMessage::createMethodCall(QString::fromLatin1(fileManagerName),
        QString::fromLatin1(fileManagerPath), QString::fromLatin1(fileManagerName), QStringLiteral("ShowItems"));
    reveal << QStringList{platform::Paths::fileUrl(folder).toString()} << QString();
    QDBusPendingCall pending = caller.asyncCall(reveal);
    for (int i = 0; i < 100 && !pending.isFinished(); ++i)
        QTest::qWait(50);
    ASSERT_EQ(received.size(), 2);
    EXPECT_TRUE(received[1].second);
}

} // namespace
