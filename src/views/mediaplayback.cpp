#include "views/mediaplayback.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace tarnwick::views {

namespace {

struct Module {
    TarnwickOpenMedia open = nullptr;
    TarnwickMakeVideoWidget videoWidget = nullptr;
};

const Module& module()
{
    static const Module loaded = [] {
        constexpr auto name = "tarnwick-player.so";
        // The FFmpeg backend plays what the setup installs codecs for; the
        // GStreamer one needs plugins we don't ship.
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        Module module;
        for (const QString& path : {QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name),
                 QStringLiteral(TARNWICK_BUILT_BIN_DIR) + QLatin1Char('/') + QLatin1String(name)}) {
            if (!QFileInfo(path).isFile())
                continue;
            // Never unloaded: players and widgets may live until the end.
            auto* library = new QLibrary(path);
            module.open = reinterpret_cast<TarnwickOpenMedia>(library->resolve("tarnwick_open_media"));
            module.videoWidget = reinterpret_cast<TarnwickMakeVideoWidget>(library->resolve("tarnwick_make_video_widget"));
            if (module.open && module.videoWidget)
                break;
            module = {};
        }
        return module;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<MediaPlayback> MediaPlayback::open(const QUrl& url)
{
    return std::unique_ptr<MediaPlayback>(module().open ? module().open(url) : nullptr);
}

QWidget* MediaPlayback::makeVideoWidget()
{
    return module().videoWidget ? module().videoWidget() : nullptr;
}

} // namespace tarnwick::views
