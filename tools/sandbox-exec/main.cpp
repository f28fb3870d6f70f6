// tarnwick-sandbox-exec [LIMIT...] PROGRAM [ARGUMENT...]: sets the run's
// limits, installs the sandbox's system call filter, then runs PROGRAM in
// its place. Exits 127 when it cannot.
//
// Limits, each set as both the soft and the hard limit, so that the program
// cannot raise it again:
//   --address-space-mb=N  RLIMIT_AS
//   --cpu-seconds=N       RLIMIT_CPU
//   --file-size=N         RLIMIT_FSIZE (bytes)
//   --signals-children    the program forks children and signals them; else
//                         it may signal only itself
// Core files are always off.

#include "platform/systemcallfilter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool limit(int resource, const char* value, rlim_t unit)
{
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value, &end, 10);
    if (end == value || *end != '\0' || number == 0)
        return false;
    const rlimit both { rlim_t(number) * unit, rlim_t(number) * unit };
    return ::setrlimit(resource, &both) == 0;
}

bool option(const char* argument, const char* name, const char** value)
{
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0)
        return false;
    *value = argument + length;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool signalsChildren = false;
    bool limited = true;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const char* value = nullptr;
        if (option(argv[first], "--address-space-mb=", &value))
            limited &= limit(RLIMIT_AS, value, 1024 * 1024);
        else if (option(argv[first], "--cpu-seconds=", &value))
            limited &= limit(RLIMIT_CPU, value, 1);
        else if (option(argv[first], "--file-size=", &value))
            limited &= limit(RLIMIT_FSIZE, value, 1);
        else if (std::strcmp(argv[first], "--signals-children") == 0)
            signalsChildren = true;
        else
            limited = false;
    }
    if (first >= argc) {
        std::fputs("usage: tarnwick-sandbox-exec [LIMIT...] PROGRAM [ARGUMENT...]\n", stderr);
        return 127;
    }
    const rlimit noCore { 0, 0 };
    if (!limited || ::setrlimit(RLIMIT_CORE, &noCore) != 0) {
        std::fputs("tarnwick-sandbox-exec: the limits cannot be set\n", stderr);
        return 127;
    }
    if (!tarnwick::platform::restrictSystemCalls()
        || (!signalsChildren && !tarnwick::platform::restrictSignalsToSelf())) {
        std::fputs("tarnwick-sandbox-exec: the system call filter cannot be installed\n", stderr);
        return 127;
    }
    ::execv(argv[first], argv + first);
    std::perror("tarnwick-sandbox-exec");
    return 127;
}
