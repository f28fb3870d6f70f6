#pragma once
// The private file through which a password reaches our askpass helper
// during one sftp run: "Tarnwick-ssh-<UUID>" in $XDG_RUNTIME_DIR, else in a
// folder of ours (0700) in the temporary folder; created in one step with
// mode 0600 and never following a link; removed when the object ends.
//
// The file stays locked while it is in use. A file left behind by a process
// that died is unlocked, and the next one made in that folder removes it.
//
// One thread at a time per object.

#include <QByteArray>
#include <QString>

namespace tarnwick::remote {

class PasswordFile {
public:
    // Throws CommandFailure RemoteProvider::sshPrepareMessage when no file
    // can be made.
    explicit PasswordFile(const QByteArray& contents);
    ~PasswordFile();
    PasswordFile(const PasswordFile&) = delete;
    PasswordFile& operator=(const PasswordFile&) = delete;

    const QString& path() const { return m_path; }

    // The folder the files are made in; empty when none is usable.
    static QString folder();
    static constexpr const char* prefix = "Tarnwick-ssh-";

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace tarnwick::remote
