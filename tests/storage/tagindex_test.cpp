// Finding tagged items without a system index: the walk agrees with
// getfattr(1) over the same tree (odd names included, links not followed,
// hidden folders skipped), and the list of recorded paths survives a record
// cut by a crash and is replaced whole.

#include "support/testsupport.h"

#include "platform/paths.h"
#include "storage/tagindex.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::test;
namespace TagIndex = tarnwick::storage::TagIndex;

namespace {

// Paths are handled as raw bytes below a folder named "tree", which leaves room beside it for
// things the walk must not reach.
class TagIndexTest : public TempFolderTest {
protected:
    QByteArray root() const { return QFile::encodeName(temp.file(u"tree"_qs)); }

    // Sets the attribute on the item itself, also when it is a link. Flags of 0 create the
    // attribute or replace its value.
    void tag(const QByteArray& relative, const char* name = "user.xdg.tags", const QByteArray& value = "Red")
    {
        const QByteArray path = root() + '/' + relative;
        ASSERT_EQ(::lsetxattr(path.constData(), name, value.constData(), size_t(value.size()), 0), 0)
            << path.toStdString() << ": " << std::strerror(errno);
    }
    // Makes the parent folders first: for "sub/deep/x" that is everything up to the last slash.
    // The folder part is decoded to text, so odd bytes belong in the last component.
    void put(const QByteArray& relative)
    {
        const QByteArray path = root() + '/' + relative;
        makeFolder(QFile::decodeName(path.left(path.lastIndexOf('/'))));
        // Raw bytes: some names are not UTF-8.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ::close(fd);
    }
    // Turns paths back into bytes, so that names which are not UTF-8 compare exactly, and sorts
    // them because the order of the walk is not part of the check.
    static QList<QByteArray> sorted(const std::vector<QString>& paths)
    {
        QList<QByteArray> bytes;
        for (const QString& path : paths)
            bytes.push_back(platform::Paths::encode(path));
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    }
};

} // namespace

