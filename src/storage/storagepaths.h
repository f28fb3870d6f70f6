#pragma once
// Small path rules shared by the storage service's files: which URLs are
// local items, standardized paths, names, staging names and the existence
// test. Internal to the storage layer.
//
// Stateless; blocking only where a function reads the file system; safe from
// any thread.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <optional>

namespace tarnwick::storage::detail {

// The refusal of every entry point for a URL that is not a local file.
QString notLocalMessage();

// An error's description as the user reads it: passed through the
// localization, so a composed message ("Rename failed. …") and a text that
// names another system get their wording in the interface language.
QString userMessage(const std::exception& error);
// "<name>: <message>", one line of a bulk operation's report.
QString errorLine(const QString& name, const std::exception& error);
QString errorLine(const QString& name, const QString& englishMessage);

// The standardized absolute path of a local file URL ("file:" scheme, no
// host, absolute path without NUL), with "." and ".." segments and doubled
// or trailing slashes removed; nullopt for anything else.
std::optional<QString> localPath(const QUrl& url);
// The same, throwing CommandFailure(notLocalMessage()) for a URL that is not
// a local file.
QString requireLocalPath(const QUrl& url);

QUrl fileUrl(const QString& path);
// The last path component of a URL as the user knows it ("/" for the root).
QString lastComponent(const QUrl& url);
QString lastComponent(const QString& path);
QString parentPath(const QString& path);
QString childPath(const QString& folder, const QString& name);

// ".Tarnwick-<purpose>-<UUID>" (the case-only rename uses its own lower-case
// prefix) with a fresh upper-case UUID.
QString stagingName(const QString& purpose);
QString freshUuidText();

// An item exists when its status can be read without following a final
// link, so a dangling link exists.
bool exists(const QString& path);
// realpath(3) of an existing item; empty when it cannot be resolved.
QString resolvedPath(const QString& path);
// Whether two paths name the same entry: the same name in the same folder,
// also when a folder path goes through a link. A final link is not followed.
bool sameEntry(const QString& first, const QString& second);

// Creates a symbolic link at `path` whose target text is `target`; refuses
// an occupied path. Throws SystemError (EEXIST when occupied).
void makeSymbolicLink(const QString& target, const QString& path);

// Removes a staging entry we created, ignoring every error.
void removeStaging(const QString& path);

// How names are checked: a name a user typed, or a name recorded earlier that
// undo and redo give back (only what the system itself refuses).
enum class NameRule {
    typed,
    recorded
};
// Throws StorageError::invalidName when the rule refuses the name.
void checkName(const QString& name, NameRule rule);

} // namespace tarnwick::storage::detail
