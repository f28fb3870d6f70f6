// Thumbnails made by our helper process from real files of every kind, kept
// in the shared thumbnail cache; damaged files, a helper that hangs, one
// that crashes and a decode past the helper's memory limit leave the program
// running with the failure recorded.

#include "media/mediafixtures.h"
#include "media/thumbnailer.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/sandbox.h"
#include "support/withoutsandbox.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::media;
using tarnwick::test::TempFolder;

namespace {

class ThumbnailerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureGuiApplication(); }

    // The hanging helper of the hang tests is given up on soon; the others
    // keep the program's limit, so a loaded machine never fails a file.
    ThumbnailerOptions options(int workers = 2, std::chrono::milliseconds timeLimit = std::chrono::milliseconds(8000))
    {
        ThumbnailerOptions given;
        given.workers = workers;
        given.cacheRoot = temp.file(QStringLiteral("cache/thumbnails"));
        given.helperArguments = { QStringLiteral("--hang-on=.hang"), QStringLiteral("--crash-on=.crash") };
        given.timeLimit = timeLimit;
        return given;
    }

    // Asks and waits for the answer.
    ThumbnailResult make(Thumbnailer& thumbnailer, const QString& path, int pixels = 320)
    {
        std::optional<ThumbnailResult> answer;
        QObject context;
        const auto ticket = thumbnailer.request(path, pixels, &context, [&](const ThumbnailResult& result) { answer = result; });
        // Every request is answered, at the latest at its time limit: the
        // wait only bounds a fault.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 300000)) << path.toStdString();
        return answer.value_or(ThumbnailResult { {}, QStringLiteral("no answer"), false });
    }

    TempFolder temp;
};

// A bitmap of one colour in 8-bit run-length coding: a few hundred kilobytes
// that decode into width × height pixels.
void writeRunLengthBitmap(const QString& path, int width, int height)
{
    QByteArray row;
    for (int left = width; left > 0; left -= 255)
        row.append(char(std::min(left, 255))).append('\x01');
    row.append('\0').append('\0');
    QByteArray data = row.repeated(height);
    data.append('\0').append('\x01');
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette.append(char(i)).append(char(255 - i)).append('\x80').append('\0');
    const auto le = [](QByteArray& out, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    const quint32 offset = 14 + 40 + quint32(palette.size());
    QByteArray file("BM");
    le(file, offset + quint32(data.size()), 4);
    le(file, 0, 4);
    le(file, offset, 4);
    for (auto [value, bytes] : {std::pair{40u, 4}, {quint32(width), 4}, {quint32(height), 4}, {1u, 2}, {8u, 2}, {1u, 4},
             {quint32(data.size()), 4}, {2835u, 4}, {2835u, 4}, {256u, 4}, {0u, 4}})
        le(file, value, bytes);
    test::writeFile(path, file + palette + data);
}

// The children of process pid.
QList<QByteArray> childrenOf(const QByteArray& pid)
{
    QList<QByteArray> found;
    for (const QFileInfo& task : QDir(QStringLiteral("/proc/%1/task").arg(QString::fromLatin1(pid)))
             .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(task.filePath() + QStringLiteral("/children"));
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray& child : children.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    found << child.trimmed();
    }
    return found;
}

// The peak address space of our one running helper, in KiB; 0 when none
// runs. The helper runs in the sandbox, a few processes below us.
qint64 helperPeakKiB(const QByteArray& parent = "self")
{
    for (const QByteArray& pid : childrenOf(parent)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(QString::fromLatin1(pid)));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        if (!text.startsWith("Name:\ttarnwick-thumbn")) {
            if (const qint64 below = helperPeakKiB(pid))
                return below;
            continue;
        }
        const qsizetype at = text.indexOf("VmPeak:");
        if (at >= 0)
            return text.mid(at + 7, text.indexOf('\n', at) - at - 7).replace("kB", "").trimmed().toLongLong();
    }
    return 0;
}

struct Kind {
    const char* name;
    QSize expected; // of a 320 request
    QSize stored;   // in x-large
};

