/*
 * Answers every question about an action from explorerActionTable: the enumerator indexes its row,
 * and the row's UTF-8 text becomes a QString. The way back, from raw value to action, goes through
 * the EnumTitles entries built from the same table.
 */
#include "shared/exploreraction.h"

#include "shared/nativelocalization.h"

namespace tarnwick::shared {

static const ExplorerActionRow& rowOf(ExplorerAction action)
{
    // The table is in declaration order, so the enumerator is its index.
    return explorerActionTable[std::size_t(action)];
}

static QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// Guards the indexing in rowOf(): with the cut and copy rows swapped, row 5 would hold action 6
// and the build stops. A new enumerator needs its row at the same position.
static_assert([] {
    for (std::size_t i = 0; i < explorerActionTable.size(); ++i)
        if (std::size_t(explorerActionTable[i].action) != i)
            return false;
    return true;
}());

QString rawValue(ExplorerAction action)
{
    return text(rowOf(action).rawValue);
}

QString id(ExplorerAction action)
{
    return rawValue(action);
}

QString title(ExplorerAction action)
{
    return text(rowOf(action).title);
}

QString localizedTitle(ExplorerAction action)
{
    return NativeLocalization::text(title(action));
}

QString symbol(ExplorerAction action)
{
    return text(rowOf(action).symbol);
}

std::optional<ExplorerAction> explorerAction(const QString& rawValue)
{
    return platform::enumFromTitle<ExplorerAction>(rawValue);
}

std::vector<ExplorerAction> allExplorerActions()
{
    return platform::allCases<ExplorerAction>();
}

} // namespace tarnwick::shared
