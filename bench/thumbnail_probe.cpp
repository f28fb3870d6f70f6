// Makes the thumbnails of the files given, as the icon grid asks for them,
// into the shared cache under CACHE_ROOT, and exits once every one is
// answered: the whole-process side of the thumbnail benchmark.
//   thumbnail_probe CACHE_ROOT PIXELS FILE...
// Exits 1 when a thumbnail failed.

#include "media/thumbnailer.h"
#include "platform/paths.h"
#include "support/benchsupport.h"

#include <QGuiApplication>

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace tarnwick;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4)
        return 2;
    media::ThumbnailerOptions options;
    options.cacheRoot = platform::Paths::decode(argv[1]);
    const int pixels = QByteArray(argv[2]).toInt();
    media::Thumbnailer thumbnailer(options);
    QObject context;
    int answered = 0;
    int failures = 0;
    std::vector<std::shared_ptr<media::ThumbnailTicket>> tickets;
    const int files = argc - 3;
    for (int i = 3; i < argc; ++i)
        tickets.push_back(thumbnailer.request(platform::Paths::decode(argv[i]), pixels, &context,
            [&](const media::ThumbnailResult& result) {
                ++answered;
                failures += result.image.isNull();
            }));
    bench::waitFor([&] { return answered >= files; }, std::numeric_limits<int>::max(), 5);
    std::printf("%d made, %d failed\n", files - failures, failures);
    return failures == 0 ? 0 : 1;
}