TEST_F(TagIndexTest, TheWalkFindsWhatGetfattrFinds)
{
    // Stays without a tag, so a walk that reports everything fails.
    put("plain.txt");
    put("red.txt");
    put("sub/deep/\xff\xfe named.md");
    put("sub/line\nfeed.txt");
    put("sub/other-program.txt");
    put("sub/many attributes.txt");
    put(".hidden/tagged.txt");
    put(".dotfile");
    makeFolder(QFile::decodeName(root() + "/sub/tagged folder"));
    tag("red.txt");
    tag("sub/deep/\xff\xfe named.md");
    tag("sub/line\nfeed.txt");
    // Tags under this second attribute name count as well, whatever the value holds.
    tag("sub/other-program.txt", "user.com.apple.metadata:_kMDItemUserTags", "bplist");
    // Gives the file a long list of attributes, among which the tag must still be found.
    for (int i = 0; i < 20; ++i)
        tag("sub/many attributes.txt", QByteArray("user.filler-" + QByteArray::number(i)).constData(), "v");
    tag("sub/many attributes.txt");
    tag("sub/tagged folder");
    tag(".hidden/tagged.txt");
    tag(".dotfile");
    // A link into a tagged tree outside is neither followed nor counted.
    put("../outside/secret.txt");
    tag("../outside/secret.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(temp.file(u"outside"_qs)).constData(), (root() + "/link").constData()), 0);

    const auto walked = TagIndex::walk({QFile::decodeName(root())});
    EXPECT_FALSE(walked.truncated);
    // Ten entries lie outside .hidden and the link: three files at the top, sub, and six below it.
    // The bound is a minimum, so counting the root or the link as well does no harm.
    EXPECT_GE(walked.visited, 10);

    // getfattr prints each name as text with octal escapes; items inside
    // hidden folders are left to the index, not the walk.
    QList<QByteArray> expected;
    // One run for each attribute name. No item of the fixture carries both, so none is expected
    // twice.
    for (const char* attribute : {"user.xdg.tags", "user.com.apple.metadata:_kMDItemUserTags"}) {
        const auto out = runCommand(u"/usr/bin/getfattr"_qs,
            {u"-R"_qs, u"-P"_qs, u"--absolute-names"_qs, u"-n"_qs, QString::fromLatin1(attribute), u"--"_qs,
                QFile::decodeName(root())});
        for (const QByteArray& line : out.standardOutput.split('\n')) {
            if (!line.startsWith("# file: "))
                continue;
            QByteArray path;
            // Starts behind the eight characters of "# file: ".
            for (qsizetype i = 8; i < line.size(); ++i) {
                // A first digit up to 3 keeps the value within a byte: \012 gives 10, a line feed,
                // and \377 gives 255. Adding 3 here and 1 in the loop skips all four characters.
                if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '3') {
                    path += char(line.mid(i + 1, 3).toInt(nullptr, 8));
                    i += 3;
                } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
                    path += '\\';
                    ++i;
                } else {
                    path += line[i];
                }
            }
            // Drops items inside a hidden folder but keeps hidden items themselves. In
            // /.hidden/tagged.txt the last "/." comes before the last slash, so it is dropped; in
            // /.dotfile the two coincide, so it stays. Cutting off the root first keeps a hidden
            // folder above the tree from mattering.
            if (!path.mid(root().size()).contains("/.") || path.lastIndexOf("/.") == path.lastIndexOf('/'))
                expected.push_back(path);
        }
    }
    std::sort(expected.begin(), expected.end());
    // Stops here if getfattr gave no output, since two empty lists would otherwise agree.
    ASSERT_EQ(expected.size(), 7) << "the fixture tags seven items outside hidden folders";
    EXPECT_EQ(sorted(walked.tagged), expected);

    // A limit of 3 is below both the seven tagged items and the ten entries, so the walk has to
    // stop early and say so.
    const auto capped = TagIndex::walk({QFile::decodeName(root())}, {}, 3);
    EXPECT_TRUE(capped.truncated);

    platform::CancelToken cancel;
    cancel.cancel();
    // A token cancelled beforehand gives an empty result, not an exception.
    EXPECT_TRUE(TagIndex::walk({QFile::decodeName(root())}, cancel).tagged.empty());
}

TEST_F(TagIndexTest, RecordsPathsOnceAndSurvivesACutRecord)
{
    EXPECT_TRUE(TagIndex::recorded().empty()) << "no list yet";
    // The byte 0xff is not valid UTF-8 and must come back from the list unchanged, as must the
    // space and the comma.
    const QString odd = platform::Paths::decode(QByteArray("/data/\xff odd,name"));
    TagIndex::note(u"/data/a.txt"_qs);
    TagIndex::note(odd);
    TagIndex::note(u"/data/a.txt"_qs);
    // The path noted twice appears once, at the place of its first note.
    EXPECT_EQ(TagIndex::recorded(), (std::vector<QString> {u"/data/a.txt"_qs, odd}));
    // The list reveals names of the user's files, so others may not read it.
    EXPECT_EQ(permissionBits(TagIndex::location()), 0600);

    // A crash in the middle of an append leaves a record without its end.
    QFile list(TagIndex::location());
    ASSERT_TRUE(list.open(QIODevice::Append));
    list.write("/data/cut-sho");
    list.close();
    // The cut record is left out and the two complete ones before it are still read.
    EXPECT_EQ(TagIndex::recorded().size(), 2u);

    // Both the earlier paths and the cut record are gone afterwards, and the file must not come
    // out with wider permissions.
    ASSERT_TRUE(TagIndex::replace({u"/data/b.txt"_qs}));
    EXPECT_EQ(TagIndex::recorded(), (std::vector<QString> {u"/data/b.txt"_qs}));
    EXPECT_EQ(permissionBits(TagIndex::location()), 0600);
}
