// The whole-process side of the server pane benchmarks: a window's pane
// connects to an SFTP server as the connect form does (key login through the
// given known-hosts file and ssh config) and shows a folder.
//   networkpane_probe list <port> <user> <known hosts> <ssh config> <folder> <count>
//       exits once the pane shows its first rows, or with <count> > 0 once
//       it shows that many; prints the number shown
//   networkpane_probe cut <port> <user> <known hosts> <ssh config> <folder> <file>
//       the pane shows the file's folder, cuts the file, then shows the
//       server folder and pastes; prints the bytes the process read (rchar
//       of /proc/self/io, its tools included once they ended)
//   networkpane_probe download <port> <user> <known hosts> <ssh config> <folder> <name>
//       the pane shows the server folder and downloads its entry <name>
//       into a new folder beside <folder> (removed at the end)
//   networkpane_probe upload <port> <user> <known hosts> <ssh config> <folder> <file>
//       the pane shows the server folder and uploads the local file into it
//   Both print the longest gap between two ticks of a timer of 5 ms on the
//   main thread while the transfer ran, in milliseconds, and its seconds.

#include "support/benchsupport.h"
#include "support/benchwindow.h"

#include "model/remote/networkbrowser.h"
#include "model/remote/networkbrowsersession.h"
#include "platform/paths.h"
#include "shared/virtuallocation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

namespace {

// Nothing is kept: the probe's account lives as long as the process.
class NoConnections final : public model::ConnectionDirectory {
public:
    std::vector<model::RemoteConnection> connections() const override { return {}; }
    QString password(const QUuid&) const override { return {}; }
    void save(const model::RemoteConnection&, const std::optional<QString>&) override { }
    void remove(const model::RemoteConnection&) override { }
};

// The bytes this process read through read-like calls, those of the
// children it waited for included.
qulonglong bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toULongLong();
    return 0;
}

// The first record of the queue that did not complete, printed; true
// when every record completed.
bool allCompleted(const model::MainPageViewModel& window)
{
    for (const auto& record : window.queue().operationRecords())
        if (record.state != QLatin1String("Completed")) {
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(record.title), qPrintable(record.state),
                qPrintable(record.detail));
            return false;
        }
    return true;
}

int cutIntoServer(model::MainPageViewModel& window, model::NetworkBrowser& browser,
    const std::shared_ptr<model::PaneViewModel>& pane, const model::RemoteConnection& account, const QString& file)
{
    // Shows the file's folder, which holds only the file, and cuts it.
    if (!bench::waitFor([&] { return !pane->loading() && pane->visibleItems() && pane->visibleItems()->size() == 1; }))
        return 3;
    window.selectAll();
    window.copy(true);
    pane->openVirtual(shared::VirtualLocation::network(std::nullopt, account.initialPath));
    pane->networkSession().setConnection(account);
    browser.attach();
    browser.connectToServer();
    auto& session = pane->networkSession();
    if (!bench::waitFor([&] { return (session.connected() && !session.busy()) || !session.message().isEmpty(); })
        || !session.connected()) {
        std::fprintf(stderr, "%s\n", qPrintable(session.message()));
        return 4;
    }
    window.paste(false, std::nullopt);
    const auto idle = [&] { return !window.operationTitle() && !window.queuedCount(); };
    if (!bench::waitFor([&] { return !window.queue().operationRecords().empty() && idle(); }))
        return 5;
    if (!allCompleted(window))
        return 6;
    if (QFileInfo::exists(file))
        return 7;
    std::printf("%llu\n", bytesRead());
    return 0;
}

// The longest time the main thread kept a timer of 5 ms from firing, from
// start() on: what a user meets as a window that does not answer.
class StallMeter {
public:
    StallMeter()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_tick.start();
    }
    void stop() { m_tick.stop(); }
    double worstMs() const { return double(m_worst) / 1e6; }
    double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

