/*
 * Rewrites the metadata of a HEIF picture by parsing the item tables inside its metadata box,
 * changing them in memory and appending the result. withMetadata drives everything: topLevel finds
 * the boxes with their file positions, the parse functions turn the tables into structs, and the
 * encode functions write them back. In between, zeroReplaced blanks the old values by means of the
 * old locations, so it has to run before those locations are pointed at the new bytes. Field
 * widths follow from each table's version when reading and are chosen again when writing.
 */
#include "media/heifmetadata.h"

#include "media/isoboxes.h"
#include "platform/processservice.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace tarnwick::media::HeifMetadata {

namespace {

using platform::CommandFailure;
using namespace isoboxes;

const QByteArray xmpType = "application/rdf+xml";

[[noreturn]] void unreadable()
{
    throw CommandFailure(QStringLiteral("Cannot read image metadata."));
}

// Big-endian fields of a payload, every read checked against its end.
class Fields {
public:
    explicit Fields(const QByteArray& bytes, qsizetype at = 0)
        : m_bytes(bytes)
        , m_at(at)
    {
    }
    // Reads `size` bytes, at most 8, as one number and moves past them. A size of 0 yields 0
    // without moving, which is how fields that a location table leaves out come to read as 0.
    quint64 take(int size)
    {
        if (size == 0)
            return 0;
        if (size < 0 || m_bytes.size() - m_at < size)
            unreadable();
        const quint64 value = uint(m_bytes.mid(m_at, size));
        m_at += size;
        return value;
    }
    QByteArray bytes(int size)
    {
        if (m_bytes.size() - m_at < size)
            unreadable();
        const QByteArray out = m_bytes.mid(m_at, size);
        m_at += size;
        return out;
    }
    // A zero-terminated text; an unterminated one runs to the end.
    QByteArray text()
    {
        const qsizetype end = m_bytes.indexOf('\0', m_at);
        const QByteArray out = m_bytes.mid(m_at, (end < 0 ? m_bytes.size() : end) - m_at);
        m_at = end < 0 ? m_bytes.size() : end + 1;
        return out;
    }
    qsizetype at() const { return m_at; }

private:
    // Held by reference, so the byte array has to outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_at;
};

struct Extent {
    quint64 index = 0;
    quint64 offset = 0;
    quint64 length = 0;
};

// Where an item's bytes are: method 0 counts offsets in the file, method 1 in the "idat" payload.
// With a data reference other than 0, rangesOf reports no bytes for the item.
struct Location {
    quint32 id = 0;
    quint8 method = 0;
    quint16 dataReference = 0;
    quint64 base = 0;
    std::vector<Extent> extents;
};

struct Locations {
    quint8 version = 0;
    int indexSize = 0;
    std::vector<Location> items;

