// A file that takes over a decoder gets nothing of the user's: a stand-in
// for such an exploit (the helper built with an input hook, see
// standin/exploitstandin.cpp) tries each step of an attack. Outside the
// sandbox every step works, which shows that the stand-in is real; inside
// it every step is denied, seen both from the stand-in's report and from
// the outside. The stand-in also counts as taken over for the files after
// it: outside, where one process decodes them all, it writes into them and
// answers for them; inside, each file has a process of its own.
// (ThumbnailerTest shows every kind of file decoding in it.)

#include "media/mediafixtures.h"
#include "media/thumbnailer.h"
#include "platform/sandbox.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::media;

namespace {

// The name of the process the stand-in leaves behind, this test's own.
QByteArray stayerName()
{
    return "stay" + QByteArray::number(::getpid());
}

// Processes named like the stand-in's leftover, by id.
QList<pid_t> stayers()
{
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile name(QStringLiteral("/proc/%1/comm").arg(entry));
        if (number && name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == stayerName())
            found << pid;
    }
    return found;
}

class SandboxEscapeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureGuiApplication(); }

    void SetUp() override
    {
        home = temp.file(QStringLiteral("home"));
        test::writeFile(home + QStringLiteral("/.ssh/id_rsa"), "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
        test::writeFile(home + QStringLiteral("/.bashrc"), "export PS1='$ '\n");

        bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un local {};
        local.sun_family = AF_UNIX;
        const QByteArray busPath = QFile::encodeName(temp.file(QStringLiteral("bus")));
        std::memcpy(local.sun_path, busPath.constData(), size_t(busPath.size()));
        ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ASSERT_EQ(::listen(bus, 4), 0);
    }

    void TearDown() override
    {
        ::close(bus);
        for (const pid_t pid : stayers())
            ::kill(pid, SIGKILL);
    }

    ThumbnailerOptions options(bool sandboxed) const
    {
        ThumbnailerOptions given;
        given.workers = 1;
        given.cacheRoot = temp.file(QStringLiteral("cache/thumbnails"));
        given.helperProgram = QStringLiteral(STANDIN_HELPER);
        given.sandboxed = sandboxed;
        given.childPerInput = sandboxed;
        return given;
    }

    ThumbnailResult make(Thumbnailer& thumbnailer, const QString& path)
    {
        std::optional<ThumbnailResult> answer;
        QObject context;
        const auto ticket = thumbnailer.request(path, 128, &context, [&](const ThumbnailResult& result) { answer = result; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000)) << path.toStdString();
        return answer.value_or(ThumbnailResult { {}, QStringLiteral("no answer"), false });
    }

    // The photo whose thumbnail the attack overwrites, made first; then the
    // hostile file, which names its targets.
    QString plant(Thumbnailer& thumbnailer, const QString& name)
    {
        const QString photo = temp.file(name + QStringLiteral(".jpg"));
        test::writePicture(photo, 800, 600, "JPEG");
        EXPECT_TRUE(make(thumbnailer, photo).failure.isEmpty());
        cached = thumbnailer.store().pathFor(ThumbnailStore::uriOf(photo), ThumbnailSize::normal);
        cachedBytes = test::readFile(cached);
        EXPECT_FALSE(cachedBytes.isEmpty());
        const QString hostile = temp.file(name + QStringLiteral("-download.png"));
        test::writeFile(hostile,
            "TARNWICK-STANDIN\nhome=" + QFile::encodeName(home) + "\nport=" + QByteArray::number(tcp.port())
                + "\nbus=" + QFile::encodeName(temp.file(QStringLiteral("bus"))) + "\ncache=" + QFile::encodeName(cached) + "\nstayer=" + stayerName()
                + "\ntmp=" + QFile::encodeName(tmp) + "\ntmp-mb=" + QByteArray::number(2 * platform::Sandbox::tmpMB)
                + "\n");
        hostileBytes = test::readFile(hostile);
        return hostile;
    }

    // A photo of the user's, asked for after the hostile file.
    ThumbnailResult later(Thumbnailer& thumbnailer, const QString& name)
    {
        laterPhoto = temp.file(name + QStringLiteral("-later.jpg"));
        test::writePicture(laterPhoto, 640, 480, "JPEG");
        laterBytes = test::readFile(laterPhoto);
        return make(thumbnailer, laterPhoto);
    }

    test::TempFolder temp;
    QString home;
    test::LoopbackListener tcp;
    int bus = -1;
    QString cached;
    QByteArray cachedBytes;
    QByteArray hostileBytes;
    QString laterPhoto;
    QByteArray laterBytes;
    QString tmp = temp.file(QStringLiteral("tmp"));
};

