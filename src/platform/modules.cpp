#include "platform/modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include <mutex>

namespace tarnwick::platform::Modules {

QString find(const QString& name)
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    candidates << QStringLiteral(TARNWICK_BUILT_BIN_DIR) + QLatin1Char('/') + name;
    for (const QString& candidate : std::as_const(candidates))
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

QFunctionPointer function(const QString& name, const char* symbol)
{
    static std::mutex mutex;
    static QHash<QString, QLibrary*> loaded;
    const std::lock_guard lock(mutex);
    QLibrary*& library = loaded[name];
    if (!library) {
        const QString path = find(name);
        if (path.isEmpty())
            return nullptr;
        library = new QLibrary(path);
    }
    return library->resolve(symbol);
}

} // namespace tarnwick::platform::Modules
