/*
 * Checks how listings become RemoteItem lists, first from literal text and then through running
 * servers. The parser tests hand MLSD or LIST text to checkedListing and compare names, details or
 * the failure message. The server tests build a folder on the local disk, point a server at it,
 * pass REQUIRE_SERVER before the first request, and compare what the provider lists with what was
 * written. SSH and vsftpd come as shared references from RemoteServers, while a PyFtpServer is
 * built inside the test that needs its options. The awkward folder and its expected names are one
 * fixture shared by the SFTP, MLSD and LIST paths, so a change to it touches them together.
 */
#include "remote/remotelisting.h"
#include "remote/remoteprovider.h"
#include "remoteservers.h"

#include "platform/paths.h"

#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteItem;
using remote::RemoteProvider;
namespace RemoteListing = remote::RemoteListing;
using Form = RemoteListing::Form;

namespace {

// Keeps the order of the items, so comparing the result with a list checks the order as well as
// the names.
QStringList namesOf(const std::vector<RemoteItem>& items)
{
    QStringList names;
    for (const RemoteItem& item : items)
        names << item.name;
    return names;
}

// Takes a copy because the sort works in place: the caller's vector keeps the order it had, which
// the ordering test needs when it reverses its input and sorts again.
std::vector<RemoteItem> sorted(std::vector<RemoteItem> items)
{
    RemoteListing::sort(items);
    return items;
}

// Points into the vector passed in, so the vector must outlive the result; a call on a temporary
// would leave it dangling. With duplicate names the first one wins, and a missing name gives
// nullptr.
const RemoteItem* find(const std::vector<RemoteItem>& items, const QString& name)
{
    for (const RemoteItem& item : items)
        if (item.name == name)
            return &item;
    return nullptr;
}

} // namespace

