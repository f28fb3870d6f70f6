#pragma once
// The program's side of every extraction: entries that a sandboxed decoder
// (the archive helper, the 7-Zip tool) read from a stranger's archive,
// checked and made in the staging folder. A path must stay inside, a file
// is never written through a link, links are made last and each must stay
// inside on disk, folders and files keep only their nine access bits less
// the user's mask (a desktop entry not even its execute bits, which would
// make it a trusted launcher), and no other kind of item is ever made. A
// file's bytes go to the writer threads; a file may not grow past the size
// it announced, and what is announced or written is held against the
// volume's reserve and the caller's cap before it is written.
//
// Blocking, on the caller's thread; one object per extraction, which goes
// before its staging folder. A failure leaves what was made for the staging
// folder to remove.

#include "archive/archiveservice.h"
#include "archive/filewriters.h"
#include "archive/helperrecords.h"
#include "archive/staging.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::archive::detail {

class ExtractedTree {
public:
    // Entries outside `selected` (empty: everything) are refused.
    ExtractedTree(StagingFolder& staging, const QSet<QString>& selected, const ExtractionOptions& options);

    // Ends the file before it and starts this entry (shown through the
    // options' progress). A file with `crc32` must have that checksum, or
    // the extraction fails with `mismatch` (see FileWriters::create); its
    // bytes then come in order.
    void entry(const helper::Entry& entry, std::optional<std::uint32_t> crc32 = {}, const QString& mismatch = {});
    // Bytes of the current file at `offset`, at or after its last ones.
    void data(std::int64_t offset, QByteArrayView bytes);
    // Runs `read`, which hands over the entries, then ends the last file,
    // waits for the writers, makes the links and gives the folders their
    // modes and dates. When `read` fails, a writer's failure is thrown in
    // its place: a failing write comes from an earlier entry than a failure
    // of the reader.
    void fill(const std::function<void()>& read);

    // Tells the report which files the archive holds more than once (the
    // last one stays).
    void noteStoredTwice(storage::OperationReport& report) const;

private:
    struct Folder {
        QStringList pieces;
        mode_t mode;
        struct timespec modified;
    };
    struct Link {
        QStringList pieces;
        QString target;
    };
    void finish();
    void settle();
    void endFile();
    void handOver();
    void makeHardLink(const Link& link);

    StagingFolder& m_staging;
    const QSet<QString>& m_selected;
    const ExtractionOptions& m_options;
    // Before the writers, which hold pieces of it.
    PieceMemory m_memory;
    FileWriters m_writers;
    SpaceGuard m_space;
    std::int64_t m_total = 0;

    std::vector<Folder> m_folders;
    std::vector<Link> m_hardLinks;
    std::vector<Link> m_symlinks;
    QSet<QString> m_written;
    QSet<QString> m_linkPaths;
    QSet<QString> m_symlinkPaths;
    QStringList m_twice;

    // The folder files are made in now.
    std::shared_ptr<const platform::FileDescriptor> m_folder;
    QStringList m_folderPieces;
    // The file being written and the piece of it held back.
    std::shared_ptr<FileWriters::File> m_file;
    std::int64_t m_announced = -1;
    std::int64_t m_position = 0;
    FileWriters::Finish m_finish;
    PieceMemory::Room m_piece;
    std::int64_t m_pieceOffset = 0;
    std::size_t m_pieceSize = 0;
    std::size_t m_pieceCapacity = 0;
};

} // namespace tarnwick::archive::detail
