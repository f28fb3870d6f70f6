// Key presses in the real program on an X server of its own, watched from
// outside as a user sees them: XTest presses the key, and the X server's
// damage reports (every drawing that reaches the screen) tell when the
// window changed. The program (TARNWICK_REPORT_SHOWN) names the paint that
// first drew a newly entered folder's rows; the screen change after it is
// when they were on screen.
// - Return on a selected folder of 200 items: to the first change, and to
//   the first rows on screen (goal 25 ms).
// - Backspace back to the folder above: the same.
// - End in the folder of 200 items, and in one of 10,000, the Details pane
//   showing the last item: to the first change, and until the window is
//   quiet (the last change before 1 s without any).
// - Ctrl+, to the settings page on screen (goal 100 ms), then each letter of
//   a search typed into the page's search field, and
//   each Backspace that takes it away again: to the first change, and to the
//   page repainted (the last change before 300 ms without any, leaving out
//   those no wider than 32 pixels: the field's cursor and the fade of its
//   clear button); goal 16 ms, one frame. The first search of each round
//   builds the sections it shows for the first time: that first letter is
//   also given alone.
// Figures of ours against their goals, medians of several presses, with the
// load average beside them.

#include "platform/userdefaults.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int entryCount = 200;
constexpr int bigCount = 10'000;
constexpr int presses = 11;