TEST(RemoteListingTest, MlsdFactsGiveFoldersFilesAndTheirDetails)
{
    // The cdir and pdir lines stand for the folder and its parent and must yield no entry. Fact
    // names match in either case, as "Type" and "UNIX.mode" show. The name starts after the space
    // that ends the facts, so "my file.txt" keeps its own space.
    const QString text = u"type=cdir;modify=20240101000000; .\r\n"
                         "type=pdir; ..\r\n"
                         "Type=file;Size=12;modify=20240102030405.123;UNIX.mode=0644;unix.uid=1000;unix.owner=ada; my file.txt\r\n"
                         "type=dir;size=nope;modify=yesterday;unix.gid=7; sub\r\n"
                         "type=file;modify=20240102; short\r\n"_qs;
    const auto items = sorted(RemoteListing::checkedListing(text, Form::mlsd));
    ASSERT_EQ(namesOf(items), (QStringList{u"sub"_qs, u"my file.txt"_qs, u"short"_qs}));
    EXPECT_TRUE(items[0].directory);
    // An unreadable size or date costs that detail alone: "nope" becomes 0 and "yesterday" leaves
    // no time, while the entry stays.
    EXPECT_EQ(items[0].size, 0);
    EXPECT_FALSE(items[0].modified);
    EXPECT_EQ(items[0].group, u"7"_qs);
    EXPECT_EQ(items[1].size, 12);
    // The fraction is dropped and the digits are read as UTC: 20240102030405.123 gives 03:04:05 on
    // 2 January 2024.
    EXPECT_EQ(items[1].modified, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(items[1].permissions, u"0644"_qs);
    EXPECT_EQ(items[1].owner, u"ada"_qs) << "the owner's name wins over its number";
    EXPECT_FALSE(items[1].isLink());
    // Eight digits are a day without a time, which is not taken as midnight but as no time at all.
    EXPECT_FALSE(items[2].modified);
}

TEST(RemoteListingTest, UnixLinesGiveNamesWithSpacesLinksAndPermissions)
{
    // The "total" line and the two dot folders are skipped. One space separates the date from the
    // name and the rest belongs to the name, so two spaces after 2023 give a name that begins with
    // a space, and the trailing space stays too.
    const QString text = u"total 12\n"
                         "drwxr-xr-x  2 0 0 4096 Jan  2 03:04 .\n"
                         "drwxr-xr-x  2 0 0 4096 Jan  2 03:04 ..\n"
                         "-rwsr-x--x  1 1000 100 10 Jan  2  2023  two  spaces \n"
                         "drwxr-xr-t  2 ada staff 4096 Jan  2 03:04 folder -> not a link\n"
                         "lrwxrwxrwx  1 0 0 7 Jan  2 03:04 link -> target -> more\n"
                         "-rwSr-Sr-T  1 0 0 +5 Jan  2 03:04 upper\n"
                         "----------  1 0 0 0 Jan  2 03:04 none\n"
                         "-rw  1 0 0 0 Jan  2 03:04 short\n"_qs;
    const auto items = RemoteListing::checkedListing(text, Form::list);
    // Nothing is sorted here, so the entries stand in the order of the text. The arrow splits a
    // name from its target only on a line that starts with "l"; the folder keeps "-> not a link"
    // in its name.
    ASSERT_EQ(namesOf(items),
        (QStringList{u" two  spaces "_qs, u"folder -> not a link"_qs, u"link"_qs, u"upper"_qs, u"none"_qs, u"short"_qs}));
    // A small s counts as execute and the special bit itself is dropped: rws is 7, r-x is 5, --x
    // is 1, hence 751 and not 4751.
    EXPECT_EQ(items[0].permissions, u"751"_qs);
    EXPECT_EQ(items[0].owner, u"1000"_qs);
    EXPECT_EQ(items[0].group, u"100"_qs);
    EXPECT_EQ(items[1].permissions, u"755"_qs);
    EXPECT_TRUE(items[1].directory);
    // The first arrow is the split, so a second one belongs to the target.
    EXPECT_EQ(items[2].linkTarget, u"target -> more"_qs);
    EXPECT_FALSE(items[2].directory);
    // Capital S and T mean the special bit without execute: rwS is 6, r-S is 4, r-T is 4. Compare
    // the small t above, which keeps the last digit at 5.
    EXPECT_EQ(items[3].permissions, u"644"_qs);
    EXPECT_EQ(items[3].size, 5);
    EXPECT_EQ(items[4].permissions, u"0"_qs);
    // A mode column too short to hold nine letters gives "0", the same as no permissions, and does
    // not cost the entry.
    EXPECT_EQ(items[5].permissions, u"0"_qs);
}

TEST(RemoteListingTest, UnixDatesTakeTheYearOrTheLatestYearNotAheadOfNow)
{
    // A fixed clock, passed to the parser below, keeps the expected years from changing with the
    // day the test runs.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    // A line with a clock time has no year, so the latest year that puts it no more than a day
    // ahead is taken. From noon on 10 March 2026, 11 March 08:00 is 20 hours ahead and stays in
    // 2026; 12 March 08:00 is 44 hours ahead and becomes 2025. The allowance leaves room for a
    // server whose clock or zone runs ahead.
    const struct {
        const char16_t* columns;
        std::optional<QDateTime> modified;
    } cases[] = {
        {u"Jan  2  2023", QDateTime(QDate(2023, 1, 2), QTime(0, 0), Qt::UTC)},
        {u"Mar  9 23:59", QDateTime(QDate(2026, 3, 9), QTime(23, 59), Qt::UTC)},
        {u"Mar 11 08:00", QDateTime(QDate(2026, 3, 11), QTime(8, 0), Qt::UTC)},
        // More than a day ahead: last year's.
        {u"Mar 12 08:00", QDateTime(QDate(2025, 3, 12), QTime(8, 0), Qt::UTC)},
        {u"Dec 31 23:59", QDateTime(QDate(2025, 12, 31), QTime(23, 59), Qt::UTC)},
        // No 29 February in 2026 nor in 2025.
        {u"Feb 29 10:00", std::nullopt},
        {u"Feb 29  2024", QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC)},
        {u"Foo  2 03:04", std::nullopt},
        {u"Jan 32  2023", std::nullopt},
        {u"Jan  2 25:04", std::nullopt},
        {u"Jan  2 202", std::nullopt},
    };
    for (const auto& [columns, modified] : cases) {
        const QString line = u"-rw-r--r-- 1 0 0 5 "_qs + QString::fromUtf16(columns) + u" name\n"_qs;
        const auto items = RemoteListing::checkedListing(line, Form::list, now);
        // The entry must survive a date that can't be read: "Foo", day 32, hour 25 or a
        // three-digit year leave only the time empty.
        ASSERT_EQ(items.size(), 1u) << line.toStdString();
        EXPECT_EQ(items[0].modified, modified) << line.toStdString();
    }
}

