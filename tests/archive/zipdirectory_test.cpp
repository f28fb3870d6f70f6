#include "archive/archiveservice.h"
#include "archive/zipdirectory.h"
#include "archivefixtures.h"

#include <cstring>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::makeWithPython;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

zip::Directory readBytes(const QByteArray& bytes)
{
    return zip::read(std::uint64_t(bytes.size()), [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
        if (offset > std::uint64_t(bytes.size()) || size > bytes.size() - offset)
            throw zip::Unsupported("read past the end");
        std::memcpy(out, bytes.constData() + offset, size);
    });
}

std::uint64_t le(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

const char* threeMembers = R"(
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
z.writestr('docs/', '')
z.writestr('docs/a.txt', 'alpha' * 100)
z.writestr(zipfile.ZipInfo('b.bin'), os.urandom(3000), zipfile.ZIP_STORED)
z.comment = b'kept comment'
z.close()
)";

} // namespace

class ZipDirectoryTest : public tarnwick::test::TempFolderTest {
protected:
    QString make(const char* name, const char* script)
    {
        const QString path = temp.file(QString::fromLatin1(name));
        makeWithPython(path, QString::fromLatin1(script));
        return path;
    }
};

// Archives of the tools a user meets, read as they lie: every member found,
// tiling the file, and the directory written again reads back the same.
TEST_F(ZipDirectoryTest, ReadsTheLayoutOfRealArchives)
{
    writeFile(temp.file("tree/one.txt"), QByteArray(5000, 'x'));
    writeFile(temp.file("tree/sub/two.txt"), "two");
    QStringList archives{make("python.zip", threeMembers),
        make("zip64.zip", R"(
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
for i in range(3):
    with z.open('big-%d.txt' % i, 'w', force_zip64=True) as f: f.write(b'y' * 1000)
z.close()
)"),
        // Written to a pipe, each member's sizes follow its data.
        make("streamed.zip", R"(
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(path, 'wb') as raw:
    z = zipfile.ZipFile(Pipe(raw), 'w', zipfile.ZIP_DEFLATED)
    z.writestr('s/one.txt', 'one' * 50)
    z.writestr('s/two.txt', 'two')
    z.close()
)"),
        make("empty.zip", "zipfile.ZipFile(path, 'w').close()")};
    Archives::compress({temp.file("tree/one.txt"), temp.file("tree/sub")}, temp.file("ours.zip"), ArchiveFormat::zip, {});
    tarnwick::test::runTool("/usr/bin/7zz", {"a", "-tzip", "-bd", temp.file("7zz.zip"), temp.file("tree")});
    archives << temp.file("ours.zip") << temp.file("7zz.zip");

    for (const QString& archive : archives) {
        SCOPED_TRACE(archive.toStdString());
        const QByteArray bytes = readFile(archive);
        zip::Directory directory;
        ASSERT_NO_THROW(directory = readBytes(bytes));
        EXPECT_EQ(directory.members.size(), Archives::list(archive, {}).size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    }
    const zip::Directory python = readBytes(readFile(archives[0]));
    ASSERT_EQ(python.members.size(), 3u);
    EXPECT_EQ(python.members[0].name, "docs/");
    EXPECT_TRUE(python.members[0].isDirectory());
    EXPECT_EQ(python.members[2].compressedSize, 3000u);
    EXPECT_EQ(std::string(python.comment.begin(), python.comment.end()), "kept comment");
    EXPECT_TRUE(readBytes(readFile(temp.file("streamed.zip"))).members[0].flags & 0x0008);
}

// What the reader does not fully understand is refused, never guessed at:
// the edit then takes the whole rebuild.
TEST_F(ZipDirectoryTest, RefusesWhatItDoesNotFullyUnderstand)
{
    const QString plain = make("plain.zip", threeMembers);
    const QByteArray bytes = readFile(plain);
    QByteArray bigComment = bytes;
    bigComment[bigComment.size() - 12 - 2] = char(0x40);
    QByteArray shiftedDirectory = bytes;
    const qsizetype end = bytes.lastIndexOf("PK\x05\x06");
    shiftedDirectory[end + 16] = char(shiftedDirectory[end + 16] + 1);
    QByteArray twice = bytes;
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    // Headers masked by strong encryption (flag 0x2000), in both records.
    QByteArray masked = bytes;
    masked[central + 9] = char(masked[central + 9] | 0x20);
    masked[7] = char(masked[7] | 0x20);
    // A second record for the first member: two members over the same bytes.
    twice.insert(central, bytes.mid(central, 46 + 5));
    twice[end + 51 + 8] = 4;
    twice[end + 51 + 10] = 4;
    const quint32 size = quint32(end - central + 51);
    std::memcpy(twice.data() + end + 51 + 12, &size, 4);

    const std::pair<const char*, QByteArray> cases[] = {
        {"bytes before the first member", QByteArray("#!/bin/sh\nexit 0\n") + bytes},
        {"bytes the directory does not account for", bytes.left(central) + "junk" + bytes.mid(central)},
        {"masked local headers", masked},
        {"a comment longer than the file", bigComment},
        {"a directory that does not end at its end record", shiftedDirectory},
        {"two records over one member", twice},
        {"cut short", bytes.left(bytes.size() - 30)},
        {"no ZIP at all", QByteArray(4096, 'P')},
    };
    for (const auto& [title, damaged] : cases) {
        SCOPED_TRACE(title);
        EXPECT_THROW(readBytes(damaged), zip::Unsupported);
    }
}

// The fuzz target over damaged copies of real archives: bytes flipped,
// fields set to their extremes, pieces cut or repeated. Nothing may crash,
// read out of bounds or come back laid out otherwise than it reads.
TEST_F(ZipDirectoryTest, DamagedArchivesAreRefusedOrReadConsistently)
{
    const QByteArray seeds[] = {readFile(make("seed.zip", threeMembers)), readFile(make("seed64.zip", R"(
z = zipfile.ZipFile(path, 'w')
with z.open('w.txt', 'w', force_zip64=True) as f: f.write(b'w' * 100)
z.writestr('v.txt', 'v')
z.close()
)"))};
    std::uint64_t state = 0x9e3779b97f4a7c15;
    const auto next = [&](std::uint64_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return bound ? state % bound : 0;
    };
    int read = 0;
    for (const QByteArray& seed : seeds) {
        for (int round = 0; round < 4000; ++round) {
            QByteArray bytes = seed;
            for (int change = 0, changes = 1 + int(next(4)); change < changes; ++change) {
                const auto at = qsizetype(next(std::uint64_t(bytes.size())));
                switch (next(4)) {
                case 0:
                    bytes[at] = char(next(256));
                    break;
                case 1:
                    std::memset(bytes.data() + at, next(2) ? 0xff : 0, std::size_t(std::min<qsizetype>(4, bytes.size() - at)));
                    break;
                case 2:
                    bytes.remove(at, qsizetype(next(40)));
                    break;
                default:
                    bytes.insert(at, bytes.mid(qsizetype(next(std::uint64_t(bytes.size()))), qsizetype(next(60))));
                }
                if (bytes.isEmpty())
                    bytes = seed;
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            try {
                readBytes(bytes);
                ++read;
            } catch (const zip::Unsupported&) {
            }
        }
    }
    EXPECT_GT(read, 0) << "some damage (in a comment, in data) leaves the layout readable";
}

// A member placed past 4 GiB gets its offset in a ZIP64 field, and the
// directory gets the ZIP64 end records.
TEST_F(ZipDirectoryTest, OffsetsPastFourGiBAreWrittenAsZip64)
{
    const zip::Directory directory = readBytes(readFile(make("small.zip", threeMembers)));
    const std::uint64_t far = std::uint64_t(5) << 30;
    const std::vector<std::uint8_t> out
        = zip::writeDirectory({{&directory.members[1], far}}, far + 100, directory.comment, false);
    const std::uint8_t* record = out.data();
    ASSERT_EQ(le(record, 4), 0x02014b50u);
    EXPECT_GE(le(record + 6, 2), 45u);
    EXPECT_EQ(le(record + 42, 4), 0xffffffffu);
    const std::size_t nameLength = le(record + 28, 2);
    const std::size_t extraLength = le(record + 30, 2);
    const std::uint8_t* extra = record + 46 + nameLength;
    bool found = false;
    for (std::size_t at = 0; at + 4 <= extraLength; at += 4 + le(extra + at + 2, 2)) {
        if (le(extra + at, 2) == 1) {
            ASSERT_EQ(le(extra + at + 2, 2), 8u);
            EXPECT_EQ(le(extra + at + 4, 8), far);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    const std::size_t recordEnd = 46 + nameLength + extraLength + le(record + 32, 2);
    ASSERT_EQ(le(out.data() + recordEnd, 4), 0x06064b50u);
    EXPECT_EQ(le(out.data() + recordEnd + 48, 8), far + 100);
    EXPECT_EQ(le(out.data() + recordEnd + 56, 4), 0x07064b50u);
    EXPECT_EQ(le(out.data() + recordEnd + 76 + 16, 4), 0xffffffffu);
}
