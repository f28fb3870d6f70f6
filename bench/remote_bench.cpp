// Server transfers through our server layer (remote_probe, a whole process:
// libssh and libcurl sessions) against the client tools run by hand on the
// same servers and data, in interleaved runs, the median of the pair
// ratios:
// - SFTP (OpenSSH's sshd on loopback, key login): downloading and uploading
//   the transfer benchmark's tree of 5,000 files of 1-64 KiB in 50 folders,
//   and one file of 1 GiB, against one `sftp -b` session doing the same
//   `get -r` / `put -r` (`get` / `put` for the file); and the verified
//   upload of the tree (a hidden name, read back and compared by
//   fingerprint, then the final name) against the same `put -r`;
// - FTP over TLS (vsftpd on loopback): a tree of 500 files of 1-64 KiB in
//   50 folders (each file opens a TLS data connection, some 30 ms here, so
//   the 5,000-file tree would take minutes a run) against one curl run
//   given every file (`--output` or `--upload-file` per file, over one
//   connection, as our run does; curl lists nothing, we list every level of
//   folders first), and the 1 GiB file. Both sides' downloads skip curl's
//   SIZE before each file (--ignore-content-length; the sizes are checked
//   against the listing): against a server that answers the data
//   connection's TLS handshake only after the RETR, as vsftpd does, curl
//   7.88 sees the SIZE answer only when a 200 ms timer wakes it, and the
//   500 files took minutes a run.
// And how often a cut and paste of the 1 GiB file from a folder into the
// server pane (networkpane_probe) reads the file: a count, not a time; and
// how long the main thread of a window whose server pane downloads or
// uploads the 1 GiB file stops at most (a timer of 5 ms on it records the
// longest gap between its ticks), the median of a few runs.
// The data lives under /var/tmp and is removed at the end. An argument runs
// only the cases whose name contains it.

#include "platform/paths.h"
#include "platform/treewalk.h"
#include "remote/remoteservers.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr int runs = 3;
// The large file's runs wait on the disk's write-back, which one pair
// catches at any stage: a median of five.
constexpr int largeRuns = 5;
constexpr std::size_t largeBytes = std::size_t(1) << 30;

QString onlyCases;

void removeIfThere(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        platform::TreeWalk::removeTree(path);
}

// One tool run each side, whole processes, interleaved.
void compare(const QString& caseName, const bench::Command& ours, const QString& reference,
    const bench::Command& theirs, const std::function<void()>& prepare, double goal = 1.1)
{
    if (!caseName.contains(onlyCases))
        return;
    const bench::Side oursSide{QString(), {ours}};
    const bench::Side theirsSide{reference, {theirs}};
    const int pairs = caseName.contains(u"1 GiB"_qs) ? largeRuns : runs;
    bench::printPaired(caseName, bench::comparePaired(pairs, oursSide, theirsSide, prepare), theirsSide, goal);
}

// A reset before each timed run: what the run makes goes, and what the runs
// before wrote reaches the disk, so that no run waits on another's write-back.
std::function<void()> clear(const QString& path)
{
    return [path] {
        removeIfThere(path);
        ::sync();
    };
}

// What a download case reads, when the upload case that leaves it did not run.
void ensureCopy(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(to))
        bench::runQuietly(u"/bin/cp"_qs, {u"-a"_qs, u"--"_qs, from, to});
}

QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files << walk.next().mid(root.size() + 1);
    files.sort();
    return files;
}

// The bytes that read-like calls of the traced threads (one strace file
// each) returned from descriptors open on `path`.
qulonglong bytesReadFrom(const QString& traces, const QString& path)
{
    const QByteArray descriptor = '<' + platform::Paths::encode(path) + '>';
    qulonglong total = 0;
    QDirIterator files(platform::Paths::parentOf(traces), {platform::Paths::lastComponent(traces) + u".*"_qs});
    while (files.hasNext()) {
        QFile trace(files.next());
        if (!trace.open(QIODevice::ReadOnly))
            continue;
        while (!trace.atEnd()) {
            const QByteArray line = trace.readLine().trimmed();
            const qsizetype result = line.lastIndexOf(" = ");
            if (line.contains(descriptor) && result > 0)
                total += qMax(0LL, line.mid(result + 3).toLongLong());
        }
        trace.remove();
    }
    return total;
}