TEST(RemoteListingTest, AListingWithOneLineNotUnderstoodIsRefusedWhole)
{
    // Put before the bad line in the loop below, so a parser that returned what it had read so far
    // would yield "fine" instead of the expected failure.
    const QString good = u"-rw-r--r-- 1 0 0 5 Jan  2 03:04 fine\n"_qs;
    // One case for each way a line can fail: no name, a device, a size with a unit, the DOS
    // layout, a link without a target, a slash in the name, and a name broken by a line feed,
    // whose second half "break" is no entry. The MLSD pair lacks the type in one line and the name
    // in the other.
    const std::pair<Form, QString> refusedAsUnsupported[] = {
        {Form::list, u"-rw-r--r-- 1 0 0 5 Jan  2 03:04\n"_qs},
        {Form::list, u"crw-r--r-- 1 0 0 5 Jan  2 03:04 device\n"_qs},
        {Form::list, u"-rw-r--r-- 1 0 0 5K Jan  2 03:04 unit\n"_qs},
        {Form::list, u"01-02-24  03:04AM       <DIR>          dos\n"_qs},
        {Form::list, u"lrwxrwxrwx 1 0 0 5 Jan  2 03:04 no-target\n"_qs},
        {Form::list, u"-rw-r--r-- 1 0 0 5 Jan  2 03:04 a/b\n"_qs},
        {Form::list, u"-rw-r--r-- 1 0 0 5 Jan  2 03:04 line\nbreak\n"_qs},
        {Form::mlsd, u"size=5; nameless\n"_qs},
        {Form::mlsd, u"type=file;size=5;\n"_qs},
    };
    for (const auto& [form, line] : refusedAsUnsupported)
        EXPECT_EQ(failureOf([&] { RemoteListing::checkedListing(good + line, form); }),
            RemoteProvider::unsupportedListingMessage)
            << line.toStdString();
    // These MLSD lines have the right shape but are refused with the other message: a slash, the
    // parent folder, an empty name, a type that is not exactly "file" or "dir", and one name given
    // twice. The type's value is matched by case although the fact's name is not.
    const QString refusedAsUnsafe[] = {
        u"type=file; a/b\n"_qs,
        u"type=file; ..\n"_qs,
        u"type=file; \n"_qs,
        u"type=FILE; capitals\n"_qs,
        u"type=OS.unix=symlink; link\n"_qs,
        u"type=file; same\ntype=dir; same\n"_qs,
    };
    for (const QString& line : refusedAsUnsafe)
        EXPECT_EQ(failureOf([&] { RemoteListing::checkedListing(u"type=file; fine\n"_qs + line, Form::mlsd); }),
            RemoteProvider::unsafeNameMessage)
            << line.toStdString();
}

