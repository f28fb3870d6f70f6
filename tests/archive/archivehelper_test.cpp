/*
 * Checks the archive helper's record stream and how the program behaves when the helper
 * misbehaves. The first tests build streams in memory, either with the production encoder or byte
 * by byte, and push them through the decoder in pieces. The later ones write a Python script under
 * the helper's name, let Archives start it in the sandbox, and compare what the calls return or
 * throw with what is left on disk. That script sends its findings back as records, so a denied
 * write shows up as a progress step or a member name. Where a denial is expected, the same script
 * is mostly also run outside the sandbox, which shows that the step itself works.
 */
#include "archive/archiveservice.h"
#include "archive/helperrecords.h"
#include "archivefixtures.h"
#include "platform/paths.h"
#include "support/withoutsandbox.h"

#include <QDir>
#include <QScopeGuard>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::failureOf;
using tarnwick::test::makeFolder;
using tarnwick::test::makeWithPython;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

// Uses the encoder under test, so what passes here shows that encoder and decoder agree. Malformed
// streams need rawRecord instead, since they hold values the encoder is not asked to write.
QByteArray streamOf(const std::vector<helper::Record>& records)
{
    QByteArray out(helper::streamHeader);
    for (const helper::Record& record : records)
        helper::append(out, record);
    return out;
}

// Writes one record by hand: the tag byte, a four-byte payload length, then the payload. Nothing
// is checked, so a test can frame any contents; rawRecord('D', {}) gives five bytes, the tag and a
// length of zero.
QByteArray rawRecord(char tag, const QByteArray& payload)
{
    QByteArray out(1, tag);
    const quint32 size = quint32(payload.size());
    out.append(reinterpret_cast<const char*>(&size), 4);
    return out + payload;
}

QByteArray le32(quint32 value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), 4);
}

// Takes a signed value so that tests can write -1 or -2 where a size or an offset belongs.
QByteArray le64(qint64 value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), 8);
}

// A member record: path, flags, size, seconds, permissions.
QByteArray memberPayload(const QByteArray& path, char flags, qint64 size, qint64 permissions)
{
    // The path goes in after its own length, so the length always matches the bytes given here.
    // Seconds are always 0. For "a.txt" the payload is 4 + 5 + 1 + 8 + 8 + 8 = 34 bytes.
    return le32(quint32(path.size())) + path + QByteArray(1, flags) + le64(size) + le64(0) + le64(permissions);
}

// An entry record: path, kind, mode, seconds, nanoseconds, size, target.
QByteArray entryPayload(const QByteArray& path, char kind, qint64 mode, qint64 size, const QByteArray& target)
{
    // Both times are 0. The target's length is written even when there is no target, so an entry
    // without one ends in four zero bytes instead of stopping after the size.
    return le32(quint32(path.size())) + path + QByteArray(1, kind) + le64(mode) + le64(0) + le64(0) + le64(size)
        + le32(quint32(target.size())) + target;
}

} // namespace