TEST_F(ThumbnailerTest, EveryKindOfFileGetsItsPictureAndIsStoredInTheSharedCache)
{
    ASSERT_TRUE(test::ffmpegAvailable());
    test::writePicture(temp.file("photo.jpg"), 1600, 1200, "JPEG");
    test::writePicture(temp.file("tall.png"), 300, 600, "PNG");
    test::writeSvg(temp.file("drawing.svg"));
    test::writePdf(temp.file("report.pdf"));
    test::writeSongWithCover(temp.file("song.mp3"), QColor(200, 30, 30));
    test::writeVideo(temp.file("clip.mp4"));
    const Kind kinds[] = {
        { "photo.jpg", { 320, 240 }, { 512, 384 } },
        { "tall.png", { 160, 320 }, { 256, 512 } },
        { "drawing.svg", { 320, 160 }, { 512, 256 } },
        { "report.pdf", { 226, 320 }, { 362, 512 } },
        { "song.mp3", { 64, 64 }, { 64, 64 } },
        { "clip.mp4", { 320, 240 }, { 320, 240 } },
    };

    Thumbnailer thumbnailer(options());
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString path = temp.file(kind.name);
        const ThumbnailResult result = make(thumbnailer, path);
        ASSERT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
        EXPECT_FALSE(result.fromCache);
        EXPECT_NEAR(result.image.width(), kind.expected.width(), 1);
        EXPECT_NEAR(result.image.height(), kind.expected.height(), 1);

        const QByteArray uri = ThumbnailStore::uriOf(path);
        const QString stored = thumbnailer.store().pathFor(uri, ThumbnailSize::xLarge);
        const QByteArray png = test::readFile(stored);
        EXPECT_TRUE(png.contains(QByteArray("tEXtThumb::URI\0", 15) + uri));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_TRUE(png.contains(QByteArray("tEXtThumb::MTime\0", 17) + QByteArray::number(qint64(status.st_mtim.tv_sec))));
        const QSize size = QImage::fromData(png).size();
        EXPECT_NEAR(size.width(), kind.stored.width(), 1);
        EXPECT_NEAR(size.height(), kind.stored.height(), 1);
        ASSERT_EQ(::stat(QFile::encodeName(stored).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }

    // The colours survive: the cover is red, the photo's sky is blue.
    const QColor cover = make(thumbnailer, temp.file("song.mp3")).image.pixelColor(32, 32);
    EXPECT_GT(cover.red(), 180);
    EXPECT_LT(cover.green(), 60);
    const QColor sky = make(thumbnailer, temp.file("photo.jpg")).image.pixelColor(10, 10);
    EXPECT_GT(sky.blue(), sky.red() + 60);

    // Asked again, each comes from the cache without a decoder.
    const int helpers = thumbnailer.helpersStarted();
    for (const Kind& kind : kinds)
        EXPECT_TRUE(make(thumbnailer, temp.file(kind.name)).fromCache) << kind.name;
    EXPECT_EQ(thumbnailer.helpersStarted(), helpers);
}

TEST_F(ThumbnailerTest, AChangedFileIsMadeAgainAndAForeignThumbnailIsUsed)
{
    const QString path = temp.file("photo.png");
    test::writePicture(path, 800, 600, "PNG", QColor(20, 20, 230));
    Thumbnailer thumbnailer(options(1));
    EXPECT_FALSE(make(thumbnailer, path).fromCache);

    // A newer file: the stored thumbnail no longer counts.
    test::writePicture(path, 800, 600, "PNG", QColor(230, 20, 20));
    const timespec times[2] = { { 0, UTIME_NOW }, { 2000000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const ThumbnailResult again = make(thumbnailer, path);
    EXPECT_FALSE(again.fromCache);
    EXPECT_GT(again.image.pixelColor(5, 5).red(), 150);

    // Another program's thumbnail in the large class, made for this file and
    // time, is taken as it is.
    const QString other = temp.file("other.png");
    test::writePicture(other, 800, 600, "PNG");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &status), 0);
    QImage foreign(256, 192, QImage::Format_RGB32);
    foreign.fill(Qt::green);
    const QByteArray uri = ThumbnailStore::uriOf(other);
    test::writeFile(thumbnailer.store().pathFor(uri, ThumbnailSize::large), ThumbnailStore::encode(foreign, uri, status.st_mtim.tv_sec));
    const ThumbnailResult shared = make(thumbnailer, other, 256);
    EXPECT_TRUE(shared.fromCache);
    EXPECT_EQ(shared.image.pixelColor(5, 5), QColor(Qt::green));
}

TEST_F(ThumbnailerTest, FilesThatCannotBeMadeAreRecordedAsFailuresAndNotTriedAgain)
{
    test::writeFile(temp.file("broken.jpg"), QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, 'x'));
    // A PNG header that claims 100,000 × 100,000 pixels.
    const QByteArray bomb = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000186a0000186a00806000000a8520bc8"
                                                "0000000c49444154789c6360a00c000000400001b7347cef0000000049454e44ae426082");
    test::writeFile(temp.file("bomb.png"), bomb);
    test::writeFile(temp.file("broken.pdf"), "%PDF-1.4\nnot really\n");
    test::writeFile(temp.file("notes.txt"), "just words\n");
    test::writeFile(temp.file("empty.mp4"), QByteArray(2000, '\x01'));

    Thumbnailer thumbnailer(options());
    for (const char* name : { "broken.jpg", "bomb.png", "broken.pdf", "notes.txt", "empty.mp4" }) {
        SCOPED_TRACE(name);
        const ThumbnailResult first = make(thumbnailer, temp.file(name));
        EXPECT_TRUE(first.image.isNull());
        EXPECT_FALSE(first.failure.isEmpty());
        EXPECT_FALSE(first.fromCache);
        if (QByteArray(name) == "bomb.png") {
            EXPECT_NE(first.failure.indexOf("too large"), -1) << first.failure.toStdString();
        }
        EXPECT_TRUE(QFileInfo::exists(thumbnailer.store().failurePathFor(ThumbnailStore::uriOf(temp.file(name)))));
        const ThumbnailResult second = make(thumbnailer, temp.file(name));
        EXPECT_TRUE(second.fromCache);
        EXPECT_TRUE(second.image.isNull());
    }

    // Folders, missing files and the cache's own files get no thumbnail and
    // no record.
    for (const QString& path : { temp.path(), temp.file("missing.png"), thumbnailer.store().failurePathFor(ThumbnailStore::uriOf(temp.file("notes.txt"))) }) {
        const ThumbnailResult result = make(thumbnailer, path);
        EXPECT_TRUE(result.image.isNull());
        EXPECT_FALSE(QFileInfo::exists(thumbnailer.store().failurePathFor(ThumbnailStore::uriOf(path)))) << path.toStdString();
    }
}

