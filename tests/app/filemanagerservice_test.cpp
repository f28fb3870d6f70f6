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

// Gives each test a temporary folder of its own, so every path below is built from temp and
// nothing outside it has to exist.
class FileManagerServiceTest : public test::TempFolderTest {};

TEST_F(FileManagerServiceTest, OnlyExistingLocalItemsAreAccepted)
{
    test::makeFolder(temp.file(QStringLiteral("folder")));
    test::writeFile(temp.file(QStringLiteral("file.txt")), "x");
    const QString folder = temp.file(QStringLiteral("folder"));
    const QString file = temp.file(QStringLiteral("file.txt"));
    // The first three entries name the same folder or file in accepted forms: a plain absolute
    // path, a file URL and a file URL with the host localhost. The other eight each break one
    // rule: foreign host, missing item, relative path, foreign scheme (twice), query, embedded
    // null character and empty string.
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
    // The result keeps the order of the entries and does not merge duplicates: the folder comes
    // back twice, once from its path and once from its localhost URL.
    const QList<QUrl> accepted = acceptedItems(entries);
    EXPECT_EQ(accepted, (QList<QUrl>{platform::Paths::fileUrl(folder), platform::Paths::fileUrl(file),
                            platform::Paths::fileUrl(folder)}));

    // 200 copies of one valid folder. As duplicates are kept, the size can only come out at
    // handOverLimit if the list is cut there.
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << folder;
    EXPECT_EQ(acceptedItems(many).size(), handOverLimit);
}

TEST_F(FileManagerServiceTest, ASecondInstanceHandsItsFoldersToTheFirst)
{
    const QString folder = temp.file(QStringLiteral("folder"));
    test::makeFolder(folder);
    test::writeFile(folder + QStringLiteral("/inner.txt"), "x");
    // Declared before the service, because the callback holds a reference to it and must not
    // outlive it.
    QList<QList<QUrl>> received;
    FileManagerService first([&](const QList<QUrl>& folders) { received.append(folders); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "needs a session bus";
    ASSERT_TRUE(first.publish(bus));
    EXPECT_TRUE(bus.interface()->isServiceRegistered(QString::fromLatin1(fileManagerName)));

    FileManagerService second([](const QList<QUrl>&) {});
    // A connection with a name of its own is a separate client to the bus. It finds the name
    // already owned by the first service, so publishing reports false.
    EXPECT_FALSE(second.publish(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"))));

    // The second launch blocks on its call; the first answers in this loop.
    QFuture<bool> handed = QtConcurrent::run([folder] {
        // The worker opens its own connection, so its blocking call does not hold up the one on
        // which the first service answers.
        auto connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launch"));
        // The missing folder is sent along on purpose: the call still succeeds, and only the
        // existing folder reaches the callback.
        return handOverToRunningInstance(connection, {folder, QStringLiteral("/no/such/folder")});
    });
    // Waits at most 100 times 50 ms, 5 seconds. Both conditions are needed, since the reply and
    // the callback need not come at the same moment, and qWait runs the event loop in which the
    // first service answers.
    for (int i = 0; i < 100 && !(handed.isFinished() && !received.isEmpty()); ++i)
        QTest::qWait(50);
    // Must stop the test here: result() blocks until the call is over, and a blocked loop could no
    // longer answer it.
    ASSERT_TRUE(handed.isFinished());
    EXPECT_TRUE(handed.result());
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], QList<QUrl>{platform::Paths::fileUrl(folder)});

    // Another application reveals an item: its folder is shown.
    auto caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    // The file manager name serves as both the service and the interface; only the object path
    // differs.
    QDBusMessage reveal = QDBusMessage::createMethodCall(QString::fromLatin1(fileManagerName),
        QString::fromLatin1(fileManagerPath), QString::fromLatin1(fileManagerName), QStringLiteral("ShowItems"));
    reveal << QStringList{platform::Paths::fileUrl(folder + QStringLiteral("/inner.txt")).toString()} << QString();
    // Sent without blocking, because the service that has to answer lives in this same thread.
    QDBusPendingCall pending = caller.asyncCall(reveal);
    for (int i = 0; i < 100 && received.size() < 2; ++i)
        QTest::qWait(50);
    EXPECT_TRUE(pending.isFinished());
    ASSERT_EQ(received.size(), 2);
    // The item was a file inside the folder, so the callback gets its parent and not the file
    // itself.
    EXPECT_EQ(received[1], QList<QUrl>{platform::Paths::fileUrl(folder)});
}

// A flood of calls (twelve of 64 folders each) is shown as one request of a
// few folders, each once, in the order asked; later calls start a new one.
TEST_F(FileManagerServiceTest, CallsArrivingTogetherAreShownOnceAndCapped)
{
    QStringList folders;
    for (int i = 0; i < 100; ++i) {
        folders << temp.file(QStringLiteral("f%1").arg(i));
        test::makeFolder(folders.back());
    }
    test::writeFile(folders[0] + QStringLiteral("/a.txt"), "a");
    QList<QList<QUrl>> received;
    // The callback runs only after a gathering time, set to 20 ms here to keep the test short.
    FileManagerService service([&](const QList<QUrl>& shown) { received.append(shown); }, std::chrono::milliseconds(20));

    // The slots are called directly, without the bus. The file a.txt stands for its folder f0,
    // which the next call names again, so f0 must be shown once.
    service.ShowItems({folders[0] + QStringLiteral("/a.txt")}, QString());
    service.ShowFolders({folders[0], folders[1]}, QString());
    // The calls overlap: they start at f0, f7, f14 and so on up to f77. The list ends at f99, so
    // mid gives the last call no more than 23 folders.
    for (int call = 0; call < 12; ++call)
        service.ShowFolders(folders.mid(call * 7, handOverLimit), QString());
    // Holds because the event loop has not run since the first call.
    EXPECT_TRUE(received.isEmpty()) << "calls are answered before anything is shown";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }));
    QList<QUrl> expected;
    // Since the calls overlap and start at f0, the first distinct folders asked for are simply f0,
    // f1, f2 and so on up to the limit.
    for (int i = 0; i < tabsPerRequestLimit; ++i)
        expected << platform::Paths::fileUrl(folders[i]);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], expected);

    service.ShowFolders({folders[99]}, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }));
    // Exactly one folder: what the limit cut from the first request is not carried over into the
    // second.
    EXPECT_EQ(received[1], QList<QUrl>{platform::Paths::fileUrl(folders[99])});
}

} // namespace
