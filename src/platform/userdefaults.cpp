#include "platform/userdefaults.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/json.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcDefaults, "tarnwick.platform.defaults")

namespace tarnwick::platform {

namespace {

// Each stored value is {"type": <tag>, "value": <json>} so that the type a
// caller asks for can be checked against the type that was stored.
//
// Arrays and dictionaries nest at most this deep; a deeper value is refused
// alone (the coders recurse once per level), so the other values survive.
constexpr int maxNesting = 64;

Json encodeValue(const QVariant& value, int depth = 0);

Json encodeList(const QVariantList& list, int depth)
{
    Json array = Json::array();
    for (const auto& element : list) {
        Json encoded = encodeValue(element, depth + 1);
        if (encoded.is_null())
            return Json();
        array.push_back(std::move(encoded));
    }
    return array;
}

Json encodeMap(const QVariantMap& map, int depth)
{
    Json object = Json::object();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        Json encoded = encodeValue(it.value(), depth + 1);
        if (encoded.is_null())
            return Json();
        object[it.key().toStdString()] = std::move(encoded);
    }
    return object;
}

Json tagged(const char* type, Json value)
{
    if (value.is_null())
        return Json();
    return Json{{"type", type}, {"value", std::move(value)}};
}

// Null for a value that can't be stored.
Json encodeValue(const QVariant& value, int depth)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
        return tagged("integer", value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return tagged("double", value.toDouble());
    case QMetaType::QString:
        return tagged("string", value.toString().toStdString());
    case QMetaType::QByteArray:
        return tagged("data", value.toByteArray().toBase64().toStdString());
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid())
            return Json();
        return tagged("date", referenceSecondsFromDate(value.toDateTime()));
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        if (depth >= maxNesting)
            return Json();
        return tagged("array", encodeList(value.toList(), depth));
    case QMetaType::QVariantMap:
        if (depth >= maxNesting)
            return Json();
        return tagged("dictionary", encodeMap(value.toMap(), depth));
    default:
        return Json();
    }
}

// A value that does not decode reads as absent (an invalid QVariant).
QVariant decodeValue(const Json& json, int depth = 0)
{
    if (!json.is_object())
        return {};
    auto type = json.find("type");
    auto value = json.find("value");
    if (type == json.end() || value == json.end() || !type->is_string())
        return {};
    const std::string& tag = type->get_ref<const std::string&>();
    if (tag == "bool" && value->is_boolean())
        return value->get<bool>();
    if (tag == "integer" && value->is_number_integer())
        return QVariant::fromValue<qint64>(value->get<qint64>());
    if (tag == "double" && value->is_number())
        return value->get<double>();
    if (tag == "string" && value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (tag == "data" && value->is_string())
        return QByteArray::fromBase64(QByteArray::fromStdString(value->get<std::string>()));
    if (tag == "date" && value->is_number()) {
        const QDateTime date = dateFromReferenceSeconds(value->get<double>());
        return date.isValid() ? QVariant(date) : QVariant();
    }
    if (depth >= maxNesting)
        return {};
    if (tag == "array" && value->is_array()) {
        QVariantList list;
        for (const auto& element : *value) {
            QVariant decoded = decodeValue(element, depth + 1);
            if (!decoded.isValid())
                return {};
            list.append(decoded);
        }
        return list;
    }
    if (tag == "dictionary" && value->is_object()) {
        QVariantMap map;
        for (const auto& [key, element] : value->items()) {
            QVariant decoded = decodeValue(element, depth + 1);
            if (!decoded.isValid())
                return {};
            map.insert(QString::fromStdString(key), decoded);
        }
        return map;
    }
    return {};
}

// Set after the writer stopped, when Qt's logging may be gone already.
enum class Report { log, standardError };

void writeValues(const QString& path, const QVariantMap& values, Report report)
{
    AppFolders::ensurePrivateFolder(QFileInfo(path).absolutePath());
    Json root = Json::object();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        root[it.key().toStdString()] = encodeValue(it.value());
    // The stored session names the folders the user has open.
    const auto failure
        = writeFileAtomically(path, dumpJson(root, true), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!failure)
        return;
    if (report == Report::log)
        qCWarning(lcDefaults) << "cannot write" << path << *failure;
    else
        std::fprintf(stderr, "cannot write %s: %s\n", path.toUtf8().constData(), failure->toUtf8().constData());
}

// One writer thread for every store of the process, so that a store opened on
// a path reads what another one on that path has written. It stops, with
// every queued write done, when the application object is destroyed or the
// process ends; after that a change is written on the caller's thread.
class Writer {
public:
    static Writer& instance()
    {
        // Never destroyed: stores held in statics still flush into it while
        // the process ends.
        static Writer* const writer = new Writer;
        return *writer;
    }

    quint64 submit(const QString& path, const QVariantMap& values)
    {
        stopWhenTheMainThreadExits();
        std::unique_lock lock(m_mutex);
        const quint64 ticket = ++m_submitted;
        if (m_state == State::stopped) {
            writeValues(path, values, Report::standardError);
            m_written = ticket;
            return ticket;
        }
        if (m_state == State::idle) {
            m_thread = std::thread([this] { run(); });
            m_state = State::running;
        }
        // The newest values of a path replace those still waiting, at the end
        // of the queue, so tickets are written in the order they were given.
        std::erase_if(m_queue, [&](const Job& job) { return job.path == path; });
        m_queue.push_back({path, values, ticket});
        m_wake.notify_one();
        return ticket;
    }

    void waitFor(quint64 ticket)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_written >= ticket; });
    }

    // The writes queued so far; those queued meanwhile are not waited for.
    void waitForAll()
    {
        std::unique_lock lock(m_mutex);
        const quint64 ticket = m_submitted;
        m_done.wait(lock, [&] { return m_written >= ticket; });
    }

    void stop()
    {
        std::lock_guard stopping(m_stopMutex);
        {
            std::lock_guard lock(m_mutex);
            if (m_state == State::idle)
                m_state = State::stopped;
            if (m_state == State::stopped && !m_thread.joinable())
                return;
            if (m_state == State::running)
                m_state = State::stopping;
            m_wake.notify_one();
        }
        m_thread.join();
    }

