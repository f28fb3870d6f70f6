/*
 * Puts given URLs on the pasteboard as a copy, if there is one.
 */
#include "model/window/mainpageviewmodel.h"

namespace tarnwick::model {

void MainPageViewModel::copyReferences(const std::vector<QUrl>& urls)
{
    if (const auto& pasteboard = m_env.services.pasteboard)
        pasteboard->writeUrls(urls, false);
}

} // namespace tarnwick::model
