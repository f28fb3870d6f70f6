// The media metadata editor against the tools people use for the same job:
// the title of a 1 GiB MP4 written into a new file, by our box writer and by
// ffmpeg's stream copy; and the fields of 1,000 photos read by our sandboxed
// helper and by exiv2 -pa, one process per photo as a user would run it. The
// movie and the photos are kept under /var/tmp between runs.

#include "media/mediaservice.h"
#include "media/mp4metadata.h"
#include "support/benchsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

const QString folder = QStringLiteral("/var/tmp/tarnwick-mediametadata-bench");
constexpr int photoCount = 1000;
constexpr int runs = 3;

QString photoPath(int index)
{
    return folder + QStringLiteral("/photo-%1.jpg").arg(index, 4, 10, QLatin1Char('0'));
}

bool makePhotos()
{
    for (int index = 0; index < photoCount; ++index) {
        if (QFileInfo::exists(photoPath(index)))
            continue;
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((index * 37) % 360, 140, 200));
        QPainter painter(&image);
        painter.drawText(20, 40, QString::number(index));
        painter.end();
        if (!image.save(photoPath(index), "JPEG", 85)
            || !bench::runQuietly(QStringLiteral("/usr/bin/exiv2"),
                { QStringLiteral("-M"), QStringLiteral("set Exif.Image.Artist Photographer %1").arg(index),
                    QStringLiteral("-M"), QStringLiteral("set Iptc.Application2.ObjectName Photo %1").arg(index),
                    photoPath(index) }))
            return false;
    }
    return true;
}

// About 1 GiB of noise, which no encoder shrinks, with its movie box first.
QString makeMovie()
{
    const QString path = folder + QStringLiteral("/movie-1gib.mp4");
    if (QFileInfo(path).size() > 1000LL * 1024 * 1024)
        return path;
    const bool made = bench::runQuietly(QStringLiteral("/usr/bin/ffmpeg"),
        { "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=1280x720:r=25,geq=random(1)*255:128:128", "-t", "60",
            "-c:v", "mpeg4", "-q:v", "1", "-fs", "1100M", "-movflags", "+faststart", path });
    return made ? path : QString();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QDir().mkpath(folder);
    const QString movie = makeMovie();
    if (movie.isEmpty() || !makePhotos()) {
        std::fprintf(stderr, "could not make the media under %s\n", qPrintable(folder));
        return 1;
    }
    const QString ours = folder + QStringLiteral("/ours.mp4");
    const QString theirs = folder + QStringLiteral("/theirs.mp4");
    bench::medianCommandSeconds(1, QStringLiteral("/usr/bin/cat"), { movie });

    const media::MediaFields fields { QStringLiteral("A new title"), {}, {}, {}, {}, {} };
    const double written = bench::medianSeconds(runs, [&] {
        QFile::remove(ours);
        const int in = ::open(QFile::encodeName(movie).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(ours).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        media::MP4Metadata::write(in, out, fields);
        ::close(in);
        ::close(out);
    });
    const double copied = bench::medianSeconds(runs, [&] {
        bench::runQuietly(QStringLiteral("/usr/bin/ffmpeg"),
            { "-v", "error", "-y", "-i", movie, "-map", "0", "-c", "copy", "-metadata", "title=A new title", theirs });
    });
    bench::printFigure(QStringLiteral("Title of a 1 GiB MP4 written into a new file"), written,
        QStringLiteral("<= %1 ms, 1.2 times ffmpeg -c copy -metadata title=… as a whole process")
            .arg(copied * 1200, 0, 'f', 0));
    QFile::remove(ours);
    QFile::remove(theirs);

    // One helper for the whole run, as in the program; its start is counted.
    const double read = bench::medianSeconds(runs, [&] {
        media::MediaService::setHelperSettings({});
        for (int index = 0; index < photoCount; ++index)
            media::MediaService::fields(photoPath(index));
    });
    const double listed = bench::medianSeconds(runs, [&] {
        for (int index = 0; index < photoCount; ++index)
            bench::runQuietly(QStringLiteral("/usr/bin/exiv2"), { QStringLiteral("-pa"), photoPath(index) });
    });
    bench::printFigure(QStringLiteral("Fields of 1,000 photos"), read,
        QStringLiteral("<= %1 ms, exiv2 -pa run once per photo").arg(listed * 1000, 0, 'f', 0));
    return 0;
}
