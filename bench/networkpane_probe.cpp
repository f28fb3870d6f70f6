// The whole-process side of the server pane benchmarks: a window's pane
// connects to an SFTP server as the connect form does (key login through the
// given known-hosts file and ssh config) and shows a folder.
//   networkpane_probe list <port> <user> <known hosts> <ssh config> <folder> <count>
//       exits once the pane shows its first rows, or with <count> > 0 once
//       it shows that many; prints the number shown

#include "support/benchwindow.h"

#include "model/networkbrowser.h"
#include "model/networkbrowsersession.h"
#include "platform/paths.h"
#include "shared/virtuallocation.h"

#include <QCoreApplication>
#include <QTemporaryDir>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8 || args[1] != u"list") {
        std::fprintf(stderr, "usage: networkpane_probe list <port> <user> <known hosts> <ssh config> <folder> <count>\n");
        return 2;
    }
    const QString knownHosts = args[4];
    const QString sshConfig = args[5];
    model::RemoteEnvironment environment;
    environment.connections = std::make_shared<NoConnections>();
    environment.makeProvider = [knownHosts, sshConfig](const model::RemoteConnection& account, const QString& password) {
        return std::make_shared<remote::RemoteProvider>(account, password, knownHosts, sshConfig);
    };
    // The window starts in an empty folder: whatever the temporary folder
    // holds would otherwise be listed beside the server's folder.
    const QTemporaryDir empty;
    bench::BenchWindow opened(platform::Paths::fileUrl(empty.path()));
    auto pane = opened.window.activePaneShared();
    pane->openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
    model::NetworkBrowser browser(opened.window, pane, environment);
    browser.attach();
    model::RemoteConnection account;
    account.kind = model::RemoteProtocol::sftp;
    account.host = QStringLiteral("127.0.0.1");
    account.port = args[2].toLongLong();
    account.username = args[3];
    account.initialPath = args[6];
    pane->networkSession().setConnection(account);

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
