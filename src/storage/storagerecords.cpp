/*
 * Converts the records of the storage layer to and from JSON: the texts of the enumerations, file
 * identities, items of a batch rename and undo steps. An undo step is written as an object with
 * one key that names its kind and holds its values. Reading goes from decodeStep to decodeCase
 * and, for a compound, through decodeInnerSteps back to decodeStep, with the depth counted along
 * the way. Keys and texts are a stored format, so the reading and writing halves must change
 * together. Malformed input throws DecodingError.
 */
#include "storage/storagerecords.h"

#include "platform/filestatus.h"
#include "platform/paths.h"

#include <array>
#include <limits>
#include <string_view>

namespace tarnwick::storage {

using platform::Json;

// ---- Enumerations ---------------------------------------------------------------

QString rawValue(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::keepBoth:
        return QStringLiteral("keepBoth");
    case ConflictPolicy::skip:
        return QStringLiteral("skip");
    case ConflictPolicy::replace:
        return QStringLiteral("replace");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QString rawValue(FileOperation operation)
{
    switch (operation) {
    case FileOperation::copy:
        return QStringLiteral("copy");
    case FileOperation::move:
        return QStringLiteral("move");
    case FileOperation::trash:
        return QStringLiteral("trash");
    }
    return {};
}

std::optional<ConflictPolicy> conflictPolicyFromRawValue(const QString& text)
{
    // Searches through rawValue, so that each text is written in one place. A new policy has to be
    // added to this list as well, or its text would be written but not read back.
    for (auto policy : {ConflictPolicy::keepBoth, ConflictPolicy::skip, ConflictPolicy::replace})
        if (rawValue(policy) == text)
            return policy;
    return std::nullopt;
}

std::optional<FileOperation> fileOperationFromRawValue(const QString& text)
{
    for (auto operation : {FileOperation::copy, FileOperation::move, FileOperation::trash})
        if (rawValue(operation) == text)
            return operation;
    return std::nullopt;
}

// ---- FileIdentity ---------------------------------------------------------------

std::optional<FileIdentity> FileIdentity::of(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    return ofPath(platform::Paths::localPath(url));
}

std::optional<FileIdentity> FileIdentity::ofPath(const QString& path)
{
    // No identity is an ordinary result, for an empty path as for an item that cannot be examined;
    // callers store it as absent.
    if (path.isEmpty())
        return std::nullopt;
    const auto identity = platform::tryItemIdentity(path);
    if (!identity)
        return std::nullopt;
    return of(*identity);
}

FileIdentity FileIdentity::of(const platform::ItemIdentity& identity)
{
    // Filled by position, so the order here must follow the order of the members.
    return {identity.device, identity.inode, identity.birthNs, identity.generation};
}

bool FileIdentity::matches(const FileIdentity& current) const
{
    // The rule for what counts as the same item, including absent birth times or generations, is
    // left to sameItem, so both sides are handed over whole.
    return platform::ItemIdentity{device, inode, birthNs, generation}.sameItem(
        {current.device, current.inode, current.birthNs, current.generation});
}

FileIdentity FileIdentity::fromJson(const Json& json)
{
    FileIdentity identity{
        platform::required<std::uint64_t>(json, "device"), platform::required<std::uint64_t>(json, "inode")};
    // Birth time and generation may be absent, while a missing device or inode is an error.
    identity.birthNs = platform::optional<std::int64_t>(json, "birth");
    if (const auto generation = platform::optional<std::uint64_t>(json, "generation")) {
        // Read as 64 bits and checked before narrowing: 4294967296 would otherwise turn into
        // generation 0 and name a different item.
        if (*generation > std::numeric_limits<std::uint32_t>::max())
            throw platform::DecodingError(QStringLiteral("generation: number out of range"));
        identity.generation = std::uint32_t(*generation);
    }
    return identity;
}

Json FileIdentity::toJson() const
{
    Json object = Json::object();
    platform::put(object, "device", device);
    platform::put(object, "inode", inode);
    platform::putOptional(object, "birth", birthNs);
    // Widened to the type that fromJson reads; without a generation the key is left out.
    if (generation)
        platform::put(object, "generation", std::uint64_t(*generation));
    return object;
}

// ---- RenameUndoItem -------------------------------------------------------------

RenameUndoItem RenameUndoItem::fromJson(const Json& json)
{
    return {platform::required<QUrl>(json, "current"), platform::required<QUrl>(json, "original"),
        platform::optional<FileIdentity>(json, "identity")};
}

Json RenameUndoItem::toJson() const
{
    Json object = Json::object();
    platform::put(object, "current", current);
    platform::put(object, "original", original);
    platform::putOptional(object, "identity", identity);
    return object;
}

// ---- UndoStep -------------------------------------------------------------------

bool UndoStep::Compound::operator==(const Compound& other) const
{
    // The order counts: the same steps in another sequence are not equal.
    return steps == other.steps;
}

UndoStep UndoStep::move(QUrl from, QUrl to, std::optional<FileIdentity> identity)
{
    return Value(Move{std::move(from), std::move(to), identity});
}

UndoStep UndoStep::trash(QUrl url, std::optional<FileIdentity> identity)
{
    return Value(Trash{std::move(url), identity});
}

UndoStep UndoStep::batchRename(std::vector<RenameUndoItem> items)
{
    return Value(BatchRename{std::move(items)});
}

UndoStep UndoStep::remote(QUuid token, std::vector<RemoteUndoStep> steps)
{
    return Value(Remote{token, std::move(steps)});
}

UndoStep UndoStep::compound(std::vector<UndoStep> steps)
{
    return Value(Compound{std::move(steps)});
}

namespace {

// The keys of the stored form, the same texts that toJson writes. A name added here needs its own
// branch in decodeCase, or it would be decoded as a compound.
constexpr std::array<std::string_view, 5> caseNames{"move", "trash", "batchRename", "remote", "compound"};

// Declared ahead because decoding a compound and decoding a step call each other.
UndoStep decodeStep(const Json& json, int depth);

// Compounds are decoded level by level on the stack, so their nesting is
// bounded; real ones nest a few levels.
std::vector<UndoStep> decodeInnerSteps(const Json& inner, int depth)
{
    // The outermost step has depth 0 and each compound adds one. If the limit were 2, compounds at
    // depths 0 and 1 would be read and one at depth 2 refused.
    if (depth >= UndoStep::maxCompoundNesting)
        throw platform::DecodingError(
            QStringLiteral("compound steps nested deeper than %1 levels").arg(UndoStep::maxCompoundNesting));
    const auto it = inner.find("_0");
    // A null is treated like a missing key.
    if (it == inner.end() || it->is_null())
        throw platform::DecodingError(QStringLiteral("missing key \"_0\""));
    if (!it->is_array())
        throw platform::DecodingError(QStringLiteral("_0: expected a list"));
    std::vector<UndoStep> steps;
    steps.reserve(it->size());
    try {
        for (const Json& element : *it)
            steps.push_back(decodeStep(element, depth + 1));
    } catch (const platform::DecodingError& error) {
        // Each level puts its own "_0: " in front, so a fault inside two nested compounds reads
        // "_0: _0: …" and shows how deep it lies.
        throw platform::DecodingError(QStringLiteral("_0: %1").arg(error.localizedDescription()));
    }
    return steps;
}

UndoStep decodeCase(std::string_view name, const Json& inner, int depth)
{
    using platform::optional;
    using platform::required;
    platform::requireObject(inner);
    if (name == "move")
        return UndoStep::move(
            required<QUrl>(inner, "from"), required<QUrl>(inner, "to"), optional<FileIdentity>(inner, "identity"));
    if (name == "trash")
        return UndoStep::trash(required<QUrl>(inner, "_0"), optional<FileIdentity>(inner, "identity"));
    if (name == "batchRename")
        return UndoStep::batchRename(required<std::vector<RenameUndoItem>>(inner, "_0"));
    // A remote step has two values without names, the token under "_0" and its list of steps under
    // "_1".
    if (name == "remote")
        return UndoStep::remote(required<QUuid>(inner, "_0"), required<std::vector<RemoteUndoStep>>(inner, "_1"));
    // Only "compound" is left here, since decodeStep passes on nothing but names from caseNames.
    return UndoStep::compound(decodeInnerSteps(inner, depth));
}

UndoStep decodeStep(const Json& json, int depth)
{
    const Json& object = platform::requireObject(json);
    std::string_view found;
    int count = 0;
    for (auto name : caseNames) {
        if (object.contains(name)) {
            found = name;
            ++count;
        }
    }
    // Only known names are counted: {"move": …, "note": 1} is read as a move, while an object with
    // both "move" and "trash", or with neither, is refused.
    if (count != 1)
        throw platform::DecodingError(QStringLiteral("Invalid number of keys found, expected one."));
    return decodeCase(found, object.at(std::string(found)), depth);
}

} // namespace

UndoStep UndoStep::fromJson(const Json& json)
{
    // Depth starts at 0 for each stored step, so the nesting limit applies to every one by itself.
    return decodeStep(json, 0);
}

Json UndoStep::toJson() const
{
    Json inner = Json::object();
    std::string name;
    // One branch fits the kind of step held, giving for example {"trash": {"_0": url, "identity":
    // …}}. Keys such as "_0" stand for values without a name and must match those read in
    // decodeCase.
    if (auto* step = as<Move>()) {
        name = "move";
        platform::put(inner, "from", step->from);
        platform::put(inner, "to", step->to);
        platform::putOptional(inner, "identity", step->identity);
    } else if (auto* step = as<Trash>()) {
        name = "trash";
        platform::put(inner, "_0", step->url);
        platform::putOptional(inner, "identity", step->identity);
    } else if (auto* step = as<BatchRename>()) {
        name = "batchRename";
        platform::put(inner, "_0", step->items);
    } else if (auto* step = as<Remote>()) {
        name = "remote";
        platform::put(inner, "_0", step->token);
        platform::put(inner, "_1", step->steps);
    } else if (auto* step = as<Compound>()) {
        name = "compound";
        platform::put(inner, "_0", step->steps);
    }
    Json object = Json::object();
    // Exactly one key goes into the outer object, which is what decodeStep insists on.
    object[name] = std::move(inner);
    return object;
}

} // namespace tarnwick::storage
