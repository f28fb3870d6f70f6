/*
 * Polls the state of a fixed list of files while running and offers to download them or drop their
 * local copy. start() begins a read on the work pool; its result replaces the items on this
 * object's thread, emits changed() and arms the timer for the next read, until stop(). Downloads
 * go through the window's operation queue, removals through a question and then the pool.
 * canDownload() and canRemoveDownload() both require that the window shows no running operation.
 */
#include "model/cloud/cloudstatusmodel.h"

#include "model/cloud/clouddownloadrequest.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/error.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "storage/clouddownloads.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::model {

using shared::CloudAvailability;
using shared::ListedItem;

CloudStatusModel::CloudStatusModel(
    MainPageViewModel& window, std::vector<QUrl> urls, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_urls(std::move(urls))
{
    // Single-shot, so the pause counts from the end of one read and a slow read never overlaps the
    // next.
    m_timer.setSingleShot(true);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &CloudStatusModel::read);
    // The buttons follow the window's queue.
    connect(&window, &MainPageViewModel::operationsChanged, this, &CloudStatusModel::changed);
}

CloudStatusModel::~CloudStatusModel() = default;

void CloudStatusModel::start()
{
    if (m_running)
        return;
    m_running = true;
    // After a quick stop() and start() the earlier read may still be under way; its end finds
    // m_running set and arms the timer, so no second read is begun.
    if (!m_reading)
        read();
}

void CloudStatusModel::stop()
{
    // A read under way isn't cancelled: its items still arrive, but it arms no timer.
    m_running = false;
    m_timer.stop();
}

void CloudStatusModel::read()
{
    if (!m_running)
        return;
    m_reading = true;
    QtConcurrent::run(platform::workPool(), [urls = m_urls] {
        std::vector<ListedItem> items;
        for (const QUrl& url : urls) {
            try {
                items.push_back(ListedItem::fromUrl(url));
            } catch (const std::exception&) {
                // Gone or unreachable for now: left out until it can be read.
            }
        }
        return items;
    }).then(this, [this](std::vector<ListedItem> items) {
        m_reading = false;
        m_items = std::move(items);
        ++m_reads;
        emit changed();
        // Tested after changed(), so a listener that calls stop() there keeps the timer off.
        if (m_running)
            m_timer.start();
    });
}

QString CloudStatusModel::label(CloudAvailability availability)
{
    const QString text = shared::label(availability);
    return text.isEmpty() ? QStringLiteral("Local file") : text;
}

QString CloudStatusModel::symbol(CloudAvailability availability)
{
    const QString name = shared::symbol(availability);
    return name.isEmpty() ? QStringLiteral("internaldrive") : name;
}

bool CloudStatusModel::idle() const
{
    return !m_window.operationTitle();
}

bool CloudStatusModel::canDownload(const ListedItem& item) const
{
    return item.cloud().isCloud() && !item.isDirectory() && idle();
}

bool CloudStatusModel::canRemoveDownload(const ListedItem& item) const
{
    // The item must be uploaded, since the copy in iCloud is what remains after the removal.
    return item.cloud().isICloud && !item.isDirectory() && idle()
        && item.cloud().availability == CloudAvailability::uploaded;
}

void CloudStatusModel::download(const QUrl& url)
{
    CloudDownloadRequest::queue(m_window, {url});
    // Shown as soon as the job is queued, without waiting for its outcome.
    setMessage(QStringLiteral("Download requested. iCloud may complete it asynchronously."));
}

void CloudStatusModel::removeDownload(const QUrl& url)
{
    const auto dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    const auto text = [](const char* english) { return shared::NativeLocalization::text(QString::fromUtf8(english)); };
    Question question;
    question.message = text("Remove the local download?");
    question.informative = text("The uploaded iCloud copy remains available. macOS will download it again when needed.");
    question.buttons = {text("Cancel"), text("Remove download")};
    // Index 0 is Cancel, as default and as cancel button; only answer 1, the second button, goes
    // on to the removal.
    question.defaultButton = 0;
    question.cancelButton = 0;
    dialogs->ask(question, [self = QPointer(this), url](int answer) {
        if (!self || answer != 1)
            return;
        QtConcurrent::run(platform::workPool(), [url]() -> QString {
            try {
                storage::CloudService::evictICloud(url);
                return QStringLiteral("Local download removal requested.");
            } catch (const std::exception& error) {
                // The failure's description becomes the result, so the continuation has a message
                // to show either way.
                return platform::describe(error);
            }
        }).then(self.data(), [self](const QString& message) {
            if (self)
                self->setMessage(message);
        });
    });
}

void CloudStatusModel::reveal(const QUrl& url)
{
    if (const auto desktop = m_window.services().desktop)
        desktop->reveal({url});
}

void CloudStatusModel::setMessage(const QString& message)
{
    m_message = message;
    emit changed();
}

} // namespace tarnwick::model