TEST_F(ThumbnailerTest, AFileThatHangsOrCrashesItsDecoderFailsAndTheNextIsStillMade)
{
    test::writePicture(temp.file("good.png"), 400, 300, "PNG");
    test::writePicture(temp.file("stuck.hang"), 400, 300, "PNG");
    test::writePicture(temp.file("bad.crash"), 400, 300, "PNG");
    Thumbnailer thumbnailer(options(1, std::chrono::milliseconds(1000)));
    EXPECT_TRUE(make(thumbnailer, temp.file("good.png")).failure.isEmpty());

    // A crash ends only the file's own process; a hang ends the helper.
    struct Case {
        const char* name;
        const char* reason;
        int restarts;
    };
    for (const Case& fault : { Case { "stuck.hang", "too long", 1 }, Case { "bad.crash", "stopped", 0 } }) {
        SCOPED_TRACE(fault.name);
        const int before = thumbnailer.helpersStarted();
        const ThumbnailResult failed = make(thumbnailer, temp.file(fault.name));
        EXPECT_NE(failed.failure.indexOf(fault.reason), -1) << failed.failure.toStdString();
        EXPECT_TRUE(QFileInfo::exists(thumbnailer.store().failurePathFor(ThumbnailStore::uriOf(temp.file(fault.name)))));
        QFile::remove(thumbnailer.store().pathFor(ThumbnailStore::uriOf(temp.file("good.png")), ThumbnailSize::xLarge));
        const ThumbnailResult good = make(thumbnailer, temp.file("good.png"));
        EXPECT_TRUE(good.failure.isEmpty()) << good.failure.toStdString();
        EXPECT_EQ(thumbnailer.helpersStarted(), before + fault.restarts);
    }
}

