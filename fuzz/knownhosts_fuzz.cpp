// Fuzz target of SSH host keys: the bytes up to the first NUL are what
// ssh-keyscan printed, the rest the known_hosts file already there. The keys
// are refused or trusted; trusting never drops or changes a line the file
// held, and refusing leaves the file as it was.
// Links: tarnwick_remote

#include "remote/sshhostservice.h"

#include "platform/processservice.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

using namespace tarnwick;
using namespace tarnwick::remote;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        __builtin_trap();
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/known_hosts");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QByteArray known = split < 0 ? QByteArray() : bytes.mid(split + 1);
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(known) != known.size())
            __builtin_trap();
    }
    SSHHostProposal proposal{QStringLiteral("example.org"), 2222, {}, {}};
    try {
        proposal.keys = SSHHostService::scannedKeys(
            QString::fromUtf8(split < 0 ? bytes : bytes.left(split)), proposal.host, proposal.port);
    } catch (const platform::Error&) {
        return 0;
    }
    if (!proposal.keys.endsWith(QLatin1Char('\n')))
        __builtin_trap();
    try {
        SSHHostService::trust(proposal, file);
    } catch (const platform::Error&) {
        if (readAll(file) != known)
            __builtin_trap();
        return 0;
    }
    if (!readAll(file).startsWith(known))
        __builtin_trap();
    return 0;
}
