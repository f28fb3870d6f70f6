/*
 * Searches folder trees for the entries that pass every filter that is set. The pattern and all
 * roots are checked first; then the tree walk gets a factory that makes separate filters for each
 * of its threads. An entry is tested by name, then built into a full item, then tested on its
 * kind, dates, tags and size, and only at the end on its content, so that files are opened as
 * seldom as possible. Entries that cannot be built or read are counted as skipped and do not end
 * the search.
 */
#include "storage/searchservice.h"

#include "platform/contenttypes.h"
#include "platform/error.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/textmatching.h"
#include "storage/documenttext.h"
#include "storage/storagerecords.h"
#include "storage/treesearch.h"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>

#include <unicode/uregex.h>

#include <memory>

namespace tarnwick::storage::SearchService {

namespace {

using detail::NameContainment;
using detail::WalkedEntry;
using platform::CancelToken;
using shared::ListedItem;

// A case-insensitive name pattern on ICU's regular expressions.
class NamePattern {
public:
    explicit NamePattern(const QString& pattern)
    {
        // ICU and QString both use 16-bit UTF-16 units, so the text is passed without conversion
        // and its length is counted in units, not characters.
        UParseError where{};
        UErrorCode status = U_ZERO_ERROR;
        m_regex.reset(uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()),
            UREGEX_CASE_INSENSITIVE, &where, &status));
        if (U_FAILURE(status))
            throw platform::Error(QStringLiteral("The value “%1” is invalid.").arg(pattern));
    }

    // A match anywhere in the name.
    bool matches(const QString& name) const
    {
        // ICU keeps a pointer to the text and does not copy it, so the name must stay alive until
        // the find is done. Both calls change the state behind m_regex although the method is
        // const, so one pattern must not be used by two threads at once. A failed first call makes
        // the second do nothing, so one check of the status covers both; an error while matching
        // counts as no match.
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(m_regex.get(), reinterpret_cast<const UChar*>(name.utf16()), int32_t(name.size()), &status);
        const bool found = uregex_find(m_regex.get(), 0, &status);
        return U_SUCCESS(status) && found;
    }

private:
    // unique_ptr calls this only for a non-null handle, so a pattern that failed to open closes
    // nothing.
    struct Close {
        void operator()(URegularExpression* regex) const { uregex_close(regex); }
    };
    std::unique_ptr<URegularExpression, Close> m_regex;
};

// Lower-cased, split at commas, each piece trimmed of blanks and then of
// full stops; a piece that trims to nothing stands for "no extension".
QSet<QString> extensionSet(const QString& fileExtension)
{
    QSet<QString> set;
    // For example " .JPG, png.,," gives "jpg" and "png": the empty parts are dropped by the split.
    // A part of blanks or a lone "." survives the split and becomes the empty extension.
    for (const QString& piece : fileExtension.toLower().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString trimmed = piece.trimmed();
        qsizetype begin = 0, end = trimmed.size();
        while (begin < end && trimmed.at(begin) == QLatin1Char('.'))
            ++begin;
        while (end > begin && trimmed.at(end - 1) == QLatin1Char('.'))
            --end;
        set.insert(trimmed.mid(begin, end - begin));
    }
    return set;
}

// What the content type of one extension is, for the kind words.
struct TypeFacts {
    bool image = false;
    bool movie = false;
    bool audio = false;
    bool program = false;
    bool textOrPdf = false;
};

TypeFacts typeFacts(const QString& extension)
{
    TypeFacts facts;
    // Without an extension every fact stays false, so such a name can match only the kind word
    // "folder".
    if (extension.isEmpty())
        return facts;
    // Only the made-up name "x." plus the extension is looked up, so no file is opened and the
    // result holds for every file with that extension.
    const QMimeType type
        = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    // The default type is the MIME database's answer for an extension it does not know.
    if (!type.isValid() || type.isDefault())
        return facts;
    const QString name = type.name();
    namespace Types = platform::ContentTypes;
    facts.image = Types::isImage(name);
    facts.movie = Types::isVideo(name);
    facts.audio = Types::isAudio(name);
    facts.textOrPdf = Types::isText(name) || type.inherits(QStringLiteral("application/pdf"));
    // Executables and application launchers; scripts and JSON, which the
    // MIME tree also derives from executables, count as text.
    const bool executable = type.inherits(QStringLiteral("application/x-executable"))
        || type.inherits(QStringLiteral("application/x-ms-dos-executable"));
    facts.program = (executable && !Types::isText(name)) || name == u"application/x-desktop";
    return facts;
}

