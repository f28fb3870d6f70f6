// tarnwick-sandbox-exec PROGRAM [ARGUMENT...]: installs the sandbox's system
// call filter, then runs PROGRAM in its place. Exits 127 when it cannot.

#include "platform/systemcallfilter.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: tarnwick-sandbox-exec PROGRAM [ARGUMENT...]\n", stderr);
        return 127;
    }
    if (!tarnwick::platform::restrictSystemCalls()) {
        std::fputs("tarnwick-sandbox-exec: the system call filter cannot be installed\n", stderr);
        return 127;
    }
    ::execv(argv[1], argv + 1);
    std::perror("tarnwick-sandbox-exec");
    return 127;
}
