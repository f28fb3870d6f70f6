#pragma once
// The program's own crash reporter. Linux has no system reporter that leaves
// a log for the next launch, so the process writes one itself: on a fatal
// signal it writes one report file in the two-object form the crash review
// reads (a one-line JSON header, a line feed, a JSON body) into
// $XDG_STATE_HOME/Tarnwick/DiagnosticReports, owner-only (0600 in a 0700
// folder), then lets the signal end the process as it would have.
//
// Everything the handler needs is prepared by install(): the report's path,
// the header text, the table of loaded images with their ELF build-ids, an
// alternate signal stack and every buffer. The handler itself only reads
// those, formats numbers into fixed buffers and calls open/write/close, so it
// stays async-signal-safe. The handler writes nothing but its report.
// Every thread started after install() gets an alternate signal stack of its
// own (threads are made through this file's pthread_create), so a stack
// overflow on any of them is reported too.
//
// The body holds the signal's name and kind, and the faulting thread's
// frames as offsets into their images (no symbols, paths or data).
//
// Thread: install() and refreshImages() on the main thread; the handler runs
// on whichever thread faulted.

#include <QString>

namespace tarnwick::app {

struct CrashIdentity {
    QString bundleIdentifier;
    QString version;     // "0.1.0"
    QString buildNumber; // "1"
};

namespace CrashHandler {

// The folder reports go to: AppFolders::state() + "/DiagnosticReports".
QString reportFolder();

// Prepares everything and installs the handler for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP and SIGSYS. Creates the report folder (0700).
// Returns false, installing nothing, when the folder cannot be made.
// Calling it again replaces the prepared report (a new incident).
bool install(const CrashIdentity& identity);

// Re-reads the table of loaded images (after plugins were loaded), so that
// their frames name them. Safe while the handler is installed.
void refreshImages();

} // namespace CrashHandler

// The operating-system text the report carries: "Linux 6.1.0 (x86_64)", the
// kernel's numeric release and the machine; no host name or user data.
QString operatingSystemVersion();

} // namespace tarnwick::app
