// Prints the transfer fingerprint of one tree and exits: the whole-process
// side of the fingerprint benchmark.

#include "platform/digest.h"
#include "platform/paths.h"
#include "shared/transferfingerprint.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace tarnwick;
    const QByteArray digest = shared::TransferFingerprint::digest(platform::Paths::decode(argv[1]));
    std::printf("%s\n", qPrintable(platform::Digest::hex(digest)));
    return 0;
}
