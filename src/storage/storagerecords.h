#pragma once
// The records every changing storage call takes and returns: its failure
// value, the conflict policy, the kind of a bulk operation, the identity of an
// item on disk, one undoable change and the report of an operation.
//
// UndoStep and FileIdentity are stored (the undo journal, the Trash records),
// so their JSON forms are a stored format that must keep loading.
// Plain values; safe to copy between threads.

#include "platform/error.h"
#include "platform/itemidentity.h"
#include "platform/json.h"
#include "shared/storageerror.h"
#include "storage/remoteundo.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tarnwick::storage {

using shared::StorageError;

enum class ConflictPolicy {
    keepBoth,
    skip,
    replace
};
enum class FileOperation {
    copy,
    move,
    trash
};

QString rawValue(ConflictPolicy policy);
QString rawValue(FileOperation operation);
// Unknown raw texts give no value.
std::optional<ConflictPolicy> conflictPolicyFromRawValue(const QString& text);
std::optional<FileOperation> fileOperationFromRawValue(const QString& text);

// Device and inode of an item, with its birth time and inode generation where
// the file system gives them, read without following a final symbolic link.
// Stored as {"device", "inode"} and the optional "birth" (nanoseconds since
// 1970) and "generation"; records written before the optional keys existed
// still decode and compare on what they hold.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> birthNs;
    std::optional<std::uint32_t> generation;

    // Absent when the item cannot be read or the URL is not a local file.
    static std::optional<FileIdentity> of(const QUrl& url);
    static std::optional<FileIdentity> ofPath(const QString& path);
    static FileIdentity of(const platform::ItemIdentity& identity);

    // Whether `current`, read now, is the item this identity was recorded
    // from: device and inode equal, and birth time and generation wherever
    // both hold one. A re-created file that got the same inode fails.
    bool matches(const FileIdentity& current) const;

    static FileIdentity fromJson(const platform::Json& json);
    platform::Json toJson() const;
    // Field-by-field equality of the records; use matches() to compare items.
    bool operator==(const FileIdentity&) const = default;
};

// One renamed item of a batch rename: where it is now, where it was.
struct RenameUndoItem {
    QUrl current;
    QUrl original;
    std::optional<FileIdentity> identity;

    static RenameUndoItem fromJson(const platform::Json& json);
    platform::Json toJson() const;
    bool operator==(const RenameUndoItem&) const = default;
};

// One entry of a bulk rename: the item and its new name (a name, not a path).
// Its identity is the source URL.
struct RenameProposal {
    QUrl source;
    QString name;

    const QUrl& id() const { return source; }
    bool operator==(const RenameProposal&) const = default;
};

// One undoable change, told as the action that reverses it.
class UndoStep {
public:
    // The item now at `from` goes back to `to`; `identity` is what the item
    // at `from` was when the step was made.
    struct Move {
        QUrl from;
        QUrl to;
        std::optional<FileIdentity> identity;
        bool operator==(const Move&) const = default;
    };
    // The item goes to the Trash (reverses a copy or a creation).
    struct Trash {
        QUrl url;
        std::optional<FileIdentity> identity;
        bool operator==(const Trash&) const = default;
    };
    // Items of one folder get their earlier names back.
    struct BatchRename {
        std::vector<RenameUndoItem> items;
        bool operator==(const BatchRename&) const = default;
    };
    // Server moves, reversed through the remote undo registry.
    struct Remote {
        QUuid token;
        std::vector<RemoteUndoStep> steps;
        bool operator==(const Remote&) const = default;
    };
    // Steps reversed together, last to first.
    struct Compound {
        std::vector<UndoStep> steps;
        bool operator==(const Compound&) const;
    };
    using Value = std::variant<Move, Trash, BatchRename, Remote, Compound>;

    UndoStep(Value value)
        : m_value(std::move(value))
    {
    }

    static UndoStep move(QUrl from, QUrl to, std::optional<FileIdentity> identity);
    static UndoStep trash(QUrl url, std::optional<FileIdentity> identity);
    static UndoStep batchRename(std::vector<RenameUndoItem> items);
    static UndoStep remote(QUuid token, std::vector<RemoteUndoStep> steps);
    static UndoStep compound(std::vector<UndoStep> steps);

    const Value& value() const { return m_value; }
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&m_value);
    }

    // {"<case>": {payload}}; unlabelled payload fields are "_0", "_1".
    // Compounds nested deeper than maxCompoundNesting are refused as damage.
    static UndoStep fromJson(const platform::Json& json);
    static constexpr int maxCompoundNesting = 64;
    platform::Json toJson() const;
    bool operator==(const UndoStep& other) const { return m_value == other.m_value; }

private:
    Value m_value;
};

// The result of every changing storage call.
struct OperationReport {
    // Items that ended where the operation put them (for a trash or delete:
    // where they were), in processing order.
    std::vector<QUrl> completed;
    // Steps that reverse the operation, reversed last to first. For an undo
    // call: the steps that could not be reversed.
    std::vector<UndoStep> undo;
    // Filled by undo: the steps that redo what was reversed.
    std::vector<UndoStep> inverse;
    // One line per failed item or step.
    QStringList errors;
    // Items given a keep-both name instead of their own.
    int renamedCount = 0;

    bool operator==(const OperationReport&) const = default;
};

} // namespace tarnwick::storage