class Filters {
public:
    Filters(const SearchOptions& options, const CancelToken& cancel)
        : m_options(options)
        , m_cancel(cancel)
        , m_extensions(extensionSet(options.fileExtension))
    {
        // At most one of m_pattern and m_name is set. With an empty name neither is, and every
        // name passes this part.
        if (options.regularExpression && !options.name.isEmpty())
            m_pattern.emplace(options.name);
        else if (!options.regularExpression && !options.name.isEmpty())
            m_name.emplace(options.name);
        for (const QString& term : options.nameTerms.value_or(QStringList()))
            m_terms.emplace_back(term);
    }

    // The filters that need only the name.
    bool passesName(const WalkedEntry& entry) const;
    // The rest, on the built item. May count the item as skipped.
    bool passesItem(const ListedItem& item, std::int64_t& skipped);

private:
    bool matchesKindWord(const QString& word, const ListedItem& item);
    const TypeFacts& factsFor(const QString& extension);
    bool passesContent(const ListedItem& item, std::int64_t& skipped);

    // References, not copies: the options and the cancel token must outlive the filters.
    const SearchOptions& m_options;
    const CancelToken& m_cancel;
    std::optional<NamePattern> m_pattern;
    std::optional<NameContainment> m_name;
    std::vector<NameContainment> m_terms;
    QSet<QString> m_extensions;
    // Filled on demand by factsFor(), so a thousand files ending in "jpg" cost one lookup in the
    // MIME database.
    QHash<QString, TypeFacts> m_typeFacts;
};

// The extension of a raw name (text after the last ".", not a leading one),
// lower-cased.
QString lowerExtension(QByteArrayView rawName)
{
    // The test below covers both a missing dot (-1) and a leading one (0): "README" and ".profile"
    // have no extension, while "a.TXT" gives "txt". Searching the raw bytes is sound because in
    // UTF-8 the byte of "." never occurs inside a longer character.
    const qsizetype dot = rawName.lastIndexOf('.');
    if (dot <= 0)
        return {};
    return platform::Paths::decode(rawName.sliced(dot + 1).toByteArray()).toLower();
}

// Filters of different sorts must all pass, but among the terms one match is enough.
bool Filters::passesName(const WalkedEntry& entry) const
{
    if (m_pattern && !m_pattern->matches(entry.name()))
        return false;
    if (m_name && !m_name->matches(entry))
        return false;
    if (!m_terms.empty()
        && std::none_of(m_terms.begin(), m_terms.end(), [&](const auto& term) { return term.matches(entry); }))
        return false;
    // An empty set means no extension filter, whereas a set holding the empty extension lets
    // through names without one.
    if (!m_extensions.isEmpty() && !m_extensions.contains(lowerExtension(entry.rawName())))
        return false;
    return true;
}

// The reference points into the hash and may be invalid after the next insertion, so it must be
// used before this is called again.
const TypeFacts& Filters::factsFor(const QString& extension)
{
    auto it = m_typeFacts.find(extension);
    if (it == m_typeFacts.end())
        it = m_typeFacts.insert(extension, typeFacts(extension));
    return it.value();
}

// Apart from "folder", the words are judged by the extension of the name, never by the content. An
// unknown word matches nothing.
bool Filters::matchesKindWord(const QString& word, const ListedItem& item)
{
    if (word == u"folder")
        return item.isDirectory();
    const QString extension = shared::pathExtension(item.name()).toLower();
    const TypeFacts& facts = factsFor(extension);
    if (word == u"picture")
        return facts.image;
    if (word == u"video")
        return facts.movie;
    if (word == u"music")
        return facts.audio;
    if (word == u"program")
        return facts.program;
    if (word == u"document") {
        // These are accepted by extension alone, whatever the MIME database says of them.
        static const QSet<QString> officeExtensions
            = {QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"),
                QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("odt"), QStringLiteral("ods"),
                QStringLiteral("odp"), QStringLiteral("pages"), QStringLiteral("numbers"), QStringLiteral("key")};
        return facts.textOrPdf || officeExtensions.contains(extension);
    }
    return false;
}