// Sends members, a batch mark, a progress step and the end through encoder and decoder, and
// expects the same values back however the stream is cut.
TEST(HelperRecordsTest, MembersRoundTripWithAnyNameBytesInPiecesOfAnySize)
{
    ArchiveMember odd;
    // The name holds a newline, a control byte and 0xff, which is not valid UTF-8. Going through
    // Paths::decode and comparing with the result shows that such a name is not altered on its way
    // through a record.
    odd.path = platform::Paths::decode(QByteArray("dir/line\nbreak\xff\x01.txt"));
    odd.size = 1234567890123;
    odd.link = odd.hardLink = true;
    odd.linkTarget = QStringLiteral("dir/other");
    odd.posixPermissions = 0640;
    odd.modified = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    ArchiveMember folder;
    folder.path = QStringLiteral("dir/");
    folder.directory = true;
    folder.modified = ArchiveMember::distantPast();
    const QByteArray stream = streamOf({odd, helper::Batch {}, helper::Progress {odd.path}, folder, helper::Done {}});

    // Pieces of one byte cut every length field and payload apart, seven bytes cut at shifting
    // places, and the whole stream arrives in a single feed. A new decoder is needed each time, as
    // it keeps state between feeds.
    for (qsizetype piece : {qsizetype(1), qsizetype(7), stream.size()}) {
        helper::RecordDecoder decoder;
        std::vector<helper::Record> records;
        // The last piece is cut to what remains, because sliced() must not reach past the end of
        // the stream.
        for (qsizetype at = 0; at < stream.size(); at += piece)
            for (helper::Record& record : decoder.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))))
                records.push_back(std::move(record));
        // Comes after the last piece: finish() is what refuses a stream that stopped before its
        // Done record.
        decoder.finish();
        // Done is handed out as a record too, so the five records put in give five back.
        ASSERT_EQ(records.size(), 5u) << piece;
        EXPECT_EQ(std::get<ArchiveMember>(records[0]), odd);
        EXPECT_TRUE(std::holds_alternative<helper::Batch>(records[1]));
        EXPECT_EQ(std::get<helper::Progress>(records[2]).path, odd.path);
        EXPECT_EQ(std::get<ArchiveMember>(records[3]), folder);
    }

    // The newline in the password and the odd bytes in the second path would break a request that
    // was split at lines.
    helper::Request request {QStringLiteral("pass\nword"), {QStringLiteral("a/"), odd.path}};
    const helper::Request back = helper::decodeRequest(helper::encodeRequest(request));
    EXPECT_EQ(back.password, request.password);
    EXPECT_EQ(back.selected, request.selected);
}

// Entries and their bytes: each Data record's bytes are a view that holds
// until the next feed, whatever the pieces the pipe cut.
TEST(HelperRecordsTest, EntriesAndTheirBytesArriveWholeInPiecesOfAnySize)
{
    helper::Entry file;
    file.path = platform::Paths::decode(QByteArray("dir/caf\xe9.bin"));
    // The set-user-ID bit must survive decoding: an entry's mode may have twelve bits, while a
    // member's permissions may have nine. Such bits are taken away later, during extraction, as
    // WhatAHelperPlantsNeverReachesTheDestination checks.
    file.mode = 04755;
    file.modified = {1000000000, 123456789};
    file.size = 300000;
    helper::Entry link;
    link.path = QStringLiteral("dir/link");
    link.kind = helper::Entry::Kind::symlink;
    link.target = QStringLiteral("caf.bin");
    QByteArray bytes(300000, Qt::Uninitialized);
    // Because 7 is odd, the pattern runs through all 256 byte values before it repeats, so the
    // data also holds zeros, newlines and bytes equal to record tags. The second Data record
    // starts at 100000, which is 160 past a multiple of 256, so swapping the two records would
    // show.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const QByteArray stream = streamOf({file, helper::Data {0, QByteArrayView(bytes).first(100000)},
        helper::Data {100000, QByteArrayView(bytes).sliced(100000)}, link, helper::Done {}});
    // At 65536 bytes a piece is smaller than either Data payload, of 100000 and 200000 bytes, so
    // the decoder has to gather each one over several feeds before it can hand it out.
    for (qsizetype piece : {qsizetype(1), qsizetype(65536), stream.size()}) {
        helper::RecordDecoder decoder;
        std::vector<helper::Entry> entries;
        QByteArray data;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            for (helper::Record& record :
                decoder.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)))) {
                if (const auto* entry = std::get_if<helper::Entry>(&record))
                    entries.push_back(*entry);
                else if (const auto* bytesOf = std::get_if<helper::Data>(&record)) {
                    // The offset must equal the bytes gathered so far, 0 for the first record and
                    // 100000 for the second, so a lost or repeated record fails here and not just
                    // in the final comparison.
                    EXPECT_EQ(bytesOf->offset, data.size());
                    // Appending copies the bytes out of the view before the next feed ends its
                    // life. Keeping the Data records for later, as the entries are kept, would
                    // leave views that no longer hold.
                    data += bytesOf->bytes;
                }
            }
        }
        decoder.finish();
        ASSERT_EQ(entries.size(), 2u) << piece;
        EXPECT_EQ(entries[0].path, file.path);
        EXPECT_EQ(entries[0].mode, 04755u);
        EXPECT_EQ(entries[0].modified.tv_nsec, 123456789);
        EXPECT_EQ(entries[0].size, 300000);
        EXPECT_EQ(entries[1].kind, helper::Entry::Kind::symlink);
        EXPECT_EQ(entries[1].target, link.target);
        EXPECT_EQ(data, bytes) << piece;
    }
}

