// What we create opens in the reference tools with the same names, data,
// modes and times; what they create opens in ours as the same tree.

#include "archive/archiveservice.h"
#include "archivefixtures.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::makeFolder;
using tarnwick::test::runTool;
using tarnwick::test::treeOf;

namespace {

const QString sevenZip = QStringLiteral("/usr/bin/7zz");
const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");

} // namespace

// Builds one small tree that every test archives or compares with: a private file, a script in a
// subfolder, a name with accents and a space, an empty folder and a relative link.
class InteropTest : public tarnwick::test::TempFolderTest {
protected:
    void SetUp() override
    {
        // Fixed so that the modes of made and unpacked files do not depend on who runs the tests.
        // The umask is the process's own, so TearDown() must restore it.
        m_umask = ::umask(022);
        const QString tree = source();
        tarnwick::test::writeFile(tree + "/a.txt", "alpha");
        tarnwick::test::writeFile(tree + "/sub/run.sh", "#!/bin/sh\necho hi\n");
        tarnwick::test::writeFile(tree + QStringLiteral("/été b.txt"), QByteArray(300000, 'e'));
        // Has no file to imply it, so it survives only if folders get entries of their own.
        makeFolder(tree + "/empty");
        ::chmod(QFile::encodeName(tree + "/a.txt").constData(), 0600);
        ::chmod(QFile::encodeName(tree + "/sub/run.sh").constData(), 0755);
        ::symlink("sub/run.sh", QFile::encodeName(tree + "/link").constData());
        // Whole even seconds: a zip's own date field holds no finer time.
        const struct utimbuf past{1000000000, 1000000000};
        // Comes after all the writing, which would move the times again. The link is not in the
        // list: utime() follows it and would only set run.sh once more.
        for (const QString& name : {QStringLiteral("/a.txt"), QStringLiteral("/sub/run.sh"), QStringLiteral("/été b.txt")})
            ::utime(QFile::encodeName(tree + name).constData(), &past);
    }
    void TearDown() override { ::umask(m_umask); }

    // The extra level src gives the tools a working folder in which the tree is simply called
    // "tree".
    QString source() const { return temp.file("src/tree"); }
    // Creates the folder as well as naming it, since bsdtar's -C needs one that exists.
    QString fresh(const QString& name)
    {
        const QString path = temp.file(name);
        makeFolder(path);
        return path;
    }

private:
    mode_t m_umask = 022;
};

TEST_F(InteropTest, WhatWeCreateOpensInTheReferenceToolsAsTheSameTree)
{
    const auto expected = treeOf(source());
    struct Case {
        ArchiveFormat format;
        QString tool;
    };
    // The compressed tars are paired with bsdtar only: 7zz would take off the outer layer and
    // leave a tar file instead of the tree.
    const Case cases[] = {
        {ArchiveFormat::zip, sevenZip},
        {ArchiveFormat::zip, bsdtar},
        {ArchiveFormat::sevenZip, sevenZip},
        {ArchiveFormat::tar, sevenZip},
        {ArchiveFormat::tar, bsdtar},
        {ArchiveFormat::gzip, bsdtar},
        {ArchiveFormat::bzip, bsdtar},
    };
    for (const Case& c : cases) {
        // Joins the format and the tool, so that formats with two rows get a separate archive and
        // output folder for each.
        const QString label = rawValue(c.format) + "-" + c.tool.section('/', -1);
        SCOPED_TRACE(label.toStdString());
        const QString archive = temp.file("ours-" + label + "." + extensionName(c.format));
        Archives::compress({source()}, archive, c.format, {});
        const QString out = fresh("by-" + label);
        if (c.tool == sevenZip)
            runTool(sevenZip, {"x", "-snl", "-o" + out, archive});
        else
            runTool(bsdtar, {"-xpf", archive, "-C", out});
        EXPECT_EQ(treeOf(out + "/tree"), expected);
    }
}

// Compares names and SHA-256 sums, a line for each file or link, with folders left out on both
// sides.
TEST_F(InteropTest, PythonsZipfileReadsOurNamesAndData)
{
    const QString archive = temp.file("ours.zip");
    Archives::compress({source()}, archive, ArchiveFormat::zip, {});
    const auto out = tarnwick::test::runCommand("/usr/bin/python3",
        {"-c",
            "import hashlib, sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    if not i.is_dir(): print(i.filename, hashlib.sha256(zipfile.ZipFile(sys.argv[1]).read(i)).hexdigest())\n",
            archive});
    ASSERT_EQ(out.exitCode, 0) << out.standardError.toStdString();
    QStringList lines = QString::fromUtf8(out.standardOutput).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    const auto tree = treeOf(source());
    QStringList expected;
    // A value from treeOf() that starts with "file" has the sum as its third word. For a link,
    // mid(5) cuts off "link " and leaves the target: zipfile reads a link as a member whose
    // contents are the target's path, so the sum of that text is expected.
    for (const auto& [key, value] : tree) {
        const QString name = QString::fromStdString(key);
        const QString description = QString::fromStdString(value);
        if (description.startsWith("file"))
            expected << "tree/" + name + " " + description.section(' ', 2, 2);
        else if (description.startsWith("link"))
            expected << "tree/" + name + " "
                    + QString::fromLatin1(
                        QCryptographicHash::hash(description.mid(5).toUtf8(), QCryptographicHash::Sha256).toHex());
    }
    // Archive order and map order need not agree, so both lists are sorted before they are
    // compared.
    expected.sort();
    EXPECT_EQ(lines, expected);
}

