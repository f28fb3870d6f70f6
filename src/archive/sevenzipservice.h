#pragma once
// The 7-Zip tool driver: lists, extracts and creates the archives the
// archive service hands to the tool ("7z" and "001"; split, tuned and
// password-protected 7z creations). The tool runs in our sandbox
// (toolrunner.h) and never writes into the user's folders itself: it
// streams one member at a time to a file we created, and creates archives
// inside a private staging folder whose products we move into place.
//
// A password reaches the tool only on its standard input (an unnamed memory
// file), never in an argument, a file or a log.
//
// Blocking, on the caller's thread; stateless.

#include "archive/archiveservice.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::archive::SevenZipService {

// The bytes handed to the tool for a password: password, line feed, twice;
// nothing for an empty one. Throws "Archive passwords cannot contain line
// breaks or NUL characters.".
std::optional<QByteArray> input(const QString& password);

// Turns the tool's technical listing into members, in listing order, its
// dates read as UTC (the tool runs in UTC); the tool's password prompt is
// not part of it; only a line feed ends a line. Fails as a whole
// ("Unsupported archive entry name or listing.", "Ambiguous archive
// listing.", "Incomplete archive listing.", "Empty archive entry.", or a
// refusal of validatedPath). Two members of one name are both listed.
std::vector<ArchiveMember> parseListing(const QString& text);

std::vector<ArchiveMember> list(const QString& archive, const QString& password, const platform::CancelToken& cancel = {});

storage::OperationReport extract(const QString& archive, const QString& destination, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel = {}, const ExtractionOptions& options = {});

// Accepts ZIP and 7z only ("Split archives use ZIP or 7z format."); the
// products (one file, or one per volume) land beside `destination` under the
// tool's names, each with its own undo step.
storage::OperationReport compress(const QStringList& sources, const QString& destination, ArchiveFormat format,
    const QString& password, std::optional<std::int64_t> volumeBytes,
    const std::optional<ArchiveCompressionOptions>& options, const platform::CancelToken& cancel = {});

} // namespace tarnwick::archive::SevenZipService