// Each row breaks the stream in one way and expects the same general message, whichever rule was
// broken.
TEST(HelperRecordsTest, AStreamThatDoesNotReadIsRefusedNeverTrusted)
{
    const QByteArray header(helper::streamHeader);
    const QByteArray done = rawRecord('D', {});
    const QByteArray good = rawRecord('M', memberPayload("a.txt", 0, 5, 0644));
    struct Case {
        const char* what;
        QByteArray stream;
    };
    // Most rows keep a correct header and a closing Done, so the named flaw is the one thing left
    // to refuse. Several sit just past a limit: mode 010000 is the first value beyond 07777, size
    // -2 is one below the -1 that means unknown, and the large Data record is one byte over
    // dataBytes. A new rule in the decoder belongs here as a row of its own.
    const Case cases[] = {
        {"another version", "tarnwick-archive-helper 2\n" + done},
        {"no header", done},
        {"unknown tag", header + rawRecord('Z', {}) + done},
        {"record longer than any of ours", header + QByteArray("M\xff\xff\xff\xff", 5)},
        {"name longer than its record", header + rawRecord('M', le32(1000) + "a.txt") + done},
        {"empty name", header + rawRecord('M', memberPayload("", 0, 5, 0644)) + done},
        {"NUL in a name", header + rawRecord('M', memberPayload(QByteArray("a\0b", 3), 0, 5, 0644)) + done},
        {"negative size", header + rawRecord('M', memberPayload("a.txt", 0, -1, 0644)) + done},
        {"permissions beyond nine bits", header + rawRecord('M', memberPayload("a.txt", 32, 5, 04755)) + done},
        {"unknown member flag", header + rawRecord('M', memberPayload("a.txt", char(0x80), 5, 0644)) + done},
        {"bytes after a member", header + rawRecord('M', memberPayload("a.txt", 0, 5, 0644) + "x") + done},
        {"unknown failure kind", header + rawRecord('F', "Q" + le64(0) + le32(0)) + done},
        {"errno out of range", header + rawRecord('F', "S" + le64(99999) + le32(0)) + done},
        {"an entry of a kind never made (a FIFO)",
            header + rawRecord('E', entryPayload("pipe", 'p', 0644, -1, "")) + done},
        {"mode beyond twelve bits", header + rawRecord('E', entryPayload("a", 'f', 010000, 1, "")) + done},
        {"size below unknown", header + rawRecord('E', entryPayload("a", 'f', 0644, -2, "")) + done},
        {"a link without a target", header + rawRecord('E', entryPayload("l", 's', 0777, -1, "")) + done},
        {"a file with a target", header + rawRecord('E', entryPayload("a", 'f', 0644, 1, "b")) + done},
        {"data before its offset could be", header + rawRecord('X', le64(-1) + "x") + done},
        {"empty data", header + rawRecord('X', le64(0)) + done},
        {"data larger than a record of it may be",
            header + rawRecord('X', le64(0) + QByteArray(int(helper::dataBytes) + 1, 'x')) + done},
        {"anything after the end", header + good + done + good},
        {"never done", header + good},
        {"cut off inside a record", header + good.first(good.size() - 3)},
        {"empty", {}},
    };
    // Feeding and finishing share one call because flaws come to light at different points: a
    // stream of good records without Done can be told from an unfinished one only in finish().
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] {
            helper::RecordDecoder decoder;
            decoder.feed(c.stream);
            decoder.finish();
        }),
            "The archive could not be read.")
            << c.what;
    }
    // The counterpart of the table: the same hand-made header, member and end are accepted as two
    // records. Without it, a mistake in rawRecord or memberPayload could make the rows above pass
    // for the wrong reason.
    helper::RecordDecoder decoder;
    EXPECT_EQ(decoder.feed(header + good + done).size(), 2u);
    EXPECT_NO_THROW(decoder.finish());
    // A request that stops before its payload is refused with the same message as a stream.
    EXPECT_EQ(failureOf([] { helper::decodeRequest("tarnwick-archive-helper 1\nR\x01\0\0\0"); }),
        "The archive could not be read.");
}

