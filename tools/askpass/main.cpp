// ssh's askpass helper: ssh runs it with its prompt as the first argument
// and reads the answer from its standard output. It answers only password
// and passphrase prompts (never a host-key question), and only with the
// bytes of the file named by TARNWICK_ASKPASS_FILE, which must be a regular
// file of the real user, mode 0600, at most 64 KiB, reached without a link.
// The checks are made on the open descriptor, so the file can't be swapped
// between check and read. It prints nothing else, not even on failure.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool asksForSecret(const char* prompt)
{
    return strcasestr(prompt, "password") || strcasestr(prompt, "passphrase");
}

// Writes all of it, however little standard output takes at a time.
bool writeAll(const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = std::getenv("TARNWICK_ASKPASS_FILE");
    if (!path || argc < 2 || !asksForSecret(argv[1]))
        return 1;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0777) != 0600
        || info.st_size > 65536) {
        close(fd);
        return 1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            explicit_bzero(buffer, sizeof buffer);
            close(fd);
            return n == 0 ? 0 : 1;
        }
        if (!writeAll(buffer, size_t(n))) {
            explicit_bzero(buffer, sizeof buffer);
            close(fd);
            return 1;
        }
    }
}
