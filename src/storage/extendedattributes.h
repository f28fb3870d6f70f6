#pragma once
// The extended attributes of one item, as the attributes editor and the tag
// service see them. A stored name N lives on Linux as the user attribute
// "user.N"; listings show the user attributes only, without the prefix.
// Every call acts on the item itself and never through a final symbolic link
// (Linux refuses user attributes on links; that refusal is the system's
// error).
//
// Stateless; blocking (a few system calls); safe from any thread.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <vector>

namespace tarnwick::storage {

struct ExtendedAttribute {
    QString name; // the stored name, without "user."
    QByteArray data; // the value exactly as stored

    bool operator==(const ExtendedAttribute&) const = default;
};

class ExtendedAttributes {
public:
    ExtendedAttributes() = delete;

    // "Enter an attribute name of 1–127 UTF-8 bytes."
    static const QString nameMessage;
    // "Only user attributes can be written."
    static const QString namespaceMessage;

    // The Linux name of a stored name: "user." + its UTF-8 bytes.
    static QByteArray linuxName(const QString& name);

    // Every user attribute with its value, sorted by name in code-point order
    // of the names' canonical (NFC) forms. A failing call throws SystemError
    // with the item's path and returns nothing; a name that is not valid
    // UTF-8 can't be looked up again and fails the listing (ENODATA).
    static std::vector<ExtendedAttribute> list(const QUrl& url);

    // Creates the attribute or replaces its value. A name outside 1 to 127
    // UTF-8 bytes or holding NUL throws CommandFailure(nameMessage); a name
    // that reaches for another Linux namespace ("security.", "system.",
    // "trusted.") throws CommandFailure(namespaceMessage). Nothing is
    // written then. The value's size is left to the file system.
    static void write(const QString& name, const QByteArray& data, const QUrl& url);

    // Deletes the attribute; a missing one throws SystemError(ENODATA). A
    // name holding NUL throws CommandFailure(nameMessage) and removes nothing.
    static void remove(const QString& name, const QUrl& url);

    // Plain string order of names: code points of the NFC forms.
    static bool codePointLess(const QString& a, const QString& b);
};

} // namespace tarnwick::storage