// The helper is replaced by a stand-in (Python, inside the same sandbox)
// that reports what it can reach and answers in records.
class ArchiveHelperTest : public tarnwick::test::TempFolderTest {
protected:
    void SetUp() override
    {
        m_helpers = qgetenv("TARNWICK_TEST_HELPER_DIR");
        const QString folder = temp.file("helpers");
        makeFolder(folder);
        const QString launcher = QFile::decodeName(m_helpers) + QStringLiteral("/tarnwick-sandbox-exec");
        // QFile::copy carries the permissions over, so the copy can be executed like the launcher
        // it came from.
        ASSERT_TRUE(QFile::copy(launcher, folder + QStringLiteral("/tarnwick-sandbox-exec")));
        qputenv("TARNWICK_TEST_HELPER_DIR", QFile::encodeName(folder));
        // Has to follow the change of the variable, so that the sandbox is looked at again with
        // the copied launcher; TearDown keeps the same order.
        platform::Sandbox::recheck();
        makeFolder(temp.file("out"));
        writeFile(temp.file("a.tar"), "not read by the stand-in");
    }
    // GoogleTest calls this even when an assertion in SetUp failed; m_helpers is already set by
    // then, so the restored value is right in that case too.
    void TearDown() override
    {
        qputenv("TARNWICK_TEST_HELPER_DIR", m_helpers);
        platform::Sandbox::recheck();
    }
    QString standInPath() { return temp.file("helpers/tarnwick-archive-helper"); }
    // Installs `body` as the helper, replacing the one before, so a test can call this once for
    // each case. The Python ahead of it supplies makers for the records, reads standard input to
    // its end and writes the stream header. The body therefore starts right after the header and
    // has to write its own Done record if the answer is to be complete.
    void standIn(const QString& body)
    {
        // `report` sends a step's outcome as a progress record named "<step>-done" or
        // "<step>-denied". `attempt` turns an OSError into "denied" and lets other exceptions end
        // the script, so a mistake in a body is not taken for a denial.
        const QString script = QStringLiteral(R"(#!/usr/bin/python3
import os, signal, struct, sys
def rec(tag, payload): return tag + struct.pack('<I', len(payload)) + payload
def text(b): return struct.pack('<I', len(b)) + b
def member(name): return rec(b'M', text(name) + bytes([0]) + struct.pack('<qqq', 0, 0, 0))
def entry(name, kind=b'f', mode=0o644, size=-1, target=b''):
    return rec(b'E', text(name) + kind + struct.pack('<qqqq', mode, 0, 0, size) + text(target))
def data(offset, b): return rec(b'X', struct.pack('<q', offset) + b)
def report(step, done): out.write(rec(b'P', text(step + (b'-done' if done else b'-denied'))))
def attempt(step, action):
    try:
        action()
        report(step, True)
    except OSError:
        report(step, False)
def reach(path):
    try:
        with open(path, 'rb') as f: return f.read()
    except OSError: return b'hidden'
def write(path):
    with open(path, 'wb') as f: f.write(b'x')
sys.stdin.buffer.read()
out = sys.stdout.buffer
out.write(b'tarnwick-archive-helper 1\n')
out.flush()
)") + body;
        writeFile(standInPath(), script.toUtf8());
        // The program starts this file directly and its first line names Python, so it needs the
        // execute bit.
        ASSERT_EQ(::chmod(QFile::encodeName(standInPath()).constData(), 0755), 0);
    }
    // The stand-in's extraction run outside the sandbox, where its steps
    // are the test process's own: what it reports there.
    QByteArray outside()
    {
        // The arguments are laid out so that the bodies find the request in sys.argv[1] and the
        // archive in sys.argv[3]. The raw output is returned undecoded, and callers search it for
        // the step names.
        return tarnwick::test::runCommand(standInPath(), {"extract", "--", temp.file("a.tar")}).standardOutput;
    }

private:
    // Kept as bytes, exactly as read from the environment, so that restoring it involves no
    // conversion.
    QByteArray m_helpers;
};

