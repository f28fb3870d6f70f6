#pragma once
// The service object of one server account. Its sessions (SFTP over
// libssh, FTP and FTP over TLS over libcurl; see remotesession.h) are kept
// in a pool shared by the provider's copies and reused by every operation,
// opened when first needed and closed with the last copy or by close().
//
// Passwords stay in memory: they go to the libraries' login calls, never
// into a file, an argument or the environment. Names go to the servers as
// the paths' own bytes and come back as the protocols' bytes.
//
// Threads: copies of a provider may run any number of operations at once,
// each on a session of its own; operations that return a QFuture run on the
// provider's pool (start()), and cancelling their token ends the call in
// progress at once.

#include "platform/cancel.h"
#include "platform/processservice.h"
#include "remote/remoterecords.h"
#include "remote/remotesession.h"
#include "shared/transferfingerprint.h"
#include "storage/remoteundo.h"
#include "storage/storagerecords.h"

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tarnwick::remote {

using platform::CommandFailure;
using platform::CommandResult;
using storage::RemoteUndoStep;

// What an undoable remote change did: the moves that undo it (performed last
// first by undoRemote), whether an upload was skipped for a taken name, and
// where an uploaded item ended.
struct RemoteOperationReport {
    std::vector<RemoteUndoStep> undo;
    bool skipped = false;
    std::optional<QString> destination;
};

class RemoteProvider {
public:
    // Fixed texts (English source and localization keys).
    static const QString accountMessage; // "Enter a valid host, username, and port."
    static const QString pathMessage; // "Remote paths cannot contain line breaks or NUL characters."
    static const QString urlMessage; // "Invalid remote URL."
    static const QString sshPasswordMessage; // "SSH passwords cannot contain line breaks or NUL characters."
    static const QString sshPrepareMessage; // "Cannot prepare SSH authentication."
    static const QString ftpPasswordMessage; // "FTP passwords cannot contain line breaks or NUL characters."
    static const QString
        unsupportedListingMessage; // "The server returned an unsupported directory listing. No transfer was started."
    static const QString unsafeNameMessage; // "The server returned an unsafe or unsupported filename."
    // "The server refused the login."
    static const QString sshLoginRefusedMessage;
    // "Host key verification failed: no trusted key is known for <name>. Connect from the network pane to review
    // its fingerprint."
    static QString unknownHostKeyMessage(const QString& name);
    // "Host key verification failed: the key <name> offers is not the one trusted for it."
    static QString changedHostKeyMessage(const QString& name);

    static const QString ftpLinkMessage; // "This FTP server cannot create symbolic links. The source was retained."
    static const QString uploadKindMessage; // "Upload regular files or folders; symbolic links are not followed."
    // "‘<name>’ changed on the server during the download. Nothing was kept; download it again."
    static QString changedDuringDownloadMessage(const QString& name);
    // "The symbolic link ‘<path>’ was not downloaded: its target is unknown, absolute or outside the downloaded
    // folder."
    static QString skippedLinkMessage(const QString& path);

    static const QString
        plainPasswordWarning; // "This server uses plain FTP, which sends your password unencrypted. ..."

    // Stores the account and the optional files; checks and connects
    // nothing. knownHosts: read instead of the program's and the user's
    // known-hosts files; sshConfig: read instead of the user's ssh
    // configuration; certificateAuthority: what an FTP server's certificate
    // is verified against instead of the system's.
    RemoteProvider(RemoteConnection connection, QString password, std::optional<QString> knownHosts = {},
        std::optional<QString> sshConfig = {}, std::optional<QString> certificateAuthority = {});

    const RemoteConnection& connection() const { return m_connection; }
    const QString& password() const { return m_password; }
    const std::optional<QString>& knownHostsOverride() const { return m_knownHosts; }
    const std::optional<QString>& sshConfigOverride() const { return m_sshConfig; }
    const std::optional<QString>& certificateAuthority() const { return m_certificateAuthority; }

    // ---- Checks, pure, any thread -------------------------------------------

    // Whether a run would send a password in the clear: plain FTP with a user
    // name and a password. The user is asked with plainPasswordWarning before
    // such an account connects; FTP over TLS is the default.
    static bool sendsPasswordInClear(const RemoteConnection& connection, const QString& password);

    // Throws CommandFailure accountMessage for an empty host, a host or user
    // name that begins with "-" or holds white space, a quote, "@" or a
    // backslash (a host also "/"), or a port outside 1...65535.
    void validate() const;
    static void validate(const RemoteConnection& connection);
    // Throws CommandFailure pathMessage for a line feed, carriage return or
    // NUL anywhere in the path; nothing else is checked.
    static void validatePath(const QString& path);
    // `name` inside the folder `parent`, joined by one "/". Throws
    // StorageError::invalidName for "", ".", ".." and names with "/", and
    // pathMessage as validatePath does.
    static QString child(const QString& parent, const QString& name);
    // A path as one word of an sftp batch command: in double quotes, every
    // backslash doubled, then every double quote escaped. For the
    // benchmarks that compare with the sftp program.
    static QByteArray sftpQuoted(const QString& path);

    // The ftp: URL for a remote path, with the path made absolute (an
    // encoded leading "/"), so that it names the same item as the absolute
    // paths of the raw commands, whatever folder the login starts in. A
    // folder's URL ends with "/". Bytes that a URL path can't hold are
    // percent-encoded from the name's own bytes.
    QString remoteURL(const QString& path, bool directory) const;
    static QString ftpURL(const RemoteConnection& connection, const QString& path, bool directory);

    // Whether the server lists with MLSD, as the listings of this provider
    // and its copies found; unknown until one ran.
    enum class Mlsd { unknown, present, absent };
    Mlsd mlsd() const { return *m_mlsd; }
    void setMlsd(Mlsd found) const { *m_mlsd = found; }
    const std::shared_ptr<std::atomic<Mlsd>>& mlsdState() const { return m_mlsd; }

    // ---- Sessions -------------------------------------------------------

    // A session of this account for the caller alone: an idle one of the
    // pool, else a new one (connect, host key, login). Blocks while it
    // connects. Failures: accountMessage, the connection's and the login's.
    SessionPool::Lease session(const platform::CancelToken& cancel = {}) const;
    // Ends every session of this provider and its copies at once, leased
    // ones too (their calls throw platform::Cancelled); later operations
    // are cancelled.
    void close() const;

    // ---- Operations -------------------------------------------------------

    // Runs `work` with a copy of this provider on the provider pool.
    template <typename Work>
    auto start(Work work) const -> QFuture<decltype(work(std::declval<const RemoteProvider&>()))>;

    // The entries of the remote folder `path`, folders first, then by name
    // in the standard order. A listing is used only when every entry line is
    // understood: else CommandFailure unsupportedListingMessage or
    // unsafeNameMessage, and no items at all.
    QFuture<std::vector<RemoteItem>> list(const QString& path, platform::CancelToken cancel = {}) const;
    std::vector<RemoteItem> listBlocking(const QString& path, const platform::CancelToken& cancel = {}) const;

    // ---- Edits; block the caller's thread (run them through start()) -------
    // One call on a session each. rename and move list the folder first and refuse a
    // listed name with StorageError::alreadyExists; over SFTP the server also
    // refuses to rename onto a file that appeared after the listing. FTP
    // commands name absolute paths, as the URLs do.
    void mkdir(const QString& name, const QString& folder, const platform::CancelToken& cancel = {}) const;
    void rename(const RemoteItem& item, const QString& newName, const QString& folder,
        const platform::CancelToken& cancel = {}) const;
    // The nine permission bits only: a mode above 0777 is refused with
    // StorageError::invalidName before anything is sent.
    void setPermissions(quint16 mode, const QString& path, const platform::CancelToken& cancel = {}) const;
    // For good and never recursive: the server refuses a folder that is not
    // empty.
    void remove(const RemoteItem& item, const QString& folder, const platform::CancelToken& cancel = {}) const;
    // `to`'s folder must exist; a name listed there is refused.
    void move(const QString& from, const QString& to, const platform::CancelToken& cancel = {}) const;

    // ---- Transfers; block the caller's thread --------------------------------
    // How many SFTP sessions at once move a folder's files: each spends
    // much of a small file waiting for the server's answer.
    static constexpr int sftpSessions = 4;
    // Over FTP a folder's files go over two connections at once: each spends
    // most of a small file waiting on the server, and servers often allow
    // few connections from one address.
    static constexpr int ftpSessions = 2;
    struct Download {
        // The new local item: the destination with the entry's name.
        QString path;
        // Links inside a downloaded folder that were left out (the target
        // unknown, absolute or leading outside the folder), relative to the
        // destination; report each.
        QStringList skippedLinks;
    };
    // Copies the entry `item` of the remote folder `folder` into the local
    // folder `destination`. Never over an existing item (StorageError::
    // alreadyExists); written under a hidden ".Tarnwick-download-<UUID>"
    // name and renamed last, and that name is removed whatever fails. A
    // folder is listed whole first (every listing understood), then its files
    // are fetched; a file whose size is not the listed one fails with
    // changedDuringDownloadMessage, and one that sends more than its listed
    // size and a margin is stopped as the bytes arrive. A folder's files are
    // split over `sessions` sessions at once; 0 means sftpSessions over SFTP
    // and ftpSessions over FTP, where a share refused by a server that
    // allows fewer connections is fetched again after the others. `progress`
    // hears the bytes written so far and the bytes listed, from another
    // thread, a few times a second and once more at the end.
    using TransferProgress = std::function<void(std::int64_t done, std::int64_t total)>;
    Download download(const RemoteItem& item, const QString& folder, const QString& destination,
        const platform::CancelToken& cancel = {}, int sessions = 0, const TransferProgress& progress = {}) const;
    // Copies the local item into the remote folder under its own name,
    // written straight to the final names. The local tree is read whole
    // first: an entry that is no regular file, folder or (SFTP only) link is
    // refused before anything is sent. A name listed in the folder is
    // refused with StorageError::alreadyExists.
    void upload(const QString& local, const QString& folder, const platform::CancelToken& cancel = {}) const;

    // ---- Undoable changes; block the caller's thread --------------------------
    // Every folder gets its own hidden recovery folder, made on first use and
    // never emptied by the program; its entries are "<UUID>-<name>".
    static const QString recoveryFolderName; // ".Tarnwick-Recovery"
    static const QString recoveryOccupiedMessage; // "The server recovery path is occupied by a file."
    static const QString
        uploadMismatchMessage; // "The uploaded data did not match its source. The source was retained."
    // "Upload failed. The original remains at <displaced>; the pending upload is <staged>. <failure>"
    static QString uploadRollbackMessage(const QString& displaced, const QString& staged, const QString& failure);

    // A fresh path for an item named `name` in the recovery folder of
    // `folder`, which is made when missing (recoveryOccupiedMessage when a
    // file has its name); nothing is made at the path.
    QString recoveryPath(const QString& folder, const QString& name, const platform::CancelToken& cancel = {}) const;
    // Moves the entry into its folder's recovery folder. The report's one
    // step brings it back, and is refused (StorageError::changedItem) once
    // the item there is not as it was put there.
    RemoteOperationReport trash(
        const RemoteItem& item, const QString& folder, const platform::CancelToken& cancel = {}) const;
    // A rename whose report's one step renames it back.
    RemoteOperationReport renameWithUndo(const RemoteItem& item, const QString& newName, const QString& folder,
        const platform::CancelToken& cancel = {}) const;
    // Performs the steps last first and returns the steps that redo them
    // (in the order performed, each reversed). On the first failure, or a
    // cancelled token before a step, what this call moved goes back and
    // the failure is thrown; when a move back fails too, CommandFailure
    // "<failure>\nRollback: <failures>". An empty list does nothing.
    std::vector<RemoteUndoStep> undoRemote(
        const std::vector<RemoteUndoStep>& steps, const platform::CancelToken& cancel = {}) const;
    // Uploads the local item into `folder` so that its final name appears
    // only once all of it arrived: a snapshot of the source goes up under a
    // hidden ".Tarnwick-upload-<UUID>" name, is downloaded back and compared
    // by fingerprint when `verifyContents` (uploadMismatchMessage, the
    // target untouched), then takes its name. A taken name (compared as
    // Unicode text, letter case counts) is settled by `conflict`: skip
    // reports `skipped`; keep both takes "name (2).ext", "name (3).ext", ...;
    // replace moves the old item into the recovery folder in the same tool
    // run that puts the new one in place. Never over an item that took the
    // name meanwhile (StorageError::alreadyExists). The source is never
    // changed; a hidden staged item a failure leaves stays on the server.
    // `known`, a fingerprint taken of the source earlier, spares reading it
    // for the check while the source still has that fingerprint's stamp.
    RemoteOperationReport uploadWithConflicts(const QString& source, const QString& folder,
        storage::ConflictPolicy conflict, bool verifyContents, const platform::CancelToken& cancel = {},
        const std::optional<shared::TransferFingerprint::Taken>& known = std::nullopt) const;

private:
    static void runOnPool(std::function<void()> job);

    RemoteConnection m_connection;
    QString m_password;
    std::optional<QString> m_knownHosts;
    std::optional<QString> m_sshConfig;
    std::optional<QString> m_certificateAuthority;
    std::shared_ptr<std::atomic<Mlsd>> m_mlsd = std::make_shared<std::atomic<Mlsd>>(Mlsd::unknown);
    std::shared_ptr<SessionPool> m_pool;
};

template <typename Work>
auto RemoteProvider::start(Work work) const -> QFuture<decltype(work(std::declval<const RemoteProvider&>()))>
{
    using Result = decltype(work(std::declval<const RemoteProvider&>()));
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    runOnPool([self = *this, work = std::move(work), promise]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                work(self);
            else
                promise->addResult(work(self));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace tarnwick::remote