    Location* find(quint32 id)
    {
        for (Location& item : items)
            if (item.id == id)
                return &item;
        return nullptr;
    }
};

// Counts and ids take 16 bits before version 2 and 32 bits in it, and the method field exists from
// version 1 on. An item count larger than the payload can hold ends in a refused read.
Locations parseLocations(const QByteArray& payload)
{
    Fields in(payload);
    Locations out;
    out.version = quint8(in.take(1));
    in.take(3);
    if (out.version > 2)
        unreadable();
    // Four widths packed into 4 bits each: 0x4480 means offsets of 4 bytes, lengths of 4, bases of
    // 8 and no index. The lowest four bits count only from version 1 on.
    const quint64 sizes = in.take(2);
    const int offsetSize = int(sizes >> 12);
    const int lengthSize = int((sizes >> 8) & 15);
    const int baseSize = int((sizes >> 4) & 15);
    out.indexSize = out.version == 0 ? 0 : int(sizes & 15);
    for (const int size : { offsetSize, lengthSize, baseSize, out.indexSize })
        if (size != 0 && size != 4 && size != 8)
            unreadable();
    const quint64 count = in.take(out.version < 2 ? 2 : 4);
    for (quint64 i = 0; i < count; ++i) {
        Location item;
        item.id = quint32(in.take(out.version < 2 ? 2 : 4));
        if (out.version > 0)
            item.method = quint8(in.take(2) & 15);
        item.dataReference = quint16(in.take(2));
        item.base = in.take(baseSize);
        const quint64 extents = in.take(2);
        for (quint64 e = 0; e < extents; ++e) {
            Extent extent;
            extent.index = in.take(out.indexSize);
            extent.offset = in.take(offsetSize);
            extent.length = in.take(lengthSize);
            item.extents.push_back(extent);
        }
        out.items.push_back(std::move(item));
    }
    return out;
}

// Keeps the source's version unless an id needs more than 16 bits, which forces version 2. When
// that lifts a version 0 table, indexSize is 0 and the index fields take no bytes.
QByteArray encodeLocations(const Locations& locations)
{
    bool wide = false;
    for (const Location& item : locations.items)
        wide = wide || item.id > 0xFFFF;
    const quint8 version = wide ? 2 : locations.version;
    QByteArray out;
    appendUint32(out, quint32(version) << 24);
    // Offsets, lengths and bases of 8 bytes: the appended items may lie
    // past 4 GiB.
    appendUint(out, 0x8880 | (version == 0 ? 0 : locations.indexSize), 2);
    appendUint(out, locations.items.size(), version < 2 ? 2 : 4);
    for (const Location& item : locations.items) {
        appendUint(out, item.id, version < 2 ? 2 : 4);
        if (version > 0)
            appendUint(out, item.method, 2);
        appendUint(out, item.dataReference, 2);
        appendUint(out, item.base, 8);
        if (item.extents.size() > 0xFFFF)
            unreadable();
        appendUint(out, item.extents.size(), 2);
        for (const Extent& extent : item.extents) {
            if (version > 0)
                appendUint(out, extent.index, locations.indexSize);
            appendUint(out, extent.offset, 8);
            appendUint(out, extent.length, 8);
        }
    }
    return out;
}

struct Reference {
    QByteArray type;
    quint32 from = 0;
    std::vector<quint32> to;
};

// Ids are 16 bits wide in version 0 and 32 bits in version 1. Each child box's own type names the
// kind of reference.
std::vector<Reference> parseReferences(const QByteArray& payload)
{
    Fields head(payload);
    const quint64 version = head.take(1);
    head.take(3);
    if (version > 1)
        unreadable();
    const int idSize = version == 0 ? 2 : 4;
    std::vector<Reference> out;
    for (const Box& child : boxes(payload.mid(4))) {
        Fields in(child.payload);
        Reference reference { child.type, quint32(in.take(idSize)), {} };
        const quint64 count = in.take(2);
        for (quint64 i = 0; i < count; ++i)
            reference.to.push_back(quint32(in.take(idSize)));
        out.push_back(std::move(reference));
    }
    return out;
}

// One id width serves the whole box, so a single id above 0xFFFF, such as 70000, turns every entry
// to 4-byte ids and the version to 1.
QByteArray encodeReferences(const std::vector<Reference>& references)
{
    bool wide = false;
    for (const Reference& reference : references) {
        wide = wide || reference.from > 0xFFFF;
        for (const quint32 id : reference.to)
            wide = wide || id > 0xFFFF;
    }
    const int idSize = wide ? 4 : 2;
    QByteArray out;
    appendUint32(out, wide ? 1u << 24 : 0);
    for (const Reference& reference : references) {
        QByteArray child;
        appendUint(child, reference.from, idSize);
        appendUint(child, reference.to.size(), 2);
        for (const quint32 id : reference.to)
            appendUint(child, id, idSize);
        out.append(box(reference.type, child));
    }
    return out;
}

struct ItemInfo {
    quint32 id = 0;
    QByteArray type;
    QByteArray contentType;
};

// Version 2 and 3 entries; older ones name no item type and are kept as
// they are.
std::optional<ItemInfo> parseInfo(const QByteArray& payload)
{
    Fields in(payload);
    const quint64 version = in.take(1);
    in.take(3);
    if (version < 2)
        return std::nullopt;
    ItemInfo info;
    info.id = quint32(in.take(version == 2 ? 2 : 4));
    in.take(2);
    info.type = in.bytes(4);
    // The item name is read only to get past it: the content type follows its terminating zero.
    in.text();
    if (info.type == "mime")
        info.contentType = in.text();
    return info;
}

// Builds the whole "infe" box with an empty name. An id up to 0xFFFF gives version 2 with a 2-byte
// id, a larger one version 3 with 4 bytes, matching what parseInfo reads.
QByteArray infoEntry(quint32 id, const char* type, const QByteArray& contentType)
{
    const bool wide = id > 0xFFFF;
    QByteArray payload;
    appendUint32(payload, (wide ? 3u : 2u) << 24);
    appendUint(payload, id, wide ? 4 : 2);
    appendUint(payload, 0, 2);
    payload.append(type);
    payload.append('\0');
    if (!contentType.isEmpty())
        payload.append(contentType).append('\0');
    return box("infe", payload);
}

struct TopBox {
    QByteArray type;
    quint64 offset = 0;
    quint64 header = 0;
    quint64 size = 0;
};

// Walks the file without copying payloads. A size of 1 moves the real size to the 8 bytes after
// the type and makes the header 16 bytes. A size of 0 is replaced by the rest of the file, so the
// result no longer shows that the box was open-ended.
std::vector<TopBox> topLevel(const QByteArray& file)
{
    std::vector<TopBox> out;
    const quint64 length = quint64(file.size());
    quint64 offset = 0;
    while (offset < length) {
        const quint64 left = length - offset;
        if (left < 8)
            throw CommandFailure(QStringLiteral("Invalid media file."));
        TopBox top { file.mid(qsizetype(offset + 4), 4), offset, 8, uint(file.mid(qsizetype(offset), 4)) };
        if (top.size == 1) {
            if (left < 16)
                throw CommandFailure(QStringLiteral("Invalid media atom."));
            top.header = 16;
            top.size = uint(file.mid(qsizetype(offset + 8), 8));
        } else if (top.size == 0) {
            top.size = left;
        }
        if (top.size < top.header || top.size > left)
            throw CommandFailure(QStringLiteral("Invalid media atom size."));
        out.push_back(top);
        offset += top.size;
    }
    return out;
}

// Half-open: `to` is the first byte after the range, so ranges that merely touch, such as 0 to 10
// and 10 to 20, do not overlap.
struct Range {
    quint64 from = 0;
    quint64 to = 0;
    bool overlaps(const Range& other) const { return from < other.to && other.from < to; }
};

// The bytes an item occupies in the file (method 0) or in the "idat"
// payload (method 1); extents that run to the end or past it are left out.
std::vector<Range> rangesOf(const Location& item, quint8 method, quint64 limit)
{
    std::vector<Range> out;
    if (item.method != method || item.dataReference != 0)
        return out;
    for (const Extent& extent : item.extents) {
        // The sum can wrap around, which shows as a start below the base. The length is compared
        // with what is left: with a limit of 100 and a start of 90, a length of 20 exceeds the
        // remaining 10 and the extent is skipped.
        const quint64 from = item.base + extent.offset;
        if (extent.length == 0 || from < item.base || from > limit || extent.length > limit - from)
            continue;
        out.push_back({ from, from + extent.length });
    }
    return out;
}

void zero(QByteArray& bytes, const Range& range)
{
    std::fill(bytes.begin() + qsizetype(range.from), bytes.begin() + qsizetype(range.to), '\0');
}

// Zeroes the ranges of `replaced` that no other item shares.
void zeroReplaced(QByteArray& bytes, quint8 method, const Locations& locations,
    const std::vector<quint32>& replaced)
{
    const quint64 limit = quint64(bytes.size());
    std::vector<Range> kept;
    std::vector<Range> dropped;
    for (const Location& item : locations.items) {
        const std::vector<Range> ranges = rangesOf(item, method, limit);
        const bool ours = std::find(replaced.begin(), replaced.end(), item.id) != replaced.end();
        // An item whose bytes cannot all be told keeps everything it might use.
        const bool whole = ranges.size() == item.extents.size();
        if (ours && whole)
            dropped.insert(dropped.end(), ranges.begin(), ranges.end());
        else
            kept.insert(kept.end(), ranges.begin(), ranges.end());
        // The full range overlaps each dropped one, so nothing in this buffer is zeroed. Items
        // stored by the other method, or with a data reference, also come out as not whole, but
        // they must not block the zeroing here.
        if (!whole && item.method == method && item.dataReference == 0)
            kept.push_back({ 0, limit });
    }
    // Runs after the loop because a later item may still claim bytes that an earlier one dropped.
    for (const Range& range : dropped)
        if (std::none_of(kept.begin(), kept.end(), [&](const Range& other) { return range.overlaps(other); }))
            zero(bytes, range);
}

} // namespace

