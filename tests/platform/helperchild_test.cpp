#include "platform/helperchild.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

class HelperChildTest : public test::TempFolderTest {
protected:
    FileDescriptor openInput()
    {
        return FileDescriptor(::open(QFile::encodeName(input).constData(), O_RDONLY | O_CLOEXEC));
    }

    // What a decoder taken over by its file would try, as one line of results.
    QByteArray attempts(int descriptor)
    {
        QByteArray said;
        char first = 0;
        said += ::pread(descriptor, &first, 1, 0) == 1 && first == 'p' ? "read " : "no-read ";
        const QByteArray reopened = "/proc/self/fd/" + QByteArray::number(descriptor);
        const int writable = ::open(reopened.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        said += writable >= 0 ? "reopened " : "no-reopen ";
        if (writable >= 0)
            ::close(writable);
        const int planted = ::open(QFile::encodeName(temp.file(QStringLiteral("planted"))).constData(),
            O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        said += planted >= 0 ? "created " : "no-create ";
        if (planted >= 0)
            ::close(planted);
        char request = 0;
        said += ::read(STDIN_FILENO, &request, 1) >= 0 ? "stdin " : "no-stdin ";
        said += ::kill(::getppid(), 0) == 0 ? "signal" : "no-signal";
        return said;
    }

    QString input = temp.file(QStringLiteral("photo.png"));
};

} // namespace

// The child alone holds its input and a channel of its own; taken over, it
// can read that input and nothing else: no reopening it for writing, no new
// file, no request meant for another, no signal to the helper. The same
// steps in the test itself succeed, so the refusals are the child's.
TEST_F(HelperChildTest, AChildHoldsOnlyItsInputAndCanChangeNothing)
{
    test::writeFile(input, "png");
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const FileDescriptor readEnd(pipeEnds[0]);
    const FileDescriptor writeEnd(pipeEnds[1]);
    // Outside a child, standard input is a pipe that holds a byte.
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
    ASSERT_EQ(::dup2(readEnd.get(), STDIN_FILENO), STDIN_FILENO);
    {
        FileDescriptor outside = openInput();
        EXPECT_EQ(attempts(outside.get()), QByteArrayLiteral("read reopened created stdin signal"));
    }
    ASSERT_TRUE(QFile::remove(temp.file(QStringLiteral("planted"))));

    FileDescriptor held = openInput();
    const int descriptor = held.get();
    std::vector<FileDescriptor> handed;
    handed.push_back(std::move(held));
    QList<HelperMessage> passed;
    const auto outcome = HelperChild::run(
        [&] { return HelperWire::write(STDOUT_FILENO, { 'A', attempts(descriptor) }); }, std::move(handed),
        [&](const HelperMessage& message) {
            passed << message;
            return true;
        });
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);