// An FTP name with a line break or NUL can't be named in a command: that
// entry is left out and its folder stays listable. A line ends at CR LF
// where the listing uses it; a lone CR or LF is then part of a name.
TEST(RemoteListingTest, FtpEntriesWithLineBreaksOrNulAreLeftOutOneByOne)
{
    const QString nul = QString(QChar(0));
    // In the first listing CR LF ends the lines, so the lone LF and lone CR sit inside names and
    // those two entries go, as does the one with NUL. U+2028 is a line separator to Unicode but
    // not to FTP, so that name stays. The last case ends its lines with LF alone and must still
    // drop just the NUL entry.
    const std::tuple<Form, QString, QStringList> cases[] = {
        {Form::list,
            u"-rw-r--r-- 1 0 0 5 Jan  2 03:04 fine\r\n-rw-r--r-- 1 0 0 5 Jan  2 03:04 new\nline\r\n"
            "-rw-r--r-- 1 0 0 5 Jan  2 03:04 car\rriage\r\n-rw-r--r-- 1 0 0 5 Jan  2 03:04 n"_qs
                + nul + u"ul\r\n-rw-r--r-- 1 0 0 5 Jan  2 03:04 sep\u2028arator\r\n"_qs,
            {u"fine"_qs, u"sep\u2028arator"_qs}},
        {Form::mlsd, u"type=file; fine\r\ntype=file; new\nline\r\ntype=file; n"_qs + nul + u"ul\r\n"_qs,
            {u"fine"_qs}},
        {Form::mlsd, u"type=file; fine\ntype=file; n"_qs + nul + u"ul\n"_qs, {u"fine"_qs}},
    };
    for (const auto& [form, text, names] : cases)
        EXPECT_EQ(namesOf(RemoteListing::checkedListing(text, form)), names) << text.toStdString();
}

TEST(RemoteListingTest, FoldersComeFirstThenNamesInTheStandardOrder)
{
    // The input is mixed on purpose: plain character order would put file10 before file2, and
    // File2 before a. The folder's name starts with z so that it can come first only by being a
    // folder.
    std::vector<RemoteItem> items;
    for (const char16_t* name : {u"file10", u"File2", u"file2", u"b", u"a"})
        items.push_back(RemoteItem{QString::fromUtf16(name), false});
    items.push_back(RemoteItem{u"zfolder"_qs, true});
    const QStringList order = namesOf(sorted(items));
    EXPECT_EQ(order.first(), u"zfolder"_qs);
    // Which of File2 and file2 comes first is left open here; the ends and the two letters are
    // pinned.
    EXPECT_EQ(order.mid(1, 2), (QStringList{u"a"_qs, u"b"_qs}));
    EXPECT_EQ(order.last(), u"file10"_qs);
    // File2 and file2 differ only in case, so a sort that called them equal could keep the input's
    // order. Reversing the input shows that the tie is broken by the names themselves.
    std::reverse(items.begin(), items.end());
    EXPECT_EQ(namesOf(sorted(items)), order) << "the order does not depend on the server's";
}

// ---- Real servers ---------------------------------------------------------------

