// Reads the snapshot of one repository as the Git panel does (no saved
// account), prints its number of changes and exits: the whole-process side
// of the Git benchmark.

#include "git/gitservice.h"
#include "platform/paths.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace tarnwick;
    const git::GitService service(git::GitService::Setup{QStringLiteral("/usr/bin/git"), [] { return QStringList(); }});
    try {
        std::printf("%zu\n", service.inspectNow(platform::Paths::decode(argv[1]), {}).changes.size());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
