// Playing real audio and movie files made by the ffmpeg tool through the
// sandboxed media decoder: length, time, pictures, the end and seeking; a
// damaged file and a killed decoder fail without a hang; the decoder runs
// without the user's home.

#include "media/mediafixtures.h"
#include "platform/paths.h"
#include "views/preview/mediaplayback.h"
#include "views/viewtesting.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Each test works in its own temporary folder, where ffmpeg makes the media on demand, and plays
// it through MediaPlayback alone, without any preview window. The player reports from the event
// loop, so the tests wait with qWaitFor, which keeps that loop running.
class MediaPlaybackTest : public test::ViewTest {
protected:
    // The common options go first and the output path last, since ffmpeg applies options to the
    // file named after them. A failed run is recorded but the path is still returned, so the
    // player's own failure would follow in the log.
    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = temp.file(name);
        // "-y" overwrites without asking; a question from ffmpeg would leave the test waiting for
        // an answer.
        QStringList all { "-v", "error", "-y" };
        all << arguments << path;
        const test::CommandOutput made = test::runCommand(QStringLiteral("/usr/bin/ffmpeg"), all);
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return path;
    }

    // Input arguments only: the caller appends the codec options, which then belong to the output.
    // pattern(1) + tone(1) gives ffmpeg two inputs, from which it takes one video and one audio
    // stream.
    static QStringList tone(double seconds)
    {
        return { "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds) };
    }
    static QStringList pattern(double seconds)
    {
        return { "-f", "lavfi", "-i", QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds) };
    }

    // Our decoder processes: children of ours (the sandbox) and theirs.
    static std::vector<pid_t> decoders()
    {
        std::vector<pid_t> found;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            // A process may end between the listing and this read, so one that cannot be opened is
            // passed over, not treated as an error.
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // The arguments in cmdline are separated by NUL bytes and only the first is compared,
            // so a process that merely carries the decoder's name in a later argument is not
            // counted.
            if (!command.open(QIODevice::ReadOnly) || !command.readAll().split('\0').value(0).endsWith("tarnwick-media-decoder"))
                continue;
            // Climbs from parent to parent until it meets this test process or the top of the
            // tree. Decoders started by another test program running at the same time are thereby
            // left out.
            for (pid_t ancestor = pid; ancestor > 1;) {
                QFile status(QStringLiteral("/proc/%1/stat").arg(ancestor));
                if (!status.open(QIODevice::ReadOnly))
                    break;
                const QByteArray fields = status.readAll();
                // The second field is the program name in parentheses and may itself hold spaces
                // or parentheses, so the split starts two characters behind the last ")". From
                // "812 (a b) S 640 1" remains "S 640 1", and value 1 is the parent, 640.
                ancestor = fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1).toInt();
                if (ancestor == ::getpid()) {
                    found.push_back(pid);
                    break;
                }
            }
        }
        return found;
    }

    test::TempFolder temp;
};

TEST_F(MediaPlaybackTest, SongsAndMoviesPlayToTheirEndAndSeek)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    struct Case {
        QString name;
        QStringList arguments;
        // Stays a default QSize for sound alone; videoSize() has to return exactly that for a file
        // without a picture.
        QSize picture;
    };
    const std::vector<Case> cases {
        { "tone.wav", tone(1), {} },
        { "tone.mp3", tone(1) + QStringList { "-c:a", "libmp3lame" }, {} },
        { "tone.ogg", tone(1) + QStringList { "-c:a", "libvorbis" }, {} },
        { "clip.mp4", pattern(1) + tone(1) + QStringList { "-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-c:a", "aac" },
            QSize(160, 120) },
        { "clip.webm", pattern(1) + QStringList { "-c:v", "libvpx" }, QSize(160, 120) },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name.toStdString());
        const QString path = make(item.name, item.arguments);
        auto player = MediaPlayback::open(platform::Paths::fileUrl(path));
        ASSERT_TRUE(player);
        // Declared after the player, so in each round the widget is destroyed before the player
        // that shows in it.
        std::unique_ptr<QWidget> view(MediaPlayback::makeVideoWidget());
        view->resize(320, 240);
        player->showIn(view.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->duration() > 0; }, 20000)) << player->failure().toStdString();
        // Lossy audio formats work in whole frames and may pad the sound, so the length is only
        // near one second.
        EXPECT_NEAR(double(player->duration()), 1000.0, 100.0);
        EXPECT_EQ(player->state(), MediaPlayback::State::stopped);
        EXPECT_EQ(player->position(), 0) << "nothing plays before play()";

        player->play();
        EXPECT_EQ(player->state(), MediaPlayback::State::playing);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->position() > 200; }, 20000));
        EXPECT_EQ(player->videoSize(), item.picture);
        if (!item.picture.isEmpty()) {
            const QImage shown = view->grab().toImage();
            // The mask drops the alpha byte, which is set even in a black picture; what is left is
            // zero only for pure black.
            const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
            EXPECT_NE(middle & 0xffffff, 0u) << "a picture arrived";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->ended(); }, 20000)) << player->failure().toStdString();
        EXPECT_EQ(player->state(), MediaPlayback::State::stopped);
        // At the end the position is the full length exactly, not the time of the last decoded
        // frame.
        EXPECT_EQ(player->position(), player->duration());
        EXPECT_TRUE(player->failure().isEmpty());

        // Back into the middle: it plays from there to the end again.
        player->setPosition(600);
        // Seeking clears the end mark and reports the new position at once, before play() and
        // without a turn of the event loop.
        EXPECT_FALSE(player->ended());
        EXPECT_EQ(player->position(), 600);
        player->play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->ended(); }, 20000)) << player->failure().toStdString();
        player->rewind();
        EXPECT_EQ(player->position(), 0);
        EXPECT_FALSE(player->ended());
    }
}

