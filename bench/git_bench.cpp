// Reading a repository of 100,000 files with 1,000 changes (the snapshot the
// Git panel shows: root, branch, branches, status, remotes and log) against
// `git status --porcelain=v1 -z` alone on the same repository; the Git panel
// (the real view over a real window model, offscreen) opened on it until its
// table of changes is drawn, against the same; and a diff of 10,000 lines in
// the panel, from its output reaching the main thread to the diff area drawn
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

using namespace tarnwick;

namespace {

constexpr int files = 100000;
constexpr int changes = 1000;
constexpr int runs = 7;

bool git(const QString& repo, const QStringList& arguments)
{
    return bench::runQuietly(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), repo} + arguments);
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

// From opening the panel on `repo` to its table of changes drawn with all
// rows, median of `runs` openings.
double panelSeconds(model::MainPageViewModel& window, const QString& repo)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto view = std::make_unique<views::GitRepositoryView>(window, repo, nullptr, service);
        view->resize(1000, 640);
        auto* table = view->findChild<QTableView*>();
        PaintWatch watch(*table->viewport(), [&] { return table->model()->rowCount() == changes; });
        view->show();
        if (!bench::waitFor([&] { return watch.painted(); }, 120000, 1))
            return -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
        view.reset();
        QCoreApplication::processEvents();
    }
    return median(times);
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
    std::size_t seen = 0;
    const auto inspect = [&] { seen = service.inspectNow(repo, {}).changes.size(); };
    inspect(); // warms the index and the cache for both sides
    const QStringList status{QStringLiteral("-C"), repo, QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
        QStringLiteral("-z")};
    const double theirs = bench::medianCommandSeconds(runs, QStringLiteral("/usr/bin/git"), status);
    const double ours = bench::medianSeconds(runs, inspect);
    if (seen != std::size_t(changes)) {
        std::fprintf(stderr, "saw %zu changes, not %d\n", seen, changes);
        return 1;
    }
    bench::printFigure(QStringLiteral("Git repository of 100,000 files with 1,000 changes read"), ours,
        QStringLiteral("<= %1 ms, 1.1 times git status --porcelain=v1 -z as a whole process")
            .arg(theirs * 1.1 * 1000, 0, 'f', 2));

    bench::keepStateIn(folder.filePath(QStringLiteral("state")));
    bench::BenchWindow opened(platform::Paths::fileUrl(folder.path()));
    const double panel = panelSeconds(opened.window, repo);
    if (panel < 0) {
        std::fprintf(stderr, "the panel did not show the changes\n");
        return 1;
    }
    bench::printFigure(QStringLiteral("Git panel opened on the same repository until its 1,000 changes are drawn"),
        panel,
        QStringLiteral("<= %1 ms, 1.2 times git status --porcelain=v1 -z as a whole process")
            .arg(theirs * 1.2 * 1000, 0, 'f', 2));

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