// Cut in a folder and pasted into the server pane, the file is read for its
// fingerprint and by the upload; the check of the copy read back and the
// check before the file goes to the Trash reuse that fingerprint. Counted
// twice over: reads of the file itself, by strace of every thread and tool
// of the process (whatever the page cache holds); and rchar of the
// process's /proc/self/io, which also counts the upload and the read-back
// passing through ssh's pipes and socket.
void cutIntoServer(const QString& work, const QString& large, const QString& remoteFolder, const QStringList& login)
{
    const QString caseName = u"SFTP cut and paste of one 1 GiB file from a folder into the server pane"_qs;
    if (!caseName.contains(onlyCases))
        return;
    bench::keepStateIn(work + u"/state"_qs);
    const QString from = work + u"/cut-from"_qs;
    const QString file = from + u"/large.bin"_qs;
    const QString target = remoteFolder + u"/cut"_qs;
    removeIfThere(from);
    removeIfThere(target);
    QDir().mkpath(from);
    QDir().mkpath(target);
    bench::runQuietly(u"/bin/cp"_qs, {u"--"_qs, large, file});
    // A file the user cuts was not written this instant: past two seconds
    // its fingerprint may be reused.
    QThread::sleep(3);
    const QString traces = work + u"/cut-trace"_qs;
    QProcess probe;
    probe.start(u"/usr/bin/strace"_qs,
        QStringList{u"-ff"_qs, u"--seccomp-bpf"_qs, u"-qq"_qs, u"-y"_qs, u"-s0"_qs, u"-e"_qs,
            u"trace=read,pread64,readv,preadv,preadv2,sendfile,copy_file_range,splice"_qs, u"-o"_qs, traces, u"--"_qs,
            QStringLiteral(TARNWICK_NETWORKPANE_PROBE), u"cut"_qs}
            + login + QStringList{target, file});
    probe.waitForFinished(-1);
    const qulonglong ofFile = bytesReadFrom(traces, file);
    const qulonglong all = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toULongLong();
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || all == 0) {
        std::printf("%s: failed (%d) %s\n", qPrintable(caseName), probe.exitCode(),
            probe.readAllStandardError().constData());
        return;
    }
    std::printf("%s: %.2f bytes of the file read per byte moved (strace of every read of it; goal <= 2); %.2f bytes "
                "read per byte moved in all (rchar of the whole process, its sftp and ssh included)\n",
        qPrintable(caseName), double(ofFile) / largeBytes, double(all) / largeBytes);
    std::fflush(stdout);
    removeIfThere(from);
    removeIfThere(target);
    removeIfThere(work + u"/state"_qs);
}

// The load average over the last minute: the stall lines depend on it.
double loadAverage()
{
    QFile file(u"/proc/loadavg"_qs);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}

// The longest main-thread stall of the pane while it downloads the 1 GiB
// file from the server or uploads it there.
void stallDuringTransfer(const QString& work, const QString& large, const QStringList& login, bool download)
{
    const QString caseName = download
        ? u"SFTP download of one 1 GiB file in the server pane, longest main-thread stall"_qs
        : u"SFTP upload of one 1 GiB file in the server pane, longest main-thread stall"_qs;
    if (!caseName.contains(onlyCases))
        return;
    constexpr int stallRuns = 3;
    bench::keepStateIn(work + u"/state"_qs);
    const QString folder = work + u"/pane-transfer"_qs;
    removeIfThere(folder);
    QDir().mkpath(folder);
    // The download reads the file through a second name of its own.
    if (download
        && ::link(platform::Paths::encode(large).constData(),
               platform::Paths::encode(folder + u"/large.bin"_qs).constData())
            != 0) {
        std::printf("%s: failed (no link to the file)\n", qPrintable(caseName));
        return;
    }
    std::vector<double> stalls;
    QStringList each;
    double seconds = 0;
    double load = 0;
    for (int run = 0; run < stallRuns; ++run) {
        if (!download)
            removeIfThere(folder + u"/large.bin"_qs);
        load = std::max(load, loadAverage());
        QProcess probe;
        probe.start(QStringLiteral(TARNWICK_NETWORKPANE_PROBE),
            QStringList{download ? u"download"_qs : u"upload"_qs} + login
                + QStringList{folder, download ? u"large.bin"_qs : large});
        probe.waitForFinished(-1);
        const QStringList printed = QString::fromLatin1(probe.readAllStandardOutput()).simplified().split(u' ');
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || printed.size() != 2) {
            std::printf("%s: failed (%d) %s\n", qPrintable(caseName), probe.exitCode(),
                probe.readAllStandardError().constData());
            removeIfThere(folder);
            return;
        }
        stalls.push_back(printed[0].toDouble());
        each << printed[0];
        seconds = std::max(seconds, printed[1].toDouble());
    }
    std::vector<double> sorted = stalls;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s (a timer of 5 ms on the window's main thread): median %.1f ms of %d runs (%s ms; at most "
                "%.1f s a run; load average up to %.1f) (goal <= 50 ms)\n",
        qPrintable(caseName), sorted[sorted.size() / 2], stallRuns, qPrintable(each.join(u", "_qs)), seconds, load);
    std::fflush(stdout);
    removeIfThere(folder);
}

