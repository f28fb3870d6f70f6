// The desktop's applications from real desktop entries and mimeapps.list
// files in the test's own XDG folders, and an application really started
// through "gio launch" with names that a shell or an option parser would
// misread: it receives each file's exact bytes.

#include "platform/desktopapplications.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

// Points the XDG search paths into the temporary folder, so that only entries a test writes itself
// are found: system() holds the installed applications and user() the user's own, below home/.
// Variables are saved when the fixture is built, before SetUp() overwrites them, and put back by
// TearDown().
class DesktopApplicationsTest : public TempFolderTest {
protected:
    QByteArray savedDataDirs = qgetenv("XDG_DATA_DIRS");
    QByteArray savedConfigDirs = qgetenv("XDG_CONFIG_DIRS");
    QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");

    void SetUp() override
    {
        // The system's MIME types, none of its applications.
        makeFolder(temp.file(u"system"_qs));
        // The new XDG_DATA_DIRS would hide the shared MIME database as well, and with it the
        // knowledge that text/x-csrc inherits from text/plain. The link brings back that folder
        // alone.
        QFile::link(u"/usr/share/mime"_qs, temp.file(u"system/mime"_qs));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(temp.file(u"system"_qs)));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(temp.file(u"etc"_qs)));
        // A colon-separated list. Its first name, in lower case, gives the prefix of
        // test-mimeapps.list.
        qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    }
    void TearDown() override
    {
        // A null value means that the variable was not set at all, which differs from an empty
        // one, so it is unset again. The first pair is spelled out because the list's element type
        // is deduced from it.
        for (const auto& [name, value] : {std::pair{"XDG_DATA_DIRS", savedDataDirs},
                 {"XDG_CONFIG_DIRS", savedConfigDirs}, {"XDG_CURRENT_DESKTOP", savedDesktop}})
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    QString user(const QString& name) const { return temp.file(u"home/.local/share/applications/"_qs + name); }
    QString system(const QString& name) const { return temp.file(u"system/applications/"_qs + name); }
    // Appends extra to the same group, so it may add keys. The name is the file name up to its
    // first dot.
    static void entry(const QString& path, const QByteArray& extra)
    {
        writeFile(path,
            "[Desktop Entry]\nType=Application\nExec=run %F\nName=" + QFileInfo(path).baseName().toUtf8() + "\n"
                + extra);
    }
    // Keeps the order, so that comparing ids checks the ranking too.
    static QStringList ids(const std::vector<DesktopApplication>& list)
    {
        QStringList out;
        for (const auto& application : list)
            out << application.id;
        return out;
    }
};

TEST_F(DesktopApplicationsTest, TheDefaultComesFirstThenAddedThenRegisteredWithoutRemovedOnes)
{
    entry(system(u"plain.desktop"_qs), "MimeType=text/plain;\n");
    entry(system(u"coder.desktop"_qs), "MimeType=text/x-csrc;\n");
    entry(system(u"gone.desktop"_qs), "MimeType=text/x-csrc;\n");
    entry(system(u"masked.desktop"_qs), "MimeType=text/x-csrc;\n");
    // The same id in the user's folder takes the place of the system's entry, and Hidden=true then
    // removes it: the system's one must not show through.
    entry(user(u"masked.desktop"_qs), "Hidden=true\nMimeType=text/x-csrc;\n");
    // TryExec names a program that does not exist, so the entry must not be offered.
    entry(system(u"missing.desktop"_qs), "TryExec=/nonexistent/tool\nMimeType=text/x-csrc;\n");
    // Without MimeType= it can come in only through [Added Associations].
    entry(system(u"added.desktop"_qs), "");
    // A subfolder becomes part of the id: suite/writer.desktop is known as suite-writer.desktop.
    entry(system(u"suite/writer.desktop"_qs), "MimeType=text/plain;\n");
    entry(system(u"chosen.desktop"_qs), "");
    // The first default is not installed and is passed over for the next, chosen.desktop.
    writeFile(temp.file(u"home/.config/test-mimeapps.list"_qs),
        "[Default Applications]\ntext/x-csrc=notinstalled.desktop;chosen.desktop;\n");
    // plain.desktop is a default here too, but the other list wins, so it comes fourth, as an
    // application for plain text, and not second.
    writeFile(temp.file(u"home/.config/mimeapps.list"_qs),
        "[Added Associations]\ntext/x-csrc=added.desktop;\n[Removed Associations]\ntext/x-csrc=gone.desktop;\n"
        "[Default Applications]\ntext/x-csrc=plain.desktop\n");

    // C source inherits from plain text: its own applications, then those of
    // plain text. The desktop's own list wins over the general one.
    EXPECT_EQ(ids(DesktopApplications::forType(u"text/x-csrc"_qs)),
        (QStringList{u"chosen.desktop"_qs, u"added.desktop"_qs, u"coder.desktop"_qs, u"plain.desktop"_qs,
            u"suite-writer.desktop"_qs}));
    EXPECT_EQ(DesktopApplications::defaultFor(u"text/x-csrc"_qs)->entryPath, system(u"chosen.desktop"_qs));
    EXPECT_EQ(DesktopApplications::defaultFor(u"text/plain"_qs)->id, u"plain.desktop"_qs) << "first registered";
    // Several types keep only the applications that take all of them; chosen, added and coder take
    // just C source.
    EXPECT_EQ(ids(DesktopApplications::forTypes({u"text/x-csrc"_qs, u"text/plain"_qs})),
        (QStringList{u"plain.desktop"_qs, u"suite-writer.desktop"_qs}));
    EXPECT_FALSE(DesktopApplications::defaultFor(u"image/png"_qs));
}

