/*
 * Records a fatal signal in a report file, with the work split between preparation that may
 * allocate and a handler that formats into storage set aside beforehand. install() fills the one
 * Prepared object with folder, header and image table, and only then registers
 * handleFatalSignal(). On a fault, writeReport() turns the backtrace into image offsets, writes
 * them between the prepared JSON pieces, and the signal is raised again under its default action.
 * refreshImages() rebuilds the table the handler is not reading and publishes it through an atomic
 * index. The pthread_create at the end wraps thread starts once install() has set threadStacks;
 * threads started earlier keep the stack setup they have.
 */
#include "app/crashhandler.h"

#include "platform/appfolders.h"
#include "platform/paths.h"

#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <pthread.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace tarnwick::app {
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int maxFrames = 128;
constexpr int maxImages = 512;

// The half-open span [start, end) from an image's lowest to its highest loaded segment. Reported
// offsets count from base, the load bias, which is not always start: with base 0x1000 and a lowest
// segment at 0x200, start is 0x1200.
struct ImageRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintptr_t base = 0;
};

// One table of loaded images; two exist so that a refresh fills the one the
// handler is not reading and then switches.
struct ImageTable {
    // Entry i here and element i of usedImagesJson describe the same image; the imageIndex in a
    // report relies on that.
    ImageRange ranges[maxImages];
    int count = 0;
    std::string usedImagesJson; // written outside the handler only
};

// Storage is reserved here ahead of time because the handler can neither allocate nor count on
// much room on its stack.
struct Prepared {
    std::string folder;     // report folder, no trailing slash
    std::string header;     // the header line, without its line feed
    ImageTable tables[2];
    // Index of the table the handler reads, 0 or 1; the other one is the spare that
    // refreshImages() may overwrite.
    std::atomic<int> active{0};
    void* frames[maxFrames];
    char path[4096];
    char buffer[256];
};

Prepared* prepared = nullptr; // made once, never freed: the handler may run at exit
// Taken by the first fatal signal and never cleared, so one process writes at most one report.
std::atomic_flag handling = ATOMIC_FLAG_INIT;
// Set once the handler is installed: threads started from then on get an
// alternate signal stack of their own.
std::atomic<bool> threadStacks{false};

// --- pieces the handler uses: no allocation, no locks -----------------------

void writeAll(int fd, const char* data, std::size_t size)
{
    // write() may take only part of the data, so the loop goes on from where it stopped, and a
    // call interrupted by a signal is simply repeated.
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Any other error leaves the report cut short; a handler has nobody to tell.
            return;
        }
        data += written;
        size -= std::size_t(written);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Formats value in the given base (10 or 16, lower case) into out; returns
