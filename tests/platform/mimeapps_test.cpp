// The default-application key of the user's mimeapps.list, edited in its
// text: what it replaces, adds and removes, and every other line kept.

#include "platform/mimeapps.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;

namespace {

const QString folders = QStringLiteral("inode/directory");

TEST(MimeAppsTest, SetsAndRemovesOneKeyKeepingTheRest)
{
    // Each row gives the whole text before and after, so a blank line or line break added or lost
    // fails the row as surely as a wrong key does.
    const struct {
        const char* name;
        QByteArray before;
        // The same field also decides what reading the result back must give: no value when it is
        // empty, this id otherwise.
        QString entry; // empty: remove
        QByteArray after;
    } cases[] = {
        {"no file", "", QStringLiteral("a.desktop"), "[Default Applications]\ninode/directory=a.desktop\n"},
        {"other groups only", "[Added Associations]\ninode/directory=b.desktop;\n", QStringLiteral("a.desktop"),
            "[Added Associations]\ninode/directory=b.desktop;\n\n[Default Applications]\ninode/directory=a.desktop\n"},
        {"replaced in place", "# mine\n[Default Applications]\ntext/plain=e.desktop\ninode/directory = b.desktop\nimage/png=v.desktop\n",
            QStringLiteral("a.desktop"),
            "# mine\n[Default Applications]\ntext/plain=e.desktop\ninode/directory=a.desktop\nimage/png=v.desktop\n"},
        {"added after the group's last key", "[Default Applications]\ntext/plain=e.desktop\n\n[Added Associations]\nx/y=z.desktop\n",
            QStringLiteral("a.desktop"),
            "[Default Applications]\ntext/plain=e.desktop\ninode/directory=a.desktop\n\n[Added Associations]\nx/y=z.desktop\n"},
        {"no final line break kept", "[Default Applications]\ninode/directory=b.desktop", QStringLiteral("a.desktop"),
            "[Default Applications]\ninode/directory=a.desktop"},
        {"a second copy of the key goes", "[Default Applications]\ninode/directory=b.desktop\ninode/directory=c.desktop\n",
            QStringLiteral("a.desktop"), "[Default Applications]\ninode/directory=a.desktop\n"},
        {"removed", "[Default Applications]\ntext/plain=e.desktop\ninode/directory=a.desktop\n", QString(),
            "[Default Applications]\ntext/plain=e.desktop\n"},
        {"a similar key is another key", "[Default Applications]\ninode/directory-x=b.desktop\n", QString(),
            "[Default Applications]\ninode/directory-x=b.desktop\n"},
    };
    for (const auto& c : cases) {
        // The key's line is rewritten whole, so "inode/directory = b.desktop" becomes
        // "inode/directory=a.desktop" without its spaces, while the comment and the keys around it
        // stay in place. Where the group is absent, it is appended after a blank line, or with
        // none when the text was empty.
        const QByteArray after = MimeApps::withDefault(c.before, folders, c.entry);
        EXPECT_EQ(after, c.after) << c.name;
        // Reading back the edited text ties the writer to the reader. In the last row only
        // inode/directory-x is present, so a match by prefix would wrongly report b.desktop.
        EXPECT_EQ(MimeApps::defaultFor(after, folders), c.entry.isEmpty() ? std::nullopt : std::optional(c.entry))
            << c.name;
    }
    // Keys in other groups are not the default.
    EXPECT_EQ(MimeApps::defaultFor("[Added Associations]\ninode/directory=b.desktop\n", folders), std::nullopt);
}

// An id needs a name before its .desktop ending, and dots, digits, capitals, hyphens and
// underscores are accepted within it.
TEST(MimeAppsTest, OnlyPlainDesktopIdsCount)
{
    for (const char* id : {"tarnwick.desktop", "org.example.Viewer-2_x.desktop"})
        EXPECT_TRUE(MimeApps::isDesktopId(QString::fromUtf8(id))) << id;
    // A slash would turn the id into a path, while a semicolon separates list entries and a line
    // break ends the key's line, so either could change the meaning of the edited file.
    for (const char* id : {"", ".desktop", "viewer", "../viewer.desktop", "-x.desktop", "a b.desktop", "a;b.desktop",
             "a\nb.desktop"})
        EXPECT_FALSE(MimeApps::isDesktopId(QString::fromUtf8(id))) << id;
}

} // namespace
