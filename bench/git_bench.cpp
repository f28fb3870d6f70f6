// Reading a repository of 100,000 files with 1,000 changes (the snapshot the
// Git panel shows: root, branch, branches, status, remotes and log) against
// `git status --porcelain=v1 -z` alone on the same repository. The
// repository is made under /var/tmp and removed at the end.

#include "git/gitservice.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-git-bench-XXXXXX"));
    const QString repo = folder.filePath(QStringLiteral("repo"));
    if (!folder.isValid() || !QDir().mkpath(repo) || !makeRepository(repo)) {
        std::fprintf(stderr, "could not make the repository\n");
        return 1;
    }
    const git::GitService service(git::GitService::Setup{QStringLiteral("/usr/bin/git"), [] { return QStringList(); }});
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
    return 0;
}