std::int64_t nowNs()
{
    struct timespec now { };
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The program with its standard error on a pipe of ours; ended with the
// object.
class Program {
public:
    Program(const QProcessEnvironment& environment, const QString& folder)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const QByteArray program = QFile::encodeName(bench::programPath());
        const QByteArray argument = QFile::encodeName(folder);
        char* arguments[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
        std::vector<QByteArray> variables;
        for (const QString& variable : environment.toStringList())
            variables.push_back(variable.toLocal8Bit());
        std::vector<char*> pointers;
        for (QByteArray& variable : variables)
            pointers.push_back(variable.data());
        pointers.push_back(nullptr);
        if (::posix_spawn(&m_pid, program.constData(), &actions, nullptr, arguments, pointers.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        m_errors = pipe[0];
        ::fcntl(m_errors, F_SETFL, O_NONBLOCK);
    }
    ~Program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_errors >= 0)
            ::close(m_errors);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int errors() const { return m_errors; }
    // Whole lines written since the last call.
    std::vector<std::string> lines()
    {
        char chunk[4096];
        for (ssize_t got; (got = ::read(m_errors, chunk, sizeof chunk)) > 0;)
            m_pending.append(chunk, std::size_t(got));
        std::vector<std::string> whole;
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            whole.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return whole;
    }

private:
    pid_t m_pid = -1;
    int m_errors = -1;
    std::string m_pending;
};

// What followed a key press, in nanoseconds from it.
struct Response {
    std::vector<std::int64_t> changes;
    // The changes wider than the field's cursor and its clear button.
    std::vector<std::int64_t> wide;
    // The program's paint of a new folder's rows.
    std::optional<std::int64_t> painted;
    bool ended = false;

    std::optional<double> firstChangeMs() const
    {
        return changes.empty() ? std::nullopt : std::optional(changes.front() / 1e6);
    }
    // The first screen change at or after the paint of the rows.
    std::optional<double> rowsMs() const
    {
        if (!painted)
            return std::nullopt;
        for (std::int64_t change : changes)
            if (change >= *painted)
                return change / 1e6;
        return std::nullopt;
    }
    std::optional<double> settledMs() const
    {
        return changes.empty() ? std::nullopt : std::optional(changes.back() / 1e6);
    }
    std::optional<double> wideSettledMs() const
    {
        return wide.empty() ? std::nullopt : std::optional(wide.back() / 1e6);
    }
};

class ScreenWatch {
public:
    explicit ScreenWatch(const QString& display)
        : m_display(XOpenDisplay(display.toLatin1().constData()))
    {
        int error = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_damageEvent, &error))
            return;
        int major = 0, minor = 0;
        if (!XTestQueryExtension(m_display, &error, &error, &major, &minor))
            return;
        m_damage = XDamageCreate(m_display, DefaultRootWindow(m_display), XDamageReportRawRectangles);
        XSync(m_display, False);
        m_valid = true;
    }
    ~ScreenWatch()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool valid() const { return m_valid; }

    // Gives the input focus to the program's window (there is no window
    // manager to do it): the biggest mapped window.
    void focusProgram()
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
        Window best = 0;
        long bestArea = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable
                && long(attributes.width) * attributes.height > bestArea) {
                best = children[i];
                bestArea = long(attributes.width) * attributes.height;
            }
        }
        if (children)
            XFree(children);
        if (best)
            XSetInputFocus(m_display, best, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    // Presses and releases a key (with a modifier held when given), then
    // notes every screen change and the program's lines until the screen
    // was quiet for quietMs or timeoutMs passed.
    Response press(Program& program, KeySym key, int quietMs = 1000, int timeoutMs = 15000, KeySym modifier = 0)
    {
        const KeyCode held = modifier ? XKeysymToKeycode(m_display, modifier) : 0;
        if (held) {
            XTestFakeKeyEvent(m_display, held, True, CurrentTime);
            XSync(m_display, False);
        }
        drain(program);
        Response response;
        const KeyCode code = XKeysymToKeycode(m_display, key);
        const std::int64_t start = nowNs();
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (held)
            XTestFakeKeyEvent(m_display, held, False, CurrentTime);
        XFlush(m_display);
        std::int64_t last = start;
        pollfd watched[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {program.errors(), POLLIN, 0}};
        for (;;) {
            const std::int64_t now = nowNs();
            const std::int64_t wait = std::min(last + quietMs * 1'000'000LL, start + timeoutMs * 1'000'000LL) - now;
            if (wait <= 0)
                break;
            if (!XPending(m_display) && ::poll(watched, 2, int(wait / 1'000'000) + 1) < 0)
                break;
            const std::int64_t seen = nowNs();
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_damageEvent + XDamageNotify) {
                    const auto& area = reinterpret_cast<XDamageNotifyEvent&>(event).area;
                    if (area.width > 32)
                        response.wide.push_back(seen - start);
                    // Each rectangle, to tell what changed.
                    if (std::getenv("TARNWICK_BENCH_RECTS")) {
                        std::fprintf(stderr, "  %.1f ms: %dx%d at %d,%d\n", (seen - start) / 1e6, area.width,
                            area.height, area.x, area.y);
                    }
                    response.changes.push_back(seen - start);
                    last = seen;
                }
            }
            if (watched[1].revents & POLLHUP)
                response.ended = true;
            for (const std::string& line : program.lines())
                if (const auto at = line.find(" at "); line.rfind("tarnwick: rows painted ", 0) == 0 && at != std::string::npos)
                    response.painted = std::stoll(line.substr(at + 4)) - start;
            if (response.ended)
                break;
        }
        if (std::getenv("TARNWICK_BENCH_DETAIL"))
            std::fprintf(stderr, "key %lu: %zu changes, first %.1f ms, last %.1f ms, rows painted %.1f ms\n", key,
                response.changes.size(), response.changes.empty() ? -1.0 : response.changes.front() / 1e6,
                response.changes.empty() ? -1.0 : response.changes.back() / 1e6,
                response.painted ? *response.painted / 1e6 : -1.0);
        return response;
    }

private:
    void drain(Program& program)
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        program.lines();
    }

    Display* m_display = nullptr;
    int m_damageEvent = 0;
    Damage m_damage = 0;
    bool m_valid = false;
};

// The first change and a later moment of each press.
struct Figures {
    std::vector<double> first;
    std::vector<double> then;

    void note(const std::optional<double>& firstMs, const std::optional<double>& thenMs, int& failures)
    {
        if (firstMs && thenMs) {
            first.push_back(*firstMs);
            then.push_back(*thenMs);
        } else {
            ++failures;
        }
    }
};

