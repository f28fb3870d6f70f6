#pragma once
// The libarchive route of the archive service (see archiveservice.h). A
// stranger's archive is decoded only by the archive helper
// (tools/archive-helper) inside our sandbox: the program calls
// listInSandbox and extractInSandbox and writes what the helper sends; the
// helper calls the readers below. Creation from the user's own files stays
// in the program.

#include "archive/archiveservice.h"

#include <functional>
#include <map>

namespace tarnwick::archive::helper {
struct Entry;
}

namespace tarnwick::archive::detail {

// In the helper: reads the archive itself.
std::vector<ArchiveMember> listWithLibarchive(const QString& archive, const QString& password,
    const platform::CancelToken& cancel, const PartialListing& partial = {});

// Where the helper sends what it extracts: each entry, and a file's data
// after it, in pieces of at most helper::dataBytes. Data that lies in the
// archive's mapping comes with the archive's descriptor and its place
// there (`file` and `at`; else -1) and stays until `settle` is called, as
// the extraction ends, on failure too; other data only until the next call.
struct EntryOutput {
    std::function<void(const helper::Entry&)> entry;
    std::function<void(std::int64_t offset, const char* data, std::size_t size, int file, std::int64_t at)> data;
    std::function<void()> settle;
};

// In the helper: reads the selected entries in archive order and sends
// them, hard links last (see helper::Entry). Names and links that can never
// be right are refused here with their own words; the program checks all
// of it again, on disk, as it makes the tree.
void extractWithLibarchive(
    const QString& archive, const QSet<QString>& selected, const QString& password, const EntryOutput& out);

// In the program: the same through the helper in the sandbox. Fail like the
// 7-Zip tool's route when no sandbox can start or the helper is missing,
// with "The archive could not be read." when the helper dies or answers
// nonsense.
std::vector<ArchiveMember> listInSandbox(const QString& archive, const QString& password,
    const platform::CancelToken& cancel, const PartialListing& partial = {});

storage::OperationReport extractInSandbox(const QString& archive, const QString& destination,
    const QSet<QString>& selected, const QString& password, const platform::CancelToken& cancel,
    const ExtractionOptions& options);

// The first few names, quoted in the visible-name form, and how many more
// there are: "‘a’, ‘b’ and 3 more".
QString quotedNames(const QStringList& names);

// Throws, naming them, when names below the sources are not UTF-8 and the
// format (ZIP, 7z) cannot hold them; before the 7-Zip tool, which would
// change them without a word, is given the sources.
void checkNamesFit(const QStringList& sources, ArchiveFormat format, const platform::CancelToken& cancel);

// The cipher of a ZIP written with a password.
enum class ZipEncryption { aes256, traditional };

// `modes`, when given, replaces the permission bits of the entries it names
// (by their name in the archive). `names`, when given, holds each source's
// path in the archive in place of its own name.
storage::OperationReport compressWithLibarchive(const QStringList& sources, const QString& destination,
    ArchiveFormat format, const QString& password, const platform::CancelToken& cancel, const Progress& progress,
    const std::map<QString, std::uint16_t>* modes = nullptr, const QStringList* names = nullptr,
    ZipEncryption encryption = ZipEncryption::aes256);

} // namespace tarnwick::archive::detail
