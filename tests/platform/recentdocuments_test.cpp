// The desktop's recently used list: this program's entries are added,
// listed newest first and cleared, while other programs' entries and a file
// that does not parse are left as they are.

#include "platform/recentdocuments.h"
#include "support/testsupport.h"

#include <QFile>
#include <QUrl>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

class RecentDocumentsTest : public test::TempFolderTest {
protected:
    QString file() const { return RecentDocuments::filePath(); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(temp.file(name)); }
    static QDateTime at(int minute) { return QDateTime(QDate(2026, 12, 1), QTime(10, minute), Qt::UTC); }
};

// Another program's list as GTK writes it: one document only it used, one
// both used.
const QByteArray otherProgram = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///elsewhere/theirs.txt" added="2026-11-01T10:00:00.000000Z" modified="2026-11-01T10:00:00.000000Z" visited="2026-11-01T10:00:00.000000Z">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/>
      <bookmark:groups><bookmark:group>gedit</bookmark:group></bookmark:groups>
      <bookmark:applications><bookmark:application name="gedit" exec="'gedit %u'" modified="2026-11-01T10:00:00.000000Z" count="3"/></bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)";

} // namespace

TEST_F(RecentDocumentsTest, ListsOwnDocumentsNewestFirstAndClearsOnlyThem)
{
    test::writeFile(file(), otherProgram);
    RecentDocuments::add(url(u"a b.txt"_qs), u"text/plain"_qs, at(1));
    RecentDocuments::add(url(u"c.pdf"_qs), u"application/pdf"_qs, at(2));
    RecentDocuments::add(url(u"a b.txt"_qs), u"text/plain"_qs, at(3));
    EXPECT_EQ(RecentDocuments::list(), (std::vector<QUrl>{url(u"a b.txt"_qs), url(u"c.pdf"_qs)}));

    // The other program's use of the same document survives a clear.
    RecentDocuments::add(QUrl(u"file:///elsewhere/theirs.txt"_qs), u"text/plain"_qs, at(4));
    EXPECT_EQ(RecentDocuments::list().front(), QUrl(u"file:///elsewhere/theirs.txt"_qs));
    const QByteArray before = test::readFile(file());
    EXPECT_TRUE(before.contains("count=\"2\"")) << before.toStdString();

    RecentDocuments::clear();
    EXPECT_TRUE(RecentDocuments::list().empty());
    const QByteArray after = test::readFile(file());
    EXPECT_TRUE(after.contains("file:///elsewhere/theirs.txt")) << after.toStdString();
    EXPECT_TRUE(after.contains("name=\"gedit\"")) << after.toStdString();
    EXPECT_TRUE(after.contains("<bookmark:group>gedit</bookmark:group>")) << after.toStdString();
    EXPECT_FALSE(after.contains("Vostrel")) << after.toStdString();
    EXPECT_FALSE(after.contains("c.pdf")) << after.toStdString();
}

TEST_F(RecentDocumentsTest, LeavesAFileThatDoesNotParseAlone)
{
    test::writeFile(file(), "<xbel><bookmark");
    RecentDocuments::add(url(u"a.txt"_qs), u"text/plain"_qs);
    RecentDocuments::clear();
    EXPECT_TRUE(RecentDocuments::list().empty());
    EXPECT_EQ(test::readFile(file()), "<xbel><bookmark");
}
