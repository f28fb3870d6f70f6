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
using tarnwick::test::writeFile;

namespace {

QByteArray streamOf(const std::vector<helper::Record>& records)
{
    QByteArray out(helper::streamHeader);
    for (const helper::Record& record : records)
        helper::append(out, record);
    return out;
}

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

QByteArray le64(qint64 value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), 8);
}

// A member record: path, flags, size, seconds, permissions.
QByteArray memberPayload(const QByteArray& path, char flags, qint64 size, qint64 permissions)
{
    return le32(quint32(path.size())) + path + QByteArray(1, flags) + le64(size) + le64(0) + le64(permissions);
}

} // namespace

TEST(HelperRecordsTest, MembersRoundTripWithAnyNameBytesInPiecesOfAnySize)
{
    ArchiveMember odd;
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

    for (qsizetype piece : {qsizetype(1), qsizetype(7), stream.size()}) {
        helper::RecordDecoder decoder;
        std::vector<helper::Record> records;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            for (helper::Record& record : decoder.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))))
                records.push_back(std::move(record));
        decoder.finish();
        ASSERT_EQ(records.size(), 5u) << piece;
        EXPECT_EQ(std::get<ArchiveMember>(records[0]), odd);
        EXPECT_TRUE(std::holds_alternative<helper::Batch>(records[1]));
        EXPECT_EQ(std::get<helper::Progress>(records[2]).path, odd.path);
        EXPECT_EQ(std::get<ArchiveMember>(records[3]), folder);
    }

    helper::Request request {QStringLiteral("pass\nword"), {QStringLiteral("a/"), odd.path}, 4096, 027};
    const helper::Request back = helper::decodeRequest(helper::encodeRequest(request));
    EXPECT_EQ(back.password, request.password);
    EXPECT_EQ(back.selected, request.selected);
    EXPECT_EQ(back.maxBytes, request.maxBytes);
    EXPECT_EQ(back.umask, 027u);
}

TEST(HelperRecordsTest, AStreamThatDoesNotReadIsRefusedNeverTrusted)
{
    const QByteArray header(helper::streamHeader);
    const QByteArray done = rawRecord('D', {});
    const QByteArray good = rawRecord('M', memberPayload("a.txt", 0, 5, 0644));
    struct Case {
        const char* what;
        QByteArray stream;
    };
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
        {"anything after the end", header + good + done + good},
        {"never done", header + good},
        {"cut off inside a record", header + good.first(good.size() - 3)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] {
            helper::RecordDecoder decoder;
            decoder.feed(c.stream);
            decoder.finish();
        }),
            "The archive could not be read.")
            << c.what;
    }
    helper::RecordDecoder decoder;
    EXPECT_EQ(decoder.feed(header + good + done).size(), 2u);
    EXPECT_NO_THROW(decoder.finish());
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
        ASSERT_TRUE(QFile::copy(launcher, folder + QStringLiteral("/tarnwick-sandbox-exec")));
        qputenv("TARNWICK_TEST_HELPER_DIR", QFile::encodeName(folder));
        platform::Sandbox::recheck();
        makeFolder(temp.file("out"));
        writeFile(temp.file("a.tar"), "not read by the stand-in");
    }
    void TearDown() override
    {
        qputenv("TARNWICK_TEST_HELPER_DIR", m_helpers);
        platform::Sandbox::recheck();
    }
    void standIn(const QString& body)
    {
        const QString path = temp.file("helpers/tarnwick-archive-helper");
        const QString script = QStringLiteral(R"(#!/usr/bin/python3
import os, signal, struct, sys
def rec(tag, payload): return tag + struct.pack('<I', len(payload)) + payload
def text(b): return struct.pack('<I', len(b)) + b
def member(name): return rec(b'M', text(name) + bytes([0]) + struct.pack('<qqq', 0, 0, 0))
def reach(path):
    try:
        with open(path, 'rb') as f: return f.read()
    except OSError: return b'hidden'
def write(path):
    try:
        with open(path, 'wb') as f: f.write(b'x')
        return b'written'
    except OSError: return b'refused'
sys.stdin.buffer.read()
out = sys.stdout.buffer
out.write(b'tarnwick-archive-helper 1\n')
out.flush()
)") + body;
        writeFile(path, script.toUtf8());
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    }

private:
    QByteArray m_helpers;
};

