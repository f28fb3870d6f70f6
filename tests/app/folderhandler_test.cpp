/*
 * Checks which URLs FolderHandler turns into a local folder, against a real folder, file and
 * symbolic link in a temporary place. A single table pairs each URL with the folder expected from
 * it, and one loop runs every row and prints the URL of a row that fails.
 */
#include "app/folderhandler.h"

#include "support/testsupport.h"

#include "platform/paths.h"

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

class FolderHandlerTest : public test::TempFolderTest {};

TEST_F(FolderHandlerTest, ProgramUrlsNameExistingFoldersOnly)
{
    test::makeFolder(temp.file(QStringLiteral("My Folder")));
    test::writeFile(temp.file(QStringLiteral("file.txt")), "x");
    // The target is relative, so it resolves beside the link, to My Folder. The row for the link
    // expects the link's own path back, not the path of its target.
    ASSERT_EQ(::symlink("My Folder", QFile::encodeName(temp.file(QStringLiteral("link"))).constData()), 0);
    const QString root = temp.path();
    const struct {
        QString url;
        QString folder; // empty: none
    } cases[] = {
        {QStringLiteral("tarnwick://") + root, root},
        {QStringLiteral("TARNWICK://") + root, root},
        {QStringLiteral("tarnwick:") + root, root},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("/My%20Folder"), root + QStringLiteral("/My Folder")},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("/link"), root + QStringLiteral("/link")},
        {QStringLiteral("tarnwick://host") + root, {}},
        {QStringLiteral("tarnwick://user@") + root, {}},
        {QStringLiteral("tarnwick://:8080") + root, {}},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("?x=1"), {}},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("#top"), {}},
        {QStringLiteral("tarnwick:tmp"), {}},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("/missing"), {}},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("/file.txt"), {}},
        {QStringLiteral("tarnwick://") + root + QStringLiteral("/My%00Folder"), {}},
        {QStringLiteral("file://") + root, {}},
    };
    for (const auto& c : cases) {
        const auto folder = FolderHandler::folder(QUrl(c.url));
        // An empty expectation means the URL must be refused as a whole, not reduced to the part
        // that would be valid.
        if (c.folder.isEmpty()) {
            EXPECT_FALSE(folder) << c.url.toStdString();
        } else {
            // Stops the test on an empty result, because the next line dereferences it.
            ASSERT_TRUE(folder) << c.url.toStdString();
            EXPECT_EQ(platform::Paths::localPath(*folder), c.folder) << c.url.toStdString();
        }
    }
}

} // namespace