namespace {

// A folder with the names that went wrong before: links, hidden names,
// names that are not ASCII or not UTF-8, and names a shell or an option
// parser would read as something else.
void makeAwkwardFolder(const QString& folder)
{
    // Callers may pass a folder that does not exist yet, so this has to create the parents as well
    // as the subfolder.
    makeFolder(folder + u"/sub folder"_qs);
    // The content of each file is its own name, which gives known sizes: "café" is 5 bytes, since
    // é takes two in UTF-8, and expectAwkwardFolder checks that number.
    for (const char* name :
        {".hidden", "café", "a b", "q\"uote", "back\\slash", "#hash", "-dash", "file10", "file2", "tab\there"})
        writeFile(folder + u'/' + QString::fromUtf8(name), name);
    // QFile would write another name: the bytes go to the system as they are.
    const QByteArray undecodable = platform::Paths::encode(folder) + "/bad\xff";
    const int fd = ::open(undecodable.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // A fatal assertion leaves this function alone, not the test that called it, so after a
    // failure here the caller goes on with a half-made folder and reports further mismatches.
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The target is relative, so it leads to the file beside the link, and a listing that shows
    // targets must give back exactly "café".
    ASSERT_EQ(::symlink("café", QFile::encodeName(folder + u"/link"_qs).constData()), 0);
}

// Must be kept in step with makeAwkwardFolder: one folder, ten plain files, the name that is not
// UTF-8 and the link make thirteen. The order here carries no meaning, since the names are
// compared as sets.
const QStringList awkwardNames{u"sub folder"_qs, u"#hash"_qs, u"-dash"_qs, u".hidden"_qs, u"a b"_qs,
    u"back\\slash"_qs, platform::Paths::decode("bad\xff"), u"café"_qs, u"file2"_qs, u"file10"_qs, u"link"_qs,
    u"q\"uote"_qs, u"tab\there"_qs};

// Every name once; links as links where the listing can tell them.
void expectAwkwardFolder(const std::vector<RemoteItem>& items, std::optional<QString> linkTarget)
{
    const QStringList names = namesOf(items);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), QSet<QString>(awkwardNames.begin(), awkwardNames.end()));
    // The sets above hide duplicates; the count shows them, for instance a link listed once as
    // itself and once as its target.
    EXPECT_EQ(names.size(), awkwardNames.size());
    EXPECT_EQ(names.first(), u"sub folder"_qs);
    // Digits are compared as numbers, so 2 comes before 10 in what the provider returns, without
    // sorting here.
    EXPECT_LT(names.indexOf(u"file2"_qs), names.indexOf(u"file10"_qs));
    const RemoteItem* link = find(items, u"link"_qs);
    ASSERT_TRUE(link);
    // An empty optional means the server did not tell the link apart, as with MLSD, which is
    // different from a link with an empty target.
    EXPECT_EQ(link->linkTarget, linkTarget);
    const RemoteItem* cafe = find(items, u"café"_qs);
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->size, 5);
}

} // namespace

TEST(RemoteListingServerTest, SftpListsEveryNameAsItsBytes)
{
    SshServer& server = RemoteServers::ssh();
    REQUIRE_SERVER(server);
    TempFolder temp;
    // The quotes, backslash, spaces and hash are in the path of the request, so the way out is
    // tested as well as the names that come back.
    const QString folder = temp.file(u"awkward \"folder\" \\ #1"_qs);
    makeAwkwardFolder(folder);
    expectAwkwardFolder(server.provider().listBlocking(folder), u"café"_qs);
    // An empty folder is an empty list and not a failure.
    const auto inside = server.provider().listBlocking(folder + u"/sub folder"_qs);
    EXPECT_TRUE(inside.empty());
}

TEST(RemoteListingServerTest, SftpGivesExactModificationTimes)
{
    SshServer& server = RemoteServers::ssh();
    REQUIRE_SERVER(server);
    TempFolder temp;
    // One time is two hours old and one is years old because a printed Unix listing shows minutes
    // for the first and just the day for the second. Both must come back to the second.
    const QDateTime recent = QDateTime::currentDateTime().addSecs(-7200);
    const QDateTime old(QDate(2020, 3, 4), QTime(5, 6, 7));
    for (const auto& [name, time] : {std::pair{u"recent"_qs, recent}, std::pair{u"old"_qs, old}}) {
        writeFile(temp.file(name), "x");
        // The two entries are access time and modification time, in that order; the listing is
        // checked for the second.
        const timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(temp.file(name)).constData(), times, 0), 0);
    }
    const auto items = server.provider().listBlocking(temp.path());
    ASSERT_TRUE(find(items, u"recent"_qs) && find(items, u"old"_qs));
    // The current time has milliseconds that were not written to the file, so the expected value
    // goes through whole seconds; compared directly it would differ.
    EXPECT_EQ(find(items, u"recent"_qs)->modified, QDateTime::fromSecsSinceEpoch(recent.toSecsSinceEpoch(), Qt::UTC));
    EXPECT_EQ(find(items, u"old"_qs)->modified, QDateTime::fromSecsSinceEpoch(old.toSecsSinceEpoch(), Qt::UTC));
}