TEST_F(MediaPlaybackTest, ADamagedFileOrAKilledDecoderFailsWithoutAHang)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    QByteArray noise;
    // The bytes are the same in every run: 0, 138, 25 and so on, repeating after 251 of them. The
    // largest product, 19999 * 7919, still fits an int.
    for (int i = 0; i < 20000; ++i)
        noise.append(char((i * 7919) % 251));
    test::writeFile(temp.file("damaged.mp4"), noise);
    test::writeFile(temp.file("empty.mp3"), "");
    for (const char* name : { "damaged.mp4", "empty.mp3", "absent.ogg" }) {
        SCOPED_TRACE(name);
        // Opening gives a player even for a file that does not exist; the error arrives later,
        // through failure() and the handler.
        auto player = MediaPlayback::open(platform::Paths::fileUrl(temp.file(QString::fromUtf8(name))));
        int told = 0;
        // The handler is set only after open(), so the count of one below also requires that the
        // failure is not announced before open() returns.
        player->onFailure([&] { ++told; });
        player->play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->failure().isEmpty(); }, 20000));
        EXPECT_EQ(told, 1);
        EXPECT_EQ(player->state(), MediaPlayback::State::stopped);
        player->play();
        EXPECT_EQ(player->state(), MediaPlayback::State::stopped) << "a failed file does not play";
    }

    // Long enough that the decoder still works when it is killed.
    const QString path
        = make(QStringLiteral("long.mp4"), pattern(20) + QStringList { "-c:v", "mpeg4", "-pix_fmt", "yuv420p" });
    auto player = MediaPlayback::open(platform::Paths::fileUrl(path));
    int told = 0;
    player->onFailure([&] { ++told; });
    player->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->position() > 100; }, 20000)) << player->failure().toStdString();
    const std::vector<pid_t> running = decoders();
    // Exactly one also means that the decoders of the three failed players above are gone by now.
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(::kill(running.front(), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->failure().isEmpty(); }, 20000));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(player->state(), MediaPlayback::State::stopped);
    // The player is released first, then the process list has to become empty; the wait is needed
    // because processes end in their own time.
    player.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return decoders().empty(); }, 20000));
}

TEST_F(MediaPlaybackTest, TheDecoderGetsNoPathAndSeesNoHome)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    const QString path
        = make(QStringLiteral("secret-name.mp4"), pattern(20) + QStringList { "-c:v", "mpeg4", "-pix_fmt", "yuv420p" });
    const QString home = QDir::homePath();
    // The home must exist outside the sandbox, or its absence inside would prove nothing.
    ASSERT_TRUE(QFileInfo(home).isDir());
    auto player = MediaPlayback::open(platform::Paths::fileUrl(path));
    // A known length means that the decoder is up and has read from the file, so it can be found
    // in the process list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->duration() > 0; }, 20000)) << player->failure().toStdString();
    const std::vector<pid_t> running = decoders();
    ASSERT_EQ(running.size(), 1u);
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(running.front()));
    ASSERT_TRUE(command.open(QIODevice::ReadOnly));
    EXPECT_FALSE(command.readAll().contains("secret-name")) << "the file comes as a descriptor";
    // What the decoder sees as its root: the system folders, no home, not
    // the file's folder.
    const QString root = QStringLiteral("/proc/%1/root").arg(running.front());
    // Paths below /proc/PID/root resolve as that process sees them. This check must succeed first:
    // if the link could not be followed, the two checks for absence would pass for the wrong
    // reason.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/usr/bin")).isDir());
    EXPECT_FALSE(QFileInfo::exists(root + home));
    EXPECT_FALSE(QFileInfo::exists(root + path));
}

} // namespace
