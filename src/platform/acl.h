#pragma once
// POSIX.1e access-control lists through libacl, in its long text form.
//
// The text we show for one item is getfacl's: the item's access ACL in
// libacl's long form, one entry a line, base entries included (so that an
// item without extended entries shows what its mode bits say, and the text
// can be set again), then the entries of a folder's default ACL, each
// prefixed "default:". The text we accept is that, optionally after a header
// line "!#acl 1" (the form earlier texts had). Text without access entries
// keeps only what the mode bits say; text without default entries removes a
// default ACL.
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

enum class Check {
    valid,
    unparsable,
    invalid
};

// Whether text is an ACL text of the form above: unparsable when it holds a
// NUL or libacl can't read an entry; invalid when
// libacl reads it but acl_valid refuses a list (missing base entries, a
// missing mask, duplicates).
Check check(const QByteArray& text);

// The text of the pinned item. A symbolic link reads as empty text, an item
// on a file system without ACLs as its mode bits' entries. Other failures
// throw SystemError with the item's path.
QByteArray read(const PinnedItem& item);

// Sets the pinned item's ACLs from text, which must pass check(). A failing
// call throws SystemError with the item's path; a link is refused with
// EOPNOTSUPP, as Linux keeps no ACL on links, and default entries for an
// item that is no folder with EACCES, both before anything changes.
void apply(const PinnedItem& item, const QByteArray& text);

} // namespace AclText

} // namespace tarnwick::platform