TEST_F(ArchiveHelperTest, TheHelperSeesOnlyTheArchiveAndWritesNowhere)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    writeFile(temp.file("secret.txt"), "visible");
    const QByteArray secret = QFile::encodeName(temp.file("secret.txt"));
    const QByteArray home = QFile::encodeName(QDir::homePath());
    makeFolder(temp.file("scratch"));
    // When listing, the findings travel as member names; when extracting, as progress steps
    // followed by one proper file, which shows that extraction still works while the direct writes
    // are denied.
    standIn(QStringLiteral(R"(
if sys.argv[1] == 'list':
    out.write(member(b'secret-' + reach(b'%1')))
    try: seen = b'home-%d' % len(os.listdir(b'%2'))
    except OSError: seen = b'home-hidden'
    out.write(member(seen))
    out.write(member(b'archive-' + reach(sys.argv[3])[:3]))
else:
    attempt(b'destination', lambda: write(b'%3/out/planted.txt'))
    attempt(b'temp', lambda: write(b'%3/scratch/planted.txt'))
    out.write(entry(b'inside.txt', size=2) + data(0, b'ok'))
out.write(rec(b'D', b''))
)").arg(QString::fromUtf8(secret), QString::fromUtf8(home), temp.path()));

    QStringList listed;
    for (const ArchiveMember& member : Archives::list(temp.file("a.tar"), {}))
        listed << member.path;
    // `reach` gives "hidden" for a file it cannot open. Had the secret been readable, the first
    // name would be "secret-visible", and a readable home would give a count of its items.
    EXPECT_EQ(listed, QStringList({"secret-hidden", "home-hidden", "archive-not"}));

    QStringList steps;
    ExtractionOptions options;
    options.progress = [&](const QString& step) { steps << step; };
    const auto report = Archives::extract(temp.file("a.tar"), temp.file("out"), {}, {}, {}, options);
    EXPECT_EQ(steps, QStringList({"destination-denied", "temp-denied", "inside.txt"}));
    ASSERT_EQ(report.completed.size(), 1u);
    // The file lands in a folder named after a.tar, not loose in the destination; planted.txt
    // would appear beside "a" if the direct write had worked.
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList({"a"}));
    EXPECT_EQ(readFile(temp.file("out/a/inside.txt")), "ok");
    // Must be checked before outside() runs, since that call writes planted.txt into this very
    // folder.
    EXPECT_EQ(entriesOf(temp.file("scratch")), QStringList());

    // The same steps outside the sandbox do write.
    const QByteArray there = outside();
    // Shows that the paths were writable all along, so the denials above came from the sandbox and
    // not from a wrong path.
    EXPECT_TRUE(there.contains("destination-done") && there.contains("temp-done")) << there.toStdString();
    EXPECT_EQ(entriesOf(temp.file("scratch")), QStringList({"planted.txt"}));
}

// Runs each broken answer through both a listing and an extraction; both must fail with the
// general message and leave the destination empty.
TEST_F(ArchiveHelperTest, AHelperThatDiesOrTalksNonsenseFailsClearlyAndLeavesNothing)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    // The bodies look at sys.argv[1] where the two requests need different records. In the killed
    // case the extraction has received 5 of 10 announced bytes. The error status case sends a
    // complete stream and still fails, so the exit status counts as well as Done. In the last case
    // the first piece covers bytes 4 to 7, and the next one starts at 2.
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"killed midway", R"(
if sys.argv[1] == 'extract':
    out.write(entry(b'half.bin', size=10) + data(0, b'12345'))