// Names come as the protocol's bytes: a line feed can't forge an entry, and
// a folder holding one stays listable; only a path with one can't be asked
// for.
TEST(RemoteListingServerTest, SftpListsANameWithALineFeedAsItIsAndRefusesAMissingFolder)
{
    SshServer& server = RemoteServers::ssh();
    REQUIRE_SERVER(server);
    TempFolder temp;
    const QString folder = temp.file(u"folder"_qs);
    writeFile(folder + u"/fine"_qs, "");
    // The second half imitates a complete listing line. Code that split the answer at line feeds
    // would report a file "forged" of 999 bytes that does not exist.
    const QString forged = u"fake\n-rw-r--r--    1 0        0             999 Jan  1  2024 forged"_qs;
    writeFile(folder + u'/' + forged, "");
    // Two names and no third: the line feed stays inside the first one, which sorts ahead of
    // "fine" because a comes before i.
    EXPECT_EQ(namesOf(server.provider().listBlocking(folder)), (QStringList{forged, u"fine"_qs}));
    const QString missing = failureOf([&] { server.provider().listBlocking(temp.file(u"gone"_qs)); });
    EXPECT_TRUE(missing.contains(u"gone"_qs)) << missing.toStdString();
    EXPECT_EQ(failureOf([&] { server.provider().listBlocking(u"/a\nb"_qs); }), RemoteProvider::pathMessage);
}

