// Reading a repository of 100,000 files with 1,000 changes (the snapshot the
// Git panel shows: root, branch, branches, status, remotes and log) in a
// process of its own, against `git status --porcelain=v1 -z` alone on the
// same repository; the Git panel (the real view over a real window model,
// offscreen) opened on it until its table of changes is drawn, against the
// same command, in interleaved pairs; and a diff of 10,000 lines in the
// panel, from its output reaching the main thread to the diff area drawn
// with it. The repositories are made under /var/tmp and removed at the end.

#include "git/gitservice.h"
#include "support/benchsupport.h"
#include "support/benchwindow.h"

#include "model/git/gitpanel.h"
#include "platform/paths.h"
#include "views/git/gitrepositoryview.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

using namespace tarnwick;

namespace {

constexpr int files = 100000;
constexpr int changes = 1000;
constexpr int runs = 7;
constexpr int pairs = 6;

bool git(const QString& repo, const QStringList& arguments)
{
    // No automatic packing: it would go on in the background, beside the
    // timed runs and past the folder's removal.
    return bench::runQuietly(QStringLiteral("/usr/bin/git"),
        QStringList{QStringLiteral("-c"), QStringLiteral("gc.auto=0"), QStringLiteral("-c"),
            QStringLiteral("maintenance.auto=0"), QStringLiteral("-C"), repo}
            + arguments);
}

bool makeRepository(const QString& repo)
{
    if (!git(repo, {QStringLiteral("init"), QStringLiteral("-q")}))
        return false;
    for (int i = 0; i < files; ++i) {
        const QString folder = repo + QStringLiteral("/d%1").arg(i / 1000);
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i) + '\n') <= 0)
            return false;
    }
    if (!git(repo, {QStringLiteral("add"), QStringLiteral(".")})
        || !git(repo, {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                QStringLiteral("user.email=bench@example.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
                QStringLiteral("-m"), QStringLiteral("All")}))
        return false;
    // Half edited, half new.
    for (int i = 0; i < changes; ++i) {
        const QString path = i % 2 == 0 ? repo + QStringLiteral("/d%1/f%2.txt").arg(i * 97 % files / 1000).arg(i * 97 % files)
                                        : repo + QStringLiteral("/d%1/new%2.txt").arg(i % 100).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write("changed\n") <= 0)
            return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the first paint of a widget's viewport once `ready` holds.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget& viewport, std::function<bool()> ready)
        : m_ready(std::move(ready))
    {
        viewport.installEventFilter(this);
    }
    bool painted() const { return m_painted; }
    void reset() { m_painted = false; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && m_ready())
            m_painted = true;
        return false;
    }

private:
    std::function<bool()> m_ready;
    bool m_painted = false;
};

// Starts `timer` when the panel receives its first queued call (a diff's
// output handed over from the worker) after reset().
class ArrivalWatch final : public QObject {
public:
    ArrivalWatch(QObject& panel, QElapsedTimer& timer)
        : m_timer(timer)
    {
        panel.installEventFilter(this);
    }
    void reset() { m_arrived = false; }
    bool arrived() const { return m_arrived; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && !m_arrived) {
            m_arrived = true;
            m_timer.start();
        }
        return false;
    }

private:
    QElapsedTimer& m_timer;
    bool m_arrived = false;
};

const git::GitService service(git::GitService::Setup{QStringLiteral("/usr/bin/git"), [] { return QStringList(); }});

double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// One opening of the panel on `repo` until its table of changes is drawn
// with all rows; its CPU time is this process's and its git children's.
bench::CommandRun panelOpening(model::MainPageViewModel& window, const QString& repo)
{
    bench::CommandRun run;
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    auto view = std::make_unique<views::GitRepositoryView>(window, repo, nullptr, service);
    view->resize(1000, 640);
    auto* table = view->findChild<QTableView*>();
    PaintWatch watch(*table->viewport(), [&] { return table->model()->rowCount() == changes; });
    view->show();
    run.failed = !bench::waitFor([&] { return watch.painted(); }, 120000, 1);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpuSeconds = cpuSeconds() - cpu;
    view.reset();
    QCoreApplication::processEvents();
    return run;
}

