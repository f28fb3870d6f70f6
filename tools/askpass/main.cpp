// ssh's askpass helper: prints the contents of the file named by
// TARNWICK_ASKPASS_FILE, whatever the prompt (its argument) says. The file
// must be a regular file of ours that nobody else may read, so that a
// swapped-in link or someone else's file is never handed to ssh.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main()
{
    const char* path = std::getenv("TARNWICK_ASKPASS_FILE");
    if (!path || !*path) {
        std::fputs("tarnwick-askpass: no password file\n", stderr);
        return 1;
    }
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()
        || (info.st_mode & 077) != 0 || info.st_size > 65536) {
        std::fputs("tarnwick-askpass: the password file is not usable\n", stderr);
        return 1;
    }
    char buffer[65536];
    ssize_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + length, sizeof buffer - size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        length += n;
    }
    for (ssize_t written = 0; written < length;) {
        const ssize_t n = write(STDOUT_FILENO, buffer + written, size_t(length - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        written += n;
    }
    return 0;
}