QString milliseconds(const std::vector<double>& values)
{
    return QString::number(median(values), 'f', 1) + QStringLiteral(" ms");
}

void printLine(const QString& caseName, const std::vector<double>& values, double goalMs)
{
    const double value = median(values);
    if (values.empty())
        std::printf("%s, whole program under Xvfb: no press measured%s\n", qPrintable(caseName),
            goalMs > 0 ? " (miss)" : "");
    else if (goalMs > 0)
        std::printf("%s, whole program under Xvfb: %s (median of %zu presses; goal <= %.0f ms) %s\n",
            qPrintable(caseName), qPrintable(milliseconds(values)), values.size(), goalMs,
            value <= goalMs ? "pass" : "miss");
    else
        std::printf("%s, whole program under Xvfb: %s (median of %zu presses)\n", qPrintable(caseName),
            qPrintable(milliseconds(values)), values.size());
    std::fflush(stdout);
}

// The slowest press: one frame is a goal for every keystroke.
void printSlowest(const QString& caseName, const std::vector<double>& values)
{
    if (values.empty())
        return;
    std::printf("%s, whole program under Xvfb, slowest press: %.1f ms\n", qPrintable(caseName),
        *std::max_element(values.begin(), values.end()));
    std::fflush(stdout);
}

// Waits until the program's window showed its first rows.
bool untilRowsShown(Program& program)
{
    for (const std::int64_t until = nowNs() + 120'000'000'000LL; nowNs() < until;) {
        pollfd watched{program.errors(), POLLIN, 0};
        ::poll(&watched, 1, 100);
        const auto lines = program.lines();
        if (std::any_of(lines.begin(), lines.end(),
                [](const std::string& line) { return line.rfind("tarnwick: rows shown", 0) == 0; }))
            return true;
        if (watched.revents & POLLHUP)
            break;
    }
    std::printf("key presses: the program did not show its rows\n");
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-keypress-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString root = temp.filePath(QStringLiteral("root"));
    // First in the folder above, by name and as a folder.
    const QString inside = root + QStringLiteral("/A folder of 200");
    QDir().mkpath(inside);
    bench::fillMixedFolder(inside, entryCount, false);
    bench::fillMixedFolder(root, 20, false);
    const bench::Desktop desktop;
    if (!desktop.valid()) {
        std::printf("key presses: skipped, Xvfb or dbus-daemon did not start\n");
        return 1;
    }
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("TARNWICK_REPORT_SHOWN"), QStringLiteral("1"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(name), temp.filePath(QStringLiteral("state")));
    // A user who has answered the welcome sheet: it would cover the window.
    platform::UserDefaults(temp.filePath(QStringLiteral("state/Tarnwick/defaults.json")))
        .set(QStringLiteral("accessSetupCompletedV1"), true);

    ScreenWatch screen(environment.value(QStringLiteral("DISPLAY")));
    if (!screen.valid()) {
        std::printf("key presses: skipped, the X server has no XTest or DAMAGE\n");
        return 1;
    }
    auto program = std::make_unique<Program>(environment, root);
    if (!untilRowsShown(*program))
        return 1;
    screen.focusProgram();

    Figures enter, end, back, bigEnd;
    int failures = 0;
    // "settings" as the argument: the settings search alone.
    const bool settingsOnly = argc > 1 && std::strcmp(argv[1], "settings") == 0;
    for (int run = 0; run < (settingsOnly ? 0 : presses); ++run) {
        // The folder, first in the list, selected.
        screen.press(*program, XK_Home);
        const Response entered = screen.press(*program, XK_Return);
        enter.note(entered.firstChangeMs(), entered.rowsMs(), failures);
        screen.press(*program, XK_Home);
        const Response ended = screen.press(*program, XK_End);
        end.note(ended.firstChangeMs(), ended.settledMs(), failures);
        const Response returned = screen.press(*program, XK_BackSpace);
        back.note(returned.firstChangeMs(), returned.rowsMs(), failures);
        if (entered.ended || ended.ended || returned.ended) {
            std::printf("key presses: the program ended\n");
            return 1;
        }
    }
    // End and Home in a big folder: the list scrolls to its end and back.
    program.reset();
    const QString big = temp.filePath(QStringLiteral("big"));
    QDir().mkpath(big);
    bench::fillMixedFolder(big, settingsOnly ? 1 : bigCount, false);
    program = std::make_unique<Program>(environment, big);
    if (!untilRowsShown(*program))
        return 1;
    screen.focusProgram();
    for (int run = 0; run < (settingsOnly ? 0 : presses); ++run) {
        screen.press(*program, XK_Home);
        const Response ended = screen.press(*program, XK_End);
        bigEnd.note(ended.firstChangeMs(), ended.settledMs(), failures);
    }
    program.reset();

    // The settings page (Ctrl+,) and a search typed into it, letter by
    // letter, then taken away again.
    Figures opened, typed, erased, firstLetter;
    const char* const search = "thumbnails";
    for (int run = 0; run < 3; ++run) {
        // A program of its own each round: the page opens once in it.
        program = std::make_unique<Program>(environment, root);
        if (!untilRowsShown(*program))
            return 1;
        screen.focusProgram();
        const Response shown = screen.press(*program, XK_comma, 300, 15000, XK_Control_L);
        opened.note(shown.firstChangeMs(), shown.wideSettledMs(), failures);
        for (const char* letter = search; *letter; ++letter) {
            const Response shown = screen.press(*program, KeySym(*letter), 300);
            typed.note(shown.firstChangeMs(), shown.wideSettledMs(), failures);
            // The hardest press: the sections it shows appear for the first time.
            if (letter == search)
                firstLetter.note(shown.firstChangeMs(), shown.wideSettledMs(), failures);
        }
        for (std::size_t left = std::strlen(search); left > 0; --left) {
            const Response shown = screen.press(*program, XK_BackSpace, 300);
            erased.note(shown.firstChangeMs(), shown.wideSettledMs(), failures);
        }
        program.reset();
    }

    const QString folder = QStringLiteral("a folder of %1 items").arg(entryCount);
    if (!settingsOnly) {
        printLine(QStringLiteral("Return on %1 to the first change").arg(folder), enter.first, 0);
        printLine(QStringLiteral("Return on %1 to its first rows on screen").arg(folder), enter.then, 25);
        printLine(QStringLiteral("Backspace back to a folder of 21 items to the first change"), back.first, 0);
        printLine(QStringLiteral("Backspace back to a folder of 21 items to its first rows on screen"), back.then, 25);
        printLine(QStringLiteral("End in %1 to the first change").arg(folder), end.first, 0);
        printLine(QStringLiteral("End in %1 until the window is quiet").arg(folder), end.then, 0);
        printLine(QStringLiteral("End in a folder of %1 items to the first change").arg(bigCount), bigEnd.first, 0);
        printLine(
            QStringLiteral("End in a folder of %1 items until the window is quiet").arg(bigCount), bigEnd.then, 0);
    }
    printLine(QStringLiteral("Ctrl+, to the settings page on screen"), opened.then, 100);
    printLine(QStringLiteral("A letter typed into the settings search to the first change"), typed.first, 0);
    printLine(QStringLiteral("A letter typed into the settings search to the page repainted"), typed.then, 16);
    printSlowest(QStringLiteral("A letter typed into the settings search to the page repainted"), typed.then);
    printLine(QStringLiteral("The first letter typed into the search of a page just opened to the page repainted"),
        firstLetter.then, 16);
    printLine(QStringLiteral("Backspace in the settings search to the first change"), erased.first, 0);
    printLine(QStringLiteral("Backspace in the settings search to the page repainted"), erased.then, 16);
    printSlowest(QStringLiteral("Backspace in the settings search to the page repainted"), erased.then);
    if (failures)
        std::printf("key presses: %d presses showed no change or no rows\n", failures);
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("key presses: load average %.2f %.2f %.2f while measuring\n", load[0], load[1], load[2]);
    return failures ? 1 : 0;
}