private:
    enum class State { idle, running, stopping, stopped };
    struct Job {
        QString path;
        QVariantMap values;
        quint64 ticket;
    };

    Writer()
    {
        // Made now, so that it outlives the exit hook below, which may still
        // have writes to log.
        lcDefaults();
        qAddPostRoutine([] { Writer::instance().stop(); });
        std::atexit([] { Writer::instance().stop(); });
    }

    // The main thread's thread-local objects go first when the process ends,
    // before any static object: the writer stops while everything it uses
    // still lives (a plain exit hook runs only after the statics made later
    // are gone).
    static void stopWhenTheMainThreadExits()
    {
        struct StopAtExit {
            ~StopAtExit() { Writer::instance().stop(); }
        };
        if (::gettid() == ::getpid()) {
            static thread_local StopAtExit hook;
            (void)hook;
        }
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty() || m_state == State::stopping; });
            if (m_queue.empty()) {
                m_state = State::stopped;
                return;
            }
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            writeValues(job.path, job.values, Report::log);
            const quint64 ticket = job.ticket;
            job = {};
            lock.lock();
            m_written = ticket;
            m_done.notify_all();
        }
    }

    std::mutex m_stopMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_queue;
    quint64 m_submitted = 0;
    quint64 m_written = 0;
    State m_state = State::idle;
    std::thread m_thread;
};

} // namespace

UserDefaults::UserDefaults(QString filePath, QObject* parent) : QObject(parent), m_path(std::move(filePath))
{
    load();
}

UserDefaults::~UserDefaults()
{
    flush();
}

UserDefaults& UserDefaults::standard()
{
    // One store per path, so a test that moves XDG_CONFIG_HOME gets a fresh one.
    static QMutex mutex;
    static std::map<QString, std::unique_ptr<UserDefaults>> stores;
    const QString path = AppFolders::config() + QStringLiteral("/defaults.json");
    QMutexLocker locker(&mutex);
    auto& store = stores[path];
    if (!store)
        store = std::make_unique<UserDefaults>(path);
    return *store;
}

void UserDefaults::load()
{
    Writer::instance().waitForAll();
    QVariantMap values;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        try {
            // Values are checked for depth one by one, so that one too deep
            // does not cost the others.
            const Json root = parseJson(file.readAll(), std::numeric_limits<int>::max());
            if (root.is_object()) {
                for (const auto& [key, element] : root.items()) {
                    QVariant decoded = decodeValue(element);
                    if (decoded.isValid())
                        values.insert(QString::fromStdString(key), decoded);
                }
            }
        } catch (const DecodingError& error) {
            qCWarning(lcDefaults) << "ignoring damaged defaults file" << m_path << error.localizedDescription();
        }
    }
    QMutexLocker locker(&m_mutex);
    m_values = values;
}

void UserDefaults::reload()
{
    load();
}

void UserDefaults::flush()
{
    quint64 ticket = 0;
    {
        QMutexLocker locker(&m_mutex);
        ticket = m_lastWrite;
    }
    Writer::instance().waitFor(ticket);
}

void UserDefaults::flushAll()
{
    Writer::instance().waitForAll();
}

void UserDefaults::save()
{
    m_lastWrite = Writer::instance().submit(m_path, m_values);
}

QVariant UserDefaults::value(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.contains(key);
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    // Data stores as it is: a round trip through base64 would only copy a
    // large value twice.
    const QVariant normalized
        = value.typeId() == QMetaType::QByteArray ? value : decodeValue(encodeValue(value));
    if (!normalized.isValid()) {
        qCWarning(lcDefaults) << "refusing a value of unsupported type, nesting or range for" << key
                              << value.typeName();
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_values.insert(key, normalized);
        save();
    }
    emit changed(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_values.remove(key))
            return;
        save();
    }
    emit changed(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

std::optional<double> UserDefaults::number(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    return variantAsBoolean(value(key));
}

std::optional<bool> variantAsBoolean(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (number == 0.0)
            return false;
        if (number == 1.0)
            return true;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace tarnwick::platform
