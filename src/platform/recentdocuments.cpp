/*
 * Keeps this program's entries in the desktop's XBEL list of recent documents, working on a DOM
 * tree that is read afresh for each call. Listing, adding and clearing each hold one process-wide
 * lock from reading to the end, and the two that change the list write the whole tree back, other
 * programs' entries included. A bookmark counts as ours when it holds an application element with
 * our name, so a document used by several programs is one bookmark with several such elements.
 */
#include "platform/recentdocuments.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"

#include <QDomDocument>
#include <QFile>

#include <algorithm>
#include <mutex>

namespace tarnwick::platform::RecentDocuments {

namespace {

// Not recursive: read and write rely on the caller holding it and must not take it themselves.
std::mutex& fileLock()
{
    static std::mutex lock;
    return lock;
}

// The prefix is part of the name: the document is parsed without namespace processing, so elements
// are matched by their full tag text.
const QString applicationTag = QStringLiteral("bookmark:application");
const QString applicationsTag = QStringLiteral("bookmark:applications");

QString stamp(const QDateTime& when)
{
    // The milliseconds are padded to six digits: 07:08:09.012 becomes 07:08:09.012000. The fixed
    // width is what lets list sort the stamps as text.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z"));
}

// The file, or an empty document when there is none; nullopt when it exists
// but does not parse.
std::optional<QDomDocument> read(const QString& path)
{
    QDomDocument document;
    QFile file(path);
    if (!file.exists()) {
        document.setContent(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
            "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
            "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"/>"));
        return document;
    }
    // An unreadable file or one with another root element also gives nullopt, on which the callers
    // stop before writing, so its content is not replaced by an empty list.
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file)
        || document.documentElement().tagName() != u"xbel")
        return std::nullopt;
    return document;
}

void write(const QDomDocument& document, const QString& path)
{
    writeFileAtomically(path, document.toByteArray(2));
}

// Searches at any depth, so it finds the element below info, metadata and applications. The result
// is a handle into the tree: attributes set on it land in the document. Null when we have no
// entry.
QDomElement ourApplication(const QDomElement& bookmark)
{
    const auto applications = bookmark.elementsByTagName(applicationTag);
    for (int i = 0; i < applications.size(); ++i) {
        const QDomElement application = applications.at(i).toElement();
        if (application.attribute(QStringLiteral("name")) == QLatin1String(applicationName))
            return application;
    }
    return {};
}

// Returns the first child with this tag, appending one if needed. `parent` is a copy of a handle,
// not of the node, so the new child still joins the tree.
QDomElement child(QDomDocument& document, QDomElement parent, const QString& tag)
{
    QDomElement found = parent.firstChildElement(tag);
    if (found.isNull())
        found = parent.appendChild(document.createElement(tag)).toElement();
    return found;
}

} // namespace

QString filePath()
{
    return AppFolders::dataHome() + QStringLiteral("/recently-used.xbel");
}

std::vector<QUrl> list(const QString& file)
{
    std::lock_guard guard(fileLock());
    const auto document = read(file);
    if (!document)
        return {};
    // Pairs of stamp and URL. An entry without a "modified" stamp has an empty text and sorts
    // last; equal stamps keep the file's order.
    std::vector<std::pair<QString, QUrl>> found;
    for (QDomElement bookmark = document->documentElement().firstChildElement(QStringLiteral("bookmark"));
         !bookmark.isNull(); bookmark = bookmark.nextSiblingElement(QStringLiteral("bookmark"))) {
        const QDomElement application = ourApplication(bookmark);
        // An address that does not parse strictly is skipped here but stays in the file.
        const QUrl url(bookmark.attribute(QStringLiteral("href")), QUrl::StrictMode);
        if (!application.isNull() && url.isValid())
            found.emplace_back(application.attribute(QStringLiteral("modified")), url);
    }
    // The stamps are ISO texts in UTC, so text order is time order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<QUrl> urls;
    for (auto& entry : found)
        urls.push_back(std::move(entry.second));
    return urls;
}

void add(const QUrl& url, const QString& mimeType, const QDateTime& when, const QString& file)
{
    std::lock_guard guard(fileLock());
    auto document = read(file);
    if (!document)
        return;
    // The percent-encoded form is both stored and compared: "a b.txt" is looked up as "a%20b.txt".
    // Another form here would miss the existing bookmark and add a second one.
    const QString href = QString::fromUtf8(url.toEncoded());
    const QString now = stamp(when);
    QDomElement root = document->documentElement();
    QDomElement bookmark = root.firstChildElement(QStringLiteral("bookmark"));
    for (; !bookmark.isNull(); bookmark = bookmark.nextSiblingElement(QStringLiteral("bookmark"))) {
        if (bookmark.attribute(QStringLiteral("href")) == href)
            break;
    }
    if (bookmark.isNull()) {
        bookmark = root.appendChild(document->createElement(QStringLiteral("bookmark"))).toElement();
        bookmark.setAttribute(QStringLiteral("href"), href);
        // Set only for a new bookmark; the two stamps below move on every call.
        bookmark.setAttribute(QStringLiteral("added"), now);
    }
    bookmark.setAttribute(QStringLiteral("modified"), now);
    bookmark.setAttribute(QStringLiteral("visited"), now);
    QDomElement metadata = child(*document, child(*document, bookmark, QStringLiteral("info")), QStringLiteral("metadata"));
    if (!metadata.hasAttribute(QStringLiteral("owner")))
        metadata.setAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    // A type that is already recorded is kept, and an empty `mimeType` adds no element.
    if (metadata.firstChildElement(QStringLiteral("mime:mime-type")).isNull() && !mimeType.isEmpty())
        child(*document, metadata, QStringLiteral("mime:mime-type")).setAttribute(QStringLiteral("type"), mimeType);
    QDomElement application = ourApplication(bookmark);
    if (application.isNull()) {
        application = child(*document, metadata, applicationsTag)
                          .appendChild(document->createElement(applicationTag))
                          .toElement();
        application.setAttribute(QStringLiteral("name"), QString::fromUtf8(applicationName));
        application.setAttribute(QStringLiteral("exec"), QStringLiteral("'tarnwick %u'"));
    }
    application.setAttribute(QStringLiteral("modified"), now);
    // A missing count reads as 0, so a new entry gets 1, and "4" becomes "5".
    application.setAttribute(
        QStringLiteral("count"), QString::number(application.attribute(QStringLiteral("count")).toInt() + 1));
    write(*document, file);
}

void clear(const QString& file)
{
    std::lock_guard guard(fileLock());
    auto document = read(file);
    // read gives an empty document for a missing file, so without the second test clearing would
    // create the file.
    if (!document || !QFile::exists(file))
        return;
    QDomElement root = document->documentElement();
    QDomElement bookmark = root.firstChildElement(QStringLiteral("bookmark"));
    while (!bookmark.isNull()) {
        // Fetched before any removal: a bookmark taken out of the tree has no next sibling, and
        // the loop would end early.
        const QDomElement next = bookmark.nextSiblingElement(QStringLiteral("bookmark"));
        QDomElement application = ourApplication(bookmark);
        if (!application.isNull()) {
            QDomNode applications = application.parentNode();
            // Our element goes first, then the bookmark if no other application is left beside it.
            // With two programs listed, the bookmark stays with the other one.
            applications.removeChild(application);
            if (applications.firstChildElement(applicationTag).isNull())
                root.removeChild(bookmark);
        }
        bookmark = next;
    }
    write(*document, file);
}

} // namespace tarnwick::platform::RecentDocuments
