// tarnwick-archive-helper: lists and extracts the archives libarchive reads,
// for the program, inside the sandbox, so that a decoder taken over by a
// hostile archive sees only that archive and can write nowhere.
//
//   tarnwick-archive-helper list -- <archive>
//   tarnwick-archive-helper extract -- <archive>
//
// The password and the selection arrive on standard input; the members, or
// the extracted entries with their bytes, and the outcome leave on standard
// output, both as the records of archive/helperrecords.h. The program
// writes the files.

#include "archive/helperrecords.h"
#include "archive/libarchivehandle.h"
#include "archive/libarchiveroute.h"
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

using namespace tarnwick;
using namespace tarnwick::archive;

namespace {

// Writes the pieces whole, in order.
void writeOut(std::vector<struct iovec>& pieces)
{
    std::size_t at = 0;
    while (at < pieces.size()) {
        if (pieces[at].iov_len == 0) {
            ++at;
            continue;
        }
        const ssize_t written
            = ::writev(STDOUT_FILENO, pieces.data() + at, int(std::min<std::size_t>(pieces.size() - at, IOV_MAX)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ::_exit(3);
        for (auto left = std::size_t(written); left > 0;) {
            const std::size_t taken = std::min(left, pieces[at].iov_len);
            pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + taken;
            pieces[at].iov_len -= taken;
            left -= taken;
            if (pieces[at].iov_len == 0)
                ++at;
        }
    }
}

void writeOut(QByteArrayView bytes)
{
    std::vector<struct iovec> pieces{{const_cast<char*>(bytes.data()), size_t(bytes.size())}};
    writeOut(pieces);
}

// Small records gather before they are written. A file's bytes that lie in
// the archive's mapping go from the archive's pages to the pipe without a
// copy (spliced) when there are enough of them to be worth a call, else are
// gathered where they are, to be written with the records around them in
// one call; other bytes are copied among the records, or written at once
// when large. What gathered is written when the
// extraction settles and before the sender goes, on a failure too, so that
// the stream stays whole.
class Sender {
public:
    explicit Sender(QByteArray& out)
        : m_out(out)
    {
    }
    ~Sender() { flush(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void entry(const helper::Entry& entry)
    {
        helper::append(m_out, entry);
        flushIfFull();
    }
    void data(std::int64_t offset, const char* data, std::size_t size, int file, std::int64_t at)
    {
        const bool lasting = file >= 0;
        helper::appendDataHead(m_out, offset, size);
        if (lasting && size >= spliced && m_splicing) {
            flush();
            splice(data, size, file, at);
            return;
        }
        if (!lasting && size < gathered) {
            m_out.append(data, qsizetype(size));
            flushIfFull();
            return;
        }
        cut();
        m_pieces.push_back({data, 0, size});
        m_outside += size;
        if (lasting)
            flushIfFull();
        else
            flush();
    }
    void flush()
    {
        cut();
        m_vectors.clear();
        for (const Piece& piece : m_pieces)
            m_vectors.push_back(
                {const_cast<char*>(piece.data ? piece.data : m_out.constData() + piece.from), piece.size});
        writeOut(m_vectors);
        m_pieces.clear();
        // Keeps its room: a buffer this large is mapped and unmapped anew
        // each time otherwise.
        m_out.resize(0);
        m_cut = 0;
        m_outside = 0;
    }

private:
    static constexpr std::size_t gathered = 256 * 1024;
    static constexpr std::size_t spliced = 16 * 1024;
    // The bytes from the archive's file; where the pipe or the file cannot
    // take that, from the mapping as written bytes, from then on.
    void splice(const char* data, std::size_t size, int file, std::int64_t at)
    {
        loff_t from = at;
        std::size_t done = 0;
        while (done < size && m_splicing) {
            const ssize_t moved = ::splice(file, &from, STDOUT_FILENO, nullptr, size - done, SPLICE_F_MORE);
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved <= 0) {
                m_splicing = false;
                break;
            }
            done += std::size_t(moved);
        }
        if (done < size)
            writeOut(QByteArrayView(data + done, qsizetype(size - done)));
    }
    static constexpr std::size_t gatheredPieces = 512;
    // Bytes outside (`data`), or a stretch of m_out (which may move as it
    // grows) from `from`.
    struct Piece {
        const char* data;
        qsizetype from;
        std::size_t size;
    };
    // Ends the stretch of m_out not yet among the pieces.
    void cut()
    {
        if (m_out.size() > m_cut)
            m_pieces.push_back({nullptr, m_cut, std::size_t(m_out.size() - m_cut)});
        m_cut = m_out.size();
    }
    void flushIfFull()
    {
        if (std::size_t(m_out.size()) + m_outside >= gathered || m_pieces.size() >= gatheredPieces)
            flush();
    }

    QByteArray& m_out;
    std::vector<Piece> m_pieces;
    std::vector<struct iovec> m_vectors;
    qsizetype m_cut = 0;
    std::size_t m_outside = 0;
    bool m_splicing = true;
};

QByteArray readInput()
{
    QByteArray input;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return input;
        input.append(buffer, got);
    }
}

helper::Failure failureOf(std::exception_ptr error)
{
    helper::Failure failure;
    try {
        std::rethrow_exception(error);
    } catch (const detail::LibraryFailure& failed) {
        failure.kind = helper::Failure::Kind::library;
        failure.text = failed.libraryText();
    } catch (const ArchiveFailure& failed) {
        failure.kind = helper::Failure::Kind::archive;
        failure.text = failed.message();
    } catch (const platform::SystemError& failed) {
        failure.kind = helper::Failure::Kind::system;
        failure.error = failed.code() >= 0 && failed.code() <= 4095 ? failed.code() : EIO;
        failure.text = failed.path();
    } catch (const platform::Error& failed) {
        failure.text = failed.localizedDescription();
    } catch (...) {
        failure.text = QStringLiteral("Archive operation failed.");
    }
    return failure;
}

int run(const QStringList& arguments)
{
    const bool listing = arguments.size() == 3 && arguments[0] == QLatin1String("list");
    const bool extracting = arguments.size() == 3 && arguments[0] == QLatin1String("extract");
    if ((!listing && !extracting) || arguments[1] != QLatin1String("--"))
        return 2;
    QByteArray out(helper::streamHeader);
    try {
        const helper::Request request = helper::decodeRequest(readInput());
        const QString& archive = arguments[2];
        if (listing) {
            std::size_t sent = 0;
            const auto send = [&](const std::vector<ArchiveMember>& members) {
                for (; sent < members.size(); ++sent)
                    helper::append(out, members[sent]);
            };
            const std::vector<ArchiveMember> members = detail::listWithLibarchive(
                archive, request.password, {}, [&](const std::vector<ArchiveMember>& soFar) {
                    send(soFar);
                    helper::append(out, helper::Batch{});
                    writeOut(out);
                    out.clear();
                });
            send(members);
        } else {
            // Fewer wake-ups of the program: a pipe of a megabyte where the
            // system allows it.
            ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
            Sender sender(out);
            detail::extractWithLibarchive(archive, request.selected, request.password,
                {[&](const helper::Entry& entry) { sender.entry(entry); },
                    [&](std::int64_t offset, const char* data, std::size_t size, int file, std::int64_t at) {
                        sender.data(offset, data, size, file, at);
                    },
                    [&] { sender.flush(); }});
        }
        helper::append(out, helper::Done{});
    } catch (...) {
        helper::append(out, failureOf(std::current_exception()));
    }
    writeOut(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << platform::Paths::decode(QByteArray(argv[i]));
    return run(arguments);
}