// the length. out holds at least 24 bytes.
int formatNumber(std::uint64_t value, unsigned base, char* out)
{
    // The largest 64-bit value has 20 decimal digits, so 24 bytes also hold the terminating null
    // in out.
    char reversed[24];
    int length = 0;
    // The body runs at least once so that 0 becomes "0" and not an empty text. Digits come out
    // lowest first: 407 is stored as 7, 0, 4 and turned round below.
    do {
        const unsigned digit = unsigned(value % base);
        reversed[length++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    for (int i = 0; i < length; ++i)
        out[i] = reversed[length - 1 - i];
    out[length] = '\0';
    return length;
}

void writeNumber(int fd, std::uint64_t value)
{
    char digits[24];
    writeAll(fd, digits, std::size_t(formatNumber(value, 10, digits)));
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "SIGUNKNOWN";
    }
}

// The kind of the signal (its si_code), as the system names it.
const char* signalKind(int signal, int code)
{
    // These codes mean the same for whichever signal carries them, so they are tested before the
    // tables that depend on the signal.
    switch (code) {
    case SI_USER: return "SI_USER";
    case SI_KERNEL: return "SI_KERNEL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    default: break;
    }
    static const char* const segv[] = {"SEGV_MAPERR", "SEGV_ACCERR", "SEGV_BNDERR", "SEGV_PKUERR"};
    static const char* const bus[] = {"BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR", "BUS_MCEERR_AR", "BUS_MCEERR_AO"};
    static const char* const ill[] = {
        "ILL_ILLOPC", "ILL_ILLOPN", "ILL_ILLADR", "ILL_ILLTRP", "ILL_PRVOPC", "ILL_PRVREG", "ILL_COPROC", "ILL_BADSTK"};
    static const char* const fpe[] = {
        "FPE_INTDIV", "FPE_INTOVF", "FPE_FLTDIV", "FPE_FLTOVF", "FPE_FLTUND", "FPE_FLTRES", "FPE_FLTINV", "FPE_FLTSUB"};
    static const char* const trap[] = {"TRAP_BRKPT", "TRAP_TRACE", "TRAP_BRANCH", "TRAP_HWBKPT"};
    // The tables follow the system's numbering, which starts at 1: SIGSEGV with code 2 gives
    // segv[1], "SEGV_ACCERR". The count passed in must match the table's length, as it is the only
    // bound on the index.
    auto pick = [code](const char* const* names, int count) -> const char* {
        return code >= 1 && code <= count ? names[code - 1] : "SI_OTHER";
    };
    switch (signal) {
    case SIGSEGV: return pick(segv, 4);
    case SIGBUS: return pick(bus, 5);
    case SIGILL: return pick(ill, 8);
    case SIGFPE: return pick(fpe, 8);
    case SIGTRAP: return pick(trap, 4);
    case SIGSYS: return code == 1 ? "SYS_SECCOMP" : "SI_OTHER";
    default: return "SI_OTHER";
    }
}

// Gives the address of the interrupted instruction, not the memory address it tried to reach. The
// result is 0 without a context or on another processor type; writeReport() then finds no matching
// frame and keeps the whole backtrace.
std::uintptr_t faultingAddress(void* context)
{
    const auto* user = static_cast<const ucontext_t*>(context);
    if (!user)
        return 0;
#if defined(__x86_64__)
    return std::uintptr_t(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(user->uc_mcontext.pc);
#else
    return 0;
#endif
}

// "Tarnwick-YYYY-MM-DD-HHMMSS-<pid>.ips" in the report folder, from the
// clock alone (gmtime is not safe here).
void composePath(char* out, std::size_t capacity)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Worked example in UTC: 1700000000 seconds are 19675 days and a rest of 80000 seconds, which
    // ends up as 2023-11-14 and 221320 in the file name.
    std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // The shift above moves day 0 to 1 March of year 0, so a leap day falls at the end of a
    // counted year. 146097 is the number of days in 400 years. Day 19675 becomes 739143, which is
    // era 5 and day 8658 of it.
    const std::int64_t era = days / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365: (8658 - 5 + 0 - 0) / 365 is year 23 of the
    // era, and the next line leaves day 258 of that year.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are counted from March, and 153 is the length of five of them in a row. Day 258 gives
    // index 8, then day 14 and month 11.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Indexes 10 and 11 are January and February. They belong to the next calendar year, hence the
    // 1 added to the year below.
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    std::size_t length = 0;
    // Stops one byte before capacity, so the terminating null fits; a path that is too long is cut
    // without notice.
    auto append = [&](const char* text) {
        while (*text && length + 1 < capacity)
            out[length++] = *text++;
    };
    // Width is a minimum: 7 with width 2 becomes "07", while a longer number is written whole.
    auto appendPadded = [&](std::int64_t value, int width) {
        char digits[24];
        int count = formatNumber(std::uint64_t(value), 10, digits);
        for (int i = count; i < width; ++i)
            append("0");
        append(digits);
    };
    append(prepared->folder.c_str());
    append("/Tarnwick-");
    appendPadded(year, 4);
    append("-");
    appendPadded(month, 2);
    append("-");
    appendPadded(day, 2);
    append("-");
    appendPadded(rest / 3600, 2);
    appendPadded(rest / 60 % 60, 2);
    appendPadded(rest % 60, 2);
    append("-");
    // The process id keeps apart two instances that crash in the same second.
    appendPadded(::getpid(), 1);
    append(".ips");
    out[length] = '\0';
}

// Needs prepared to be set, which the caller checks. The JSON is streamed piece by piece instead
// of being built in memory, so the order of the writes is the format.
void writeReport(int signal, const siginfo_t* info, void* context)
{
    Prepared& state = *prepared;
    // A stack deeper than maxFrames loses its outermost callers; the frames nearest the fault come
    // first and are kept.
    const int frameCount = ::backtrace(state.frames, maxFrames);
    // Skip the handler's own frames: start at the interrupted instruction.
    int first = 0;
    // If no frame equals the interrupted instruction, first stays 0 and the handler's own frames
    // are reported too, which is better than losing the trace.
    const std::uintptr_t pc = faultingAddress(context);
    for (int i = 0; i < frameCount; ++i)
        if (std::uintptr_t(state.frames[i]) == pc) {
            first = i;
            break;
        }

    composePath(state.path, sizeof state.path);
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so an
    // existing file is never overwritten. In that case no report is written.
    const int fd = ::open(state.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Read once, so that the indexes written below and the usedImages list come from the same
    // table even if a refresh switches tables meanwhile. Acquire pairs with the release store in
    // refreshImages().
    const ImageTable& images = state.tables[state.active.load(std::memory_order_acquire)];

    writeAll(fd, state.header.data(), state.header.size());
    writeText(fd, "\n{\"exception\":{\"signal\":\"");
    writeText(fd, signalName(signal));
    writeText(fd, "\",\"type\":\"");
    writeText(fd, signalKind(signal, info ? info->si_code : SI_USER));
    writeText(fd, "\"},\"faultingThread\":0,\"threads\":[{\"frames\":[");
    for (int i = first; i < frameCount; ++i) {
        const std::uintptr_t address = std::uintptr_t(state.frames[i]);
        if (i != first)
            writeText(fd, ",");
        writeText(fd, "{");
        // An address of 0x5123 in an image with base 0x5000 is written as offset 291, in decimal.
        // An address inside no known image leaves an empty object, which keeps its place in the
        // frame list.
        for (int image = 0; image < images.count; ++image) {
            const ImageRange& range = images.ranges[image];
            if (address >= range.start && address < range.end) {
                writeText(fd, "\"imageIndex\":");
                writeNumber(fd, std::uint64_t(image));
                writeText(fd, ",\"imageOffset\":");
                writeNumber(fd, std::uint64_t(address - range.base));
                break;
            }
        }
        writeText(fd, "}");
    }
    writeText(fd, "]}],\"usedImages\":");
    writeAll(fd, images.usedImagesJson.data(), images.usedImagesJson.size());
    writeText(fd, "}\n");
    ::fsync(fd);
    ::close(fd);
}

void handleFatalSignal(int signal, siginfo_t* info, void* context)
{
    // The handler returns to the interrupted code before the pending signal takes effect, so errno
    // is put back as it was.
    const int savedErrno = errno;
    // A second fault (in the handler, or on another thread meanwhile) ends
    // the process the ordinary way.
    if (!handling.test_and_set() && prepared)
        writeReport(signal, info, context);
    // The default action must be back before raise(), or the raised signal would enter this
    // handler again.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    errno = savedErrno;
    // Pending until the handler returns, then it ends the process the way the
    // original signal would have (also for a trap, which would not recur).
    ::raise(signal);
}

// --- preparation, outside the handler ----------------------------------------

std::string jsonText(const QString& text)
{
    std::string out = "\"";
    // The output is plain printable ASCII: quotes and backslashes are escaped, and each other
    // UTF-16 unit becomes '?', so a character made of a surrogate pair yields two. No control
    // character can break the one-line header.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u >= 0x20 && u < 0x7f) {
            out += char(u);
        } else {
            out += '?';
        }
    }
    return out + "\"";
}

