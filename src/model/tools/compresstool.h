#pragma once
// The state and action of the compress tool for one tool request: the
// archive's name and format, the ZIP and 7z options, an optional password
// and volume size. "Create archive" checks what was typed, queues one job on
// the window's operation queue and closes the tool's own sheet. Main thread.

#include "archive/archivemember.h"
#include "model/window/toolrequest.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class CompressTool : public QObject {
    Q_OBJECT
public:
    static const QString invalidVolumeMessage; // "Enter a size from 1 to 1,048,576 MiB."
    static constexpr std::int64_t maximumVolumeMiB = 1024 * 1024;

    CompressTool(MainPageViewModel& window, ToolRequest request, QObject* parent = nullptr);

    // (localization key, value), in the pickers' order.
    static const std::vector<std::pair<QString, archive::ArchiveFormat>>& formats();
    static const std::vector<std::pair<QString, int>>& levels();
    static const std::vector<int>& dictionarySizes(); // KiB; 0: automatic
    static const std::vector<int>& wordSizes(); // 0: automatic
    // The label of a dictionary size ("64 KiB", "4 MiB"; 0: empty).
    static QString dictionaryLabel(int kib);
    static int maximumThreads();

    // The volume size typed, in bytes: none for an empty text; throws
    // CommandFailure(invalidVolumeMessage) for anything but a whole number
    // from 1 to 1,048,576 (an optional sign, digits, nothing else).
    static std::optional<std::int64_t> volumeBytes(const QString& mib);

    const ToolRequest& request() const { return m_request; }
    const QString& name() const { return m_name; }
    archive::ArchiveFormat format() const { return m_format; }
    int level() const { return m_level; }
    int dictionaryKiB() const { return m_dictionaryKiB; }
    int wordSize() const { return m_wordSize; }
    int threads() const { return m_threads; }
    const QString& password() const { return m_password; }
    const QString& volumeMiB() const { return m_volumeMiB; }

    void setName(const QString& name);
    void setFormat(archive::ArchiveFormat format);
    void setLevel(int level);
    void setDictionaryKiB(int kib);
    void setWordSize(int size);
    void setThreads(int threads);
    void setPassword(const QString& password);
    void setVolumeMiB(const QString& mib);

    // Level, dictionary, words, threads, password and volumes apply to ZIP
    // and 7z only.
    bool optionsShown() const;
    // Dictionary and word size: 7z with some compression.
    bool dictionaryEnabled() const;
    bool canCreate() const;
    // The archive that "Create archive" would make.
    QUrl destination() const;
    // "Destination: <folder>" and the counted items, localized.
    QString destinationLine() const;
    QString countLine() const;

    // "Create archive": true when the job was queued and the sheet closed;
    // false when an alert said what was wrong (the sheet stays).
    bool create();
    // "Cancel".
    void cancel();

signals:
    void changed();

private:
    void update();

    MainPageViewModel& m_window;
    ToolRequest m_request;
    QString m_name;
    archive::ArchiveFormat m_format = archive::ArchiveFormat::zip;
    int m_level = 5;
    int m_dictionaryKiB = 0;
    int m_wordSize = 0;
    int m_threads = 1;
    QString m_password;
    QString m_volumeMiB;
};

} // namespace tarnwick::model