TEST(RemoteListingServerTest, SftpTellsBytesApartFromBackslashesAndDigits)
{
    SshServer& server = RemoteServers::ssh();
    REQUIRE_SERVER(server);
    TempFolder temp;
    // Folders and files are made with system calls on bytes, since the names must reach the disk
    // without a conversion on the way.
    const QByteArray top = platform::Paths::encode(temp.file(u"top"_qs));
    ASSERT_EQ(::mkdir(top.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(top + "/dir\xff", 0755), 0);
    // Bytes that are not UTF-8 beside names of backslashes and digits that
    // a printed listing would show alike. Each file holds its own name.
    const QByteArray names[] = {"bad\xff", "bad\\377", "caf\xe9", "lone\\351", "ctl\x01x", "nel\xc2\x85"};
    // As content the name is a fingerprint: if two look-alike names were swapped in the download
    // below, the bytes read would not match. Octal 377 is 255, the byte 0xff, so "bad\377" typed
    // out and "bad" with that byte are such a pair.
    for (const QByteArray& name : names) {
        const int fd = ::open(top + '/' + name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
        ::close(fd);
    }
    const RemoteProvider provider = server.provider();
    QSet<QByteArray> listed;
    for (const RemoteItem& item : provider.listBlocking(platform::Paths::decode(top)))
        listed << platform::Paths::encode(item.name);
    // Compared after encoding back to bytes, so two names that merely look the same as text can't
    // pass for each other. The subfolder is added because it is listed but is not among the files.
    EXPECT_EQ(listed, (QSet<QByteArray>{names, names + std::size(names)} << "dir\xff"));

    // A folder download walks the same listings: every file arrives under
    // its own name with its own bytes.
    const QString copies = temp.file(u"copies"_qs);
    makeFolder(copies);
    // The item names the folder, the second argument its parent on the server, and the copy lands
    // in "copies/top".
    provider.download(RemoteItem{u"top"_qs, true}, temp.path(), copies);
    for (const QByteArray& name : names) {
        const int fd = ::open(platform::Paths::encode(copies) + "/top/" + name, O_RDONLY);
        ASSERT_GE(fd, 0) << name.toStdString();
        QFile copy;
        // From here the QFile owns the descriptor and closes it, so the loop must not close it
        // again.
        ASSERT_TRUE(copy.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle));
        EXPECT_EQ(copy.readAll(), name);
    }

    // Many such bytes in one name are still that name.
    const QByteArray many = platform::Paths::encode(temp.file(u"many"_qs));
    ASSERT_EQ(::mkdir(many.constData(), 0755), 0);
    // Seven bytes in a row, none of them valid UTF-8 here, must come back as one name with nothing
    // merged or lost.
    ASSERT_EQ(::mkdir(many + "/\xe9\xe9\xe9\xe9\xe9\xe9\xe9", 0755), 0);
    EXPECT_EQ(namesOf(provider.listBlocking(platform::Paths::decode(many))),
        QStringList{platform::Paths::decode("\xe9\xe9\xe9\xe9\xe9\xe9\xe9")});
}

TEST(RemoteListingServerTest, VsftpdListsHiddenNamesAndLinksWithTheirTargets)
{
    VsftpServer& server = RemoteServers::vsftpd();
    REQUIRE_SERVER(server);
    // The folder is a path as the server sees it; joined to the server's root it becomes the path
    // on disk where the files are made.
    const QString folder = server.newFolder();
    makeAwkwardFolder(server.root() + folder);
    expectAwkwardFolder(server.provider().listBlocking(folder), u"café"_qs);
}

TEST(RemoteListingServerTest, MlsdListsFromTheRootWhateverTheLoginFolder)
{
    TempFolder temp;
    makeAwkwardFolder(temp.file(u"pub"_qs));
    // The login folder has a "pub" of its own, which a path taken relative
    // to it would list instead.
    writeFile(temp.file(u"home/tester/pub/decoy"_qs), "");
    // The login starts in /home/tester, so "pub" without the leading slash would reach the folder
    // with the decoy. The set comparison below fails if the decoy is listed.
    PyFtpServer server(temp.path(), {.loginFolder = u"/home/tester"_qs});
    REQUIRE_SERVER(server);
    const auto items = server.provider().listBlocking(u"/pub"_qs);
    // MLSD shows what a link leads to, never the link.
    expectAwkwardFolder(items, std::nullopt);
    EXPECT_TRUE(find(items, u"café"_qs)->modified);
}

TEST(RemoteListingServerTest, WithoutMlsdTheListFallbackAnswersAndItsErrorIsTheOneShown)
{
    TempFolder temp;
    makeAwkwardFolder(temp.file(u"pub"_qs));
    makeFolder(temp.file(u"home"_qs));
    // With MLSD switched off the provider has to use LIST, which does show links, so here the
    // target is expected again.
    PyFtpServer server(temp.path(), {.loginFolder = u"/home"_qs, .mlsd = false});
    REQUIRE_SERVER(server);
    expectAwkwardFolder(server.provider().listBlocking(u"/pub"_qs), u"café"_qs);
    // Reply 530 is FTP's "not logged in". Finding it shows that the server's answer reaches the
    // user, rather than a message about the listing command tried last.
    const QString refused = failureOf([&] { server.provider(u"wrong"_qs).listBlocking(u"/pub"_qs); });
    EXPECT_TRUE(refused.contains(u"530"_qs)) << refused.toStdString();
}

// A provider logs in once and asks its server once whether it has MLSD, on
// the control connection: a refused MLSD costs a data connection each time
// it is tried.
TEST(RemoteListingServerTest, AProviderAsksOnceWhetherItsServerHasMlsd)
{
    TempFolder temp;
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        const QString root = temp.file(mlsd ? u"mlsd"_qs : u"list"_qs);
        // One subfolder gives /a exactly one entry, the count both listings must return.
        makeFolder(root + u"/a/b"_qs);
        // The log lies beside the served root, not inside it, so it can't turn up in a listing.
        const QString log = root + u".log"_qs;
        PyFtpServer server(root, {.mlsd = mlsd, .logCommands = log});
        REQUIRE_SERVER(server);
        // One provider is kept for both listings, since the login and the answer about MLSD belong
        // to it; a new provider for the second would log in again and double the counts below.
        const RemoteProvider provider = server.provider();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(provider.listBlocking(u"/a"_qs).size(), 1u);
        // The counts compare whole lines, so a command counts when its line holds the bare verb.
        const QList<QByteArray> commands = readFile(log).split('\n');
        EXPECT_EQ(commands.count("USER"), 1);
        // MLST answers on the control connection and serves as the question: one for two listings,
        // also where the answer is no. After a no, MLSD must not be tried at all.
        EXPECT_EQ(commands.count("MLST"), 1);
        EXPECT_EQ(commands.count("MLSD"), mlsd ? 2 : 0);
        EXPECT_EQ(commands.count("LIST"), mlsd ? 0 : 2);
    }
}

