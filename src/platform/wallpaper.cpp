#include "platform/wallpaper.h"

#include "platform/paths.h"
#include "platform/processservice.h"
#include "platform/subprocess.h"

#include <QFileInfo>
#include <QUrl>

namespace tarnwick::platform::Wallpaper {

namespace {

const QString gsettings = QStringLiteral("/usr/bin/gsettings");
const QString schema = QStringLiteral("org.gnome.desktop.background");

SubprocessResult run(const QStringList& arguments)
{
    SubprocessRequest request;
    request.program = gsettings;
    request.arguments = arguments;
    return Subprocess::run(request);
}

QString reason(const SubprocessResult& result)
{
    const QString said = QString::fromUtf8(result.output).trimmed();
    return said.isEmpty() ? QStringLiteral("The desktop refused the wallpaper setting.") : said;
}

} // namespace

void set(const QString& picturePath)
{
    if (!QFileInfo(gsettings).isExecutable())
        throw CommandFailure(QStringLiteral("This desktop has no wallpaper setting that can be changed."));
    const SubprocessResult keys = run({ QStringLiteral("list-keys"), schema });
    if (keys.status != 0)
        throw CommandFailure(QStringLiteral("This desktop has no wallpaper setting that can be changed."));
    const QString uri = QString::fromUtf8(QUrl::fromLocalFile(picturePath).toEncoded());
    QStringList names { QStringLiteral("picture-uri") };
    if (QString::fromUtf8(keys.output).split(QLatin1Char('\n')).contains(QStringLiteral("picture-uri-dark")))
        names << QStringLiteral("picture-uri-dark");
    for (const QString& name : names) {
        const SubprocessResult result = run({ QStringLiteral("set"), schema, name, uri });
        if (result.status != 0)
            throw CommandFailure(reason(result));
    }
    // Scaled up or down to fit, keeping its proportions.
    const SubprocessResult scaled
        = run({ QStringLiteral("set"), schema, QStringLiteral("picture-options"), QStringLiteral("scaled") });
    if (scaled.status != 0)
        throw CommandFailure(reason(scaled));
}

} // namespace tarnwick::platform::Wallpaper
