#pragma once
// POSIX.1e access-control lists through libacl, in its long text form.
//
// The text we show and accept for one item is a header line "!#acl 1", then
// the item's access ACL in libacl's long form (one entry a line, base entries
// included so that the text can be set again), then the entries of a folder's
// default ACL, each prefixed "default:" as getfacl shows them. An item whose
// ACL says no more than its mode bits, and that has no default ACL, is the
// header alone: "!#acl 1\n". Setting that header alone removes the extended
// entries (the ACL becomes what the mode bits say) and a default ACL.
// Blocking; safe from any thread.

#include "platform/inodeflags.h"

#include <QByteArray>
#include <QString>

#include <sys/acl.h>

namespace tarnwick::platform {

// Owns one acl_t.
class Acl {
public:
    Acl() = default;
    explicit Acl(acl_t acl)
        : m_acl(acl)
    {
    }
    ~Acl();
    Acl(Acl&& other) noexcept
        : m_acl(other.m_acl)
    {
        other.m_acl = nullptr;
    }
    Acl& operator=(Acl&& other) noexcept;
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;

    acl_t get() const { return m_acl; }
    explicit operator bool() const { return m_acl != nullptr; }
    int entryCount() const;

private:
    acl_t m_acl = nullptr;
};

namespace AclText {

inline constexpr char header[] = "!#acl 1";
// The text of an item without extended entries.
QByteArray emptyList();

enum class Check {
    valid,
    unparsable,
    invalid
};

// Whether text is an ACL text of the form above: unparsable when it holds a
// NUL, lacks the header line or libacl can't read an entry; invalid when
// libacl reads it but acl_valid refuses a list (missing base entries, a
// missing mask, duplicates).
Check check(const QByteArray& text);

// The text of the pinned item. A symbolic link, and an item on a file system
// without ACLs, read as emptyList(). Other failures throw SystemError with the
// item's path.
QByteArray read(const PinnedItem& item);

// Sets the pinned item's ACLs from text, which must pass check(). A failing
// call throws SystemError with the item's path; a link is refused with
// EOPNOTSUPP, as Linux keeps no ACL on links, and default entries for an
// item that is no folder with EACCES, both before anything changes.
void apply(const PinnedItem& item, const QByteArray& text);

} // namespace AclText

} // namespace tarnwick::platform