out.write(member(b'first') + rec(b'B', b''))
out.flush()
os.kill(os.getpid(), signal.SIGKILL)
)"},
        {"garbage", "out.write(b'\\x00' * 100)\n"},
        {"no end", "out.write(member(b'only') if sys.argv[1] == 'list' else entry(b'only', size=0))\n"},
        {"ended with an error status",
            "out.write((member(b'only') if sys.argv[1] == 'list' else entry(b'only', size=0)) + rec(b'D', b''))\n"
            "out.flush()\nos._exit(1)\n"},
        {"an answer for the other request",
            "out.write((entry(b'only', size=0) if sys.argv[1] == 'list' else member(b'only')) + rec(b'D', b''))\n"},
        {"bytes with no file before them", "out.write(data(0, b'stray') + rec(b'D', b''))\n"},
        {"bytes of a file going back over themselves",
            "out.write(entry(b'f', size=10) + data(4, b'abcd') + data(2, b'xy') + rec(b'D', b''))\n"},
    };
    for (const auto& c : cases) {
        standIn(QString::fromUtf8(c.body));
        int partials = 0;
        EXPECT_EQ(failureOf([&] {
            Archives::list(temp.file("a.tar"), {}, {}, [&](const std::vector<ArchiveMember>&) { ++partials; });
        }),
            "The archive could not be read.")
            << c.what;
        EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("a.tar"), temp.file("out"), {}, {}); }),
            "The archive could not be read.")
            << c.what;
        // Checked within the loop, so that leftovers are blamed on the case that made them.
        EXPECT_EQ(entriesOf(temp.file("out")), QStringList()) << c.what;
    }

    // The helper's own refusal reaches the user in its words.
    standIn("out.write(rec(b'F', b'A' + struct.pack('<q', 0) + text(b'Unsupported archive.')))\n");
    // The failure record stands without a Done after it, and its text replaces the general message
    // used for the cases above.
    EXPECT_EQ(failureOf([&] { Archives::list(temp.file("a.tar"), {}); }), "Unsupported archive.");
}

// Checks that both calls refuse to work without a sandbox instead of reading the archive
// unconfined.
TEST_F(ArchiveHelperTest, WithoutASandboxNoArchiveIsRead)
{
    // A readable archive, so the failure cannot be put down to its contents.
    makeWithPython(temp.file("real.tar"), "t = tarfile.open(path, 'w')\nadd(t, 'a.txt', b'alpha')\nt.close()\n");
    // Lives to the end of the test, so that the listing and the extraction both run without a
    // sandbox.
    const test::WithoutSandbox noSandbox(temp.path());
    const QString message = QStringLiteral("The archive tool cannot run here because its sandbox cannot start.");
    EXPECT_EQ(failureOf([&] { Archives::list(temp.file("real.tar"), {}); }), message);
    EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("real.tar"), temp.file("out"), {}, {}); }), message);
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
}

