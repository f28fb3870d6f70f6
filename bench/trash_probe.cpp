// Opens the Trash browser over the Trash of $XDG_DATA_HOME and exits once
// its rows are on hand, or with "--first" once the first rows are: the
// whole-process side of the Trash benchmark. Prints the number of rows.

#include "support/benchwindow.h"

#include "model/trash/trashbrowser.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchWindow opened(QUrl::fromLocalFile(QStringLiteral("/")));
    model::TrashBrowser browser(opened.window);
    const bool first = argc > 1 && qstrcmp(argv[1], "--first") == 0;
    QObject::connect(&browser, &model::TrashBrowser::changed, &app, [&] {
        if (first && !browser.rows().empty()) {
            // The rest of the read would still run to its end before a
            // normal exit; the user sees the rows now.
            std::printf("%zu\n", browser.rows().size());
            std::fflush(stdout);
            std::_Exit(0);
        }
        if (!browser.loading())
            app.quit();
    });
    browser.load();
    app.exec();
    std::printf("%zu\n", browser.rows().size());
    return 0;
}
