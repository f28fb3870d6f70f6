/*
 * Holds the compression form's choices and turns them into one queued archive job. Setters keep
 * each value within what the form offers, except the name and volume size, which stay as typed and
 * are checked later. canCreate() covers the conditions for enabling the action, while create()
 * checks name and volume again and reports a bad one through the window's alert. It then copies
 * what the job needs, queues it and dismisses the tool, so the job does not depend on this object.
 */
#include "model/tools/compresstool.h"

#include "archive/archiveservice.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "shared/nativelocalization.h"
#include "storage/storageservice.h"

#include <QThread>

#include <algorithm>
#include <memory>

namespace tarnwick::model {

using archive::ArchiveFormat;
using shared::NativeLocalization;

const QString CompressTool::invalidVolumeMessage = QStringLiteral("Enter a size from 1 to 1,048,576 MiB.");

CompressTool::CompressTool(MainPageViewModel& window, ToolRequest request, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_request(std::move(request))
    , m_name(QStringLiteral("Archive"))
    , m_threads(maximumThreads())
{
    // One item names the archive after itself, without its last extension.
    if (m_request.urls.size() == 1) {
        const QString last = platform::Paths::lastComponent(
            platform::Paths::trimmed(platform::Paths::localPath(m_request.urls.front())));
        const qsizetype dot = last.lastIndexOf(u'.');
        // A dot in first place starts a hidden name and is kept: ".config" stays whole, while
        // "photos.tar.gz" becomes "photos.tar". With several items the name remains "Archive".
        m_name = dot > 0 ? last.left(dot) : last;
    }
    // canCreate() looks at the window's running operation, so the form must refresh when that
    // changes.
    connect(&m_window, &MainPageViewModel::operationsChanged, this, &CompressTool::changed);
}

const std::vector<std::pair<QString, ArchiveFormat>>& CompressTool::formats()
{
    static const std::vector<std::pair<QString, ArchiveFormat>> list{{QStringLiteral("ZIP"), ArchiveFormat::zip},
        {QStringLiteral("7z"), ArchiveFormat::sevenZip}, {QStringLiteral("TAR"), ArchiveFormat::tar},
        {QStringLiteral("TAR.GZ"), ArchiveFormat::gzip}, {QStringLiteral("TAR.BZ2"), ArchiveFormat::bzip}};
    return list;
}

// The texts are keys for the shown labels, and the numbers are the values stored. setLevel()
// accepts only numbers in this list.
const std::vector<std::pair<QString, int>>& CompressTool::levels()
{
    static const std::vector<std::pair<QString, int>> list{{QStringLiteral("CompressionLevelUltra"), 9},
        {QStringLiteral("CompressionLevelHigh"), 7}, {QStringLiteral("CompressionLevelNormal"), 5},
        {QStringLiteral("CompressionLevelLow"), 3}, {QStringLiteral("CompressionLevelFast"), 1},
        {QStringLiteral("CompressionLevelNone"), 0}};
    return list;
}

const std::vector<int>& CompressTool::dictionarySizes()
{
    static const std::vector<int> list{0, 64, 256, 1024, 4096, 16384, 32768, 65536};
    return list;
}

const std::vector<int>& CompressTool::wordSizes()
{
    static const std::vector<int> list{0, 8, 16, 32, 64, 128, 256, 273};
    return list;
}

// 256 gives "256 KiB" and 16384 gives "16 MiB". The division drops any remainder, which is exact
// for the sizes listed from 1024 up, as they are multiples of 1024. Zero gives an empty label,
// leaving its wording to the caller.
QString CompressTool::dictionaryLabel(int kib)
{
    if (kib <= 0)
        return {};
    return kib < 1024 ? QStringLiteral("%1 KiB").arg(kib) : QStringLiteral("%1 MiB").arg(kib / 1024);
}

int CompressTool::maximumThreads()
{
    // The lower bound guarantees at least one thread, which also keeps the range in setThreads()
    // valid.
    return std::clamp(QThread::idealThreadCount(), 1, 256);
}

// Empty text means that no volume size was given; any other text must be a whole number in range
// or this throws. "100" gives 104857600 bytes.
std::optional<std::int64_t> CompressTool::volumeBytes(const QString& mib)
{
    if (mib.isEmpty())
        return std::nullopt;
    qsizetype start = mib.front() == u'+' || mib.front() == u'-' ? 1 : 0;
    // toLongLong() would accept surrounding white space, so the characters are checked first. A
    // lone sign fails because no digit follows it. "-5" passes this test and is refused by the
    // range check below.
    const bool digits = start < mib.size()
        && std::all_of(mib.begin() + start, mib.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    const qlonglong value = digits ? mib.toLongLong(&ok) : 0;
    // A number too large for 64 bits clears ok, so it gets the same message as one out of range.
    if (!ok || value < 1 || value > maximumVolumeMiB)
        throw platform::CommandFailure(invalidVolumeMessage);
    return std::int64_t(value) * 1024 * 1024;
}

void CompressTool::setName(const QString& name)
{
    if (m_name != name) {
        m_name = name;
        update();
    }
}

void CompressTool::setFormat(ArchiveFormat format)
{
    if (m_format != format) {
        m_format = format;
        update();
    }
}

void CompressTool::setLevel(int level)
{
    const auto& list = levels();
    // A level that is not in the list is ignored without a signal, and the previous one stays.
    if (m_level != level
        && std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.second == level; })) {
        m_level = level;
        update();
    }
}

void CompressTool::setDictionaryKiB(int kib)
{
    const auto& list = dictionarySizes();
    if (m_dictionaryKiB != kib && std::find(list.begin(), list.end(), kib) != list.end()) {
        m_dictionaryKiB = kib;
        update();
    }
}

void CompressTool::setWordSize(int size)
{
    const auto& list = wordSizes();
    if (m_wordSize != size && std::find(list.begin(), list.end(), size) != list.end()) {
        m_wordSize = size;
        update();
    }
}

void CompressTool::setThreads(int threads)
{
    // Unlike the list-based settings, an out-of-range count is moved to the nearest bound instead
    // of being ignored.
    threads = std::clamp(threads, 1, maximumThreads());
    if (m_threads != threads) {
        m_threads = threads;
        update();
    }
}

void CompressTool::setPassword(const QString& password)
{
    if (m_password != password) {
        m_password = password;
        update();
    }
}

void CompressTool::setVolumeMiB(const QString& mib)
{
    // Kept as typed, so a half-entered number raises no error; create() does the parsing.
    if (m_volumeMiB != mib) {
        m_volumeMiB = mib;
        update();
    }
}

// Besides telling the form what to show, this decides in create() whether the password, volume
// size and compression settings are used at all.
bool CompressTool::optionsShown() const
{
    return m_format == ArchiveFormat::zip || m_format == ArchiveFormat::sevenZip;
}

bool CompressTool::dictionaryEnabled() const
{
    return m_format == ArchiveFormat::sevenZip && m_level != 0;
}

bool CompressTool::canCreate() const
{
    if (m_request.urls.empty() || m_window.operationTitle())
        return false;
    // validateName() reports a bad name by throwing, which is turned into a plain answer here. The
    // volume size is not tested, so a malformed one shows up as an alert from create().
    try {
        storage::StorageService::validateName(m_name);
    } catch (const platform::Error&) {
        return false;
    }
    return true;
}

QUrl CompressTool::destination() const
{
    // The extension is appended and replaces nothing, so a dot typed in the name stays part of it.
    return platform::Paths::fileUrl(platform::Paths::trimmed(platform::Paths::localPath(m_request.directory)) + u'/'
        + m_name + u'.' + archive::extensionName(m_format));
}

QString CompressTool::destinationLine() const
{
    // The placeholder is replaced as literal text because QString::arg() would take only its "%1"
    // part and leave "$@" in the line.
    return NativeLocalization::text(QStringLiteral("Destination: %1$@"))
        .replace(QStringLiteral("%1$@"), platform::Paths::localPath(m_request.directory));
}

QString CompressTool::countLine() const
{
    return NativeLocalization::plural(QStringLiteral("NativeItemCount"), qint64(m_request.urls.size()));
}

// Returns false after an alert, with the tool still open so that the entry can be corrected, and
// true once the job is queued.
bool CompressTool::create()
{
    try {
        storage::StorageService::validateName(m_name);
    } catch (const platform::Error& error) {
        m_window.alert(QStringLiteral("Invalid name"), error.localizedDescription());
        return false;
    }
    const bool options = optionsShown();
    std::optional<std::int64_t> volume;
    // The size is parsed only for formats that show the options, so a bad entry left over from ZIP
    // does not block a TAR.
    if (options) {
        try {
            volume = volumeBytes(m_volumeMiB);
        } catch (const platform::Error& error) {
            m_window.alert(QStringLiteral("Invalid volume size"), error.localizedDescription());
            return false;
        }
    }
    const QUrl target = destination();
    const QList<QUrl> sources(m_request.urls.begin(), m_request.urls.end());
    const ArchiveFormat format = m_format;
    // A password typed under ZIP or 7z is not used for a tar.
    const QString password = options ? m_password : QString();
    std::optional<archive::ArchiveCompressionOptions> settings;
    // The values are passed by position, in the order level, dictionary, word size, threads. For
    // the TAR formats the settings stay unset.
    if (options)
        settings = archive::ArchiveCompressionOptions{m_level, m_dictionaryKiB, m_wordSize, m_threads};

    PendingOperation job;
    job.title = QStringLiteral("Compressing ") + platform::Paths::lastComponent(platform::Paths::localPath(target));
    job.pane = m_window.activePaneShared();
    job.recordingUndo = true;
    // Everything is captured by value, since the tool is dismissed before the job needs it. The
    // continuation holds the service, which keeps it alive until the compression has delivered its
    // report.
    job.action = [sources, target, format, password, volume, settings](const platform::CancelToken& cancel) {
        auto service = std::make_shared<archive::ArchiveService>();
        return service->compress(sources, target, format, password, volume, settings, cancel)
            .then([service](const storage::OperationReport& report) { return report; });
    };
    m_window.enqueue(std::move(job));
    m_window.dismissTool(m_request.id);
    return true;
}

void CompressTool::cancel()
{
    m_window.dismissTool(m_request.id);
}

void CompressTool::update()
{
    emit changed();
}

} // namespace tarnwick::model
