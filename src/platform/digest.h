#pragma once
// Streaming message digests (MD5, SHA-1, SHA-256, SHA-512) on OpenSSL EVP, and
// a one-pass file reader that feeds several digests from the same chunks.
// Blocking; safe from any thread (each Digest belongs to one caller).

#include "platform/cancel.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace tarnwick::platform {

enum class DigestAlgorithm {
    md5,
    sha1,
    sha256,
    sha512
};

// One running digest computation. Owns its EVP context.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&& other) noexcept;
    Digest& operator=(Digest&& other) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    // The raw digest bytes; the object can't be updated afterwards.
    QByteArray finish();

    // Lower-case hexadecimal, two digits per byte, no separators.
    static QString hex(const QByteArray& bytes);
    // The digest of bytes in memory, as lower-case hexadecimal.
    static QString hexOf(DigestAlgorithm algorithm, const QByteArray& bytes);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Default read size for digestFile: large enough that the system call cost
// vanishes next to the hashing, small enough to stay in the cache.
inline constexpr std::size_t digestChunkSize = 1024 * 1024;

// Reads the file at path once, in chunks of chunkSize bytes, and feeds every
// chunk to one digest per requested algorithm, in the order given. The token
// is checked after every read, before the chunk is used. Returns the raw
// digests in the order of algorithms. An open or read failure throws
// SystemError with the path; cancellation throws Cancelled. With several
// algorithms each digest runs on a thread of its own while the next chunk is
// read. Memory use is two chunks whatever the file size.
std::vector<QByteArray> digestFile(const QString& path, std::span<const DigestAlgorithm> algorithms,
    const CancelToken& token, std::size_t chunkSize = digestChunkSize);

} // namespace tarnwick::platform
