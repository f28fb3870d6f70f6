#pragma once
// A problem report for the release website, and the crash logs it is made
// from. A crash log is what CrashHandler leaves: a one-line JSON header, a
// line feed, a JSON body. Reading one reduces it to a short summary that
// holds no symbol names, paths or user data.
//
// Stateless and thread-free: recentCrash() reads the disk and is meant for a
// worker thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tarnwick::app {

struct AppReport {
    QUuid id;
    QString kind;    // "crash" or "bug"
    QString details; // the crash summary, or the user's trimmed description

    // Compact JSON with the keys "id", "kind", "details" in that order; the
    // id upper case. Empty when the report cannot be encoded.
    QByteArray toJson() const;

    // The report of one crash log, or none when the log does not qualify
    // (another program, not a crash, malformed, marked non-fatal).
    static std::optional<AppReport> crash(const QByteArray& log, const QString& bundleIdentifier);

    // The report of the newest usable log in folder: a regular file (not a
    // link) named "Tarnwick-*.ips", at most 16 MiB, modified strictly after
    // since; ties keep the folder's order. An unreadable folder counts as
    // empty; an unreadable or unusable log is skipped.
    static std::optional<AppReport> recentCrash(
        const QString& folder, const QString& bundleIdentifier, const QDateTime& since);
};

// The image name frames must carry to be shown: the program's own executable.
inline constexpr char programImageName[] = "Tarnwick";
inline constexpr qint64 crashLogSizeLimit = 16 * 1024 * 1024;

} // namespace tarnwick::app
