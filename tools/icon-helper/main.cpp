// tarnwick-icon-helper PROGRAM CHOICE PID STATUS
//
// Switches the program's icon for the desktop once the program (process
// PID) has quit: installs the icon "Tarnwick-CHOICE.svg" found beside this
// helper as "tarnwick.svg" in the user's icon theme, and the user's desktop
// entry "tarnwick.desktop" that starts PROGRAM with that icon, checked by
// desktop-file-validate. Both files are backed up first and put back when
// any step fails. The outcome goes to the JSON file STATUS; PROGRAM is then
// started again. Exit status 2 for a wrong argument count, else 0.
//
// Uses no code of the program: it talks to it only through its arguments,
// the status file and the desktop entry's X-Tarnwick-Icon-Choice key. Every
// tool runs with an argument list, never through a shell.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Failure {
    QString message;
};

const QStringList choices = {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("ClearLight"),
    QStringLiteral("ClearDark"), QStringLiteral("TintedLight"), QStringLiteral("TintedDark")};
const QString cannotUpdate = QStringLiteral("The app cannot be updated at this location.");

QString xdgHome(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + QLatin1String(fallback);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The tool's combined output; a non-zero exit fails with that output.
QString run(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, arguments);
    if (!process.waitForStarted())
        throw Failure{process.errorString()};
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Failure{output.isEmpty() ? QStringLiteral("Icon update command failed.") : output};
    return output;
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw Failure{QStringLiteral("Could not make the folder of %1.").arg(path)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure{file.errorString()};
}

void writeStatus(const QString& path, const QJsonObject& status)
{
    writeAtomically(path, QJsonDocument(status).toJson(QJsonDocument::Compact));
}

// A desktop entry string value, and one quoted Exec= argument.
QString entryValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString execArgument(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        if (c == u'%')
            out += u'%';
        out += c;
    }
    return out + u'"';
}

// A file as it was: its bytes, or that there was none.
struct Kept {
    QString path;
    bool existed = false;
    QString backup;
};

Kept keep(const QString& path, const QString& backupFolder, const QString& name)
{
    Kept kept{path, QFileInfo::exists(path), backupFolder + u'/' + name};
    if (kept.existed && !QFile::copy(path, kept.backup))
        throw Failure{QStringLiteral("Could not back up %1.").arg(path)};
    return kept;
}

void putBack(const Kept& kept)
{
    if (!kept.existed) {
        QFile::remove(kept.path);
        return;
    }
    QFile backup(kept.backup);
    if (backup.open(QIODevice::ReadOnly)) {
        try {
            writeAtomically(kept.path, backup.readAll());
        } catch (const Failure&) {
        }
    }
}

void update(const QString& program, const QString& choice, qint64 parent, const QString& status, const QString& icon)
{
    const QString data = xdgHome("XDG_DATA_HOME", ".local/share");
    const QFileInfo programInfo(program);
    if (!choices.contains(choice) || parent <= 1 || !QDir::isAbsolutePath(program) || !programInfo.isFile()
        || !programInfo.isExecutable() || !QDir().mkpath(data) || ::access(QFile::encodeName(data).constData(), W_OK) != 0)
        throw Failure{cannotUpdate};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (alive(pid_t(parent))) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure{QStringLiteral("Tarnwick did not close. No icon files were changed.")};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    QFile iconFile(icon);
    if (!iconFile.open(QIODevice::ReadOnly))
        throw Failure{QStringLiteral("The selected icon is missing.")};
    const QByteArray iconBytes = iconFile.readAll();

    const QString entryPath = data + QStringLiteral("/applications/tarnwick.desktop");
    const QString iconPath = data + QStringLiteral("/icons/hicolor/scalable/apps/tarnwick.svg");
    const QByteArray entry = QStringLiteral(
        "[Desktop Entry]\nType=Application\nName=Vostrel\nGenericName=File Manager\nComment=Browse and manage files\n"
        "Exec=%1 %U\nIcon=tarnwick\nTerminal=false\nCategories=System;FileTools;FileManager;Qt;\n"
        "MimeType=inode/directory;x-scheme-handler/tarnwick;\nStartupNotify=true\nStartupWMClass=tarnwick\n"
        "X-Tarnwick-Icon-Choice=%2\n")
                                 .arg(entryValue(execArgument(program)), choice)
                                 .toUtf8();

    const QString temporary = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
    const QString backupFolder = temporary + QStringLiteral("/Tarnwick-icon-backup-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(backupFolder).constData(), 0700) != 0)
        throw Failure{QStringLiteral("Could not make %1: %2").arg(backupFolder, QString::fromLocal8Bit(strerror(errno)))};
    struct Cleanup {
        QString folder;
        ~Cleanup() { QDir(folder).removeRecursively(); }
    } cleanup{backupFolder};

    const Kept keptEntry = keep(entryPath, backupFolder, QStringLiteral("entry"));
    const Kept keptIcon = keep(iconPath, backupFolder, QStringLiteral("icon"));
    try {
        writeAtomically(iconPath, iconBytes);
        writeAtomically(entryPath, entry);
        run(QStringLiteral("/usr/bin/desktop-file-validate"), {entryPath});
        run(QStringLiteral("/usr/bin/update-desktop-database"), {QFileInfo(entryPath).absolutePath()});
    } catch (const Failure&) {
        putBack(keptEntry);
        putBack(keptIcon);
        throw;
    }
    writeStatus(status, {{QStringLiteral("success"), true}, {QStringLiteral("choice"), choice}});
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing is read or printed; the program started again gets no terminal of ours.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        for (const int standard : {0, 1, 2})
            ::dup2(null, standard);
        ::close(null);
    }
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5)
        return 2;
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const QString program = QDir::cleanPath(arguments[1]);
    const QString choice = arguments[2];
    bool parsed = false;
    const qint64 parent = arguments[3].toInt(&parsed);
    const QString status = arguments[4];
    // The icon comes with the helper, staged beside it.
    const QString icon = QFileInfo(self).absolutePath() + QStringLiteral("/Tarnwick-") + choice + QStringLiteral(".svg");
    try {
        update(program, choice, parsed ? parent : 0, status, icon);
    } catch (const Failure& failure) {
        try {
            writeStatus(status, {{QStringLiteral("success"), false}, {QStringLiteral("message"), failure.message}});
        } catch (const Failure&) {
        }
    }
    if (parsed && parent >= 2 && !alive(pid_t(parent)) && QFileInfo(program).isExecutable())
        QProcess::startDetached(program, {});
    // A staged copy removes its own folder; a helper anywhere else leaves
    // its surroundings alone.
    const QFileInfo selfInfo(self);
    if (selfInfo.fileName() == QLatin1String("icon-helper") && !QUuid(selfInfo.dir().dirName()).isNull())
        QDir(selfInfo.absolutePath()).removeRecursively();
    return 0;
}
