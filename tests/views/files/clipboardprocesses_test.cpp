// The clipboard between two processes on a real X server: a cut written by
// one is read as a cut by the other, as other file managers read it, and the
// writer sees the reader's answer as a change.

#include "model/modeltesting.h"

#include "views/dialogs/desktopservices.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>

#include <poll.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const std::vector<QUrl> cutUrls{QUrl::fromLocalFile(u"/tmp/a b.txt"_qs), QUrl::fromLocalFile(u"/tmp/ü"_qs)};
const std::vector<QUrl> answerUrls{QUrl::fromLocalFile(u"/tmp/answer"_qs)};

// The children run on the X server the parent started, not offscreen.
void makeApplication()
{
    static int argc = 1;
    static char name[] = "tarnwick-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    new QApplication(argc, argv);
}

} // namespace

TEST(ClipboardProcessesTest, ACutCrossesToAnotherProcessAndItsAnswerComesBack)
{
    if (qEnvironmentVariableIsSet("TARNWICK_CLIPBOARD_ROLE"))
        GTEST_SKIP() << "the parent of the two processes";
    ensureCoreApplication();
    const QString program = QCoreApplication::applicationFilePath();
    const QString fifo = QDir::tempPath() + u"/tarnwick-clipboard-"_qs + QString::number(::getpid());
    // The writer says "ready" on descriptor 3 once it owns the clipboard;
    // the reader starts only then.
    // Descriptor 4 of the writer stays open while it lives; the reader
    // serves its answer until it reads the end of it.
    const QString script = uR"(mkfifo "$3" "$3.end" || exit 2
TARNWICK_CLIPBOARD_ROLE=writer "$1" --gtest_filter="$2.Writer" 3>"$3" 4<>"$3.end" &
read ready < "$3"
TARNWICK_CLIPBOARD_ROLE=reader "$1" --gtest_filter="$2.Reader" 4<"$3.end"; read=$?
wait $!; written=$?
rm -f "$3" "$3.end"
[ $read = 0 ] && [ $written = 0 ])"_qs;
    const CommandOutput run = runCommand(u"/usr/bin/xvfb-run"_qs,
        {u"-a"_qs, u"-s"_qs, u"-noreset -screen 0 1280x1024x24"_qs, u"/bin/sh"_qs, u"-c"_qs, script, u"sh"_qs, program, u"ClipboardProcessesTest"_qs, fifo}, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput.toStdString() << run.standardError.toStdString();
}

TEST(ClipboardProcessesTest, Writer)
{
    if (qgetenv("TARNWICK_CLIPBOARD_ROLE") != "writer")
        GTEST_SKIP() << "runs as a child of the two-process test";
    makeApplication();
    views::SystemPasteboard pasteboard;
    pasteboard.writeUrls(cutUrls, true);
    const int written = pasteboard.changeCount();
    ASSERT_EQ(::write(3, "ready\n", 6), 6);
    ::close(3);
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() > written; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return pasteboard.fileUrls() == answerUrls; }, 10000));
    EXPECT_FALSE(pasteboard.holdsCut());
}

TEST(ClipboardProcessesTest, Reader)
{
    if (qgetenv("TARNWICK_CLIPBOARD_ROLE") != "reader")
        GTEST_SKIP() << "runs as a child of the two-process test";
    makeApplication();
    views::SystemPasteboard pasteboard;
    ASSERT_TRUE(waitUntil([&] { return pasteboard.fileUrls() == cutUrls; }, 10000));
    EXPECT_TRUE(pasteboard.holdsCut());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(u"x-special/gnome-copied-files"_qs),
        "cut\n" + cutUrls[0].toEncoded() + '\n' + cutUrls[1].toEncoded());
    // Another file manager's copy, answered back.
    auto* answer = new QMimeData;
    answer->setUrls({answerUrls.front()});
    answer->setData(u"x-special/gnome-copied-files"_qs, "copy\n" + answerUrls.front().toEncoded());
    QGuiApplication::clipboard()->setMimeData(answer);
    // The answer lives in this process: serve it until the writer, which
    // holds the other end of descriptor 4, is gone.
    ASSERT_TRUE(waitUntil(
        [] {
            pollfd end{4, POLLIN, 0};
            char byte;
            return ::poll(&end, 1, 0) == 1 && ::read(4, &byte, 1) == 0;
        },
        60000));
}