// A helper taken over by a hostile archive tries to plant what would act on
// the user: straight into the destination, which it cannot reach (the same
// steps succeed outside the sandbox), and through its answers, which the
// program checks: links that leave, special files, a file that grows past
// what it announced, an entry the user did not select. None reaches the
// destination.
TEST_F(ArchiveHelperTest, WhatAHelperPlantsNeverReachesTheDestination)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    const QString out = temp.file("out");
    writeFile(temp.file("keys.txt"), "secret");
    // The template takes the folder to plant in and the case's own lines. A good photo.jpg goes
    // first, so each refusal comes after something was already accepted and must take that away as
    // well.
    const QString plant = QStringLiteral(R"(
target = b'%1/'
out.write(entry(b'photo.jpg', size=4) + data(0, b'jpeg'))
%2
out.write(rec(b'D', b''))
)");
    const QString home = QDir::homePath();
    // Each body first tries the plant directly in `target`, then sends the matching entry. The
    // expected message tells which check refused it: the FIFO already fails as an unreadable
    // record, while links are judged by where they lead. A link to "." is let through to show that
    // writing l/x beneath it is what gets refused. The large file announces 4 bytes and sends a
    // fifth.
    const struct {
        const char* what;
        QString body;
        const char* failure;
    } refused[] = {
        {"a link to the user's keys",
            QStringLiteral("attempt(b'plant', lambda: os.symlink(b'%1/.ssh', target + b'keys'))\n"
                           "out.write(entry(b'keys', b's', 0o777, -1, b'%1/.ssh'))")
                .arg(home),
            "Archive contains an unsafe symbolic link."},
        {"a link up and out",
            QStringLiteral("attempt(b'plant', lambda: os.symlink(b'../../../../../..', target + b'up'))\n"
                           "out.write(entry(b'up', b's', 0o777, -1, b'../../../../../..'))"),
            "Archive symbolic link escapes the destination."},
        {"a link out from a folder",
            QStringLiteral("attempt(b'plant', lambda: os.symlink(b'../..', target + b'out'))\n"
                           "out.write(entry(b'd', b'd', 0o755) + entry(b'd/out', b's', 0o777, -1, b'../..'))"),
            "Archive symbolic link escapes the destination."},
        {"a hard link to a file outside",
            QStringLiteral("attempt(b'plant', lambda: os.link(b'%1', target + b'rc'))\n"
                           "out.write(entry(b'rc', b'h', 0o644, -1, b'../keys.txt'))")
                .arg(temp.file("keys.txt")),
            "Archive path escapes the destination: ../keys.txt"},
        {"a FIFO", QStringLiteral("attempt(b'plant', lambda: os.mkfifo(target + b'pipe'))\n"
                                  "out.write(entry(b'pipe', b'p', 0o644))"),
            "The archive could not be read."},
        {"a file written through a link",
            QStringLiteral("attempt(b'plant', lambda: write(target + b'through.txt'))\n"
                           "out.write(entry(b'l', b's', 0o777, -1, b'.') + entry(b'l/x', size=1) + data(0, b'x'))"),
            "Archive attempts to write through a link or file: l"},
        {"a file larger than it announced",
            QStringLiteral("attempt(b'plant', lambda: write(target + b'big.bin'))\n"
                           "out.write(entry(b'big.bin', size=4) + data(0, b'1234') + data(4, b'5'))"),
            "Extracted entry size does not match its header."},
        {"an entry not selected",
            QStringLiteral("attempt(b'plant', lambda: write(target + b'other.txt'))\n"
                           "out.write(entry(b'other.txt', size=1) + data(0, b'x'))"),
            "The archive could not be read."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        makeFolder(temp.file("scratch"));
        // Both values are filled in by one arg() call, so a percent sign and digit inside the body
        // would not be taken for a placeholder.
        standIn(plant.arg(QFile::decodeName(QFile::encodeName(out)), c.body));
        // An empty selection means the whole archive. The case named after selection asks for
        // photo.jpg alone, which makes other.txt an entry nobody requested; rewording that case's
        // name would change the selection.
        const QSet<QString> selected = QString::fromUtf8(c.what).contains(u"selected")
            ? QSet<QString>{QStringLiteral("photo.jpg")}
            : QSet<QString>{};
        EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("a.tar"), out, selected, {}); }), c.failure);
        // Neither the plant nor anything the program made is there.
        EXPECT_EQ(entriesOf(out), QStringList());
        // Outside the sandbox the same step plants (into a scratch folder).
        standIn(plant.arg(temp.file("scratch"), c.body));
        // Runs the same body with another target, which shows that the direct plant was a step
        // that could have worked.
        EXPECT_TRUE(outside().contains("plant-done"));
        EXPECT_FALSE(entriesOf(temp.file("scratch")).isEmpty());
        // Emptied after each case, so that the check for a plant cannot be met by one left over
        // from the case before.
        QDir(temp.file("scratch")).removeRecursively();
    }

    // Modes that would make a member run as someone else, or a desktop entry
    // that the desktop would trust, are taken away; the members stay.
    standIn(plant.arg(out, QStringLiteral(R"(
out.write(entry(b'tool', b'f', 0o6777, 10) + data(0, b'#!/bin/sh\n'))
out.write(entry(b'photo.jpg.desktop', b'f', 0o755, 27) + data(0, b'[Desktop Entry]\nExec=evil\n\n'))
out.write(entry(b'shared', b'd', 0o1777))
)")));
    // The umask belongs to the whole process and would shape the modes compared below, so it is
    // set to a known value and the guard puts the old one back even when an assertion returns
    // early.
    const mode_t mask = ::umask(022);
    const auto restore = qScopeGuard([&] { ::umask(mask); });
    const auto report = Archives::extract(temp.file("a.tar"), out, {}, {});
    ASSERT_EQ(report.completed.size(), 1u);
    // Masks with 07777 and not 0777, so that a set-user-ID, set-group-ID or sticky bit left in
    // place would make the comparison fail.
    const auto modeOf = [&](const char* name) {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(out + "/a/" + QLatin1String(name)).constData(), &status), 0);
        return status.st_mode & 07777;
    };
    EXPECT_EQ(entriesOf(out + "/a"), QStringList({"photo.jpg", "photo.jpg.desktop", "shared", "tool"}));
    // 06777 loses its set-ID bits and then the write bits of group and others, which gives 0755.
    EXPECT_EQ(modeOf("tool"), 0755u);
    // Sent as 0755; the desktop entry loses its execute bits as well, while the script above keeps
    // them.
    EXPECT_EQ(modeOf("photo.jpg.desktop"), 0644u);
    EXPECT_EQ(modeOf("shared"), 0755u);
}

