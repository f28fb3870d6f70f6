// The program: installs the crash handler first, builds the application and
// hands over to the app layer.

#include "app/appinfo.h"
#include "app/crashhandler.h"
#include "app/instancerestart.h"
#include "app/shownreport.h"
#include "app/tarnwickapp.h"
#include "shared/nativelocalization.h"

#include <QApplication>

#include <malloc.h>

int main(int argc, char* argv[])
{
    using namespace tarnwick;
    // A fixed threshold: the big lists a large folder's listing makes and
    // drops again are mapped apart and handed back when freed, never left
    // as free space in the heap (the threshold that adapts to them grows
    // past them).
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    app::CrashHandler::install({QString::fromLatin1(app::AppInfo::bundleIdentifier),
        QString::fromLatin1(app::AppInfo::version), QString::fromLatin1(app::AppInfo::buildNumber)});

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vostrel"));
    QApplication::setApplicationVersion(QString::fromLatin1(app::AppInfo::version));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    // A restarted instance reads no setting before the old one has ended.
    QStringList arguments = QApplication::arguments().mid(1);
    if (!app::InstanceRestart::awaitPredecessor(arguments))
        return 1;
    shared::NativeLocalization::configure();

    app::ShownReport::installIfAsked();
    app::TarnwickApp program;
    if (!program.launch(arguments))
        return 0;
    // Plugins are loaded by now: let crash reports name their images.
    app::CrashHandler::refreshImages();
    QApplication::exec();
    return 0;
}
