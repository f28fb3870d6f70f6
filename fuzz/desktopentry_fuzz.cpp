// Fuzz target of desktop entries and mimeapps.list: the bytes up to the
// first NUL are an application's entry, the rest the user's mimeapps.list.
// Whatever they hold, the lookups answer, and an application found comes
// from the entry that was written.
// Links: tarnwick_platform

#include "platform/desktopapplications.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tarnwick::platform;

namespace {

// Truncating matters because the same two paths are rewritten for each input. A failed open or
// short write traps, since the lookups would otherwise run on bytes that are not this input's.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir home;
    // Runs once, on the first call, so the variables are set before any lookup. The two system
    // folders stay empty: with the default search path, the machine's own applications could be
    // found and would trip the path check below.
    static const QString entry = [] {
        for (const char* folder : {"data/applications", "config", "system-data", "system-config"})
            QDir().mkpath(home.path() + u'/' + QLatin1String(folder));
        ::setenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")).constData(), 1);
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")).constData(), 1);
        ::setenv("XDG_DATA_DIRS", QFile::encodeName(home.path() + QStringLiteral("/system-data")).constData(), 1);
        ::setenv("XDG_CONFIG_DIRS", QFile::encodeName(home.path() + QStringLiteral("/system-config")).constData(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "Test", 1);
        return home.path() + QStringLiteral("/data/applications/org.example.Editor.desktop");
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Only the first NUL splits: "ab\0cd" gives the entry "ab" and the list "cd", and later NULs
    // stay in the list. Without one, the whole input is the entry and the list is emptied.
    const qsizetype split = bytes.indexOf('\0');
    writeFile(entry, split < 0 ? bytes : bytes.left(split));
    writeFile(home.path() + QStringLiteral("/config/mimeapps.list"), split < 0 ? QByteArray() : bytes.mid(split + 1));

    // Results of all five lookups gather here; duplicates do no harm, as each is checked by
    // itself.
    std::vector<DesktopApplication> found = DesktopApplications::forTypes({QStringLiteral("text/plain"),
        QStringLiteral("image/png")});
    for (const auto& application : DesktopApplications::forType(QStringLiteral("text/plain")))
        found.push_back(application);
    if (const auto chosen = DesktopApplications::defaultFor(QStringLiteral("text/plain")))
        found.push_back(*chosen);
    if (const auto byId = DesktopApplications::byId(QStringLiteral("org.example.Editor.desktop")))
        found.push_back(*byId);
    if (const auto atPath = DesktopApplications::atPath(entry))
        found.push_back(*atPath);
    for (const DesktopApplication& application : found) {
        // The list may name any id, but only one entry file exists, so nothing else may come back.
        if (application.entryPath != entry || application.id != QLatin1String("org.example.Editor.desktop"))
            __builtin_trap();
        const auto command = DesktopApplications::launchCommand(application, {QUrl::fromLocalFile(QStringLiteral("/a"))});
        // Whatever the entry holds, no argument may start with a dash, which a program could take
        // for an option.
        for (const QString& argument : command.arguments)
            if (argument.startsWith(QLatin1Char('-')))
                __builtin_trap();
    }
    return 0;
}
