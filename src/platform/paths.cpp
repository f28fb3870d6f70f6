#include "platform/paths.h"

namespace tarnwick::platform::Paths {

QString trimmed(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QByteArray trimmed(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QString parentOf(const QString& path)
{
    const QString clean = trimmed(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : clean.left(slash);
}

QString lastComponent(const QString& path)
{
    const QString clean = trimmed(path);
    if (clean == QLatin1String("/"))
        return clean;
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

std::pair<QByteArray, QByteArray> split(QByteArray path)
{
    path = trimmed(std::move(path));
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray parent = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    QByteArray name = path.mid(slash + 1);
    if (name == "." || name == "..")
        name.clear();
    return {parent, name};
}

} // namespace tarnwick::platform::Paths