QString writeBatch(const QString& folder, const QString& name, const QByteArray& command)
{
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(command + '\n') < 0)
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        onlyCases = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-remote-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    folder.setAutoRemove(false);
    const QString work = folder.path();
    ::chmod(QFile::encodeName(work).constData(), 0755);
    const QString source = work + u"/source"_qs;
    QDir().mkpath(source);
    const QString tree = source + u"/tree"_qs;
    const QString large = source + u"/large.bin"_qs;
    const QString smallTree = work + u"/ftps-source/tree"_qs;
    QDir().mkpath(work + u"/ftps-source"_qs);
    if (!bench::makeFileTree(tree, 5000, 0) || !bench::makeFileTree(smallTree, 500, 0)
        || !bench::writePatternFile(platform::Paths::encode(large), largeBytes, 7)) {
        std::fprintf(stderr, "could not make the data under %s\n", qPrintable(work));
        return 1;
    }
    const QString probe = QStringLiteral(TARNWICK_REMOTE_PROBE);
    const QString local = work + u"/local"_qs;
    QDir().mkpath(local);

    {
        test::SshServer ssh;
        if (!ssh.missing().empty() || !ssh.failure().empty()) {
            std::fprintf(stderr, "sshd: %s%s\n", ssh.missing().c_str(), ssh.failure().c_str());
            return 1;
        }
        const remote::RemoteProvider provider = ssh.provider();
        const QString config = *provider.sshConfigOverride();
        const QString port = QString::number(ssh.port());
        const QString user = test::currentUserName();
        const QString remoteFolder = work + u"/sftp-remote"_qs;
        QDir().mkpath(remoteFolder);
        const auto sftpSide = [&](const QByteArray& command, const QString& name) {
            return bench::Command{u"/usr/bin/sftp"_qs,
                {u"-F"_qs, config, u"-oUserKnownHostsFile="_qs + ssh.knownHosts(), u"-oBatchMode=yes"_qs, u"-b"_qs,
                    writeBatch(work, name, command), u"-P"_qs, port, user + u"@127.0.0.1"_qs}};
        };
        const auto ours = [&](const QStringList& operation) {
            return bench::Command{probe, QStringList{u"sftp"_qs, port, user, config, ssh.knownHosts()} + operation};
        };
        const QByteArray remoteQ = '"' + platform::Paths::encode(remoteFolder) + '"';
        const QByteArray localQ = '"' + platform::Paths::encode(local) + '"';
        const QByteArray sourceQ = '"' + platform::Paths::encode(source) + '"';
        compare(u"SFTP upload of 5,000 files (1-64 KiB, 50 folders)"_qs, ours({u"upload"_qs, remoteFolder, tree}),
            u"sftp -b: put -r"_qs, sftpSide("put -r " + sourceQ.chopped(1) + "/tree\" " + remoteQ, u"put-tree"_qs),
            clear(remoteFolder + u"/tree"_qs), 0.7);
        compare(u"SFTP verified upload of 5,000 files (1-64 KiB, 50 folders)"_qs,
            ours({u"verified-upload"_qs, remoteFolder, tree}), u"sftp -b: put -r"_qs,
            sftpSide("put -r " + sourceQ.chopped(1) + "/tree\" " + remoteQ, u"put-tree"_qs),
            clear(remoteFolder + u"/tree"_qs), 1.5);
        compare(u"SFTP upload of one 1 GiB file"_qs, ours({u"upload"_qs, remoteFolder, large}), u"sftp -b: put"_qs,
            sftpSide("put " + sourceQ.chopped(1) + "/large.bin\" " + remoteQ, u"put-large"_qs),
            clear(remoteFolder + u"/large.bin"_qs), 1.05);
        cutIntoServer(work, large, remoteFolder, {port, user, ssh.knownHosts(), config});
        for (const bool download : {true, false})
            stallDuringTransfer(work, large, {port, user, ssh.knownHosts(), config}, download);
        // The downloads read what the last uploads left.
        ensureCopy(tree, remoteFolder + u"/tree"_qs);
        ensureCopy(large, remoteFolder + u"/large.bin"_qs);
        compare(u"SFTP download of 5,000 files (1-64 KiB, 50 folders)"_qs,
            ours({u"download"_qs, remoteFolder, u"tree"_qs, u"folder"_qs, u"0"_qs, local}), u"sftp -b: get -r"_qs,
            sftpSide("get -r " + remoteQ.chopped(1) + "/tree\" " + localQ, u"get-tree"_qs), clear(local + u"/tree"_qs),
            0.7);
        compare(u"SFTP download of one 1 GiB file"_qs,
            ours({u"download"_qs, remoteFolder, u"large.bin"_qs, u"file"_qs, QString::number(largeBytes), local}),
            u"sftp -b: get"_qs, sftpSide("get " + remoteQ.chopped(1) + "/large.bin\" " + localQ, u"get-large"_qs),
            clear(local + u"/large.bin"_qs), 1.05);
    }

    {
        test::VsftpServer vsftpd;
        if (!vsftpd.missing().empty() || !vsftpd.failure().empty()) {
            std::fprintf(stderr, "vsftpd: %s%s\n", vsftpd.missing().c_str(), vsftpd.failure().c_str());
            return 1;
        }
        const QString remoteFolder = vsftpd.newFolder();
        const QString onDisk = vsftpd.root() + remoteFolder;
        const QString port = QString::number(vsftpd.port());
        const remote::RemoteProvider provider = vsftpd.provider();
        const QStringList files = filesBelow(smallTree);
        const QStringList curlFixed{u"--disable"_qs, u"--silent"_qs, u"--show-error"_qs, u"--fail"_qs, u"--ssl-reqd"_qs,
            u"--cacert"_qs, vsftpd.certificate(), u"--user"_qs, u"anonymous:"_qs};
        const auto url = [&](const QString& path) { return provider.remoteURL(remoteFolder + u'/' + path, false); };
        QStringList uploadTree = curlFixed + QStringList{u"--ftp-create-dirs"_qs};
        QStringList downloadTree = curlFixed + QStringList{u"--create-dirs"_qs, u"--ignore-content-length"_qs};
        for (const QString& file : files) {
            uploadTree << u"--upload-file"_qs << smallTree + u'/' + file << url(u"tree/"_qs + file);
            downloadTree << u"--output"_qs << local + u"/tree/"_qs + file << url(u"tree/"_qs + file);
        }
        const auto ours = [&](const QStringList& operation) {
            return bench::Command{
                probe, QStringList{u"ftps"_qs, port, QString(), vsftpd.certificate(), QString()} + operation};
        };
        compare(u"FTPS upload of 500 files (1-64 KiB, 50 folders)"_qs, ours({u"upload"_qs, remoteFolder, smallTree}),
            u"curl, every file in one run"_qs, {u"/usr/bin/curl"_qs, uploadTree}, clear(onDisk + u"/tree"_qs), 0.8);
        compare(u"FTPS upload of one 1 GiB file"_qs, ours({u"upload"_qs, remoteFolder, large}),
            u"curl --upload-file"_qs,
            {u"/usr/bin/curl"_qs, curlFixed + QStringList{u"--upload-file"_qs, large, url(u"large.bin"_qs)}},
            clear(onDisk + u"/large.bin"_qs), 1.05);
        ensureCopy(smallTree, onDisk + u"/tree"_qs);
        ensureCopy(large, onDisk + u"/large.bin"_qs);
        compare(u"FTPS download of 500 files (1-64 KiB, 50 folders)"_qs,
            ours({u"download"_qs, remoteFolder, u"tree"_qs, u"folder"_qs, u"0"_qs, local}),
            u"curl --ignore-content-length, every file in one run"_qs, {u"/usr/bin/curl"_qs, downloadTree},
            clear(local + u"/tree"_qs), 0.8);
        compare(u"FTPS download of one 1 GiB file"_qs,
            ours({u"download"_qs, remoteFolder, u"large.bin"_qs, u"file"_qs, QString::number(largeBytes), local}),
            u"curl --ignore-content-length --output"_qs,
            {u"/usr/bin/curl"_qs,
                curlFixed
                    + QStringList{u"--ignore-content-length"_qs, u"--output"_qs, local + u"/large.bin"_qs,
                        url(u"large.bin"_qs)}},
            clear(local + u"/large.bin"_qs), 1.05);
    }
    platform::TreeWalk::removeTree(work);
    return 0;
}
