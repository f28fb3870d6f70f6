/*
 * Makes each refusal by pairing a kind with its English sentence, which the private constructor
 * translates before passing it to the base class. Code outside the class gets a new error with a
 * chosen kind only through the factories. Kinds that concern no particular item store an empty
 * name.
 */
#include "shared/storageerror.h"

#include "shared/nativelocalization.h"
#include "shared/visiblename.h"

namespace tarnwick::shared {

// The English sentence, with the name already in it, is the localization key.
StorageError::StorageError(Kind kind, QString name, QString message)
    : Error(NativeLocalization::text(message))
    , m_kind(kind)
    , m_name(std::move(name))
{
}

StorageError StorageError::alreadyExists(const QString& name)
{
    // visibleName() affects only the sentence; name() returns the name exactly as it was passed
    // in.
    return {Kind::alreadyExists, name,
        u"‘"_qs + visibleName(name) + u"’ already exists. Choose a different name."_qs};
}

StorageError StorageError::changedItem(const QString& name)
{
    return {Kind::changedItem, name,
        u"‘"_qs + visibleName(name)
            + u"’ was replaced since this operation. Undo left the replacement untouched."_qs};
}

StorageError StorageError::invalidName()
{
    return {
        Kind::invalidName, {}, u"Enter a name without a slash or colon. The name cannot be empty, ‘.’, or ‘..’."_qs};
}

StorageError StorageError::recursiveDestination()
{
    return {Kind::recursiveDestination, {}, u"A folder cannot be copied or moved inside itself."_qs};
}

StorageError StorageError::notDirectory()
{
    return {Kind::notDirectory, {}, u"The destination is not an accessible folder."_qs};
}

} // namespace tarnwick::shared