// The helper's limits are the sandbox's, which it cannot raise: memory and
// /tmp; the volume's reserve and the preview's cap are the program's, which
// writes: a file that announces more than fits is refused before a byte,
// and one that announces nothing is stopped as its bytes come.
TEST_F(ArchiveHelperTest, AHelperCannotHoldMemoryOrFillTheVolumePastItsLimits)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    // The volume holds 96 MiB, while each fill offers 200 files of 8 MiB, or 1600 MiB. At most
    // twelve could fit even without a reserve, so extraction has to stop early.
    tarnwick::test::TmpfsMount volume(temp.file("small"), "size=96m,mode=0755");
    if (!volume.mounted())
        GTEST_SKIP() << volume.refusal().toStdString();
    // Tries to lift the address space limit, hold 2048 MiB and write twice the sandbox's /tmp
    // size, reporting each outcome as a progress step. Python raises ValueError when a limit would
    // go above the hard one, hence the two exceptions caught there.
    const QString limits = QStringLiteral(R"(
import resource
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
try:
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    report(b'raise-limit', True)
except (OSError, ValueError):
    report(b'raise-limit', False)
try:
    held = bytearray(%1 << 20)
    report(b'hold-memory', True)
    del held
except MemoryError:
    report(b'hold-memory', False)
try:
    with open(b'/tmp/filler', 'wb') as f:
        for i in range(%2): f.write(b'x' * (1 << 20))
    report(b'fill-tmp', True)
except OSError:
    report(b'fill-tmp', False)
)")
                               .arg(2048)
                               .arg(2 * platform::Sandbox::tmpMB);
    // The two scripts differ in the size given: 8 << 20 in the first, the default of -1, meaning
    // unknown, in the second. Both must end in the same message although they are stopped at
    // different points.
    const char* fills[] = {
        // Announced: refused before its bytes.
        "for n in range(200):\n"
        "    out.write(entry(b'part%d' % n, size=8 << 20))\n"
        "    for i in range(8): out.write(data(i << 20, b'x' * (1 << 20)))\n",
        // Not announced: stopped as they come.
        "for n in range(200):\n"
        "    out.write(entry(b'part%d' % n))\n"
        "    for i in range(8): out.write(data(i << 20, b'x' * (1 << 20)))\n",
    };
    for (const char* fill : fills) {
        SCOPED_TRACE(fill);
        // The limit checks come before the fill, because their reports have to arrive before
        // extraction is refused.
        standIn(limits + QString::fromUtf8(fill) + "out.write(rec(b'D', b''))\n");
        QStringList steps;
        ExtractionOptions options;
        // Leaves out the part names, since how many of them are seen depends on the free space and
        // on when the refusal comes.
        options.progress = [&](const QString& step) {
            if (!step.startsWith(u"part"))
                steps << step;
        };
        EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("a.tar"), volume.path(), {}, {}, {}, options); }),
            "Not enough free space to finish extraction.");
        EXPECT_EQ(steps, QStringList({"raise-limit-denied", "hold-memory-denied", "fill-tmp-denied"}));
        // Also covers the parts that did fit: they are removed again when the extraction fails.
        EXPECT_EQ(entriesOf(volume.path()), QStringList());
    }

    // A preview's cap holds for bytes that were never announced too.
    standIn(QStringLiteral("out.write(entry(b'a.txt') + data(0, b'x' * 100) + rec(b'D', b''))\n"));
    ExtractionOptions preview;
    // The entry sends 100 bytes without announcing a size, so the cap of 10 can be applied only by
    // counting what arrives.
    preview.maxBytes = 10;
    EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("a.tar"), temp.file("out"), {}, {}, {}, preview); }),
        "Archive items are too large to preview.");
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
}