TEST_F(ThumbnailerTest, TheHelpersMemoryLimitStopsADecodeTooLargeForItAndTheNextFileIsStillMade)
{
    // 6000 × 6000 pixels in 300 kB: within the decoders' own pixel and
    // allocation caps, but decoding and scaling it takes far more memory
    // than an idle helper has.
    writeRunLengthBitmap(temp.file("flat.bmp"), 6000, 6000);
    ASSERT_TRUE(QFile::copy(temp.file("flat.bmp"), temp.file("bomb.bmp")));
    for (const char* name : {"first.png", "second.png", "third.png"})
        test::writePicture(temp.file(name), 400, 300, "PNG");

    // With room enough it is an ordinary picture; the peak of a helper that
    // decodes in its own process tells what an idle helper and this picture
    // need. Decoding 36 million pixels is slow on a busy machine; no time
    // limit is tested here, so none may end a decode.
    const std::chrono::milliseconds unhurried = std::chrono::minutes(5);
    qint64 idle = 0;
    qint64 decoding = 0;
    {
        ThumbnailerOptions measured = options(1, unhurried);
        measured.childPerInput = false;
        Thumbnailer roomy(measured);
        ASSERT_TRUE(make(roomy, temp.file("first.png")).failure.isEmpty());
        idle = helperPeakKiB();
        const ThumbnailResult flat = make(roomy, temp.file("flat.bmp"));
        EXPECT_TRUE(flat.failure.isEmpty()) << flat.failure.toStdString();
        decoding = helperPeakKiB();
    }
    ASSERT_GT(idle, 0);
    ASSERT_GT(decoding - idle, 128 * 1024);

    // A helper allowed 64 MiB over its idle size.
    ThumbnailerOptions tight = options(1, unhurried);
    tight.memoryLimitMB = int(idle / 1024) + 64;
    Thumbnailer thumbnailer(tight);
    EXPECT_TRUE(make(thumbnailer, temp.file("second.png")).failure.isEmpty());
    const ThumbnailResult bomb = make(thumbnailer, temp.file("bomb.bmp"));
    EXPECT_TRUE(bomb.image.isNull());
    EXPECT_FALSE(bomb.failure.isEmpty());
    EXPECT_EQ(bomb.failure.indexOf("too long"), -1) << "fails at once, not at the time limit";
    EXPECT_TRUE(QFileInfo::exists(thumbnailer.store().failurePathFor(ThumbnailStore::uriOf(temp.file("bomb.bmp")))));
    const ThumbnailResult next = make(thumbnailer, temp.file("third.png"));
    EXPECT_TRUE(next.failure.isEmpty()) << next.failure.toStdString();
    EXPECT_FALSE(next.image.isNull());
}

TEST_F(ThumbnailerTest, RequestsLetGoBeforeTheirTurnAreNeverMade)
{
    test::writePicture(temp.file("stuck.hang"), 40, 30, "PNG");
    for (int i = 0; i < 6; ++i)
        test::writePicture(temp.file(QStringLiteral("row%1.png").arg(i)), 400, 300, "PNG");
    Thumbnailer thumbnailer(options(1, std::chrono::milliseconds(1000)));
    QObject context;
    int answered = 0;
    // The one worker is busy with the hanging file while rows scroll by.
    auto busy = thumbnailer.request(temp.file("stuck.hang"), 320, &context, [&](const ThumbnailResult&) { ++answered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnailer.waiting() == 0; }, 5000));
    std::vector<std::shared_ptr<ThumbnailTicket>> scrolledAway;
    for (int i = 0; i < 5; ++i)
        scrolledAway.push_back(thumbnailer.request(temp.file(QStringLiteral("row%1.png").arg(i)), 320, &context, [&](const ThumbnailResult&) { ++answered; }));
    scrolledAway[0]->cancel();
    scrolledAway.clear();
    std::optional<ThumbnailResult> visible;
    auto kept = thumbnailer.request(temp.file("row5.png"), 320, &context, [&](const ThumbnailResult& result) { visible = result; });
    EXPECT_EQ(thumbnailer.waiting(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible.has_value(); }, 10000));
    EXPECT_TRUE(visible->failure.isEmpty());
    EXPECT_EQ(answered, 1); // the hanging one's failure only
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(QFileInfo::exists(thumbnailer.store().pathFor(ThumbnailStore::uriOf(temp.file(QStringLiteral("row%1.png").arg(i))), ThumbnailSize::xLarge)));
}

