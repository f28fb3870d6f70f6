/*
 * Keeps visited locations in one list with an index into it: going back or forward moves the
 * index, and only a new entry changes the list.
 */
#include "shared/navigationhistory.h"

namespace tarnwick::shared {

NavigationHistory::NavigationHistory(std::optional<QUrl> initial)
    : m_locations{std::move(initial)}
{
}

void NavigationHistory::visit(const std::optional<QUrl>& location)
{
    if (location == current())
        return;
    push(location);
}

void NavigationHistory::push(const std::optional<QUrl>& location)
{
    // With four entries and index 1, entries 2 and 3 go and the new one becomes entry 2.
    m_locations.erase(m_locations.begin() + m_index + 1, m_locations.end());
    m_locations.push_back(location);
    m_index = int(m_locations.size()) - 1;
}

void NavigationHistory::back()
{
    if (canGoBack())
        --m_index;
}

void NavigationHistory::forward()
{
    if (canGoForward())
        ++m_index;
}

} // namespace tarnwick::shared
