#pragma once
// The request that makes the window shell show a tool sheet over a window:
// which tool, for which items and folder, and at which page. The window
// model builds it field by field; the tool sheet reads it. A plain value.

#include "archive/archivemember.h"
#include "storage/searchoptions.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarnwick::model {

enum class ToolKind {
    tagBrowser,
    diagnostics,
    settingsFile,
    slideshow,
    virtualProperties,
    providers,
    mediaMetadata,
    shortcuts,
    operations,
    toolbar,
    properties,
    cloud,
    extract,
    archive,
    compress,
    rename,
    git,
    trash,
    attributes,
    search,
    palette,
    shelf,
    tags,
    hashes,
    permissions,
    network
};

// A kind's English title, which the palette lists and the string table
// translates; and back: only an exact, case-sensitive title gives a kind.
QString toolTitle(ToolKind kind);
std::optional<ToolKind> toolKind(const QString& title);

struct ToolRequest {
    QUuid id;
    ToolKind kind = ToolKind::properties;
    std::vector<QUrl> urls;
    QUrl directory;
    QString initialPage = QStringLiteral("General");
    QSet<QString> archiveSelection;
    QString archivePassword;
    std::optional<storage::SavedSearch> savedSearch;
    // Where the extract tool puts what it extracts; none: it asks.
    std::optional<archive::ExtractionPlacement> extractionPlacement;
    bool chooseExtractionDestination = true;
};

} // namespace tarnwick::model