TEST_F(DesktopApplicationsTest, OnlyInstalledEntriesAreFoundByIdOrPath)
{
    entry(system(u"org.gnome.DiskUtility.desktop"_qs), "");
    entry(temp.file(u"Downloads/org.gnome.DiskUtility.desktop"_qs), "");
    writeFile(system(u"notes.desktop"_qs), "[Desktop Entry]\nType=Link\nURL=https://example.org\n");
    EXPECT_EQ(DesktopApplications::byId(u"org.gnome.DiskUtility.desktop"_qs)->name, u"org"_qs);
    EXPECT_TRUE(DesktopApplications::atPath(system(u"org.gnome.DiskUtility.desktop"_qs)));
    for (const QString& refused :
        {temp.file(u"Downloads/org.gnome.DiskUtility.desktop"_qs), system(u"notes.desktop"_qs)})
        EXPECT_FALSE(DesktopApplications::atPath(refused)) << refused.toStdString();
    // Appended to the applications folder, the first id would lead to the installed file, so an id
    // must not be used as a path unchecked.
    for (const QString& refused : {u"../applications/org.gnome.DiskUtility.desktop"_qs, u"notes.desktop"_qs, u""_qs})
        EXPECT_FALSE(DesktopApplications::byId(refused)) << refused.toStdString();
}

TEST_F(DesktopApplicationsTest, AnApplicationReceivesEveryNameAsItsExactBytes)
{
    const QString record = temp.file(u"record"_qs);
    const QString program = temp.file(u"bin/recorder"_qs);
    // Each argument, NUL-terminated, then the file renamed into place.
    writeFile(program,
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" "
            + QFile::encodeName(record) + "\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This Exec= follows the one entry() wrote, and the test counts on the later one being used.
    entry(user(u"recorder.desktop"_qs), "Exec=" + QFile::encodeName(program) + " %F\nMimeType=text/plain;\n");

    const QByteArray names[] = {
        "-rf --all", "it's \"quoted\"", "$(touch pwned) `touch pwned`", "line\nbreak", "caf\xe9 latin-1", "100% %F %u"};
    std::vector<QUrl> urls;
    QByteArray expected;
    // No files of these names are made: the paths alone travel through the URL and the command
    // line. Each expected path ends in a NUL, as the recorder writes it.
    for (const QByteArray& name : names) {
        const QString path = temp.path() + u'/' + Paths::decode(name);
        urls.push_back(Paths::fileUrl(path));
        expected += Paths::encode(path) + '\0';
    }
    const auto application = DesktopApplications::byId(u"recorder.desktop"_qs);
    ASSERT_TRUE(application);
    Launcher::system()->start(DesktopApplications::launchCommand(*application, urls));
    QDeadlineTimer deadline(20000);
    // The recorder renames its output into place when complete, so once the record exists it can
    // be read whole.
    while (!QFileInfo::exists(record) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(record));
    EXPECT_EQ(readFile(record), expected);
    EXPECT_FALSE(QFileInfo::exists(temp.file(u"pwned"_qs)));
}

} // namespace
