/*
 * Steps through a list of pictures on a timer and hands each to an injected call that sets the
 * wallpaper. start() shows a picture at once and then arms the timer, whose ticks call advance();
 * a failure there stops the show and keeps the error text. Changes to the list stop it first.
 * List, interval and running flag are written to the user defaults as they change, and
 * resumeIfEnabled() reads the flag back.
 */
#include "model/system/wallpaperslideshow.h"

#include "platform/error.h"
#include "platform/userdefaults.h"
#include "platform/wallpaper.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::model {
namespace {

const QString pathsKey = QStringLiteral("slideshowPaths");
const QString intervalKey = QStringLiteral("slideshowInterval");
const QString enabledKey = QStringLiteral("slideshowEnabled");

} // namespace

WallpaperSlideshow::WallpaperSlideshow(platform::UserDefaults& defaults, SetWallpaper setWallpaper, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_setWallpaper(std::move(setWallpaper))
{
    for (const QVariant& path : defaults.array(pathsKey).value_or(QVariantList()))
        if (path.typeId() == QMetaType::QString)
            m_paths << path.toString();
    // A missing value reads as 0 and a stored 5 is too short, so both become 10. The upper limit
    // is applied in start().
    const double stored = defaults.number(intervalKey).value_or(0);
    // A stored NaN fails every comparison: it reads as the minimum too.
    m_interval = stored >= minimumInterval ? stored : minimumInterval;
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [self = QPointer(this)] {
        if (self)
            self->advance();
    });
}

WallpaperSlideshow& WallpaperSlideshow::shared()
{
    static auto* slideshow = new WallpaperSlideshow(platform::UserDefaults::standard(),
        [](const QString& path) -> std::optional<QString> {
            try {
                platform::Wallpaper::set(path);
                return std::nullopt;
            } catch (const platform::Error& error) {
                return error.localizedDescription();
            }
        });
    return *slideshow;
}

// Takes the value as given and leaves a running timer alone; start() brings it into range and
// applies it.
void WallpaperSlideshow::setInterval(double seconds)
{
    if (seconds == m_interval)
        return;
    m_interval = seconds;
    m_defaults.set(intervalKey, seconds);
    emit changed();
}

void WallpaperSlideshow::setPaths(QStringList paths)
{
    m_paths = std::move(paths);
    QVariantList stored;
    for (const QString& path : std::as_const(m_paths))
        stored << path;
    m_defaults.set(pathsKey, stored);
    emit changed();
}

void WallpaperSlideshow::addPaths(const QStringList& chosen)
{
    stop();
    QStringList joined = m_paths + chosen;
    // By the code points of the composed form: upper case before lower case.
    std::sort(joined.begin(), joined.end(), [](const QString& a, const QString& b) {
        // Composing makes an accented letter compare equal whether stored as one code point or
        // two. Comparing UCS-4 keeps characters above U+FFFF last, where UTF-16 surrogates would
        // sort before U+E000.
        const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
        const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    setPaths(joined);
}

void WallpaperSlideshow::removePath(const QString& path)
{
    stop();
    QStringList rest = m_paths;
    rest.removeAll(path);
    setPaths(rest);
}

void WallpaperSlideshow::start()
{
    // Also clears the stored flag, so starting with an empty list leaves the slideshow off at the
    // next launch.
    stop();
    if (m_paths.isEmpty())
        return;
    // Stored as started, also when the value read was raised at creation.
    m_interval = std::clamp(m_interval, minimumInterval, maximumInterval);
    m_defaults.set(intervalKey, m_interval);
    // Set before advance(), which may fail and call stop(); the check below then finds it false
    // and leaves the timer off.
    m_running = true;
    m_defaults.set(enabledKey, true);
    emit changed();
    advance();
    if (m_running) {
        // The longest interval gives 86,400,000 ms, which fits an int.
        m_timer.start(int(std::lround(m_interval * 1000)));
    }
}

void WallpaperSlideshow::stop()
{
    m_timer.stop();
    const bool was = m_running;
    m_running = false;
    // Written even when nothing was running. Quitting must not go through here if the slideshow is
    // to resume.
    m_defaults.set(enabledKey, false);
    if (was)
        emit changed();
}

void WallpaperSlideshow::advance()
{
    if (m_paths.isEmpty())
        return stop();
    // The index only grows, and the remainder wraps it: with 3 pictures, index 4 shows the second
    // one.
    const QString path = m_paths.at(m_index % m_paths.size());
    ++m_index;
    // The desktop keeps one wallpaper for all its screens: one setting
    // reaches every screen, those attached later too.
    if (const auto failure = m_setWallpaper(path)) {
        // Set before stop(), so listeners to its signal already see the text. The signal after it
        // serves a call made while stopped, when stop() emits nothing.
        m_error = *failure;
        stop();
        emit changed();
        return;
    }
    if (!m_error.isEmpty()) {
        m_error.clear();
        emit changed();
    }
}

void WallpaperSlideshow::resumeIfEnabled()
{
    if (!m_running && m_defaults.boolean(enabledKey).value_or(false))
        start();
}

} // namespace tarnwick::model
