// Runs on a private session bus of its own (dbus-run-session).
// The desktop's properties windows over the session bus: the program that
// owns the file manager name gets the items whole, its refusal comes back,
// and nobody is asked when nobody, or this program, owns the name.

#include "app/filemanagerservice.h"

#include "support/testsupport.h"

#include "platform/paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QFuture>
#include <QTest>
#include <QtConcurrent>

using namespace tarnwick;
using namespace tarnwick::app;
using model::InformationWindows::Answer;

namespace {

// Another file manager on the bus.
class OtherFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One list for each call, so that the number of calls can be checked as well as the items.
    QList<QStringList> received;
    // While this is empty the calls succeed; otherwise it is the text of the error sent back.
    QString refusal;

public slots:
    // The slot's name and parameters form the method seen on the bus. It must be scriptable,
    // because the object is registered with only its scriptable slots exported.
    Q_SCRIPTABLE void ShowItemProperties(const QStringList& uris, const QString&)
    {
        // Recorded before the refusal is looked at, so refused calls count too.
        received << uris;
        // An error reply takes the place of the empty reply that Qt would otherwise send when the
        // slot returns.
        if (!refusal.isEmpty())
            sendErrorReply(QDBusError::Failed, refusal);
    }
};

class InformationWindowsBusTest : public test::TempFolderTest {
protected:
    // The program's call blocks; the other file manager answers in this loop.
    static Answer ask(const QString& connectionName, const std::vector<QUrl>& items)
    {
        // The name and the items are captured by value, as the lambda runs on another thread.
        QFuture<Answer> answer = QtConcurrent::run([connectionName, items] {
            return showPropertiesElsewhere(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName),
                items, std::chrono::seconds(20));
        });
        // The limit of 30 seconds is longer than the call's own 20, so a call that gets no reply
        // still ends in an answer and not in a failed wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, 30000));
        return answer.result();
    }
};

} // namespace

TEST_F(InformationWindowsBusTest, TheOwnerOfTheNameGetsTheItemsWhole)
{
    // Quotes, a backslash and a line feed are all legal in a Linux file name and would show any
    // careless quoting on the way.
    const QString odd = temp.file(u"say \"hi\"\\\nnow"_qs);
    test::writeFile(odd, "x");
    test::writeFile(temp.file(u"b.txt"_qs), "x");
    const std::vector<QUrl> items {platform::Paths::fileUrl(odd), platform::Paths::fileUrl(temp.file(u"b.txt"_qs))};

    // Asked before the other file manager registers, as the answer depends on the name having no
    // owner.
    EXPECT_EQ(ask(u"program"_qs, items).kind, Answer::Kind::unavailable) << "nobody owns the name";

    OtherFileManager other;
    // A connection apart from the caller's, so that the bus sees two different programs.
    auto desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"desktop"_qs);
    // The object comes first: whoever finds the name owned can then already reach the object
    // behind it.
    ASSERT_TRUE(desktop.registerObject(QString::fromLatin1(fileManagerPath), &other, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(desktop.registerService(QString::fromLatin1(fileManagerName)));

    EXPECT_EQ(ask(u"program"_qs, items).kind, Answer::Kind::shown);
    ASSERT_EQ(other.received.size(), 1);
    ASSERT_EQ(other.received[0].size(), 2);
    // The text received is turned back into a path and compared with the original name, line feed
    // included.
    EXPECT_EQ(platform::Paths::localPath(QUrl(other.received[0][0])), odd);

    other.refusal = u"No properties for these items."_qs;
    const Answer refused = ask(u"program"_qs, items);
    // A refusal is kept apart from unavailable: the owner was asked and said no, and its error
    // text arrives unchanged as the reason.
    EXPECT_EQ(refused.kind, Answer::Kind::failed);
    EXPECT_EQ(refused.reason, u"No properties for these items."_qs);

    // The connection stays open under its name after the test, while the registered object is a
    // local variable. Giving up both leaves the name free for the next test.
    desktop.unregisterService(QString::fromLatin1(fileManagerName));
    desktop.unregisterObject(QString::fromLatin1(fileManagerPath));
}

TEST_F(InformationWindowsBusTest, NeverAsksItself)
{
    test::writeFile(temp.file(u"a.txt"_qs), "x");
    QList<QList<QUrl>> shown;
    FileManagerService ours([&](const QList<QUrl>& folders) { shown << folders; }, std::chrono::milliseconds(1));
    auto self = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"self"_qs);
    ASSERT_TRUE(ours.publish(self));
    // Makes sure of the situation under test: the name has an owner, and it is the very connection
    // that is about to ask.
    ASSERT_EQ(self.interface()->serviceOwner(QString::fromLatin1(fileManagerName)).value(), self.baseService());

    // Called directly on this thread, without the worker that ask() uses, since no other program
    // has to answer.
    const Answer answer
        = showPropertiesElsewhere(self, {platform::Paths::fileUrl(temp.file(u"a.txt"_qs))}, std::chrono::seconds(20));
    EXPECT_EQ(answer.kind, Answer::Kind::unavailable);
    // Far longer than the service's gathering time of 1 ms, so a call that did arrive would have
    // reached the callback by now.
    QTest::qWait(20);
    EXPECT_TRUE(shown.isEmpty()) << "our own service was not called";
    // Both names are released because the connection itself outlives the test.
    self.unregisterService(QString::fromLatin1(fileManagerName));
    self.unregisterService(QString::fromLatin1(busName));
}

#include "informationwindowsbus_test.moc"
