/*
 * Builds fonts by pixel size from a family name, where "System" means the desktop's own font. The
 * overloads without a family read the preference on each call and pass it to the ones that take
 * it, so a changed preference shows in the next font asked for.
 */
#include "views/look/explorerfont.h"

#include "views/look/look.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace tarnwick::views::ExplorerFont {

namespace {

QFont systemFont(qreal size, QFont::Weight weight, bool monospaced)
{
    QFont result = QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    // QFont refuses pixel sizes below 1, so a size such as 0.4, which rounds to 0, becomes 1.
    result.setPixelSize(qMax(1, qRound(size)));
    result.setWeight(weight);
    return result;
}

bool isSystem(const QString& family)
{
    return family == QLatin1String("System");
}

} // namespace

QFont font(const QString& family, qreal size, QFont::Weight weight, bool monospaced)
{
    if (isSystem(family) || monospaced)
        return systemFont(size, weight, monospaced);
    // The family is not checked here; if it is missing, Qt substitutes a font, whereas native()
    // switches to the system font.
    QFont result(family);
    result.setPixelSize(qMax(1, qRound(size)));
    result.setWeight(weight);
    return result;
}

QFont font(qreal size, QFont::Weight weight, bool monospaced)
{
    return font(Look::current().preferences.fontFamily, size, weight, monospaced);
}

QFont native(const QString& family, qreal size, QFont::Weight weight)
{
    if (isSystem(family) || !QFontDatabase::hasFamily(family))
        return systemFont(size, weight, false);
    QFont result(family);
    result.setPixelSize(qMax(1, qRound(size)));
    return result;
}

QFont native(qreal size, QFont::Weight weight)
{
    return native(Look::current().preferences.fontFamily, size, weight);
}

} // namespace tarnwick::views::ExplorerFont
