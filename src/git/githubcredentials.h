#pragma once
// The one GitHub account of the program for HTTPS git operations: the user
// name in the user defaults ("githubAccountName"), the user name and token
// together in one keyring item (service "com.pelmo.tarnwick.github", account
// the GitHub host, secret "<user>\n<token>"), and the git options that make
// git ask our helper tarnwick-git-credential for it. The token never goes on
// a command line, into the environment or into the defaults; when no keyring
// answers, nothing is kept anywhere else.
//
// Stateless. save() and remove() block on the keyring (main thread, briefly);
// username() and gitArguments() only read the defaults and may run on any
// thread.

#include <QString>
#include <QStringList>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::git::GitHubCredentials {

// The host of the GitHub service, a constant of the build that the helper
// program shares; the GitHub URL is "https://" followed by it.
QString host();
QString url();
// The page where the user makes a token.
QString tokenPage();

inline const QString service = u"com.pelmo.tarnwick.github"_qs;
inline const QString defaultsKey = u"githubAccountName"_qs;
inline const QString helperName = u"tarnwick-git-credential"_qs;

// Fixed texts, English source and localization keys.
inline const QString invalidMessage = u"Enter a GitHub username and a valid access token."_qs;
inline const QString updateFailedMessage = u"Could not update GitHub credentials in Keychain."_qs;
inline const QString saveFailedMessage = u"Could not save GitHub credentials in Keychain."_qs;
inline const QString removeFailedMessage = u"Could not remove GitHub credentials from Keychain."_qs;

// The longest keyring secret the helper answers with, in bytes.
inline constexpr qsizetype secretLimit = 8191;

// The saved user name; empty when none is saved.
QString username(platform::UserDefaults& defaults);
QString username();

// Checks both values (not trimmed), stores the keyring item, then the user
// name. Throws CommandFailure with one of the messages above; a failure
// leaves the defaults as they were.
void save(const QString& username, const QString& token, platform::UserDefaults& defaults);
void save(const QString& username, const QString& token);

// Deletes the keyring item (none is no error), then the user name. Throws
// CommandFailure removeFailedMessage and keeps the user name when the
// keyring refuses.
void remove(platform::UserDefaults& defaults);
void remove();

// The options that empty git's credential helpers for the GitHub URL and
// name our helper as the only one: none while no account is saved or the
// helper is not found, else "-c", "credential.<url>.helper=", "-c",
// "credential.<url>.helper=!'<helper path>'".
QStringList gitArguments(platform::UserDefaults& defaults);
QStringList gitArguments();

// `path` as one word of a POSIX shell.
QString shellQuoted(const QString& path);

} // namespace tarnwick::git::GitHubCredentials
