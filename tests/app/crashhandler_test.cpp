#include "app/appreport.h"
#include "app/crashhandler.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <csignal>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <thread>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

const CrashIdentity identity{QStringLiteral("com.pelmo.tarnwick"), QStringLiteral("0.1.0"), QStringLiteral("7")};

// Writes into a page that may not be written: a real fault, not a sent signal.
[[gnu::noinline]] void faultNow()
{
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// Recurses until the thread's stack runs out; the array keeps each frame
// large and the use after the call keeps it from becoming a loop.
[[gnu::noinline]] int overflowStack(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return overflowStack(depth + 1) + frame[0];
}

std::uintptr_t programBase()
{
    std::uintptr_t base = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1;
        },
        &base);
    return base;
}

QStringList reportsIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class CrashHandlerTest : public test::TempFolderTest {};

TEST_F(CrashHandlerTest, AFaultingChildLeavesOneOwnerOnlyReportThatReadsBack)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            CrashHandler::install(identity);
            faultNow();
        },
        ::testing::KilledBySignal(SIGSEGV), "");

    const QString folder = CrashHandler::reportFolder();
    const QStringList names = reportsIn(folder);
    ASSERT_EQ(names.size(), 1) << names.join(u' ').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Tarnwick-\\d{4}-\\d\\d-\\d\\d-\\d{6}-\\d+\\.ips$"))
                    .match(names.first())
                    .hasMatch());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + u'/' + names.first()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const auto report = AppReport::recentCrash(folder, identity.bundleIdentifier, QDateTime::currentDateTimeUtc().addSecs(-60));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, u"crash");
    const QStringList lines = report->details.split(u'\n');
    ASSERT_GE(lines.size(), 4) << report->details.toStdString();
    EXPECT_EQ(lines[0], u"Vostrel 0.1.0 (7)");
    EXPECT_EQ(lines[1], operatingSystemVersion());
    EXPECT_TRUE(lines[1].startsWith(u"Linux "));
    EXPECT_EQ(lines[2], u"SEGV_ACCERR · SIGSEGV");
    // The first frame is the faulting function of this program, by its build-id.
    const QRegularExpression frame(QStringLiteral("^([0-9A-F]{16,128}) \\+0x([0-9a-f]+)$"));
    const auto first = frame.match(lines[3]);
    ASSERT_TRUE(first.hasMatch()) << lines[3].toStdString();
    const std::uintptr_t function = std::uintptr_t(&faultNow) - programBase();
    const std::uintptr_t offset = first.captured(2).toULongLong(nullptr, 16);
    EXPECT_GE(offset, function);
    EXPECT_LT(offset, function + 256);
}

TEST_F(CrashHandlerTest, AnAbortIsReportedAsItsSignal)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            CrashHandler::install(identity);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const auto report = AppReport::recentCrash(
        CrashHandler::reportFolder(), identity.bundleIdentifier, QDateTime::currentDateTimeUtc().addSecs(-60));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->details.split(u'\n').value(2), u"SI_TKILL · SIGABRT");
}

TEST_F(CrashHandlerTest, AStackOverflowOnAWorkerThreadIsReported)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            CrashHandler::install(identity);
            std::thread worker([] { overflowStack(0); });
            worker.join();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const auto report = AppReport::recentCrash(
        CrashHandler::reportFolder(), identity.bundleIdentifier, QDateTime::currentDateTimeUtc().addSecs(-60));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->details.split(u'\n').value(2).endsWith(u" · SIGSEGV")) << report->details.toStdString();
}

} // namespace
