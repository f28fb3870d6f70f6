#pragma once
// The Extract dialog's work: checks the destination the user gave, queues
// one "Extracting" job that extracts every requested archive in turn, and
// keeps the recent destinations (user default "archiveExtractionLocations",
// newest first, at most 10), updated only after a job that extracted
// something without an error.
//
// Main thread; the job awaits the archive services one archive at a time.

#include "model/window/toolrequest.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

class MainPageViewModel;

namespace ArchiveExtraction {

inline constexpr char recentKey[] = "archiveExtractionLocations";
inline constexpr int recentLimit = 10;

QStringList recentDestinations(const platform::UserDefaults& defaults);
// `path` goes first, an equal entry goes, at most recentLimit stay.
void remember(platform::UserDefaults& defaults, const QString& path);

// Queues the job for `request` into `destination` (a leading "~" is the
// home folder). Returns the English message to show instead when the
// destination is not an absolute path of an existing folder ("Couldn’t
// open this location"); nothing happens for a request without archives.
std::optional<QString> start(MainPageViewModel& window, const ToolRequest& request, const QString& destination,
    const QString& password, bool openDestination);

} // namespace ArchiveExtraction
} // namespace tarnwick::model