// The offset 6 counts from after its own four bytes and skips "Exif" with its two zeros, so the
// TIFF header starts at byte 10 of the item. The length is passed to append because the text
// contains zero bytes.
QByteArray exifItem(const QByteArray& tiff)
{
    QByteArray out;
    appendUint32(out, 6);
    out.append("Exif\0\0", 6);
    out.append(tiff);
    return out;
}

QByteArray withMetadata(const QByteArray& file, const QByteArray& exif, const QByteArray& xmp)
{
    const std::vector<TopBox> top = topLevel(file);
    const auto metaCount = std::count_if(top.begin(), top.end(), [](const TopBox& item) { return item.type == "meta"; });
    if (metaCount != 1)
        throw CommandFailure(metaCount == 0 ? QStringLiteral("No picture information was found in this file.")
                                            : QStringLiteral("Ambiguous media metadata containers."));
    const TopBox meta = *std::find_if(top.begin(), top.end(), [](const TopBox& item) { return item.type == "meta"; });
    // topLevel has already replaced a size of 0, so the raw field is read again. Renamed to "free"
    // with that size, the old box would run on over everything appended after it.
    if (quint64(file.size()) - meta.offset >= 4 && uint(file.mid(qsizetype(meta.offset), 4)) == 0)
        throw CommandFailure(QStringLiteral("Open-ended media atoms require remuxing before editing."));
    const QByteArray metaPayload = file.mid(qsizetype(meta.offset + meta.header), qsizetype(meta.size - meta.header));
    if (metaPayload.size() < 4 || uint(metaPayload.left(4)) != 0)
        throw CommandFailure(QStringLiteral("Unsupported metadata container version."));
    std::vector<Box> children = boxes(metaPayload.mid(4));
    for (const char* single : { "pitm", "iinf", "iloc", "iref", "idat" })
        if (count(children, single) > 1)
            throw CommandFailure(QStringLiteral("Ambiguous media metadata containers."));
    const Box* pitm = first(children, "pitm");
    // These point into `children` and stay usable only until it grows, which is why a missing
    // "iref" box is added after both have been filled.
    Box* iinf = first(children, "iinf");
    Box* iloc = first(children, "iloc");
    if (!pitm || !iinf || !iloc)
        unreadable();
    Fields primaryField(pitm->payload);
    const quint64 pitmVersion = primaryField.take(1);
    primaryField.take(3);
    const quint32 primary = quint32(primaryField.take(pitmVersion == 0 ? 2 : 4));

    // The items we replace, found by their kind.
    Fields infoHead(iinf->payload);
    const quint64 infoVersion = infoHead.take(1);
    infoHead.take(3);
    // Steps over the entry count; at() then gives the start of the entries, 6 for version 0 and 8
    // otherwise.
    infoHead.take(infoVersion == 0 ? 2 : 4);
    std::vector<Box> infos = boxes(iinf->payload.mid(infoHead.at()));
    Locations locations = parseLocations(iloc->payload);
    std::vector<Reference> references;
    if (const Box* iref = first(children, "iref"))
        references = parseReferences(iref->payload);
    // Becomes the largest id seen in the primary item, the parsed item entries and the locations.
    // If that is 49 and neither item is present, Exif becomes 50 and XMP 51.
    quint32 highest = primary;
    std::optional<quint32> exifId;
    std::optional<quint32> xmpId;
    for (const Box& entry : infos) {
        if (entry.type != "infe")
            continue;
        const auto info = parseInfo(entry.payload);
        if (!info)
            continue;
        highest = std::max(highest, info->id);
        if (info->type == "Exif" && !exifId)
            exifId = info->id;
        if (info->type == "mime" && info->contentType == xmpType && !xmpId)
            xmpId = info->id;
    }
    for (const Location& item : locations.items)
        highest = std::max(highest, item.id);
    const auto added = [&](const char* type, const QByteArray& contentType) {
        if (highest == 0xFFFFFFFFu)
            unreadable();
        const quint32 id = ++highest;
        // infoEntry returns a complete box, while `infos` holds payloads to which encoded() adds
        // the header again, so the 8 header bytes come off.
        infos.push_back({ "infe", infoEntry(id, type, contentType).mid(8) });
        references.push_back({ "cdsc", id, { primary } });
        return id;
    };

    // Old values are zeroed where no other item uses their bytes.
    QByteArray out = file;
    std::vector<quint32> replaced;
    for (const auto& id : { exifId, xmpId })
        if (id)
            replaced.push_back(*id);
    if (Box* idat = first(children, "idat"))
        zeroReplaced(idat->payload, 1, locations, replaced);
    zeroReplaced(out, 0, locations, replaced);
    // The range leaves out the box header, whose size field must stay for the "free" box. If an
    // item's file bytes lie inside the old box, its contents are left as they are and only the
    // type changes.
    const Range metaBytes { meta.offset + meta.header, meta.offset + meta.size };
    bool metaShared = false;
    for (const Location& item : locations.items)
        for (const Range& range : rangesOf(item, 0, quint64(out.size())))
            metaShared = metaShared || range.overlaps(metaBytes);
    if (!metaShared)
        zero(out, metaBytes);
    out.replace(qsizetype(meta.offset + 4), 4, "free");

    // The new data box goes right at the end of the file, with an 8-byte header before its data.
    // For a file of 1000 bytes and an Exif item of 200, Exif starts at 1008 and XMP at 1208. `out`
    // must not change size before that append.
    const quint64 exifAt = quint64(out.size()) + 8;
    const quint64 xmpAt = exifAt + quint64(exif.size());
    const quint32 exifItemId = exifId ? *exifId : added("Exif", {});
    const quint32 xmpItemId = xmpId ? *xmpId : added("mime", xmpType);
    for (const auto& [id, at, length] :
        { std::tuple { exifItemId, exifAt, quint64(exif.size()) }, std::tuple { xmpItemId, xmpAt, quint64(xmp.size()) } }) {
        Location* item = locations.find(id);
        if (!item) {
            locations.items.push_back({ id, 0, 0, 0, {} });
            item = &locations.items.back();
        }
        *item = Location { id, 0, 0, 0, { Extent { 0, at, length } } };
    }

    QByteArray infoPayload;
    // A nonzero source version keeps the 32-bit count; version 0 is raised only when the entries
    // outgrow 16 bits.
    const bool wideInfo = infoVersion != 0 || infos.size() > 0xFFFF;
    appendUint32(infoPayload, wideInfo ? 1u << 24 : 0);
    appendUint(infoPayload, infos.size(), wideInfo ? 4 : 2);
    infoPayload.append(encoded(infos));
    iinf->payload = infoPayload;
    iloc->payload = encodeLocations(locations);
    if (Box* iref = first(children, "iref"))
        iref->payload = encodeReferences(references);
    else
        children.push_back({ "iref", encodeReferences(references) });

    // This has to be the first append, as the locations already encoded count on it. The metadata
    // box follows, so its own length does not affect those offsets.
    out.append(box("mdat", exif + xmp));
    out.append(box("meta", QByteArray(4, '\0') + encoded(children)));
    return out;
}

} // namespace tarnwick::media::HeifMetadata