bool Filters::passesItem(const ListedItem& item, std::int64_t& skipped)
{
    const SearchOptions& o = m_options;
    // A list that is present but empty filters nothing; otherwise one matching word is enough.
    if (o.naturalKinds && !o.naturalKinds->isEmpty()) {
        const auto& words = *o.naturalKinds;
        if (std::none_of(words.begin(), words.end(), [&](const QString& w) { return matchesKindWord(w, item); }))
            return false;
    }
    // An item without the date in question fails each filter on that date. The ranges are half
    // open: created after 10:00 and before 11:00 takes an item of 10:00 and leaves one of 11:00.
    if (o.modifiedBefore && !(item.modified() && *item.modified() < *o.modifiedBefore))
        return false;
    if (o.createdAfter && !(item.created() && *item.created() >= *o.createdAfter))
        return false;
    if (o.createdBefore && !(item.created() && *item.created() < *o.createdBefore))
        return false;
    if (o.kind == u"Files" && item.isDirectory())
        return false;
    if (o.kind == u"Folders" && !item.isDirectory())
        return false;
    // The whole tag must be equal apart from case; a part of it is not enough.
    if (!o.tag.isEmpty()) {
        const auto& tags = item.tags();
        if (std::none_of(tags.begin(), tags.end(),
                [&](const QString& t) { return platform::TextMatching::localizedCaseInsensitiveEquals(t, o.tag); }))
            return false;
    }
    // Both limits are inclusive: with minimum and maximum at 100, an item of exactly 100 bytes
    // passes.
    if (o.minimumBytes && item.size() < *o.minimumBytes)
        return false;
    if (o.maximumBytes && item.size() > *o.maximumBytes)
        return false;
    if (o.modifiedAfter && !(item.modified() && *item.modified() >= *o.modifiedAfter))
        return false;
    // Comes last because it may read the file, which the tests above spare for items they refuse.
    if (!o.text.isEmpty())
        return passesContent(item, skipped);
    return true;
}

bool Filters::passesContent(const ListedItem& item, std::int64_t& skipped)
{
    // Folders and links have no content to search here, so they fail without counting as skipped.
    if (item.isDirectory() || item.isSymbolicLink())
        return false;
    // An item whose cloud state does not allow a preview is not opened, but it is counted, as its
    // content stays unknown.
    if (!item.cloud().canPreview()) {
        ++skipped;
        return false;
    }
    // Has three outcomes: true and false are real answers, while an empty value means that the
    // text could not be searched and counts as skipped.
    std::optional<bool> found;
    try {
        found = DocumentTextService::contains(m_options.text, item.url(), m_cancel);
    } catch (const platform::Cancelled&) {
        // Passed on ahead of the general handler, so that cancelling ends the search instead of
        // counting one more skipped file.
        throw;
    } catch (const std::exception&) {
        ++skipped;
        return false;
    }
    if (!found)
        ++skipped;
    return found.value_or(false);
}

// The root's own kind, read through a final link as the walk will take it.
void checkRoot(const QUrl& root)
{
    if (!root.isLocalFile())
        throw StorageError::notDirectory();
    // Following the link lets a symbolic link to a folder serve as a root.
    const platform::FileStatus status
        = platform::fileStatus(platform::Paths::localPath(root), platform::FollowLinks::yes);
    if (!status.isDirectory())
        throw StorageError::notDirectory();
}

// One thread's filters: the pattern and the content-type facts it keeps are
// its own.
class SearchFilter final : public detail::EntryFilter {
public:
    SearchFilter(const SearchOptions& options, const CancelToken& cancel)
        : m_filters(options, cancel)
    {
    }
    // The name tests need only the walked entry, so an item is built just for names that pass. An
    // entry refused by name is therefore never counted as skipped, even if it could not have been
    // built.
    std::optional<ListedItem> match(const WalkedEntry& entry, std::int64_t& skipped) override
    {
        if (!m_filters.passesName(entry))
            return std::nullopt;
        std::optional<ListedItem> item = entry.item();
        if (!item) {
            ++skipped;
            return std::nullopt;
        }
        if (!m_filters.passesItem(*item, skipped))
            return std::nullopt;
        return item;
    }

private:
    Filters m_filters;
};

} // namespace

DirectoryListing search(const std::vector<QUrl>& roots, const SearchOptions& options, const CancelToken& cancel)
{
    // A pattern that does not compile fails here, before any folder.
    const Filters checked(options, cancel);
    // All roots are checked before the walk starts, so one unusable root fails the whole search
    // instead of giving partial results.
    for (const QUrl& root : roots)
        checkRoot(root);
    // Each call of the factory compiles the pattern anew and starts with no cached type facts,
    // which is what lets the threads work without a lock on them.
    return detail::searchTrees(
        roots, options.hidden, cancel, [&] { return std::make_unique<SearchFilter>(options, cancel); });
}

} // namespace tarnwick::storage::SearchService
