#pragma once
// Reading an FTP server's folder listings: MLSD facts and "ls -l" style
// lines. A listing is taken whole or not at all: one line that is not
// understood refuses it, so that no operation acts on a folder it only
// partly read. An entry whose name holds a line break or NUL, which no
// command could name, is left out alone.
//
// Pure functions; any thread.

#include "remote/remoterecords.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace tarnwick::remote::RemoteListing {

enum class Form {
    mlsd, // MLSD facts (FTP)
    list, // LIST lines of an FTP server; links carry " -> target"
};

// The items of a listing text in its order, "." and ".." left out. Lines
// end at CR LF, or at LF in a listing without CR LF. Throws CommandFailure
// RemoteProvider::unsupportedListingMessage for a line that is not an entry,
// and unsafeNameMessage for an MLSD entry that can't be acted on, or two
// entries with one name. `now` dates the "ls -l" entries that give a time in
// place of a year.
std::vector<RemoteItem> checkedListing(
    const QString& text, Form form, const QDateTime& now = QDateTime::currentDateTime());

// The items of the usable lines, in order; other lines are left out.
std::vector<RemoteItem> parseMLSD(const QString& text);
std::vector<RemoteItem> parseUnixList(const QString& text, Form form = Form::list);

// Folders first, then names in the standard order (numbers by value, case
// only as a tie-break); a stable sort.
void sort(std::vector<RemoteItem>& items);

} // namespace tarnwick::remote::RemoteListing
