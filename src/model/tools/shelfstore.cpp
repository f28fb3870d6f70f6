/*
 * Keeps the shelf as two parallel lists, where index i in m_urls and in m_identities describes the
 * same entry; a change to one has to be made to the other. The constructor fills both from the
 * user defaults, and add() and remove() alter both, then save and emit changed() once per call.
 * verified() compares the stored identities with what is on disk now and leaves the shelf as it
 * is.
 */
#include "model/tools/shelfstore.h"

#include "platform/paths.h"
#include "platform/userdefaults.h"

#include <QStringList>

namespace tarnwick::model {

namespace {

ShelfStore* sharedShelf = nullptr;

// Writes device, inode, birth time and generation with colons between them. An absent optional
// part leaves its field empty but keeps its colon: device 2049 and inode 77 alone give
// "2049:77::". No identity at all gives an empty text.
QString identityText(const std::optional<platform::ItemIdentity>& identity)
{
    if (!identity)
        return {};
    return QString::number(identity->device) + QLatin1Char(':') + QString::number(identity->inode) + QLatin1Char(':')
        + (identity->birthNs ? QString::number(*identity->birthNs) : QString()) + QLatin1Char(':')
        + (identity->generation ? QString::number(*identity->generation) : QString());
}

std::optional<platform::ItemIdentity> identityFrom(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    // An empty text splits into one part, so an entry saved without an identity comes back without
    // one, while "2049:77::" still yields four parts.
    if (parts.size() != 4)
        return std::nullopt;
    bool deviceOk = false;
    bool inodeOk = false;
    platform::ItemIdentity identity;
    identity.device = parts[0].toULongLong(&deviceOk);
    identity.inode = parts[1].toULongLong(&inodeOk);
    if (!deviceOk || !inodeOk)
        return std::nullopt;
    bool ok = false;
    // An empty field means the part was absent and is left unset; a field that is filled but not a
    // number rejects the whole identity.
    if (!parts[2].isEmpty()) {
        identity.birthNs = parts[2].toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (!parts[3].isEmpty()) {
        identity.generation = parts[3].toUInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return identity;
}

std::optional<QStringList> texts(const platform::UserDefaults& defaults, const char* key)
{
    const auto list = defaults.array(QString::fromLatin1(key));
    if (!list)
        return std::nullopt;
    QStringList result;
    for (const QVariant& value : *list) {
        // One value of another type rejects the whole list. Skipping just that value would shift
        // the later entries against the other list.
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        result.push_back(value.toString());
    }
    return result;
}

} // namespace

ShelfStore::ShelfStore(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const QStringList paths = texts(defaults, defaultsKey).value_or(QStringList());
    const QStringList identities = texts(defaults, identitiesKey).value_or(QStringList());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        m_urls.push_back(platform::Paths::fileUrl(paths[i]));
        // Identities that don't line up with the paths belong to no entry.
        m_identities.push_back(identities.size() == paths.size() ? identityFrom(identities[i]) : std::nullopt);
    }
}

ShelfStore& ShelfStore::shared()
{
    // Made without a parent, so no QObject deletes it.
    if (!sharedShelf)
        sharedShelf = new ShelfStore(platform::UserDefaults::standard());
    return *sharedShelf;
}

void ShelfStore::setShared(ShelfStore* shelf)
{
    // The shelf replaced is not deleted here; it stays with whoever owns it.
    sharedShelf = shelf;
}

std::optional<QString> ShelfStore::add(const std::vector<QUrl>& urls)
{
    QStringList refused;
    bool added = false;
    for (const QUrl& url : urls) {
        // m_urls grows during the loop, so a URL given twice in one call is added once. A
        // duplicate is skipped silently and is not reported as refused.
        if (std::find(m_urls.begin(), m_urls.end(), url) != m_urls.end())
            continue;
        // A URL that isn't local gets no identity and so takes the same refusal path as a local
        // item whose identity can't be read.
        const auto identity = url.isLocalFile() ? platform::tryItemIdentity(platform::Paths::localPath(url))
                                                : std::nullopt;
        if (!identity) {
            refused.push_back(url.fileName());
            continue;
        }
        m_urls.push_back(url);
        m_identities.push_back(identity);
        added = true;
    }
    // Saving and signalling wait until the loop is done, so a batch costs one write, and a call
    // that adds nothing costs none.
    if (added) {
        save();
        emit changed();
    }
    if (refused.isEmpty())
        return std::nullopt;
    return QStringLiteral("Only items on this computer can go on the shelf: %1 stayed off it.")
        .arg(refused.join(QStringLiteral(", ")));
}

void ShelfStore::remove(const QSet<QUrl>& urls)
{
    bool removed = false;
    // Runs from the back so that an erase moves only entries already looked at. With i starting at
    // the size, the test i-- > 0 also ends correctly on an empty shelf without going below zero.
    for (std::size_t i = m_urls.size(); i-- > 0;) {
        if (!urls.contains(m_urls[i]))
            continue;
        m_urls.erase(m_urls.begin() + qsizetype(i));
        m_identities.erase(m_identities.begin() + qsizetype(i));
        removed = true;
    }
    if (!removed)
        return;
    save();
    emit changed();
}

std::vector<QUrl> ShelfStore::verified(const QSet<QUrl>& urls, std::vector<QUrl>* changed) const
{
    std::vector<QUrl> kept;
    for (std::size_t i = 0; i < m_urls.size(); ++i) {
        if (!urls.contains(m_urls[i]))
            continue;
        const auto now = platform::tryItemIdentity(platform::Paths::localPath(m_urls[i]));
        // Both identities have to exist and match. An entry loaded without a stored identity
        // therefore counts as changed, even when its path still exists.
        if (m_identities[i] && now && m_identities[i]->sameItem(*now))
            kept.push_back(m_urls[i]);
        else if (changed)
            changed->push_back(m_urls[i]);
    }
    return kept;
}

// Writes both lists in full and in the same order, since the constructor pairs them by index and
// drops all identities when the lengths differ.
void ShelfStore::save()
{
    QVariantList paths;
    QVariantList identities;
    for (std::size_t i = 0; i < m_urls.size(); ++i) {
        paths.push_back(platform::Paths::localPath(m_urls[i]));
        identities.push_back(identityText(m_identities[i]));
    }
    m_defaults.set(QString::fromLatin1(defaultsKey), paths);
    m_defaults.set(QString::fromLatin1(identitiesKey), identities);
}

} // namespace tarnwick::model