TEST_F(InteropTest, AnAes256ZipOfOursOpensInTheToolWithItsPassword)
{
    const QString archive = temp.file("locked.zip");
    Archives::compress({source()}, archive, ArchiveFormat::zip, QStringLiteral("pässword"));
    // Listing works without the password because this zip keeps its names readable. Folders and
    // links are expected to be unencrypted, files to be encrypted.
    for (const ArchiveMember& member : Archives::list(archive, {}))
        EXPECT_EQ(member.encrypted, !member.directory && !member.link) << member.path.toStdString();
    const QString out = fresh("unlocked");
    // The accented letter makes the test depend on both sides turning the password into the same
    // bytes.
    runTool(sevenZip, {"x", "-snl", QStringLiteral("-ppässword"), "-o" + out, archive});
    EXPECT_EQ(treeOf(out + "/tree"), treeOf(source()));
}

TEST_F(InteropTest, WhatTheToolsCreateOpensInOursAsTheSameTree)
{
    const QString folder = temp.file("src");
    // Enough files, and big enough ones, to be written on several threads
    // and in pieces; each byte tells its file and offset, so a piece written
    // at the wrong place shows. One file is sparse with a hole at its end.
    const QString tree = source();
    // i alone repeats every 256 bytes, so a shift by a whole block would go unseen. The term i /
    // 4093 breaks that: with seed 0, offset 0 holds 0, while offset 4096 holds (1 + 4096) & 0xff =
    // 1.
    const auto pattern = [](int seed, qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i / 4093 + seed * 31 + i) & 0xff);
        return bytes;
    };
    const mode_t modes[] = {0600, 0640, 0644, 0755};
    // Sizes run from 0 bytes for file 0 and 211 for file 1 to just under 9000. The times lie two
    // seconds apart, the step that a zip's date field can hold.
    for (int i = 0; i < 240; ++i) {
        const QString name = tree + QStringLiteral("/many/%1/f%2").arg(i % 6).arg(i);
        tarnwick::test::writeFile(name, pattern(i, i * 211 % 9000));
        ::chmod(QFile::encodeName(name).constData(), modes[i % 4]);
        const struct utimbuf when{1000000000, time_t(1000000000 + 2 * i)};
        ::utime(QFile::encodeName(name).constData(), &when);
    }
    // One byte less than 1 MiB, one byte more, and 5 MiB.
    for (const qsizetype size : {(1 << 20) - 1, (1 << 20) + 1, 5 << 20}) {
        const QString name = tree + QStringLiteral("/big-%1").arg(size);
        tarnwick::test::writeFile(name, pattern(int(size), size));
        const struct utimbuf when{1000000000, 1000000000};
        ::utime(QFile::encodeName(name).constData(), &when);
    }
    const QString sparse = tree + QStringLiteral("/sparse");
    tarnwick::test::writeFile(sparse, pattern(7, 4096));
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Seeking past the end and writing leaves a hole from 4096 to 2 MiB; growing the file to 4
        // MiB adds the one at the end.
        file.seek(2 << 20);
        file.write(pattern(8, 4096));
        file.resize(4 << 20);
    }
    // Set only after the block above has closed the file: data written out on closing would change
    // the time again.
    const struct utimbuf sparseTime{1000000000, 1000000000};
    ::utime(QFile::encodeName(sparse).constData(), &sparseTime);
    struct Case {
        QString name;
        QString program;
        QStringList arguments;
    };
    // -snl and -y make 7zz and zip store links as links instead of the files they point to;
    // --sparse makes tar record the holes.
    const Case cases[] = {
        {"by-7zz.zip", sevenZip, {"a", "-tzip", "-snl", "-bd"}},
        {"by-7zz.7z", sevenZip, {"a", "-t7z", "-snl", "-bd"}},
        {"by-bsdtar.tar.gz", bsdtar, {"-czf"}},
        {"by-tar-sparse.tar", "/usr/bin/tar", {"--sparse", "-cf"}},
        {"by-bsdtar.zip", bsdtar, {"--format", "zip", "-cf"}},
        {"by-zip.zip", "/usr/bin/zip", {"-q", "-r", "-y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString archive = temp.file(c.name);
        // Run inside src with a relative name, so the members are stored below "tree".
        runTool(c.program, c.arguments + QStringList{archive, "tree"}, folder);
        const QString out = fresh("ours-" + c.name);
        const auto report = Archives::extract(archive, out, {}, {});
        ASSERT_EQ(report.completed.size(), 1u);
        // The folder's name is taken from the report, so the test need not know how it is derived
        // from each archive's name.
        const QString result = report.completed[0].toLocalFile();
        EXPECT_EQ(treeOf(result + "/tree"), treeOf(source()));
    }
}
