/*
 * Holds one replaceable function that yields the look values. current() calls it at every read and
 * accent() builds on current(), so a changed setting shows at the next read.
 */
#include "views/look/look.h"

#include "model/settings/settingsservice.h"
#include "views/look/palette.h"

namespace tarnwick::views::Look {

namespace {
std::function<Values()>& source()
{
    static std::function<Values()> instance;
    return instance;
}
} // namespace

Values current()
{
    return source() ? source()() : Values {};
}

QColor accent()
{
    return Palette::accent(current().accentHex);
}

void setSource(std::function<Values()> newSource)
{
    source() = std::move(newSource);
}

void useSettings(const model::SettingsService& settings)
{
    // The lambda keeps a reference: the settings service must outlive this source.
    setSource([&settings] { return Values { settings.accentHex(), settings.backgroundHex(), settings.preferences() }; });
}

} // namespace tarnwick::views::Look
