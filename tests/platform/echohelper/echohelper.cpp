// A helper for the sandboxed helper's tests that speaks the wire by hand,
// apart from our own framing code: it says it is ready, then answers each
// request by its kind.
//   E  'A' with the request's bytes, "|", and what the passed file holds
//   S  never answers
//   X  ends at once
//   B  announces an answer longer than any the caller takes
// Plain C++ with no sanitizer: it runs under the sandbox's address-space
// limit.

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool writeAll(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

bool readAll(void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

bool send(char kind, const std::string& bytes, uint32_t announced)
{
    unsigned char header[5] = {static_cast<unsigned char>(kind), static_cast<unsigned char>(announced),
        static_cast<unsigned char>(announced >> 8), static_cast<unsigned char>(announced >> 16),
        static_cast<unsigned char>(announced >> 24)};
    return writeAll(header, sizeof header) && writeAll(bytes.data(), bytes.size());
}

// The kind byte, with the descriptor that came with it (-1: none).
bool receiveKind(char& kind, int& descriptor)
{
    descriptor = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec vector{&kind, 1};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(STDIN_FILENO, &message, 0) != 1)
        return false;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS)
            std::memcpy(&descriptor, CMSG_DATA(item), sizeof descriptor);
    }
    return true;
}

} // namespace

int main()
{
    if (!send('R', {}, 0))
        return 1;
    for (;;) {
        char kind = 0;
        int descriptor = -1;
        unsigned char length[4];
        if (!receiveKind(kind, descriptor) || !readAll(length, sizeof length))
            return 0;
        const uint32_t size = length[0] | length[1] << 8 | length[2] << 16 | uint32_t(length[3]) << 24;
        std::string bytes(size, '\0');
        if (!readAll(bytes.data(), size))
            return 1;
        switch (kind) {
        case 'E': {
            std::string answer = bytes + '|';
            char buffer[4096];
            ssize_t got = 0;
            while (descriptor >= 0 && (got = ::read(descriptor, buffer, sizeof buffer)) > 0)
                answer.append(buffer, size_t(got));
            if (!send('A', answer, uint32_t(answer.size())))
                return 1;
            break;
        }
        case 'S':
            for (;;)
                ::pause();
        case 'X':
            return 0;
        case 'B':
            send('A', {}, 64u * 1024 * 1024);
            break;
        default:
            return 1;
        }
        if (descriptor >= 0)
            ::close(descriptor);
    }
}