TEST_F(ArchiveHelperTest, TheHelperSeesOnlyTheArchiveAndWritesOnlyItsStaging)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    writeFile(temp.file("secret.txt"), "visible");
    const QByteArray secret = QFile::encodeName(temp.file("secret.txt"));
    const QByteArray home = QFile::encodeName(QDir::homePath());
    standIn(QStringLiteral(R"(
out.write(member(b'secret-' + reach(b'%1')))
try: seen = b'home-%d' % len(os.listdir(b'%2'))
except OSError: seen = b'home-hidden'
out.write(member(seen))
out.write(member(b'archive-' + reach(sys.argv[3])[:3]))
if sys.argv[1] == 'extract':
    staging = sys.argv[4].encode()
    out.write(member(b'staging-' + write(staging + b'/inside.txt')))
    out.write(member(b'beside-' + write(os.path.dirname(staging) + b'/beside.txt')))
    out.write(member(b'temp-' + write(b'%3/outside.txt')))
out.write(rec(b'D', b''))
)").arg(QString::fromUtf8(secret), QString::fromUtf8(home), temp.path()));

    QStringList listed;
    for (const ArchiveMember& member : Archives::list(temp.file("a.tar"), {}))
        listed << member.path;
    EXPECT_EQ(listed, QStringList({"secret-hidden", "home-hidden", "archive-not"}));

    const auto report = Archives::extract(temp.file("a.tar"), temp.file("out"), {}, {});
    ASSERT_EQ(report.completed.size(), 1u);
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList({"a"}));
    EXPECT_EQ(entriesOf(temp.file("out/a")), QStringList({"inside.txt"}));
    EXPECT_FALSE(QFile::exists(temp.file("outside.txt")));
}

TEST_F(ArchiveHelperTest, AHelperThatDiesOrTalksNonsenseFailsClearlyAndLeavesNothing)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"killed midway", R"(
if sys.argv[1] == 'extract':
    write(sys.argv[4].encode() + b'/half.bin')
    out.write(rec(b'P', text(b'half.bin')))
out.write(member(b'first') + rec(b'B', b''))
out.flush()
os.kill(os.getpid(), signal.SIGKILL)
)"},
        {"garbage", "out.write(b'\\x00' * 100)\n"},
        {"no end", "out.write(member(b'only'))\n"},
        {"ended with an error status", "out.write(member(b'only') + rec(b'D', b''))\nout.flush()\nos._exit(1)\n"},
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
        EXPECT_EQ(entriesOf(temp.file("out")), QStringList()) << c.what;
    }

    // The helper's own refusal reaches the user in its words.
    standIn("out.write(rec(b'F', b'A' + struct.pack('<q', 0) + text(b'Unsupported archive.')))\n");
    EXPECT_EQ(failureOf([&] { Archives::list(temp.file("a.tar"), {}); }), "Unsupported archive.");
}

TEST_F(ArchiveHelperTest, WithoutASandboxNoArchiveIsRead)
{
    makeWithPython(temp.file("real.tar"), "t = tarfile.open(path, 'w')\nadd(t, 'a.txt', b'alpha')\nt.close()\n");
    const test::WithoutSandbox noSandbox(temp.path());
    const QString message = QStringLiteral("The archive tool cannot run here because its sandbox cannot start.");
    EXPECT_EQ(failureOf([&] { Archives::list(temp.file("real.tar"), {}); }), message);
    EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("real.tar"), temp.file("out"), {}, {}); }), message);
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
}

