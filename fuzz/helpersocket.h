#pragma once
// The fuzzer's bytes as a sandboxed helper would have written them: the
// reading end of a socket that holds them and then ends.

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::fuzz {

inline int helperSocket(const std::uint8_t* data, std::size_t size)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        __builtin_trap();
    // A socket buffer holds far more than the inputs the fuzzer makes.
    if (::write(sockets[1], data, size) != ssize_t(size))
        __builtin_trap();
    ::close(sockets[1]);
    return sockets[0];
}

} // namespace tarnwick::fuzz