    EXPECT_TRUE(outcome.clean);
    ASSERT_EQ(passed.size(), 1);
    EXPECT_EQ(passed[0].kind, 'A');
    EXPECT_EQ(passed[0].bytes, QByteArrayLiteral("read no-reopen no-create no-stdin no-signal"));
    EXPECT_EQ(test::readFile(input), QByteArrayLiteral("png"));
    EXPECT_FALSE(QFile::exists(temp.file(QStringLiteral("planted"))));
    // Handed over: the helper keeps no copy.
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

// Every message of a stream is passed in order; a child that crashes, one
// that announces more than a message may hold, and one whose message the
// helper refuses all end unclean, and none of them is left running.
TEST_F(HelperChildTest, MessagesPassInOrderAndAChildThatGoesWrongEndsUnclean)
{
    struct Case {
        const char* name;
        std::function<bool()> decode;
        int passed;
        bool clean;
        bool refuse;
    };
    const auto writeRaw = [](const QByteArray& bytes) { return ::write(STDOUT_FILENO, bytes.constData(), bytes.size()) == bytes.size(); };
    const Case cases[] = {
        { "stream",
            [] {
                return HelperWire::write(STDOUT_FILENO, { 'H', "1" }) && HelperWire::write(STDOUT_FILENO, { 'D', "2" })
                    && HelperWire::write(STDOUT_FILENO, { 'E', {} });
            },
            3, true, false },
        { "crash", [] { HelperWire::write(STDOUT_FILENO, { 'H', "1" }); std::abort(); return true; }, 1, false, false },
        { "failure", [] { return false; }, 0, false, false },
        // 'D' announcing 2 GiB, then writing on for ever.
        { "oversized",
            [&] {
                const char header[] = { 'D', 0, 0, 0, char(0x80) };
                writeRaw(QByteArray(header, 5));
                for (;;)
                    writeRaw(QByteArray(4096, 'z'));
                return true;
            },
            0, false, false },
        { "refused",
            [] {
                for (;;)
                    HelperWire::write(STDOUT_FILENO, { 'D', QByteArray(1024, 'y') });
                return true;
            },
            0, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray kinds;
        const auto outcome = HelperChild::run(c.decode, {}, [&](const HelperMessage& message) {
            if (c.refuse)
                return false;
            kinds += message.kind;
            return true;
        });
        EXPECT_EQ(outcome.passed, c.passed);
        EXPECT_EQ(outcome.clean, c.clean);
        if (QByteArray(c.name) == "stream") {
            EXPECT_EQ(kinds, QByteArrayLiteral("HDE"));
        }
    }
}

namespace {

// The descriptors open in the calling process, as "1 2 3".
QByteArray openDescriptors()
{
    QByteArray open;
    for (int descriptor = 0; descriptor < 1024; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) != -1)
            open += (open.isEmpty() ? "" : " ") + QByteArray::number(descriptor);
    return open;
}

// The ids of this process's children, zombies included.
QByteArrayList children()
{
    QByteArrayList ids;
    for (const QString& thread : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids += test::readFile(QStringLiteral("/proc/self/task/%1/children").arg(thread)).split(' ');
    ids.removeAll(QByteArray());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// A child forked ahead, while another decodes, holds its own channel and
// its own input and nothing the helper held at the fork: not the program's
// socket, not the other child's channel or input. It gets exactly the
// request it was handed, can be handed no second one, and can change and
// signal nothing, as a child forked for its input. Its first message is
// its answer; whatever it writes after that reaches no one.
TEST_F(HelperChildTest, AChildForkedAheadHoldsOnlyItsOwnChannelAndInput)
{
    const QString files[] = { temp.file(QStringLiteral("first.png")), temp.file(QStringLiteral("second.png")) };
    test::writeFile(files[0], "png first");
    test::writeFile(files[1], "png second");
    bool prepared = false;
    const auto report = [&](const HelperMessage& request, int descriptor) {
        char head[16] {};
        const ssize_t n = ::pread(descriptor, head, sizeof head, 0);
        HelperWire::write(STDOUT_FILENO,
            { request.kind,
                request.bytes + " | " + QByteArray(head, n > 0 ? int(n) : 0) + " | " + openDescriptors() + " | "
                    + QByteArray::number(descriptor) + " | " + attempts(descriptor) + (prepared ? " | prepared" : "") });
        HelperWire::write(STDOUT_FILENO, { 'X', "a second answer" });
    };
    const auto prepare = [&] { prepared = true; };
    HelperChild::Ahead first(prepare, report);
    ASSERT_TRUE(first.waiting());
    input = files[0];
    ASSERT_TRUE(first.hand({ 'A', "one" }, openInput()));
    // Forked while the helper holds the first child's channel.
    HelperChild::Ahead second(prepare, report);
    input = files[1];
    ASSERT_TRUE(second.hand({ 'B', "two" }, openInput()));
    EXPECT_FALSE(second.hand({ 'C', "three" }, openInput())) << "a second request reached the child";
    EXPECT_TRUE(second.answering(std::chrono::seconds(20)));

    const auto secondAnswer = second.answer();
    const auto firstAnswer = first.answer();
    EXPECT_FALSE(first.waiting());
    EXPECT_FALSE(first.answer()) << "one answer per child";
    ASSERT_TRUE(firstAnswer && secondAnswer);
    // Standard error, the channel as standard output, the input.
    const auto expected = [](const char* request, const char* head) {
        return QByteArray(request) + " | " + head
            + " | 1 2 3 | 3 | read no-reopen no-create no-stdin no-signal | prepared";
    };
    EXPECT_EQ(secondAnswer->kind, 'B');
    EXPECT_EQ(secondAnswer->bytes, expected("two", "png second"));
    EXPECT_EQ(firstAnswer->kind, 'A');
    EXPECT_EQ(firstAnswer->bytes, expected("one", "png first"));
    for (const QString& file : files)
        EXPECT_TRUE(test::readFile(file).startsWith("png"));
    EXPECT_FALSE(prepared) << "prepared in the child, not here";
}

// A child that ends without an answer gives none; one answered is killed
// and its exit collected by the next fork; one never handed a request ends
// with its owner. None is left behind, nor as a zombie.
TEST_F(HelperChildTest, AChildForkedAheadEndsAndIsCollected)
{
    test::writeFile(input, "png");
    const QByteArrayList before = children();
    const auto state = [](pid_t pid) {
        const QByteArray stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.isEmpty() ? '-' : stat.mid(stat.lastIndexOf(')') + 2, 1).at(0);
    };
    {
        HelperChild::Ahead silent({}, [](const HelperMessage&, int) { ::_exit(3); });
        ASSERT_TRUE(silent.hand({ 'A', {} }, openInput()));
        EXPECT_FALSE(silent.answer());
    }
    HelperChild::Ahead answered({}, [](const HelperMessage&, int) {
        HelperWire::write(STDOUT_FILENO, { 'A', "done" });
        ::pause();
    });
    const pid_t pid = answered.pid();
    ASSERT_TRUE(answered.hand({ 'A', {} }, openInput()));
    const auto answer = answered.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, QByteArrayLiteral("done"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return state(pid) == 'Z'; }, 20000)) << "killed after its answer";
    {
        HelperChild::Ahead unused({}, [](const HelperMessage&, int) {});
        ASSERT_TRUE(unused.waiting());
        EXPECT_EQ(state(pid), '-') << "collected by the next fork";
        EXPECT_TRUE(children().contains(QByteArray::number(unused.pid())));
    }
    for (const QByteArray& child : children())
        EXPECT_TRUE(before.contains(child)) << child.toStdString();
}
