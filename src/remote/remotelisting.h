#pragma once
// Reading a server's folder listings: MLSD facts and "ls -l" style lines, as
// FTP servers send them and as sftp prints them. A listing is taken whole or
// not at all: one line that is not understood refuses it, so that no
// operation acts on a folder it only partly read.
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
    sftp, // sftp's "ls -lan": echoed commands, no link targets, and bytes
          // that are not UTF-8 printed as \ooo
};

// The items of a listing text in its order, "." and ".." left out. Throws
// CommandFailure RemoteProvider::unsupportedListingMessage for a line that is
// not an entry, and unsafeNameMessage for an MLSD entry that can't be acted
// on, or two entries with one name. An sftp entry whose name has several
// readings (sftpNames) keeps its printed text as the name, for the provider
// to settle on the server. `now` dates the "ls -l" entries that
// give a time in place of a year.
std::vector<RemoteItem> checkedListing(
    const QString& text, Form form, const QDateTime& now = QDateTime::currentDateTime());

// The byte names sftp prints as `printed`. sftp writes each byte that is
// not part of a printable UTF-8 character as a backslash and three octal
// digits, but a backslash as itself: "a\\377" is those four characters, or
// "a" and the byte 0xFF. One name for most; several when the text alone
// can't tell; none when there are too many readings to try.
QList<QByteArray> sftpNames(const QString& printed);
// How sftp prints the byte name `name`.
QByteArray sftpPrinted(const QByteArray& name);

// The items of the usable lines, in order; other lines are left out.
std::vector<RemoteItem> parseMLSD(const QString& text);
std::vector<RemoteItem> parseUnixList(const QString& text, Form form = Form::list);

// Folders first, then names in the standard order (numbers by value, case
// only as a tie-break); a stable sort.
void sort(std::vector<RemoteItem>& items);

} // namespace tarnwick::remote::RemoteListing
