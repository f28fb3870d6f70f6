// Thumbnails of 1,000 generated JPEG photos (1600 × 1200) in process: the
// time until the first screenful (48) is shown and until all are in the
// shared cache, then the same folder again from the cache, and the peak
// memory of the program and of its helpers. Then like for like against
// ImageMagick's mogrify: 200 of them made into 128-pixel thumbnails by whole
// processes on both sides, interleaved. Then what the sandbox costs: the
// same folder made by sandboxed helpers against unsandboxed ones, the two
// interleaved, both figures absolute. Then what a decoding
// process per file costs: 2,000 photos made by helpers that fork a child per
// file against helpers that decode every file themselves, interleaved; and
// how soon the first thumbnail of a folder comes once its row shows, the
// helper already running. The photos are kept under /var/tmp between runs;
// the caches are made anew each run.

#include "media/thumbnailer.h"
#include "shared/sorting.h"
#include "support/benchsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace tarnwick;

namespace {

constexpr int photoCount = 1000;
constexpr int isolatedCount = 2000;
constexpr int visibleCount = 48;
constexpr int comparedCount = 200;
const QString photoFolder = QStringLiteral("/var/tmp/tarnwick-thumbnail-bench-photos");

QString photoPath(int index)
{
    return photoFolder + QStringLiteral("/photo-%1.jpg").arg(index, 4, 10, QLatin1Char('0'));
}

void writePhoto(int index)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 1200);
    sky.setColorAt(0, QColor::fromHsv((index * 37) % 360, 140, 230));
    sky.setColorAt(1, QColor::fromHsv((index * 53) % 360, 200, 90));
    painter.fillRect(image.rect(), sky);
    // Some detail, so the files compress like photos rather than flat colour.
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QColor::fromHsv((index + i * 7) % 360, 180, 200));
        painter.drawLine((i * 97 + index) % 1600, (i * 61) % 1200, (i * 13 + index * 3) % 1600, (i * 29 + 500) % 1200);
    }
    painter.end();
    image.save(photoPath(index), "JPEG", 88);
}

void ensurePhotos()
{
    QDir().mkpath(photoFolder);
    if (QDir(photoFolder).entryList({ QStringLiteral("*.jpg") }, QDir::Files).size() == isolatedCount)
        return;
    std::vector<std::thread> writers;
    for (int part = 0; part < 3; ++part)
        writers.emplace_back([part] {
            for (int i = part; i < isolatedCount; i += 3)
                if (!QFileInfo::exists(photoPath(i)))
                    writePhoto(i);
        });
    for (std::thread& writer : writers)
        writer.join();
}

struct Pass {
    double firstSeconds = 0;
    double visibleSeconds = 0;
    double allSeconds = 0;
    int failures = 0;
    int fromCache = 0;
};

Pass thumbnails(const QString& cacheRoot, bool sandboxed = true, int count = photoCount, bool childPerInput = true)
{
    media::ThumbnailerOptions options;
    options.cacheRoot = cacheRoot;
    options.sandboxed = sandboxed;
    options.childPerInput = childPerInput;
    media::Thumbnailer thumbnailer(options);
    QObject context;
    Pass pass;
    int answered = 0;
    int visibleAnswered = 0;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::shared_ptr<media::ThumbnailTicket>> tickets;
    for (int i = 0; i < count; ++i)
        // What the icon grid asks for a tile of the icons layout.
        tickets.push_back(thumbnailer.request(photoPath(i), shared::iconSize(shared::LayoutMode::icons), &context, [&, i](const media::ThumbnailResult& result) {
            if (++answered == 1)
                pass.firstSeconds = clock.nsecsElapsed() / 1e9;
            pass.failures += result.image.isNull();
            pass.fromCache += result.fromCache;
            if (i < visibleCount && ++visibleAnswered == visibleCount)
                pass.visibleSeconds = clock.nsecsElapsed() / 1e9;
        }));
    bench::waitFor([&] { return answered >= count; }, std::numeric_limits<int>::max(), 5);
    pass.allSeconds = clock.nsecsElapsed() / 1e9;
    return pass;
}

