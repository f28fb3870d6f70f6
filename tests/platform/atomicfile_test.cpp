/*
 * Runs writeFileAtomically on real folders and checks both outcomes: success replaces content and
 * mode, failure returns a message and leaves the target's content as it was. Each test also lists
 * the folder afterwards, so a leftover temporary file would show as an extra entry.
 */
#include "platform/atomicfile.h"

#include "support/testsupport.h"

#include <QFile>

using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

using AtomicFileTest = TempFolderTest;

TEST_F(AtomicFileTest, ReplacesTheFileWholeWithTheGivenPermissions)
{
    const QString path = temp.file(QStringLiteral("notes.json"));
    writeFile(path, "earlier");
    ASSERT_EQ(writeFileAtomically(path, "later", QFileDevice::ReadOwner | QFileDevice::WriteOwner), std::nullopt);
    EXPECT_EQ(readFile(path), QByteArray("later"));
    EXPECT_EQ(permissionBits(path), 0600);
    // The test makes only notes.json; home is already there from the fixture.
    EXPECT_EQ(entriesOf(temp.path()), (QStringList{QStringLiteral("home"), QStringLiteral("notes.json")}));

    EXPECT_NE(writeFileAtomically(temp.file(QStringLiteral("missing/notes.json")), "x"), std::nullopt);
}

TEST_F(AtomicFileTest, AFullDiskFailsAndLeavesTheEarlierFile)
{
    TmpfsMount small(temp.file(QStringLiteral("small")), "size=64k,mode=0755");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    const QString path = small.path() + QStringLiteral("/notes.json");
    writeFile(path, "earlier");
    fillVolume(small.path());
    // Ten bytes would fit in the block the earlier file already holds, so their failure shows that
    // the new content goes to a separate file first.
    for (const QByteArray& bytes : {QByteArray(10, 'x'), QByteArray(1 << 20, 'x')}) {
        const auto failure = writeFileAtomically(path, bytes);
        ASSERT_TRUE(failure.has_value()) << bytes.size();
        EXPECT_TRUE(failure->contains(QStringLiteral("No space left"))) << failure->toStdString();
        EXPECT_EQ(readFile(path), QByteArray("earlier"));
        EXPECT_EQ(entriesOf(small.path()), (QStringList{QStringLiteral("filler"), QStringLiteral("notes.json")}));
    }
}

} // namespace
