// The media metadata editor against the tools people use for the same job,
// whole processes both: a new title for a 1 GiB MP4, by our edit (the
// sandboxed helper's box writer, the read-back, the install with the old
// version to the Trash, synced before it takes the original's place) and by
// ffmpeg's stream copy into a new file followed by a sync of that file, so
// that both sides leave a copy that survives a crash; and the
// fields of 1,000 photos read through one sandboxed helper and by exiv2 -pa,
// one process per photo as a user would run it. The movie and the photos are
// kept under /var/tmp between runs.

#include "media/mediaservice.h"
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
constexpr int pairs = 6;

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

const QString probe = QStringLiteral(TARNWICK_MEDIAMETADATA_PROBE);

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
    const QString work = folder + QStringLiteral("/work.mp4");
    const QString theirs = folder + QStringLiteral("/theirs.mp4");
    const QString state = folder + QStringLiteral("/state");
    // Each run starts from the untouched movie, with an empty Trash.
    const auto restore = [&] {
        QFile::remove(work);
        QFile::remove(theirs);
        QDir(state).removeRecursively();
        QDir().mkpath(state);
        bench::runQuietly(QStringLiteral("/usr/bin/cp"), {movie, work});
        // Neither side should be writing back the other's bytes, or these.
        bench::runQuietly(QStringLiteral("/usr/bin/sync"), {work});
    };
    const bench::Side ours{QString(), {{probe, {QStringLiteral("edit"), work, state}}}};
    const bench::Side copy{QStringLiteral("ffmpeg -c copy -metadata title=…, then sync of its output"),
        {{QStringLiteral("/usr/bin/ffmpeg"), {"-v", "error", "-y", "-i", work, "-map", "0", "-c", "copy", "-metadata",
                                                 "title=A new title", theirs}},
            {QStringLiteral("/usr/bin/sync"), {theirs}}}};
    bench::printPaired(QStringLiteral("title of a 1 GiB MP4 written"), bench::comparePaired(pairs, ours, copy, restore),
        copy, 1.2);
    QFile::remove(work);
    QFile::remove(theirs);
    QDir(state).removeRecursively();

    QStringList photos;
    for (int index = 0; index < photoCount; ++index)
        photos << photoPath(index);
    bench::Side listed{QStringLiteral("exiv2 -pa, once per photo"), {}};
    for (const QString& photo : std::as_const(photos))
        listed.commands.push_back({QStringLiteral("/usr/bin/exiv2"), {QStringLiteral("-pa"), photo}});
    const bench::Side read{QString(), {{probe, QStringList{QStringLiteral("fields")} + photos}}};
    bench::printPaired(QStringLiteral("fields of 1,000 photos read"), bench::comparePaired(pairs, read, listed), listed,
        1.0);
    return 0;
}
