#include "platform/helperchild.h"

#include "support/testsupport.h"

#include <QFile>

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
