#pragma once
// The refusals of file changes with a fixed message each, shared by the local
// storage and the server services so that both refuse alike.
// Plain values; safe to copy between threads.

#include "platform/error.h"

#include <QString>

namespace tarnwick::shared {

// A refusal of the storage layer with one of five fixed messages; the
// description is the message in the interface language, read when the error
// is made.
class StorageError : public platform::Error {
public:
    enum class Kind {
        alreadyExists,
        changedItem,
        invalidName,
        recursiveDestination,
        notDirectory
    };

    static StorageError alreadyExists(const QString& name);
    static StorageError changedItem(const QString& name);
    static StorageError invalidName();
    static StorageError recursiveDestination();
    static StorageError notDirectory();

    Kind kind() const { return m_kind; }
    // The name inserted into the message, for the two kinds that carry one.
    const QString& name() const { return m_name; }

private:
    StorageError(Kind kind, QString name, QString message);
    Kind m_kind;
    QString m_name;
};

} // namespace tarnwick::shared