// A repository whose one file has every one of its 5,000 lines changed: a
// diff of 10,000 lines of change.
bool makeDiffRepository(const QString& repo)
{
    QByteArray before;
    QByteArray after;
    for (int i = 0; i < 5000; ++i) {
        before += "line " + QByteArray::number(i) + " as it was committed\n";
        after += "line " + QByteArray::number(i) + " as it is in the work tree now\n";
    }
    QFile file(repo + QStringLiteral("/long.txt"));
    if (!git(repo, {QStringLiteral("init"), QStringLiteral("-q")}) || !file.open(QIODevice::WriteOnly)
        || file.write(before) != before.size())
        return false;
    file.close();
    if (!git(repo, {QStringLiteral("add"), QStringLiteral(".")})
        || !git(repo, {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                QStringLiteral("user.email=bench@example.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
                QStringLiteral("-m"), QStringLiteral("Long")}))
        return false;
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(after) == after.size();
}

// From the diff's output reaching the panel to the diff area drawn with it,
// median of `runs` selections of the file.
double diffSeconds(model::MainPageViewModel& window, const QString& repo)
{
    views::GitRepositoryView view(window, repo, nullptr, service);
    view.resize(1000, 640);
    view.show();
    if (!bench::waitFor([&] { return !view.panel().busy(); }, 60000, 1))
        return -1;
    auto* table = view.findChild<QTableView*>();
    auto* diff = view.findChild<QPlainTextEdit*>(QStringLiteral("gitDiff"));
    if (!table || !diff)
        return -1;
    QElapsedTimer timer;
    ArrivalWatch arrival(view.panel(), timer);
    PaintWatch watch(*diff->viewport(), [&] { return diff->document()->blockCount() > 10000; });
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        table->clearSelection();
        bench::waitFor([&] { return diff->document()->blockCount() < 10; }, 10000, 1);
        QCoreApplication::processEvents();
        arrival.reset();
        watch.reset();
        table->selectRow(0);
        if (!bench::waitFor([&] { return watch.painted(); }, 60000, 1) || !arrival.arrived())
            return -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-git-bench-XXXXXX"));
    const QString repo = folder.filePath(QStringLiteral("repo"));
    if (!folder.isValid() || !QDir().mkpath(repo) || !makeRepository(repo)) {
        std::fprintf(stderr, "could not make the repository\n");
        return 1;
    }
    const QString gitProgram = QStringLiteral("/usr/bin/git");
    const QStringList status{QStringLiteral("-C"), repo, QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
        QStringLiteral("-z")};
    const bench::Side theirs{QStringLiteral("git status --porcelain=v1 -z"), {{gitProgram, status}}};
    const bench::Side ours{QString(), {{QStringLiteral(TARNWICK_GIT_PROBE), {repo}}}};
    bench::printPaired(QStringLiteral("Git repository of 100,000 files with 1,000 changes read"),
        bench::comparePaired(pairs, ours, theirs), theirs, 1.1);

    bench::keepStateIn(folder.filePath(QStringLiteral("state")));
    bench::BenchWindow opened(platform::Paths::fileUrl(folder.path()));
    const auto panel = bench::comparePairedRuns(
        pairs, [&] { return panelOpening(opened.window, repo); }, [&] { return bench::measureCommand(gitProgram, status); });
    bench::printPaired(
        QStringLiteral("Git panel opened on the same repository until its 1,000 changes are drawn (in process)"),
        panel, theirs, 1.2);

    const QString diffRepo = folder.filePath(QStringLiteral("diff"));
    if (!QDir().mkpath(diffRepo) || !makeDiffRepository(diffRepo)) {
        std::fprintf(stderr, "could not make the diff repository\n");
        return 1;
    }
    const double diff = diffSeconds(opened.window, diffRepo);
    if (diff < 0) {
        std::fprintf(stderr, "the panel did not show the diff\n");
        return 1;
    }
    bench::printFigure(QStringLiteral("Git panel diff of 10,000 lines, from its output arriving to the diff drawn"),
        diff, QStringLiteral("<= 100 ms"));
    return 0;
}