// Walks the notes of an image already mapped in memory and returns its build-id in lower-case hex,
// or an empty text when it has none.
QString buildIdOf(const dl_phdr_info* info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        const auto* cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        const unsigned char* end = cursor + header.p_memsz;
        // A note is read only when its fixed header fits into the rest of the segment.
        while (cursor + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(cursor);
            const unsigned char* name = cursor + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to a multiple of 4 bytes: a length of 5 takes up
            // 8.
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            const unsigned char* next = desc + ((note->n_descsz + 3) & ~3u);
            // A note claiming to reach past the segment ends the walk of this segment, before its
            // contents are used.
            if (next > end)
                break;
            // The name length of 4 counts the null after "GNU".
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                return QString::fromLatin1(
                    QByteArray(reinterpret_cast<const char*>(desc), int(note->n_descsz)).toHex());
            cursor = next;
        }
    }
    return {};
}

// Called by dl_iterate_phdr() for one image at a time. Returning nonzero stops the iteration,
// which happens once the table is full; images after that appear as empty frames.
int collectImage(dl_phdr_info* info, size_t, void* data)
{
    auto* table = static_cast<ImageTable*>(data);
    if (table->count >= maxImages)
        return 1;
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        low = std::min<std::uintptr_t>(low, header.p_vaddr);
        high = std::max<std::uintptr_t>(high, header.p_vaddr + header.p_memsz);
    }
    // An image without a loadable segment takes no index and no list entry.
    if (high == 0)
        return 0;
    // The program itself comes first with an empty name; it is "Tarnwick" in
    // reports, whatever its file is called. Libraries show their file name.
    const bool main = table->count == 0 && (!info->dlpi_name || !*info->dlpi_name);
    QString name = main ? QStringLiteral("Tarnwick") : QString::fromLocal8Bit(info->dlpi_name).section(u'/', -1);
    if (name.isEmpty())
        name = QStringLiteral("unknown");
    ImageRange& range = table->ranges[table->count];
    range.base = info->dlpi_addr;
    range.start = info->dlpi_addr + low;
    range.end = info->dlpi_addr + high;
    if (table->count > 0)
        table->usedImagesJson += ',';
    table->usedImagesJson += "{\"name\":" + jsonText(name) + ",\"uuid\":" + jsonText(buildIdOf(info)) + "}";
    // Raised only after both the range and the JSON entry are in place, which keeps their
    // positions equal.
    ++table->count;
    return 0;
}

