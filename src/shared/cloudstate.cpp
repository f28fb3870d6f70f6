/*
 * Finds which cloud provider holds a path and turns that, with whatever sync facts are given, into
 * an availability and a detail text. The read() calls take the provider from providerName(), a
 * text comparison of paths, and hand it to classify() with every other fact absent, so they end in
 * local or providerLocal. classify() settles the missing provider and the error itself, leaves the
 * rest to availabilityFor() and builds the detail from label(). Nothing is kept between calls.
 */
#include "shared/cloudstate.h"

#include "platform/appfolders.h"
#include "shared/cloudproviderfolder.h"

#include <QHash>

#include <algorithm>

namespace tarnwick::shared {

QString label(CloudAvailability availability)
{
    // There is no default case, so a compiler can warn when a new enumerator has no text. The
    // return after the switch covers a value outside the enumeration.
    switch (availability) {
    case CloudAvailability::local:
        return {};
    case CloudAvailability::onlineOnly:
        return QStringLiteral("Online only");
    case CloudAvailability::downloading:
        return QStringLiteral("Downloading");
    case CloudAvailability::uploading:
        return QStringLiteral("Uploading");
    case CloudAvailability::uploaded:
        return QStringLiteral("Synced");
    case CloudAvailability::downloaded:
        return QStringLiteral("Downloaded");
    case CloudAvailability::pending:
        return QStringLiteral("Waiting to sync");
    case CloudAvailability::conflict:
        return QStringLiteral("Sync conflict");
    case CloudAvailability::error:
        return QStringLiteral("Sync error");
    case CloudAvailability::providerLocal:
        return QStringLiteral("Available locally");
    }
    return {};
}

QString symbol(CloudAvailability availability)
{
    switch (availability) {
    case CloudAvailability::local:
        return {};
    case CloudAvailability::onlineOnly:
        return QStringLiteral("icloud.and.arrow.down");
    // These three states share one symbol, so the badge alone cannot tell a waiting item from a
    // moving one; label() can.
    case CloudAvailability::downloading:
    case CloudAvailability::uploading:
    case CloudAvailability::pending:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case CloudAvailability::uploaded:
        return QStringLiteral("checkmark.icloud");
    case CloudAvailability::downloaded:
    case CloudAvailability::providerLocal:
        return QStringLiteral("checkmark.circle");
    case CloudAvailability::conflict:
    case CloudAvailability::error:
        return QStringLiteral("exclamationmark.icloud");
    }
    return {};
}

QString CloudState::providerSentence()
{
    // Starts with the full stop that ends the label, so classify() can append it directly:
    // "Available locally" becomes "Available locally. Sync completion is managed ...".
    return QStringLiteral(
        ". Sync completion is managed by the provider and is not reported through public file metadata.");
}

CloudState CloudState::read(const QUrl& url)
{
    const QString home = platform::AppFolders::home();
    return read(CloudProviderFolder::pathOf(url), CloudProviderFolder::providerRoots(home), home);
}

// The path is compared as text with the folder ids, so it must have the form pathOf() gives:
// decoded and without a trailing slash.
CloudState CloudState::read(
    const QString& path, const std::vector<CloudProviderFolder>& registered, const QString& homePath)
{
    // Linux reports no ubiquitous-item values and has no dataless flag, so
    // every such fact is absent and only the provider decides.
    const auto provider = providerName(path, homePath, registered);
    // isICloud is false even when the provider found is named "iCloud Drive", so that item also
    // gets providerLocal and the provider sentence.
    return classify(false, provider, false, std::nullopt, false, false, std::nullopt, false, std::nullopt);
}

namespace {

CloudAvailability availabilityFor(bool isICloud, bool dataless, const std::optional<QString>& status, bool uploading,
    bool downloading, std::optional<bool> uploaded, bool conflict)
{
    // These flags outrank the status text, and their order matters: an item that is both dataless
    // and downloading shows as downloading, and a conflict hides both. onlineOnly is what remains
    // when dataless is the sole flag set.
    if (dataless || uploading || downloading || conflict) {
        if (conflict)
            return CloudAvailability::conflict;
        if (downloading)
            return CloudAvailability::downloading;
        if (uploading)
            return CloudAvailability::uploading;
        return CloudAvailability::onlineOnly;
    }
    if (!status) {
        // An unknown uploaded value does not equal false, so pending needs a reported false.
        if (isICloud && uploaded == false)
            return CloudAvailability::pending;
        return CloudAvailability::providerLocal;
    }
    // Tested before the iCloud check, so this status counts for other providers too.
    if (*status == QLatin1String(CloudState::statusNotDownloaded))
        return CloudAvailability::onlineOnly;
    if (!isICloud)
        return CloudAvailability::providerLocal;
    if (!uploaded)
        return CloudAvailability::downloaded;
    if (!*uploaded)
        return CloudAvailability::pending;
    // The upload is known to be complete here. A status other than current still gives downloaded,
    // because the local copy is not reported as the latest.
    return *status == QLatin1String(CloudState::statusCurrent) ? CloudAvailability::uploaded
                                                               : CloudAvailability::downloaded;
}

} // namespace

CloudState CloudState::classify(bool isICloud, const std::optional<QString>& provider, bool dataless,
    const std::optional<QString>& status, bool uploading, bool downloading, std::optional<bool> uploaded, bool conflict,
    const std::optional<QString>& error)
{
    // Without a provider the remaining facts are dropped, even an error or a conflict.
    if (!provider && !isICloud)
        return local();
    CloudState state;
    state.isICloud = isICloud;
    // For iCloud the fixed name replaces whatever provider was passed in.
    state.provider = isICloud ? std::optional<QString>(QStringLiteral("iCloud Drive")) : provider;
    // An error beats every flag and status, and its own text becomes the detail without the
    // provider sentence.
    if (error) {
        state.availability = CloudAvailability::error;
        state.detail = *error;
        return state;
    }
    state.availability = availabilityFor(isICloud, dataless, status, uploading, downloading, uploaded, conflict);
    state.detail = isICloud ? label(state.availability) : label(state.availability) + providerSentence();
    return state;
}

std::optional<QString> CloudState::providerName(const QUrl& url, const QUrl& home)
{
    const QString homePath = CloudProviderFolder::pathOf(home);
    return providerName(CloudProviderFolder::pathOf(url), homePath, CloudProviderFolder::providerRoots(homePath));
}

std::optional<QString> CloudState::providerName(
    const QString& path, const QString& homePath, const std::vector<CloudProviderFolder>& registered)
{
    // Longest saved path first, so a folder saved inside another one wins.
    std::vector<const CloudProviderFolder*> folders;
    folders.reserve(registered.size());
    for (const CloudProviderFolder& folder : registered)
        folders.push_back(&folder);
    // With "/home/u/Sync" (12) and "/home/u/Sync/Work" (17) saved, an item in Work meets the
    // longer root first. The sort is stable, so of two entries with the same path the earlier one
    // names the item.
    std::stable_sort(folders.begin(), folders.end(),
        [](const CloudProviderFolder* a, const CloudProviderFolder* b) { return a->id().size() > b->id().size(); });
    for (const CloudProviderFolder* folder : folders) {
        const QString root = folder->id();
        // A saved URL without a path would otherwise claim every item.
        if (root.isEmpty())
            continue;
        // The slash test stops "/home/u/Sync" from claiming "/home/u/Sync2/a". Reading at
        // root.size() stays in range, since a path that starts with root but differs from it is
        // longer.
        if (path == root || (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/')))
            return folder->name;
    }

    // Both fixed places lie under home/Library; compared in place, since
    // listings ask this for every item.
    QStringView home = homePath;
    // library brings its own leading slash, so "/home/u/" and "/home/u" must give the same prefix.
    if (home.endsWith(u'/'))
        home.chop(1);
    const QStringView library = u"/Library/";
    // The prefix test comes first because sliced() needs a path at least as long as home.
    if (!path.startsWith(home) || !QStringView(path).sliced(home.size()).startsWith(library))
        return std::nullopt;
    // For home "/home/u", the path "/home/u/Library/CloudStorage/Work/a.txt" leaves
    // "CloudStorage/Work/a.txt", which yields "Work" below.
    const QStringView rest = QStringView(path).sliced(home.size() + library.size());
    const QStringView storage = u"CloudStorage/";
    if (rest.startsWith(storage)) {
        // Returns in its first pass: the loop just fetches the first non-empty component, if there
        // is one.
        for (QStringView piece : rest.sliced(storage.size()).split(u'/', Qt::SkipEmptyParts))
            return piece.toString();
        return QStringLiteral("Cloud provider");
    }
    if (rest.startsWith(u"Mobile Documents/"))
        return QStringLiteral("iCloud Drive");
    return std::nullopt;
}

// Mixes in the same four fields that operator== compares, so equal states hash alike. The
// has_value flag keeps a missing provider apart from an empty name.
size_t qHash(const CloudState& state, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, state.provider.has_value());
    if (state.provider)
        seed = combine(seed, *state.provider);
    seed = combine(seed, platform::titleOf(state.availability));
    seed = combine(seed, state.isICloud);
    return combine(seed, state.detail);
}

} // namespace tarnwick::shared