// A listing that is not understood is refused whole; a name that can't be
// named in a command leaves out its entry alone.
TEST(RemoteListingServerTest, BrokenListingsFromAServerAreRefusedWholeAndUnusableNamesOneByOne)
{
    TempFolder temp;
    const QByteArray fine = "-rw-r--r-- 1 0 0 5 Jan  2 03:04 fine\r\n";
    // The second value is either the message of a refusal or the listed names joined by spaces, so
    // one comparison covers both outcomes. The NUL is added as a character of its own because a
    // string literal passed as a C string would end there.
    const std::pair<QByteArray, QString> answers[] = {
        {fine + "this is no listing\r\n", RemoteProvider::unsupportedListingMessage},
        {"-rw-r--r-- 1 0 0 5 Jan  2 03:04 a/b\r\n", RemoteProvider::unsupportedListingMessage},
        {fine + QByteArray("-rw-r--r-- 1 0 0 5 Jan  2 03:04 n") + '\0' + "ul\r\n", u"fine"_qs},
        // The server's ASCII mode sends the line feed as CR LF: "line" is no
        // entry.
        {fine + "-rw-r--r-- 1 0 0 5 Jan  2 03:04 new\nline\r\n", RemoteProvider::unsupportedListingMessage},
    };
    for (const auto& [answer, outcome] : answers) {
        writeFile(temp.file(u"answer"_qs), answer);
        // The answer file is sent as the listing whatever the folder holds, which lets the server
        // say things a real one would not.
        PyFtpServer server(temp.path(), {.listing = temp.file(u"answer"_qs)});
        REQUIRE_SERVER(server);
        QString result;
        try {
            result = namesOf(server.provider().listBlocking(u"/"_qs)).join(u' ');
        } catch (const std::exception& error) {
            result = platform::describe(error);
        }
        EXPECT_EQ(result, outcome) << answer.toStdString();
    }
}

TEST(RemoteListingServerTest, AMillionEntriesEndInAClearErrorNotInAllMemory)
{
    TempFolder temp;
    PyFtpServer server(temp.path(), {.entries = 1000000});
    REQUIRE_SERVER(server);
    // The whole listing fails with the process service's own message; a list cut off at the limit
    // would look complete to the user.
    EXPECT_EQ(failureOf([&] { server.provider().listBlocking(u"/"_qs); }), platform::ProcessService::overflowMessage);
}

TEST(RemoteListingServerTest, CancellingAListingEndsItWithoutTheFallback)
{
    TempFolder temp;
    // So many entries keep the listing running long enough for the cancel to arrive in the middle
    // of it.
    PyFtpServer server(temp.path(), {.entries = 1000000});
    REQUIRE_SERVER(server);
    platform::CancelToken cancel;
    auto future = server.provider().list(u"/"_qs, cancel);
    cancel.cancel();
    // Waiting rethrows what ended the work. It must be Cancelled: if the cancel were taken for a
    // failed MLSD, the fallback would start and end some other way.
    EXPECT_THROW(future.waitForFinished(), platform::Cancelled);
}
