// tarnwick-archive-helper: lists and extracts the archives libarchive reads,
// for the program, inside the sandbox, so that a decoder taken over by a
// hostile archive sees only that archive and the staging folder.
//
//   tarnwick-archive-helper list -- <archive>
//   tarnwick-archive-helper extract -- <archive> <staging>
//
// The password, the selection and the limits arrive on standard input, the
// members, progress and the outcome leave on standard output, both as the
// records of archive/helperrecords.h.

#include "archive/helperrecords.h"
#include "archive/libarchivehandle.h"
#include "archive/libarchiveroute.h"
#include "archive/staging.h"
#include "platform/paths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::archive;

namespace {

void writeOut(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ::_exit(3);
        data += written;
        left -= written;
    }
}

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
    const bool extracting = arguments.size() == 4 && arguments[0] == QLatin1String("extract");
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
                    helper::append(out, helper::Batch {});
                    writeOut(out);
                    out.clear();
                });
            send(members);
        } else {
            ::umask(mode_t(request.umask));
            const auto staging = detail::StagingFolder::adopt(arguments[3]);
            ExtractionOptions options;
            options.maxBytes = request.maxBytes;
            // Progress leaves at once: the program shows each entry as it starts.
            options.progress = [&](const QString& path) {
                helper::append(out, helper::Progress {path});
                writeOut(out);
                out.clear();
            };
            detail::extractWithLibarchive(archive, *staging, request.selected, request.password, {}, options);
        }
        helper::append(out, helper::Done {});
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
