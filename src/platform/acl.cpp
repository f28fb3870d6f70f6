/*
 * Converts between a pinned item's access lists and their text. Text coming in is first divided
 * into access and default entries, and each half is then parsed into a list of its own; check()
 * stops there and judges the lists, while apply() sets them on the item. The way out fetches the
 * lists and joins their texts in the same form, so that what is read can be applied again. Lists
 * are held by a move-only owner that frees them, and system calls use the item's inode path while
 * errors name its ordinary path.
 */
#include "platform/acl.h"

#include "platform/error.h"

#include <acl/libacl.h>

#include <QList>

#include <cerrno>
#include <cstdlib>

namespace tarnwick::platform {

Acl::~Acl()
{
    if (m_acl)
        acl_free(m_acl);
}

Acl& Acl::operator=(Acl&& other) noexcept
{
    // Without this test, moving a list onto itself would free it and leave the object empty.
    if (this != &other) {
        if (m_acl)
            acl_free(m_acl);
        m_acl = other.m_acl;
        other.m_acl = nullptr;
    }
    return *this;
}

int Acl::entryCount() const
{
    return m_acl ? acl_entries(m_acl) : 0;
}

namespace AclText {

namespace {

constexpr char defaultPrefix[] = "default:";

struct Parts {
    QByteArray access;
    QByteArray defaults;
};

// For example "user::rwx", "default:user::r-x" on two lines gives access "user::rwx" and defaults
// "user::r-x", each ending in a newline. The prefix is cut off because the default list is parsed
// on its own like an access list.
Parts split(const QByteArray& text)
{
    Parts parts;
    const QList<QByteArray> lines = text.split('\n');
    qsizetype index = 0;
    // Texts of an earlier form begin with a header line.
    if (!lines.isEmpty() && lines.first().trimmed() == header)
        index = 1;
    for (; index < lines.size(); ++index) {
        const QByteArray line = lines.at(index).trimmed();
        if (line.isEmpty())
            continue;
        // sizeof counts the terminating NUL too: 9 - 1 = 8 characters are cut.
        if (line.startsWith(defaultPrefix))
            parts.defaults += line.mid(qsizetype(sizeof defaultPrefix - 1)) + '\n';
        else
            parts.access += line + '\n';
    }
    return parts;
}

// Empty text gives no list; unparsable text gives nullopt through ok=false.
Acl parse(const QByteArray& text, bool& ok)
{
    ok = true;
    if (text.isEmpty())
        return {};
    Acl acl(acl_from_text(text.constData()));
    // On failure errno is still the one set by acl_from_text, and apply() reports it.
    ok = bool(acl);
    return acl;
}

QByteArray toText(const Acl& acl, const char* prefix, const QString& path)
{
    char* text = acl_to_any_text(acl.get(), prefix, '\n', 0);
    if (!text)
        SystemError::throwErrno(path);
    // Copied before the library's buffer is released. The separator stands only between entries,
    // so a final newline is added; without it read() would join the last access entry to the first
    // default one.
    QByteArray result(text);
    acl_free(text);
    if (!result.isEmpty() && !result.endsWith('\n'))
        result += '\n';
    return result;
}

bool noAclSupport(int code)
{
    return code == EOPNOTSUPP || code == ENOTSUP || code == ENODATA;
}

} // namespace

Check check(const QByteArray& text)
{
    // libacl reads a C string and would stop at the NUL, leaving the rest unjudged.
    if (text.contains('\0'))
        return Check::unparsable;
    const Parts parts = split(text);
    bool accessOk = false;
    bool defaultsOk = false;
    const Acl access = parse(parts.access, accessOk);
    const Acl defaults = parse(parts.defaults, defaultsOk);
    if (!accessOk || !defaultsOk)
        return Check::unparsable;
    // A half without entries has no list and passes, as apply() accepts its absence.
    if ((access && acl_valid(access.get()) != 0) || (defaults && acl_valid(defaults.get()) != 0))
        return Check::invalid;
    return Check::valid;
}

QByteArray read(const PinnedItem& item)
{
    if (item.isSymbolicLink())
        return {};
    const QByteArray path = item.inodePath();
    Acl access(acl_get_file(path.constData(), ACL_TYPE_ACCESS));
    if (!access) {
        if (!noAclSupport(errno))
            SystemError::throwErrno(item.path());
        // The mask drops the file type bits. Mode 0750, for example, gives user::rwx, group::r-x
        // and other::---.
        access = Acl(acl_from_mode(item.status().mode & 07777));
        if (!access)
            SystemError::throwErrno(item.path());
        return toText(access, nullptr, item.path());
    }
    Acl defaults;
    if (item.isDirectory()) {
        defaults = Acl(acl_get_file(path.constData(), ACL_TYPE_DEFAULT));
        if (!defaults && !noAclSupport(errno))
            SystemError::throwErrno(item.path());
    }
    QByteArray text = toText(access, nullptr, item.path());
    // A folder without a default list yields a list with no entries rather than null, so the
    // entries are counted.
    if (defaults.entryCount() > 0)
        text += toText(defaults, defaultPrefix, item.path());
    return text;
}

void apply(const PinnedItem& item, const QByteArray& text)
{
    if (item.isSymbolicLink())
        throw SystemError(EOPNOTSUPP, item.path());
    // Both halves are parsed before the first change, so a text that fails to parse leaves the
    // item untouched.
    const Parts parts = split(text);
    bool ok = false;
    Acl access = parse(parts.access, ok);
    if (!ok)
        SystemError::throwErrno(item.path());
    Acl defaults = parse(parts.defaults, ok);
    if (!ok)
        SystemError::throwErrno(item.path());
    // Only folders keep a default list. Refuse it before the access list is
    // replaced, so that a refusal leaves the item's entries as they were.
    if (defaults && !item.isDirectory())
        throw SystemError(EACCES, item.path());

    const QByteArray path = item.inodePath();
    if (!access) {
        // No access entries: keep only what the mode bits say.
        access = Acl(acl_from_mode(item.status().mode & 07777));
        if (!access)
            SystemError::throwErrno(item.path());
    }
    if (acl_set_file(path.constData(), ACL_TYPE_ACCESS, access.get()) != 0)
        SystemError::throwErrno(item.path());
    if (defaults) {
        if (acl_set_file(path.constData(), ACL_TYPE_DEFAULT, defaults.get()) != 0)
            SystemError::throwErrno(item.path());
    } else if (item.isDirectory()) {
        // Where the file system keeps no ACLs there is no default list to remove, so that failure
        // is passed over.
        if (acl_delete_def_file(path.constData()) != 0 && !noAclSupport(errno))
            SystemError::throwErrno(item.path());
    }
}

} // namespace AclText

} // namespace tarnwick::platform