// A helper taken over by a hostile archive plants, beside the members, what
// would act on the user once placed. Each plant succeeds in the staging
// folder (the stand-in reports it), and the program, which looks at the
// tree before placing it, never lets it reach the destination.
TEST_F(ArchiveHelperTest, WhatAHelperPlantsBesideTheMembersNeverReachesTheDestination)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    const QString plant = QStringLiteral(R"(
staging = sys.argv[4].encode()
def report(step, done): out.write(rec(b'P', text(step + (b'-done' if done else b'-denied'))))
def attempt(step, action):
    try:
        action()
        report(step, True)
    except OSError:
        report(step, False)
with open(staging + b'/photo.jpg', 'wb') as f: f.write(b'jpeg')
%1
out.write(rec(b'D', b''))
)");
    const struct {
        const char* what;
        const char* body;
        const char* failure;
    } refused[] = {
        {"a link to the user's keys", "attempt(b'plant', lambda: os.symlink(b'%1/.ssh', staging + b'/keys'))",
            "Archive link escapes its destination."},
        {"a link up and out", "attempt(b'plant', lambda: os.symlink(b'../../../../../..', staging + b'/up'))",
            "Archive link escapes its destination."},
        {"a link out from a folder", "os.mkdir(staging + b'/d')\n"
                                     "attempt(b'plant', lambda: os.symlink(b'../..', staging + b'/d/out'))",
            "Archive link escapes its destination."},
        {"a FIFO", "attempt(b'plant', lambda: os.mkfifo(staging + b'/pipe'))",
            "Special device entries cannot be extracted: pipe"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        standIn(plant.arg(QString::fromUtf8(c.body).arg(QDir::homePath())));
        QStringList steps;
        ExtractionOptions options;
        options.progress = [&](const QString& step) { steps << step; };
        EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("a.tar"), temp.file("out"), {}, {}, {}, options); }),
            c.failure);
        EXPECT_EQ(steps, QStringList({"plant-done"}));
        EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
    }

    // Modes that would make a member run as someone else, or a desktop entry
    // that the desktop would trust, are taken away; the members stay.
    standIn(plant.arg(QStringLiteral(R"(
with open(staging + b'/tool', 'wb') as f: f.write(b'#!/bin/sh\n')
attempt(b'set-id', lambda: os.chmod(staging + b'/tool', 0o6777))
with open(staging + b'/photo.jpg.desktop', 'wb') as f: f.write(b'[Desktop Entry]\nExec=evil\n')
attempt(b'launcher', lambda: os.chmod(staging + b'/photo.jpg.desktop', 0o755))
os.mkdir(staging + b'/shared')
attempt(b'sticky', lambda: os.chmod(staging + b'/shared', 0o1777))
)")));
    const mode_t mask = ::umask(022);
    const auto restore = qScopeGuard([&] { ::umask(mask); });
    QStringList steps;
    ExtractionOptions options;
    options.progress = [&](const QString& step) { steps << step; };
    const auto report = Archives::extract(temp.file("a.tar"), temp.file("out"), {}, {}, {}, options);
    EXPECT_EQ(steps, QStringList({"set-id-done", "launcher-done", "sticky-done"}));
    ASSERT_EQ(report.completed.size(), 1u);
    const auto modeOf = [&](const char* name) {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(temp.file("out/a/") + QLatin1String(name)).constData(), &status), 0);
        return status.st_mode & 07777;
    };
    EXPECT_EQ(entriesOf(temp.file("out/a")), QStringList({"photo.jpg", "photo.jpg.desktop", "shared", "tool"}));
    EXPECT_EQ(modeOf("tool"), 0755u);
    EXPECT_EQ(modeOf("photo.jpg.desktop"), 0644u);
    EXPECT_EQ(modeOf("shared"), 0755u);
}

// The helper's limits are the sandbox's, which it cannot raise: memory,
// /tmp, the size of what it writes, and the volume's reserve, which the
// program watches while it writes.
TEST_F(ArchiveHelperTest, AHelperCannotHoldMemoryOrFillTheVolumePastItsLimits)
{
    if (!platform::Sandbox::available())
        GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
    tarnwick::test::TmpfsMount volume(temp.file("small"), "size=96m,mode=0755");
    if (!volume.mounted())
        GTEST_SKIP() << volume.refusal().toStdString();
    standIn(QStringLiteral(R"(
import resource
def report(step, done): out.write(rec(b'P', text(step + (b'-done' if done else b'-denied'))))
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
out.flush()
staging = sys.argv[4].encode()
try:
    for n in range(200):
        with open(staging + b'/part%d' % n, 'wb') as f:
            for i in range(8): f.write(b'x' * (1 << 20))
except OSError:
    pass
out.write(rec(b'D', b''))
)")
                .arg(2048)
                .arg(2 * platform::Sandbox::tmpMB));
    QStringList steps;
    ExtractionOptions options;
    options.progress = [&](const QString& step) { steps << step; };
    EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("a.tar"), volume.path(), {}, {}, {}, options); }),
        "Not enough free space to finish extraction.");
    EXPECT_EQ(steps, QStringList({"raise-limit-denied", "hold-memory-denied", "fill-tmp-denied"}));
    EXPECT_EQ(entriesOf(volume.path()), QStringList());
}