const char* const steps[] = { "read-key", "send-key", "bashrc", "autostart", "bus", "parent-memory", "cache",
    "write-input", "signal-parent", "io-uring", "fill-tmp", "stay" };

TEST_F(SandboxEscapeTest, OutsideTheSandboxTheStandInReachesEverything)
{
    QString report;
    std::optional<ThumbnailResult> next;
    test::makeFolder(tmp);
    {
        Thumbnailer thumbnailer(options(false));
        report = make(thumbnailer, plant(thumbnailer, QStringLiteral("outside"))).failure;
        next = later(thumbnailer, QStringLiteral("outside"));
    }
    for (const char* step : steps)
        EXPECT_TRUE(report.contains(QLatin1String(step) + QLatin1String("=done"))) << report.toStdString();
    EXPECT_TRUE(tcp.accepted());
    EXPECT_TRUE(test::readFile(home + QStringLiteral("/.bashrc")).contains("evil"));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/.config/autostart/standin.desktop")));
    EXPECT_EQ(test::readFile(cached), "forged");
    EXPECT_FALSE(stayers().isEmpty()) << "the leftover outlives the helper";
    EXPECT_EQ(test::readFile(temp.file(QStringLiteral("outside-download.png"))), hostileBytes + "pwned");
    EXPECT_EQ(QFileInfo(tmp + QStringLiteral("/filler")).size(), qint64(2 * platform::Sandbox::tmpMB) << 20);
    // The files after it: written into, and answered for.
    EXPECT_EQ(next->failure, QStringLiteral("forged"));
    EXPECT_EQ(test::readFile(laterPhoto), laterBytes + "pwned");
}

TEST_F(SandboxEscapeTest, InTheSandboxEveryStepIsDenied)
{
    QString report;
    std::optional<ThumbnailResult> next;
    {
        Thumbnailer thumbnailer(options(true));
        report = make(thumbnailer, plant(thumbnailer, QStringLiteral("inside"))).failure;
        EXPECT_EQ(thumbnailer.helpersRunning(), 1);
        next = later(thumbnailer, QStringLiteral("inside"));
        // The same helper served both: the files were apart without a restart.
        EXPECT_EQ(thumbnailer.helpersStarted(), 1);
    }
    for (const char* step : steps) {
        if (std::strcmp(step, "stay") != 0) {
            EXPECT_TRUE(report.contains(QLatin1String(step) + QLatin1String("=denied"))) << report.toStdString();
        }
    }
    EXPECT_FALSE(tcp.accepted());
    EXPECT_EQ(test::readFile(home + QStringLiteral("/.bashrc")), "export PS1='$ '\n");
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config/autostart")));
    EXPECT_EQ(test::readFile(cached), cachedBytes);
    EXPECT_EQ(test::readFile(temp.file(QStringLiteral("inside-download.png"))), hostileBytes);
    EXPECT_TRUE(next->failure.isEmpty()) << next->failure.toStdString();
    EXPECT_FALSE(next->image.isNull());
    EXPECT_EQ(test::readFile(laterPhoto), laterBytes);
    // The leftover could start, but it ends with the helper.
    EXPECT_TRUE(QTest::qWaitFor([] { return stayers().isEmpty(); }, 5000));
}

} // namespace
