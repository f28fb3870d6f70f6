#pragma once
// The typed user-defaults store: one JSON document at
// $XDG_CONFIG_HOME/Tarnwick/defaults.json whose values carry their type, so a
// stored text where data is expected reads as absent.
//
// Thread: safe from any thread (a mutex guards the values). A change takes
// effect in memory at once; one writer thread for the process puts the newest
// values in the file in one atomic write, however many changes came meanwhile,
// so a caller never waits for the disk. Every change is in the file before
// the application object is destroyed and before the process ends through
// exit() or a return from main(); a kill within milliseconds of a change can
// lose that change, never the file. A damaged or unreadable file reads as
// empty and is replaced on the next write. changed(key) is emitted on the
// thread that made the change.

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace tarnwick::platform {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Values are QVariants of these types only: bool, qint64, double, QString,
    // QByteArray (data), QDateTime (date), QVariantList, QVariantMap. Ints are
    // stored as qint64. Anything else is refused by set().
    // Waits for the writes queued before, so the file reads as it will be.
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);
    // Waits until this store's changes are in the file.
    ~UserDefaults() override;

    // The store of the standard domain at the path the XDG variables name now
    // (tests point XDG_CONFIG_HOME at a temporary folder first).
    static UserDefaults& standard();

    QString filePath() const { return m_path; }

    // The stored value as it was stored, or an invalid QVariant.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads: a value of another type counts as absent.
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<double> number(const QString& key) const;   // integer or double
    std::optional<qint64> integer(const QString& key) const;  // integer only
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    // A Boolean, or a number 0 or 1.
    std::optional<bool> boolean(const QString& key) const;

    // Re-reads the file (for values written by another process).
    void reload();

    // Waits until every change made so far through this store is in the file.
    void flush();
    // The same for every store of the process: a test waits so before it
    // removes the folder the file is in.
    static void flushAll();

signals:
    void changed(const QString& key);

private:
    void load();
    // Called with m_mutex held, so that the writer takes changes in order.
    void save();

    QString m_path;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    quint64 m_lastWrite = 0;
};

// A QVariant holding a bool read as a Boolean, a number 0 or 1 too; nullopt
// otherwise. Shared by callers that read Booleans out of stored maps.
std::optional<bool> variantAsBoolean(const QVariant& value);

} // namespace tarnwick::platform
