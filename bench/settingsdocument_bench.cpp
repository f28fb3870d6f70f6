// The settings document's refusals, in process: a document over 16 MiB, one
// nested 10,000 levels deep and one holding a number too large for a double,
// each refused with its message (goal: within one frame, so Apply or Import
// never stalls the window), beside an ordinary document read to the end for
// scale. Nothing else reads this document to compare with: each line is a
// figure against its goal.

#include "model/settings/settingsdocument.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/userdefaults.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int runs = 15;

// The median time of reading bytes; false when the outcome was not as
// expected (refused, or read, as `refused` says).
bool timeRead(const QString& caseName, const QByteArray& bytes, bool refused, const QString& goal)
{
    bool asExpected = true;
    const double seconds = bench::medianSeconds(runs, [&] {
        try {
            model::SettingsDocument::read(bytes);
            asExpected = asExpected && !refused;
        } catch (const std::exception&) {
            asExpected = asExpected && refused;
        }
    });
    if (!asExpected) {
        std::printf("%s: not %s as expected\n", qPrintable(caseName), refused ? "refused" : "read");
        return false;
    }
    bench::printFigure(caseName, seconds, goal);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-settingsdocument-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    const QString home = folder.filePath(QStringLiteral("home"));
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    model::SettingsService settings(defaults,
        {home, home + "/Desktop", home + "/Downloads", home + "/Documents", home + "/Pictures", home + "/Music",
            home + "/Videos"});
    const QByteArray ordinary = model::SettingsDocument::of(settings).text();

    QByteArray large = ordinary;
    large.append(QByteArray(model::SettingsDocument::maximumBytes, ' '));
    const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
    QByteArray infinite = platform::dumpJson(model::SettingsDocument::of(settings).toJson());
    const qsizetype opacity = infinite.indexOf("\"backgroundImageOpacity\":");
    if (opacity < 0)
        return 1;
    const qsizetype valueStart = opacity + qsizetype(sizeof("\"backgroundImageOpacity\":")) - 1;
    infinite.replace(valueStart, infinite.indexOf(',', valueStart) - valueStart, "1e999");

    bool ok = timeRead(QStringLiteral("settings document: an ordinary one read and decoded (%1 bytes)")
                           .arg(ordinary.size()),
        ordinary, false, {});
    ok = timeRead(QStringLiteral("settings document: one over 16 MiB refused"), large, true, QStringLiteral("< 16 ms"))
        && ok;
    ok = timeRead(QStringLiteral("settings document: one nested 10,000 levels deep refused"), deep, true,
             QStringLiteral("< 16 ms"))
        && ok;
    ok = timeRead(QStringLiteral("settings document: one holding 1e999 refused"), infinite, true,
             QStringLiteral("< 16 ms"))
        && ok;
    return ok ? 0 : 1;
}