int transferWithPane(model::MainPageViewModel& window, model::NetworkBrowser& browser,
    const std::shared_ptr<model::PaneViewModel>& pane, bool download, const QString& what)
{
    auto& session = pane->networkSession();
    if (!bench::waitFor([&] { return (session.connected() && !session.busy()) || !session.message().isEmpty(); })
        || !session.connected()) {
        std::fprintf(stderr, "%s\n", qPrintable(session.message()));
        return 4;
    }
    std::optional<QTemporaryDir> into;
    if (download) {
        const QUrl entry = pane->virtualUrl(session.path() + u'/' + what);
        pane->setSelection({entry});
        if (!bench::waitFor([&] { return pane->selectedItems().size() == 1; }, 10000)) {
            std::fprintf(stderr, "the pane does not show %s\n", qPrintable(what));
            return 5;
        }
        into.emplace(platform::Paths::parentOf(session.path()) + u"/pane-download-XXXXXX"_qs);
        if (!into->isValid())
            return 5;
    }
    StallMeter meter;
    meter.start();
    if (download)
        browser.downloadInto(into->path());
    else
        browser.uploadFiles({platform::Paths::fileUrl(what)});
    // The window's refresh after the job lists the folder: the transfer is
    // over once the session is idle again.
    const bool ended = bench::waitFor([&] {
        return !window.queue().operationRecords().empty() && !window.operationTitle() && !window.queuedCount()
            && !session.busy();
    });
    meter.stop();
    if (!ended || !allCompleted(window))
        return 6;
    const QString arrived
        = download ? into->filePath(what) : session.path() + u'/' + platform::Paths::lastComponent(what);
    if (QFileInfo(arrived).size() != QFileInfo(download ? session.path() + u'/' + what : what).size()) {
        std::fprintf(stderr, "%s did not arrive whole\n", qPrintable(arrived));
        return 7;
    }
    std::printf("%.1f %.2f\n", meter.worstMs(), meter.seconds());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.size() == 8 ? args[1] : QString();
    const bool cut = mode == u"cut";
    const bool download = mode == u"download";
    const bool upload = mode == u"upload";
    if (!cut && !download && !upload && mode != u"list") {
        std::fprintf(stderr,
            "usage: networkpane_probe list|cut|download|upload <port> <user> <known hosts> "
            "<ssh config> <folder> <count>|<file>|<name>|<file>\n");
        return 2;
    }
    const QString knownHosts = args[4];
    const QString sshConfig = args[5];
    model::RemoteEnvironment environment;
    environment.connections = std::make_shared<NoConnections>();
    environment.makeProvider = [knownHosts, sshConfig](const model::RemoteConnection& account, const QString& password) {
        return std::make_shared<remote::RemoteProvider>(account, password, knownHosts, sshConfig);
    };
    model::WindowServices services;
    services.pasteboard = std::make_shared<bench::MemoryPasteboard>();
    // The window starts in an empty folder (or the folder of the file to
    // cut): whatever the temporary folder holds would otherwise be listed
    // beside the server's folder.
    const QTemporaryDir empty;
    bench::BenchWindow opened(
        platform::Paths::fileUrl(cut ? platform::Paths::parentOf(args[7]) : empty.path()), services);
    auto pane = opened.window.activePaneShared();
    if (!cut)
        pane->openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
    model::NetworkBrowser browser(opened.window, pane, environment);
    if (!cut)
        browser.attach();
    model::RemoteConnection account;
    account.kind = model::RemoteProtocol::sftp;
    account.host = QStringLiteral("127.0.0.1");
    account.port = args[2].toLongLong();
    account.username = args[3];
    account.initialPath = args[6];
    if (cut)
        return cutIntoServer(opened.window, browser, pane, account, args[7]);
    pane->networkSession().setConnection(account);
    if (download || upload) {
        browser.connectToServer();
        return transferWithPane(opened.window, browser, pane, download, args[7]);
    }

    const size_t wanted = args[7].toULongLong();
    QObject::connect(pane.get(), &model::PaneViewModel::visibleItemsChanged, &app, [&] {
        const auto visible = pane->visibleItems();
        if (visible && !visible->empty() && visible->size() >= wanted) {
            // The user sees the rows now; what is left is tearing down.
            std::printf("%zu\n", visible->size());
            std::fflush(stdout);
            std::_Exit(0);
        }
    });
    QObject::connect(&pane->networkSession(), &model::NetworkBrowserSession::changed, &app, [&] {
        if (!pane->networkSession().message().isEmpty() && !pane->networkSession().connected()) {
            std::fprintf(stderr, "%s\n", qPrintable(pane->networkSession().message()));
            std::_Exit(1);
        }
    });
    browser.connectToServer();
    return app.exec();
}
