/*
 * Computes OpenSSL digests over bytes in memory or over a whole file in one pass. A Digest is
 * started by its constructor, fed through update and closed by finish. With at most one algorithm
 * digestFile reads and hashes in a plain loop; with more it moves in step with helper threads
 * through a barrier, hashing with the first digest itself and reading ahead. The shared chunk
 * pointer, size and stop flag need no lock, because they change only while the helpers wait at the
 * barrier.
 */
#include "platform/digest.h"

#include "platform/error.h"
#include "platform/paths.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <QScopeGuard>

#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarnwick::platform {

namespace {

const EVP_MD* mdOf(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::md5:
        return EVP_md5();
    case DigestAlgorithm::sha1:
        return EVP_sha1();
    case DigestAlgorithm::sha256:
        return EVP_sha256();
    case DigestAlgorithm::sha512:
        return EVP_sha512();
    }
    return EVP_sha256();
}

// Closes the descriptor whatever happens; errors of close are of no use to a
// reader.
struct ReadFd {
    int fd = -1;
    ~ReadFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct AlignedBuffer {
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 5000 becomes
    // 8192, while 1048576 stays.
    explicit AlignedBuffer(std::size_t size)
        : data(static_cast<char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)))
    {
        if (!data)
            throw std::bad_alloc();
    }
    ~AlignedBuffer() { std::free(data); }
    char* data;
};

} // namespace

struct Digest::Context {
    EVP_MD_CTX* context = nullptr;
    // Also runs when the Digest constructor throws, since m_context is already built by then;
    // EVP_MD_CTX_free accepts null.
    ~Context() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm)
    : m_context(std::make_unique<Context>())
{
    m_context->context = EVP_MD_CTX_new();
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, mdOf(algorithm), nullptr) != 1)
        throw Error(QStringLiteral("The digest could not be started."));
}

// Defaulted here, where Context is a complete type, as unique_ptr needs to delete it.
Digest::~Digest() = default;
Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

void Digest::update(const void* data, std::size_t size)
{
    if (EVP_DigestUpdate(m_context->context, data, size) != 1)
        throw Error(QStringLiteral("The digest could not be computed."));
}

QByteArray Digest::finish()
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context, bytes, &length) != 1)
        throw Error(QStringLiteral("The digest could not be computed."));
    return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
}

QString Digest::hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString Digest::hexOf(DigestAlgorithm algorithm, const QByteArray& bytes)
{
    Digest digest(algorithm);
    digest.update(bytes.constData(), std::size_t(bytes.size()));
    return hex(digest.finish());
}

std::vector<QByteArray> digestFile(
    const QString& path, std::span<const DigestAlgorithm> algorithms, const CancelToken& token, std::size_t chunkSize)
{
    std::vector<Digest> digests;
    digests.reserve(algorithms.size());
    for (DigestAlgorithm algorithm : algorithms)
        digests.emplace_back(algorithm);

    ReadFd file;
    file.fd = ::open(Paths::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0)
        SystemError::throwErrno(path);
    // Read-ahead for one straight pass; a hint only, so its failure is moot.
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // May return fewer bytes than chunkSize, which streaming digests accept; 0 means end of file.
    // An interrupted read is tried again.
    const auto readChunk = [&](char* into) -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(file.fd, into, chunkSize);
            if (got >= 0)
                return std::size_t(got);
            if (errno != EINTR)
                SystemError::throwErrno(path);
        }
    };

    AlignedBuffer first(chunkSize);
    if (digests.size() <= 1) {
        while (const std::size_t got = readChunk(first.data)) {
            token.check();
            for (Digest& digest : digests)
                digest.update(first.data, got);
        }
    } else {
        // Every digest but the first on a thread of its own, all fed the same
        // chunk, while this thread reads the next one: the digests then take
        // as long as the slowest of them, not their sum.
        AlignedBuffer second(chunkSize);
        const char* chunk = nullptr;
        std::size_t chunkBytes = 0;
        bool stopping = false;
        std::mutex failureLock;
        std::exception_ptr failure;
        // Two meetings a chunk: when it is ready, and when all are done.
        std::barrier meeting(std::ptrdiff_t(digests.size()));
        // Declared after the barrier and the shared variables, so the helpers are joined before
        // those are destroyed. The barrier counts them plus this thread: three digests make two
        // helpers and a count of three.
        std::vector<std::jthread> helpers;
        for (std::size_t index = 1; index < digests.size(); ++index)
            helpers.emplace_back([&, index] {
                for (;;) {
                    meeting.arrive_and_wait();
                    if (stopping)
                        return;
                    try {
                        digests[index].update(chunk, chunkBytes);
                    } catch (...) {
                        // The helper still goes on to the second meeting, which would otherwise
                        // never fill. If several fail, the last one recorded is kept.
                        const std::lock_guard lock(failureLock);
                        failure = std::current_exception();
                    }
                    meeting.arrive_and_wait();
                }
            });
        // However this ends, the helpers wait at a chunk's first meeting:
        // they are told to stop there, and then joined.
        const auto stop = qScopeGuard([&] {
            stopping = true;
            meeting.arrive_and_wait();
        });
        char* current = first.data;
        char* next = second.data;
        std::size_t got = readChunk(current);
        while (got > 0) {
            // May throw at this point because the helpers are at a first meeting, the one that
            // stop completes.
            token.check();
            chunk = current;
            chunkBytes = got;
            meeting.arrive_and_wait();
            std::size_t following = 0;
            std::exception_ptr mine;
            // Nothing may unwind between the two meetings: stop's arrival would count as the
            // second one, and the helpers would then wait forever at the next first meeting. The
            // exception is held until both are over.
            try {
                digests.front().update(current, got);
                following = readChunk(next);
            } catch (...) {
                mine = std::current_exception();
            }
            meeting.arrive_and_wait();
            if (mine)
                std::rethrow_exception(mine);
            if (failure)
                std::rethrow_exception(failure);
            // For 2.5 MiB in full 1 MiB reads, the second chunk arrives in one buffer while the
            // first is hashed from the other; after the swap the last 0.5 MiB overwrites the
            // first, and a read of 0 ends the loop.
            std::swap(current, next);
            got = following;
        }
    }

    // The helpers were joined at the end of the block above, so finish has the digests to itself.
    std::vector<QByteArray> results;
    results.reserve(digests.size());
    for (Digest& digest : digests)
        results.push_back(digest.finish());
    return results;
}

} // namespace tarnwick::platform