// Writes a picture under a name that need not be text.
void writePictureAt(const QByteArray& path, QColor colour)
{
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.constData(), size_t(png.size())), png.size());
    ::close(fd);
}

// The helper is handed the file, not a path made of text: a name that is
// not UTF-8 gets its own picture, never the one of the name its text shows,
// and so does its entry in the shared cache.
TEST_F(ThumbnailerTest, ANameThatIsNotTextGetsItsOwnPicture)
{
    const QByteArray folder = platform::Paths::encode(temp.path());
    const QByteArray own = folder + "/x\xff.png";
    const QByteArray neighbour = folder + "/x\xef\xbf\xbd.png";
    writePictureAt(own, QColor(220, 20, 20));
    writePictureAt(neighbour, QColor(20, 20, 220));
    // Times apart, so that a lookup by the wrong name misses.
    const struct timespec earlier[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, neighbour.constData(), earlier, 0), 0);
    Thumbnailer thumbnailer(options());
    for (const auto& [path, red] : { std::pair { own, true }, std::pair { neighbour, false } }) {
        const QString name = platform::Paths::decode(path);
        const ThumbnailResult result = make(thumbnailer, name);
        ASSERT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
        EXPECT_EQ(result.image.pixelColor(10, 10).red() > 150, red) << path.toStdString();
        // By its bytes: QFileInfo would read the neighbour's time, which
        // differs whenever the two files were written a second apart.
        struct stat status {};
        ASSERT_EQ(::stat(path.constData(), &status), 0);
        const auto stored = thumbnailer.store().read(ThumbnailStore::uriOf(name), status.st_mtime, ThumbnailSize::xLarge);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->pixelColor(10, 10).red() > 150, red);
    }
}

// After a folder, one helper stays for the next; the others end.
TEST_F(ThumbnailerTest, IdleHelpersEndButOneStays)
{
    ThumbnailerOptions given = options(4);
    given.idleTime = std::chrono::milliseconds(200);
    Thumbnailer thumbnailer(given);
    QObject context;
    int answered = 0;
    std::vector<std::shared_ptr<ThumbnailTicket>> tickets;
    for (int i = 0; i < 12; ++i) {
        const QString path = temp.file(QStringLiteral("photo%1.jpg").arg(i));
        test::writePicture(path, 1600, 1200, "JPEG");
        tickets.push_back(thumbnailer.request(path, 128, &context, [&](const ThumbnailResult&) { ++answered; }));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 12; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return thumbnailer.helpersRunning() == 1; }, 10000))
        << thumbnailer.helpersRunning() << " of " << thumbnailer.helpersStarted();
    // The one that stays serves the next file without a start.
    const int started = thumbnailer.helpersStarted();
    test::writePicture(temp.file("next.png"), 400, 300, "PNG");
    EXPECT_TRUE(make(thumbnailer, temp.file("next.png")).failure.isEmpty());
    EXPECT_EQ(thumbnailer.helpersStarted(), started);
}

// Without a sandbox nothing is decoded: the request fails at once with the
// reason, no helper starts, and no failure is recorded against the file.
TEST_F(ThumbnailerTest, WithoutTheSandboxNothingIsDecodedOrRecorded)
{
    const QString helper = Thumbnailer::defaultHelperProgram();
    ASSERT_FALSE(helper.isEmpty());
    const test::WithoutSandbox noSandbox(temp.path());
    ASSERT_FALSE(platform::Sandbox::available());

    test::writePicture(temp.file("photo.png"), 400, 300, "PNG");
    ThumbnailerOptions given = options(1);
    given.helperProgram = helper;
    Thumbnailer thumbnailer(given);
    const ThumbnailResult result = make(thumbnailer, temp.file("photo.png"));
    EXPECT_TRUE(result.image.isNull());
    EXPECT_TRUE(result.sandboxUnavailable);
    EXPECT_EQ(result.failure, platform::Sandbox::unavailableReason());
    EXPECT_EQ(thumbnailer.helpersStarted(), 0);
    EXPECT_FALSE(QFileInfo::exists(thumbnailer.store().failurePathFor(ThumbnailStore::uriOf(temp.file("photo.png")))));
}

} // namespace