// --- an alternate signal stack on every thread ------------------------------

std::size_t alternateStackSize() { return std::max<std::size_t>(SIGSTKSZ, 64 * 1024); }

// A thread's alternate signal stack, for as long as the thread runs: without
// one, a thread that overflows its stack cannot run the handler at all.
class ThreadSignalStack {
public:
    ThreadSignalStack()
    {
        // A stack already given to the thread (a sanitizer's) is kept.
        stack_t current{};
        // A null first argument only queries. On this early return m_memory stays null, so the
        // destructor leaves the existing stack alone.
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        void* memory = ::mmap(nullptr, alternateStackSize(), PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = alternateStackSize();
        if (::sigaltstack(&stack, nullptr) == 0)
            m_memory = memory;
        else
            ::munmap(memory, alternateStackSize());
    }
    ~ThreadSignalStack()
    {
        if (!m_memory)
            return;
        // The stack is switched off before its memory is unmapped, so the kernel never holds a
        // pointer to unmapped pages.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, alternateStackSize());
    }
    // A copy would unmap the same memory twice.
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* m_memory = nullptr;
};

// Carries the caller's routine and argument to the new thread on the heap. The new thread frees
// it; if creation fails, pthread_create does.
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* startWithSignalStack(void* data)
{
    // Copied and freed before the routine runs, because the routine may leave through pthread_exit
    // and never come back here.
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    // Freed as the thread ends, also through pthread_exit (which unwinds).
    const ThreadSignalStack stack;
    return start.routine(start.argument);
}

} // namespace

