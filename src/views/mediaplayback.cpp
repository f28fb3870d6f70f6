#include "views/mediaplayback.h"

#include "platform/modules.h"

namespace tarnwick::views {

namespace {

constexpr auto moduleName = "tarnwick-player.so";

QFunctionPointer moduleFunction(const char* symbol)
{
    // The FFmpeg backend plays what the setup installs codecs for; the
    // GStreamer one needs plugins we don't ship.
    static const bool backendChosen = [] {
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    Q_UNUSED(backendChosen);
    return platform::Modules::function(QLatin1String(moduleName), symbol);
}

} // namespace

std::unique_ptr<MediaPlayback> MediaPlayback::open(const QUrl& url)
{
    const auto open = reinterpret_cast<TarnwickOpenMedia>(moduleFunction("tarnwick_open_media"));
    return std::unique_ptr<MediaPlayback>(open ? open(url) : nullptr);
}

QWidget* MediaPlayback::makeVideoWidget()
{
    const auto make = reinterpret_cast<TarnwickMakeVideoWidget>(moduleFunction("tarnwick_make_video_widget"));
    return make ? make() : nullptr;
}

} // namespace tarnwick::views
