// Opens one folder in a pane model and exits once the pane has published its
// complete sorted list: the whole-process side of the pane benchmark.
// Prints the number of items.

#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    model::PaneEnvironment environment = model::PaneEnvironment::standard();
    environment.settings = std::make_shared<model::MemoryPaneSettings>();
    model::PaneViewModel pane(platform::Paths::fileUrl(platform::Paths::decode(argv[1])), environment);
    const auto sorted = [&] {
        return !pane.loading() && pane.visibleItems() && pane.visibleItems()->size() == pane.items().size()
            && !pane.items().empty();
    };
    // Sleeps between events as the program does: processEvents with a time
    // limit never waits, and a spinning main thread takes a core from the
    // listing and ordering threads.
    while (!sorted())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%zu\n", pane.visibleItems()->size());
    pane.shutdown();
    return 0;
}