QString operatingSystemVersion()
{
    utsname names{};
    if (::uname(&names) != 0)
        return QStringLiteral("Linux");
    QString release = QString::fromLatin1(names.release);
    qsizetype numeric = 0;
    // Stops at the first character that is neither digit nor dot, so "6.1.0-18-amd64" becomes
    // "6.1.0".
    while (numeric < release.size() && (release.at(numeric).isDigit() || release.at(numeric) == u'.'))
        ++numeric;
    QString machine;
    for (const QChar c : QString::fromLatin1(names.machine))
        if (c.isLetterOrNumber() || c == u'_')
            machine += c;
    QString text = QStringLiteral("Linux ") + release.left(numeric);
    if (!machine.isEmpty())
        text += QStringLiteral(" (") + machine + u')';
    return text;
}

namespace CrashHandler {

QString reportFolder() { return platform::AppFolders::state() + QStringLiteral("/DiagnosticReports"); }

void refreshImages()
{
    // Before install() there is nothing to refresh, and install() fills the table itself.
    if (!prepared)
        return;
    // The spare is cleared and refilled while the handler can still use the other table. Two
    // refreshes at the same time would write to the same spare.
    const int spare = 1 - prepared->active.load(std::memory_order_acquire);
    ImageTable& table = prepared->tables[spare];
    table.count = 0;
    table.usedImagesJson = "[";
    ::dl_iterate_phdr(collectImage, &table);
    table.usedImagesJson += "]";
    // Published last, with release order, so a handler that sees the new index also sees the
    // finished table.
    prepared->active.store(spare, std::memory_order_release);
}

bool install(const CrashIdentity& identity)
{
    const QString folder = reportFolder();
    // Checked first, so a failure leaves signal actions and any earlier preparation untouched.
    if (!platform::AppFolders::ensurePrivateFolder(folder))
        return false;
    if (!prepared)
        prepared = new Prepared;
    prepared->folder = platform::Paths::encode(folder).toStdString();
    // The incident id is drawn here and not at the crash, since making one inside the handler
    // would allocate.
    prepared->header = "{\"app_version\":" + jsonText(identity.version) + ",\"bug_type\":\"309\",\"build_version\":"
        + jsonText(identity.buildNumber) + ",\"bundleID\":" + jsonText(identity.bundleIdentifier)
        + ",\"incident_id\":" + jsonText(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
        + ",\"os_version\":" + jsonText(operatingSystemVersion()) + "}";
    refreshImages();
    // The first backtrace loads the unwinder; do it now, not in the handler.
    ::backtrace(prepared->frames, maxFrames);

    // The calling thread already runs, so pthread_create cannot serve it and it gets this stack.
    // Static, because the kernel keeps using the memory after install() returns.
    static std::vector<char> alternateStack(alternateStackSize());
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);
    threadStacks.store(true, std::memory_order_release);

    // Registered last, when everything the handler reads is ready. SA_SIGINFO passes the signal's
    // details and context; SA_ONSTACK moves the handler to the alternate stack, without which a
    // stack overflow would leave it no room to run.
    struct sigaction action {};
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace CrashHandler
} // namespace tarnwick::app

// Every thread of the process is made here, Qt's and the standard library's
// alike, so this is where each gets its alternate signal stack.
extern "C" int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // Finds the definition that this one hides, once per process; calling pthread_create by name
    // would come straight back here.
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    using namespace tarnwick::app;
    if (!threadStacks.load(std::memory_order_acquire))
        return next(thread, attributes, routine, argument);
    // An exception must not reach C callers, so a failed allocation falls back to a thread without
    // the extra stack.
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start)
        return next(thread, attributes, routine, argument);
    // On failure no thread took over start, so it is still owned here. The result code goes to the
    // caller unchanged.
    const int result = next(thread, attributes, startWithSignalStack, start);
    if (result != 0)
        delete start;
    return result;
}