double childrenPeakMiB()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ensurePhotos();

    QTemporaryDir caches(QStringLiteral("/var/tmp/tarnwick-thumbnail-bench-XXXXXX"));
    const Pass made = thumbnails(caches.filePath(QStringLiteral("ours")));
    const Pass again = thumbnails(caches.filePath(QStringLiteral("ours")));
    const double programPeak = bench::peakResidentMiB();
    const double helperPeak = childrenPeakMiB();

    std::printf("thumbnails of 1,000 JPEG 1600x1200 asked at %d pixels (an icon tile), in process: first 48 shown "
                "after %.3f s, all in the shared cache after %.3f s, again from the shared cache %.3f s\n",
        shared::iconSize(shared::LayoutMode::icons), made.visibleSeconds, made.allSeconds, again.allSeconds);
    std::printf("failures %d, from cache on the second pass %d, peak resident: program %.1f MiB, one helper %.1f MiB "
                "(goal: together <= 300 MiB)\n",
        made.failures + again.failures, again.fromCache, programPeak, helperPeak);

    // Like for like: the same 200 photos made into 128-pixel thumbnails (the
    // size a grid tile asks for) by a program of ours that exits when all are
    // in a fresh cache, and by mogrify into fresh files, interleaved.
    const QString made128 = caches.filePath(QStringLiteral("made"));
    QStringList photos;
    for (int i = 0; i < comparedCount; ++i)
        photos << photoPath(i);
    const bench::Side ours{QString(), {{QCoreApplication::applicationDirPath() + QStringLiteral("/thumbnail_probe"),
                                          QStringList{made128, QStringLiteral("128")} + photos}}};
    const bench::Side mogrify{QStringLiteral("mogrify -thumbnail 128x128 -format png"),
        {{QStringLiteral("/usr/bin/mogrify"),
            QStringList{QStringLiteral("-path"), made128, QStringLiteral("-thumbnail"), QStringLiteral("128x128"),
                QStringLiteral("-format"), QStringLiteral("png")}
                + photos}}};
    const auto fresh = [&] {
        QDir(made128).removeRecursively();
        QDir().mkpath(made128);
    };
    bench::printPaired(QStringLiteral("128-pixel thumbnails of 200 JPEG 1600x1200, all made"),
        bench::comparePaired(3, ours, mogrify, fresh), mogrify, 1.0);

    // Pairs of one sandboxed and one unsandboxed pass, each in a fresh cache,
    // the order swapped every pair so neither side always runs warm.
    // An even number: each side goes first equally often.
    constexpr int pairs = 6;
    std::vector<double> sandboxedStarts;
    std::vector<double> plainStarts;
    std::vector<double> sandboxedSeconds;
    std::vector<double> plainSeconds;
    int failures = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        Pass sandboxed;
        Pass plain;
        const QString root = caches.filePath(QStringLiteral("pair%1-").arg(pair));
        if (pair % 2 == 0) {
            sandboxed = thumbnails(root + QStringLiteral("sandboxed"), true);
            plain = thumbnails(root + QStringLiteral("plain"), false);
        } else {
            plain = thumbnails(root + QStringLiteral("plain"), false);
            sandboxed = thumbnails(root + QStringLiteral("sandboxed"), true);
        }
        failures += sandboxed.failures + plain.failures;
        sandboxedStarts.push_back(sandboxed.firstSeconds);
        plainStarts.push_back(plain.firstSeconds);
        sandboxedSeconds.push_back(sandboxed.allSeconds);
        plainSeconds.push_back(plain.allSeconds);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("thumbnails of 1,000 JPEG 1600x1200, all in the shared cache, in process: sandboxed helpers %.2f s, "
                "unsandboxed helpers %.2f s (medians of %d interleaved passes; goal: sandboxed within 1.15 times "
                "unsandboxed); first answer (helper start) %.1f ms sandboxed, %.1f ms unsandboxed; failures %d\n",
        median(sandboxedSeconds), median(plainSeconds), pairs, median(sandboxedStarts) * 1000,
        median(plainStarts) * 1000, failures);

    // A child per file against one decoding process per helper, both in the
    // sandbox, in pairs whose order swaps.
    std::vector<double> childSeconds;
    std::vector<double> oneProcessSeconds;
    failures = 0;
    for (int pair = 0; pair < 4; ++pair) {
        const QString root = caches.filePath(QStringLiteral("isolation%1-").arg(pair));
        for (const bool child : { pair % 2 == 0, pair % 2 != 0 }) {
            const Pass pass = thumbnails(root + (child ? QStringLiteral("child") : QStringLiteral("one")), true,
                isolatedCount, child);
            failures += pass.failures;
            (child ? childSeconds : oneProcessSeconds).push_back(pass.allSeconds);
        }
    }
    bench::printFigure(QStringLiteral("thumbnails of 2,000 JPEG 1600x1200, all in the shared cache, a decoding process "
                                      "per file (median of 4, failures %1)")
                           .arg(failures),
        median(childSeconds),
        QStringLiteral("<= %1 ms, 1.1 times one decoding process per helper").arg(median(oneProcessSeconds) * 1100, 0, 'f', 0));

    // The first thumbnail of a folder once its row shows: the helper that
    // stayed from the last folder forks the file's child.
    {
        media::ThumbnailerOptions options;
        options.cacheRoot = caches.filePath(QStringLiteral("first"));
        media::Thumbnailer thumbnailer(options);
        QObject context;
        std::vector<double> waits;
        for (int i = 0; i < 21; ++i) {
            bool answered = false;
            QElapsedTimer clock;
            clock.start();
            const auto ticket = thumbnailer.request(photoPath(photoCount + i), shared::iconSize(shared::LayoutMode::icons),
                &context, [&](const media::ThumbnailResult&) { answered = true; });
            bench::waitFor([&] { return answered; }, 60000, 1);
            // The first one starts the helper: not what a row waits for.
            if (i > 0)
                waits.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("first thumbnail of a folder after its row shows, the helper running: median %.1f ms of %zu "
                    "(goal <= 30 ms)\n",
            median(waits), waits.size());
    }
    return 0;
}
