#pragma once
// Private folders for work on an archive's contents: the expanded tree of an
// edit, the extraction behind a preview, the staging of a placed
// extraction. Plain contents go to $XDG_CACHE_HOME/Tarnwick (on disk, where
// a large archive has room); what was decrypted goes only to
// $XDG_RUNTIME_DIR/Tarnwick, and only when that is a memory file system, so
// that no decrypted byte reaches a disk even when the process is killed.
// The folders are made exclusively with 0700 and checked to be ours before
// anything goes in, and are removed with what they hold, also where an
// archive stored items without the owner's access: those are opened up
// first, so that no decrypted content stays behind. Each is marked as this
// process's (platform/processlock.h), so that a sweep at the next start
// removes what a killed process left.
//
// Blocking, on the caller's thread; safe from any thread.

#include <QString>

#include <cstdint>
#include <map>

namespace tarnwick::archive {

class WorkFolder {
public:
    static constexpr char editPrefix[] = "Tarnwick-archive-edit-";
    static constexpr char previewPrefix[] = "Tarnwick-preview-";
    static constexpr char extractionPrefix[] = "Tarnwick-extraction-";

    // `memory` for decrypted contents.
    enum class Place { disk, memory };

    // Makes "<prefix><UUID>" in the place's folder. Throws SystemError when
    // that folder or the new folder cannot be made, or either is not ours
    // and closed to others; an ArchiveFailure for `memory` when the session
    // has no private folder on a memory file system.
    explicit WorkFolder(const char* prefix, Place place = Place::disk);
    // Removes the folder unless it was released.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return m_path; }
    // The caller removes the folder from now on (removeFolder).
    QString release();

    // Where the folders are made: $XDG_CACHE_HOME/Tarnwick, or for `memory`
    // $XDG_RUNTIME_DIR/Tarnwick (empty when that is not a memory file system).
    static QString parentFolder(Place place = Place::disk);
    // Removes a folder and everything below it, opening up items without
    // the owner's access first. Never throws; a missing folder is fine.
    static void removeFolder(const QString& path) noexcept;
    // Removes the work folders of processes that died (killed half-way
    // through an edit, a preview or an extraction); only ours and private
    // ones, never those of a running process, in both places. Never throws.
    static void sweepAbandoned() noexcept;

private:
    static void sweep(const QString& parent) noexcept;

    QString m_path;
    bool m_released = false;
};

// Gives the owner read and write access (and search on folders) to every
// item below `root`, links left alone, and returns the permission bits each
// had before, keyed by its path relative to root ("a/b"). Throws
// SystemError for an item it cannot read or change.
std::map<QString, std::uint16_t> openUpTree(const QString& root);

} // namespace tarnwick::archive
