#pragma once
// The cloud status tool of a window: the cloud state of a fixed list of
// items, read again a while after each read ends for as long as the tool
// is shown, with a download request (queued as a window operation), the
// removal of a local download, and a reveal in the file viewer per item.
//
// Linux keeps no per-item sync state: items in a provider folder read as
// provider-local and the others as local files, and no item can have its
// local download removed (the service refuses with its message).
//
// Thread: main thread. Reads and the removal run on the global pool; their
// results are applied only while the model lives. Reads never overlap.

#include "shared/cloudstate.h"
#include "shared/listeditem.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class CloudStatusModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds standardInterval{3000};

    CloudStatusModel(MainPageViewModel& window, std::vector<QUrl> urls,
        std::chrono::milliseconds interval = standardInterval, QObject* parent = nullptr);
    ~CloudStatusModel() override;

    const std::vector<QUrl>& urls() const { return m_urls; }
    // The items read last, in the order of urls(); an item that could not be
    // read is left out. Empty until the first read ends.
    const std::vector<shared::ListedItem>& items() const { return m_items; }
    // English; empty until a download or a removal sets it.
    const QString& message() const { return m_message; }
    // How many reads have ended; whether one runs now.
    int reads() const { return m_reads; }
    bool reading() const { return m_reading; }

    // Reads at once, then again `interval` after each read ends, until
    // stop().
    void start();
    void stop();

    // The text and symbol name shown for an availability; the local state
    // reads "Local file".
    static QString label(shared::CloudAvailability availability);
    static QString symbol(shared::CloudAvailability availability);

    // No operation of the window runs.
    bool idle() const;
    bool canDownload(const shared::ListedItem& item) const;
    bool canRemoveDownload(const shared::ListedItem& item) const;

    // Queues "Requesting cloud download" for the one item.
    void download(const QUrl& url);
    // Asks first; the answer of the service ends up in message().
    void removeDownload(const QUrl& url);
    void reveal(const QUrl& url);

signals:
    void changed();

private:
    void read();
    void setMessage(const QString& message);

    MainPageViewModel& m_window;
    std::vector<QUrl> m_urls;
    std::vector<shared::ListedItem> m_items;
    QString m_message;
    QTimer m_timer;
    bool m_running = false;
    bool m_reading = false;
    int m_reads = 0;
};

} // namespace tarnwick::model
