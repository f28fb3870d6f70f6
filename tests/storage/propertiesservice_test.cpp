/*
 * Checks PropertiesService on real files in a temporary folder: the rows that describe an item,
 * the metadata found in its content, and changes to owner, ACL and the hidden and locked flags.
 * Command line tools such as getfacl, lsattr and chattr prepare a state or confirm a result
 * independently of the service. The tests count on running as root, since new files are expected
 * to belong to uid 0 and some are given to other owners. What an ordinary user is refused is
 * tested in a child process, which gets its folder through an environment variable. Checks that
 * need the immutable flag first try whether the file system supports it.
 */
#include "storage/propertiesservice.h"

#include "platform/error.h"
#include "shared/filedisplayformat.h"
#include "storage/processservice.h"
#include "storage/storagerecords.h"
#include "support/testsupport.h"

#include <QFile>
#include <QImage>
#include <QUrl>

#include <exiv2/exiv2.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

using namespace tarnwick;
using storage::FileIdentity;
using storage::PropertiesService;
using storage::PropertyValue;

namespace {

// Name of the environment variable that hands the prepared folder to the child process. While it
// is unset, the child's test skips itself.
const char* const childFolder = "TARNWICK_PROPERTIES_CHILD_FOLDER";

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Keeps the order of the rows, so that comparing lists checks the order as well as the names.
QStringList namesOf(const std::vector<PropertyValue>& rows)
{
    QStringList names;
    for (const PropertyValue& row : rows)
        names.append(row.name);
    return names;
}

// Returns the first row of that name. A missing row gives a marker text and not an empty string,
// so it can be told from a row whose value is empty.
QString valueOf(const std::vector<PropertyValue>& rows, const QString& name)
{
    for (const PropertyValue& row : rows)
        if (row.name == name)
            return row.value;
    return QStringLiteral("<absent>");
}

// getfacl ends its output with an empty line. Trimming and adding one line break back gives the
// form in which the service's ACL text is compared.
QByteArray getfacl(const QString& path)
{
    const auto out = test::runCommand(QStringLiteral("/usr/bin/getfacl"),
        {QStringLiteral("--omit-header"), QStringLiteral("--absolute-names"), path});
    return out.standardOutput.trimmed() + '\n';
}

// lsattr prints the flags, a space and the path. Only the first field is searched, because the
// path may well contain an "i" of its own. With -d a folder is described itself and not its
// contents. If the tool prints nothing, the field is empty and the answer is false.
bool lsattrImmutable(const QString& path)
{
    const auto out = test::runCommand(QStringLiteral("/usr/bin/lsattr"), {QStringLiteral("-d"), path});
    return out.standardOutput.split(' ').value(0).contains('i');
}

// Finds out by really setting the flag, which fails where the file system or the privileges do not
// allow it. The flag is cleared again afterwards, so an item that was locked before the call comes
// back unlocked.
bool inodeFlagsSupported(const QString& path)
{
    if (test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), path}).exitCode != 0)
        return false;
    test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-i"), path});
    return true;
}

// A small but complete PDF with an information dictionary.
QByteArray pdfDocument()
{
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Title (Quarterly Report) /Author (Ada Lovelace) /Producer (Handmade) >>",
    };
    // The metadata test expects this 1.4 as the document's version.
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the cross-reference table needs the
        // position where each object begins. The header is 9 bytes long, so the first offset is 9.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // "0 5" announces five entries from number 0: the fixed free entry and the four objects. A
    // table entry is exactly 20 bytes, which is why a space stands before each line break and the
    // offsets are padded to ten digits.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Size counts the free entry too. Another object in the list would mean changing this 5 and
    // the one in the table's heading, and /Root and /Info refer to objects by their position in
    // the list.
    pdf += "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// One second of 8 kHz mono 16-bit silence.
QByteArray waveDocument()
{
    // 8000 samples of 2 bytes each make one second.
    const quint32 dataBytes = 16000;
    QByteArray wav;
    // Both helpers append the number as it lies in memory, so they give the little-endian fields
    // of a WAV file on a little-endian machine.
    const auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    // The size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk and 8
    // for the heading of the data chunk make 36, and then the samples.
    u32(36 + dataBytes);
    wav += "WAVEfmt ";
    // Length of the format chunk, whose fields follow in fixed order: 1 for plain PCM, 1 channel,
    // 8000 samples a second, 16000 bytes a second, 2 bytes for a sample frame and 16 bits for a
    // sample.
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    wav += "data";
    u32(dataBytes);
    wav += QByteArray(dataBytes, '\0');
    return wav;
}

class PropertiesServiceTest : public test::TempFolderTest {
protected:
    void TearDown() override
    {
        // An immutable file can't be deleted even by root, so a test that stops while something is
        // locked would keep the folder from being removed. The result is ignored, because chattr
        // also fails where there are no such flags.
        test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-R"), QStringLiteral("-i"), temp.path()});
    }
};

TEST_F(PropertiesServiceTest, GeneralSummaryAndSingleItemRows)
{
    const QString file = temp.file(QStringLiteral("notes.txt"));
    const QString folder = temp.file(QStringLiteral("folder"));
    const QString dotted = temp.file(QStringLiteral(".dotted"));
    test::writeFile(file, QByteArray(1500, 'n'));
    test::makeFolder(folder);
    test::writeFile(dotted, "x");

    // An empty selection is no error: it gives the four summary rows with a count of 0.
    const auto none = PropertiesService::general({});
    EXPECT_EQ(namesOf(none),
        (QStringList{QStringLiteral("Selected items"), QStringLiteral("Folders"), QStringLiteral("File size"),
            QStringLiteral("Allocated size")}));
    EXPECT_EQ(valueOf(none, QStringLiteral("Selected items")), QStringLiteral("0"));

    const auto three = PropertiesService::general({urlOf(file), urlOf(folder), urlOf(dotted)});
    // Several items get the summary alone. The rows about a single item appear only when one is
    // selected.
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(valueOf(three, QStringLiteral("Selected items")), QStringLiteral("3"));
    EXPECT_EQ(valueOf(three, QStringLiteral("Folders")), QStringLiteral("1"));

    const auto one = PropertiesService::general({urlOf(file)});
    // Skips the four summary rows and takes the twelve about the item. The volume rows follow from
    // index 16, so a row added in between shifts both comparisons.
    EXPECT_EQ(namesOf(one).mid(4, 12),
        (QStringList{QStringLiteral("Name"), QStringLiteral("Path"), QStringLiteral("Kind"),
            QStringLiteral("Content type"), QStringLiteral("Created"), QStringLiteral("Modified"),
            QStringLiteral("Volume"), QStringLiteral("Readable"), QStringLiteral("Writable"),
            QStringLiteral("Executable"), QStringLiteral("Hidden"), QStringLiteral("Locked")}));
    EXPECT_EQ(namesOf(one).mid(16),
        (QStringList{QStringLiteral("Volume capacity"), QStringLiteral("Volume available"),
            QStringLiteral("Volume case sensitive"), QStringLiteral("Volume read only")}));
    // The expected text comes from the shared formatter, so this checks that the size is shown in
    // its decimal form without repeating the wording here.
    EXPECT_EQ(
        valueOf(one, QStringLiteral("File size")), shared::FileDisplayFormat::size(1500, QStringLiteral("Decimal")));
    EXPECT_EQ(valueOf(one, QStringLiteral("Name")), QStringLiteral("notes.txt"));
    EXPECT_EQ(valueOf(one, QStringLiteral("Path")), file);
    EXPECT_EQ(valueOf(one, QStringLiteral("Content type")), QStringLiteral("text/plain"));
    EXPECT_EQ(valueOf(one, QStringLiteral("Executable")), QStringLiteral("No"));
    EXPECT_EQ(valueOf(one, QStringLiteral("Hidden")), QStringLiteral("No"));
    EXPECT_EQ(valueOf(one, QStringLiteral("Volume case sensitive")), QStringLiteral("Yes"));
    EXPECT_EQ(valueOf(PropertiesService::general({urlOf(folder)}), QStringLiteral("Kind")), QStringLiteral("Folder"));
    EXPECT_EQ(valueOf(PropertiesService::general({urlOf(dotted)}), QStringLiteral("Hidden")), QStringLiteral("Yes"));

    // Root may write to a file whatever its mode says, but not to an immutable one, so "Writable"
    // must turn to "No" together with "Locked". The file stays locked until TearDown.
    if (inodeFlagsSupported(file)) {
        test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), file});
        const auto locked = PropertiesService::general({urlOf(file)});
        EXPECT_EQ(valueOf(locked, QStringLiteral("Locked")), QStringLiteral("Yes"));
        EXPECT_EQ(valueOf(locked, QStringLiteral("Writable")), QStringLiteral("No"));
    }

    // One missing item fails the whole call. It is not left out of the totals.
    EXPECT_THROW(
        PropertiesService::general({urlOf(file), urlOf(temp.file(QStringLiteral("missing")))}), platform::SystemError);
}

TEST_F(PropertiesServiceTest, MetadataRowsFromTheContent)
{
    // A missing file gives no rows here, whereas general() throws for it.
    EXPECT_TRUE(PropertiesService::metadata(urlOf(temp.file(QStringLiteral("missing")))).empty());

    const QString image = temp.file(QStringLiteral("photo.png"));
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(image, "PNG"));
    {
        // The block ends the life of the Exiv2 image before the service reads the file. The
        // existing metadata is read first because writeMetadata() stores the object's whole set,
        // not just the new tag.
        auto written = Exiv2::ImageFactory::open(QFile::encodeName(image).toStdString(), false);
        written->readMetadata();
        written->exifData()["Exif.Image.Make"] = "Acme Optics";
        written->writeMetadata();
    }
    const auto rows = PropertiesService::metadata(urlOf(image));
    // The full list is compared, so it also proves that the rows are sorted by name and that
    // nothing else is reported for this image.
    EXPECT_EQ(namesOf(rows),
        (QStringList{QStringLiteral("Acquisition Make"), QStringLiteral("Content Type"),
            QStringLiteral("File Content Change Date"), QStringLiteral("File Creation Date"),
            QStringLiteral("File Name"), QStringLiteral("File Size"), QStringLiteral("Kind"),
            QStringLiteral("Pixel Height"), QStringLiteral("Pixel Width")}));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Acquisition Make")), QStringLiteral("Acme Optics"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Pixel Width")), QStringLiteral("64"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Content Type")), QStringLiteral("image/png"));
    // Here the size is the bare number of bytes, without the unit and rounding of the general
    // rows.
    EXPECT_EQ(valueOf(rows, QStringLiteral("File Size")), QString::number(QFile(image).size()));

    const QString pdf = temp.file(QStringLiteral("report.pdf"));
    test::writeFile(pdf, pdfDocument());
    const auto pdfRows = PropertiesService::metadata(urlOf(pdf));
    // The PDF's /Title and /Author entries appear under the row names "Title" and "Authors". The
    // page count comes from the page tree and the version from the header line.
    EXPECT_EQ(valueOf(pdfRows, QStringLiteral("Title")), QStringLiteral("Quarterly Report"));
    EXPECT_EQ(valueOf(pdfRows, QStringLiteral("Authors")), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(valueOf(pdfRows, QStringLiteral("Number Of Pages")), QStringLiteral("1"));
    EXPECT_EQ(valueOf(pdfRows, QStringLiteral("Version")), QStringLiteral("1.4"));

    const QString wav = temp.file(QStringLiteral("tone.wav"));
    test::writeFile(wav, waveDocument());
    const auto audioRows = PropertiesService::metadata(urlOf(wav));
    // 16000 bytes of sound at 16000 bytes a second give a duration of exactly 1.
    EXPECT_EQ(valueOf(audioRows, QStringLiteral("Duration Seconds")), QStringLiteral("1"));
    EXPECT_EQ(valueOf(audioRows, QStringLiteral("Audio Sample Rate")), QStringLiteral("8000"));
    EXPECT_EQ(valueOf(audioRows, QStringLiteral("Audio Channel Count")), QStringLiteral("1"));

    // Damaged content gives the file rows and nothing else, never an error.
    for (const QString& name :
        {QStringLiteral("broken.png"), QStringLiteral("broken.pdf"), QStringLiteral("broken.wav")}) {
        const QString path = temp.file(name);
        // Mixes pieces of all three formats' signatures, so that a reader may take the file for
        // its own and then fail inside it. The 28 bytes are the 27 characters of the text and its
        // closing NUL.
        test::writeFile(path, QByteArray("\x89PNG\r\n%PDF-1.4 RIFF garbage", 28) + QByteArray(100, '\xff'));
        const auto damaged = PropertiesService::metadata(urlOf(path));
        // Reading has to get past the failed parser and still return the rows that depend on the
        // file alone.
        EXPECT_EQ(valueOf(damaged, QStringLiteral("File Name")), name);
        EXPECT_EQ(valueOf(damaged, QStringLiteral("Pixel Width")), QStringLiteral("<absent>"));
    }
}

TEST(PropertiesServiceNames, MetadataRowNames)
{
    // The kMDItem prefix is dropped, a leading FS becomes "File", and a space goes between a small
    // letter and the capital after it. "ISOSpeed" has no such place and stays whole, and
    // "plainName" shows that a name without the prefix is split too and keeps its small first
    // letter.
    const std::pair<const char*, const char*> cases[] = {
        {"kMDItemFSSize", "File Size"},
        {"kMDItemContentCreationDate", "Content Creation Date"},
        {"kMDItemFSContentChangeDate", "File Content Change Date"},
        {"kMDItemISOSpeed", "ISOSpeed"},
        {"kMDItemAudioBitRate", "Audio Bit Rate"},
        {"plainName", "plain Name"},
    };
    for (const auto& [attribute, row] : cases)
        EXPECT_EQ(PropertiesService::metadataRowName(QLatin1String(attribute)), QLatin1String(row));
}

TEST_F(PropertiesServiceTest, SecurityDescribesTheItemItself)
{
    const QString file = temp.file(QStringLiteral("file"));
    test::writeFile(file, "x");
    // Sets the mode explicitly, so that the result does not depend on the umask. Without an
    // extended ACL the text mirrors the mode: 6 is rw-, 4 is r-- and 0 is ---.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    storage::FileSecurity security = PropertiesService::security(urlOf(file));
    EXPECT_EQ(security,
        (storage::FileSecurity{
            QStringLiteral("root"), QStringLiteral("root"), 0, 0, QStringLiteral("640"),
            QStringLiteral("user::rw-\ngroup::r--\nother::---\n")}));

    test::runCommand(QStringLiteral("/usr/bin/setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:r"), file});
    // The group number is picked to have no name on the system, so the group is expected to fall
    // back to its number as text. 65534 is looked up as nobody.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 123456), 0);
    security = PropertiesService::security(urlOf(file));
    EXPECT_EQ(security.owner, QStringLiteral("nobody"));
    EXPECT_EQ(security.group, QStringLiteral("123456"));
    EXPECT_EQ(security.gid, 123456u);
    // The ACL now has a named user and with it a mask, so the text is compared with getfacl's and
    // not written out here.
    EXPECT_EQ(security.acl.toUtf8(), getfacl(file));

    const QString link = temp.file(QStringLiteral("link"));
    // The link belongs to root while its target now belongs to nobody. A uid of 0 therefore shows
    // that the link itself was examined, and 777 is the mode Linux reports for links.
    ASSERT_TRUE(QFile::link(file, link));
    security = PropertiesService::security(urlOf(link));
    EXPECT_EQ(security.mode, QStringLiteral("777"));
    EXPECT_EQ(security.uid, 0u);
    EXPECT_EQ(security.acl, QString()) << "links carry no ACL";

    EXPECT_THROW(PropertiesService::security(urlOf(temp.file(QStringLiteral("missing")))), platform::SystemError);
}

TEST_F(PropertiesServiceTest, AclAndOwnerChangesNeedTheExpectedItem)
{
    const QString file = temp.file(QStringLiteral("file"));
    test::writeFile(file, "x");
    // Records which item is meant before anything is swapped. Later calls pass it along, so that a
    // change can be refused when the path leads to something else.
    const auto identity = FileIdentity::ofPath(file);
    ASSERT_TRUE(identity);
    // Written in the order and form in which getfacl prints it, because it is compared with
    // getfacl's output later. The named user makes the mask entry necessary.
    const QString text = QStringLiteral("user::rw-\nuser:nobody:rw-\ngroup::r--\nmask::rw-\nother::---\n");

    // Passes only if the change throws a StorageError of the kind changedItem whose message names
    // the item. Another exception type escapes and fails the test.
    const auto expectChanged = [&](const std::function<void()>& change, const QString& name = QStringLiteral("file")) {
        try {
            change();
            ADD_FAILURE() << "changed an item that is not the expected one";
        } catch (const storage::StorageError& error) {
            EXPECT_EQ(error.kind(), storage::StorageError::Kind::changedItem);
            EXPECT_EQ(error.localizedDescription(),
                QStringLiteral("‘%1’ was replaced since this operation. Undo left the "
                               "replacement untouched.")
                    .arg(name));
        }
    };
    // Without an expected identity the change is refused, even though the file is there and
    // unchanged. A missing identity does not mean that the check is skipped.
    expectChanged([&] { PropertiesService::setACL(text, urlOf(file), std::nullopt); });
    expectChanged([&] { PropertiesService::setOwner(65534, 65534, urlOf(file), std::nullopt); });

    // The item is replaced by another of the same name.
    const QString aside = temp.file(QStringLiteral("aside"));
    // A rename keeps the file itself, so the recorded identity now fits "aside", while "file"
    // names a new item.
    ASSERT_TRUE(QFile::rename(file, aside));
    test::writeFile(file, "replacement");
    const QByteArray aclBefore = getfacl(file);
    expectChanged([&] { PropertiesService::setACL(text, urlOf(file), identity); });
    expectChanged([&] { PropertiesService::setOwner(65534, 65534, urlOf(file), identity); });
    // The refusals must come before anything is written: the replacement still has its old ACL and
    // owner.
    EXPECT_EQ(getfacl(file), aclBefore);
    EXPECT_EQ(PropertiesService::security(urlOf(file)).uid, 0u);
    // An item that is gone counts as a changed one too, and gives the same kind of error, not a
    // SystemError.
    expectChanged([&] { PropertiesService::setOwner(1, 1, urlOf(temp.file(QStringLiteral("missing"))), identity); },
        QStringLiteral("missing"));

    // The expected item, where it is now.
    PropertiesService::setACL(text, urlOf(aside), identity);
    EXPECT_EQ(getfacl(aside), text.toUtf8());
    PropertiesService::setOwner(65534, 65534, urlOf(aside), identity);
    EXPECT_EQ(PropertiesService::security(urlOf(aside)).owner, QStringLiteral("nobody"));

    // A link's own owner changes, never its target's.
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    // The identity is taken from the link, not from its target. If the change followed the link,
    // the replacement file would end up with uid 65534 in the last check.
    PropertiesService::setOwner(65534, 65534, urlOf(link), FileIdentity::ofPath(link));
    EXPECT_EQ(PropertiesService::security(urlOf(link)).uid, 65534u);
    EXPECT_EQ(PropertiesService::security(urlOf(file)).uid, 0u);
}

TEST_F(PropertiesServiceTest, ValidateAclMessages)
{
    const QString textMessage
        = QStringLiteral("Invalid macOS ACL text. Preserve the !#acl 1 header and use valid entries.");
    // An empty message means that the text is accepted, so the first three show that the header
    // alone, entries without a header and an empty text are all valid. The last entry can be read
    // by itself, but an ACL also needs the owner, group, other and mask entries, hence a different
    // message from that for unreadable text.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("!#acl 1\n"), QString()},
        {QStringLiteral("user::rw-\ngroup::r--\nother::r--\n"), QString()},
        {QString(), QString()},
        {QStringLiteral("!#acl 1\nuser::rw-") + QChar(0), textMessage},
        {QStringLiteral("!#acl 1\nnot an entry\n"), textMessage},
        {QStringLiteral("!#acl 1\nuser:nobody:r--\n"), QStringLiteral("The ACL failed validation.")},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            // Both mistakes are caught: accepting a bad text fails the line below, and refusing a
            // good one compares its message with the empty text.
            PropertiesService::validateACL(text);
            EXPECT_TRUE(message.isEmpty());
        } catch (const storage::CommandFailure& failure) {
            EXPECT_EQ(failure.message(), message);
        }
    }
    // Refused text changes nothing, even for the expected item.
    const QString file = temp.file(QStringLiteral("file"));
    test::writeFile(file, "x");
    const QByteArray before = getfacl(file);
    // The identity fits the file, so the exception can only be due to the text.
    EXPECT_THROW(PropertiesService::setACL(
                     QStringLiteral("!#acl 1\nuser:nobody:r--\n"), urlOf(file), FileIdentity::ofPath(file)),
        storage::CommandFailure);
    EXPECT_EQ(getfacl(file), before);
}

TEST_F(PropertiesServiceTest, HiddenAndLockedFlags)
{
    const QString folder = temp.file(QStringLiteral("folder"));
    const QString item = folder + QStringLiteral("/item");
    const QString other = folder + QStringLiteral("/.other");
    test::writeFile(item, "x");
    test::writeFile(other, "x");
    const QString list = folder + QStringLiteral("/.hidden");
    // The folder's .hidden file lists the names to hide, one to a line. It starts with a line that
    // ends in CR LF, which later edits must leave byte for byte as it is.
    test::writeFile(list, "kept\r\n");

    PropertiesService::setFlags(true, false, urlOf(item));
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\nitem\n"));
    EXPECT_EQ(valueOf(PropertiesService::general({urlOf(item)}), QStringLiteral("Hidden")), QStringLiteral("Yes"));
    // Hiding an item twice must not list it twice, or showing it again might leave one of the
    // lines behind.
    PropertiesService::setFlags(true, false, urlOf(item));
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\nitem\n"));
    PropertiesService::setFlags(false, false, urlOf(item));
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\n"));

    // A folder named with a trailing separator is listed by its own name.
    const QString sub = folder + QStringLiteral("/sub");
    test::makeFolder(sub);
    // The part after the last separator is empty in "sub/", so taking it as the name would write a
    // blank line instead of "sub".
    PropertiesService::setFlags(true, false, urlOf(sub + QStringLiteral("/")));
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\nsub\n"));
    PropertiesService::setFlags(false, false, urlOf(sub + QStringLiteral("/")));
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\n"));

    try {
        // The leading period hides the file without any list entry, so removing an entry could not
        // make it visible and the request is refused.
        PropertiesService::setFlags(false, false, urlOf(other));
        ADD_FAILURE() << "a dot name can't be shown";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Names that begin with a period are always hidden."));
    }
    // One name a line: a name with a line break would hide other items.
    for (const QString& name : {QStringLiteral("a\nkept"), QStringLiteral("kept\r")}) {
        // Written to the list, "a\nkept" would become the two lines "a" and "kept". "kept\r" would
        // look just like the existing line for "kept" with its CR LF ending.
        test::writeFile(folder + u'/' + name, "x");
        try {
            PropertiesService::setFlags(true, false, urlOf(folder + u'/' + name));
            ADD_FAILURE() << "hid a name with a line break";
        } catch (const storage::CommandFailure& failure) {
            EXPECT_EQ(failure.message(), PropertiesService::lineBreakHiddenMessage);
        }
    }
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\n"));
    const QString link = folder + QStringLiteral("/link");
    // The link's target is a valid item, so the refusal is due to the link alone. Neither the link
    // nor the target may get into the list.
    ASSERT_TRUE(QFile::link(item, link));
    try {
        PropertiesService::setFlags(true, false, urlOf(link));
        ADD_FAILURE() << "changed flags through a link";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Edit the target's attributes instead of a symbolic link."));
    }
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\n"));

    // Skipping leaves the test here. The checks of the list above have already run and still
    // count.
    if (!inodeFlagsSupported(item))
        GTEST_SKIP() << "the temporary file system keeps no inode flags";
    // Already locked: unlocked, hidden, locked again.
    test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), item});
    // Asks for hidden and locked together. The lock must be back afterwards although it had to be
    // lifted on the way.
    PropertiesService::setFlags(true, true, urlOf(item));
    EXPECT_TRUE(lsattrImmutable(item));
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\nitem\n"));

    // The list can't be written in a locked folder: the item is locked again.
    test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), folder});
    try {
        // An immutable folder lets no entry be added, replaced or removed. The call asks to show
        // and unlock the item, and when the first part fails, the second must not remain: the item
        // is still locked and still listed.
        PropertiesService::setFlags(false, false, urlOf(item));
        ADD_FAILURE() << "wrote into a locked folder";
    } catch (const platform::SystemError&) {
    }
    EXPECT_TRUE(lsattrImmutable(item));
    // Unlocks the folder so that the same request can be repeated below, this time with success.
    test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-i"), folder});
    EXPECT_EQ(test::readFile(list), QByteArray("kept\r\nitem\n"));

    PropertiesService::setFlags(false, false, urlOf(item));
    EXPECT_FALSE(lsattrImmutable(item));
}

TEST_F(PropertiesServiceTest, RefusalsAsNobody)
{
    // The child runs as another user, who must be able to pass through the temporary folder to
    // reach the item.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString folder = temp.file(QStringLiteral("shared"));
    test::writeFile(folder + QStringLiteral("/item"), "x");
    const auto child = test::runTestsAsNobody(QStringLiteral("PropertiesServiceChild.*"), {{childFolder, folder}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // A skipped test would also end with exit code 0, so the output is searched for the line that
    // counts one passed test.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.hidden")));
    // After the child has ended, owner, mode and ACL must be as they were, which shows that no
    // refused change was carried out in part.
    EXPECT_EQ(PropertiesService::security(urlOf(folder + QStringLiteral("/item"))),
        (storage::FileSecurity{
            QStringLiteral("root"), QStringLiteral("root"), 0, 0, QStringLiteral("644"),
            QStringLiteral("user::rw-\ngroup::r--\nother::r--\n")}));
}

// Runs only in the child of RefusalsAsNobody, as nobody.
TEST(PropertiesServiceChild, ChangesToRootsItemAreRefused)
{
    const QString folder = qEnvironmentVariable(childFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as nobody in a child of RefusalsAsNobody";
    // As root the changes would succeed, and the test would say nothing about refusals.
    ASSERT_NE(::getuid(), 0u);
    const QUrl item = urlOf(folder + QStringLiteral("/item"));
    // The true identity of the item is passed, so the calls get past the check for a replaced item
    // and fail on permission.
    const auto identity = FileIdentity::of(item);
    // The error code is compared as well, so that a failure for another reason, such as a missing
    // file, does not pass as a refusal.
    const auto expectRefused = [](const std::function<void()>& change, int code) {
        try {
            change();
            ADD_FAILURE() << "nobody changed root's item";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), code);
        }
    };
    expectRefused([&] { PropertiesService::setOwner(65534, 65534, item, identity); }, EPERM);
    // Uses the short form, with one-letter tags and commas between the entries. The text is valid,
    // so what stops the call is the system and not the validation.
    expectRefused(
        [&] { PropertiesService::setACL(QStringLiteral("!#acl 1\nu::rwx,g::rwx,o::rwx"), item, identity); }, EPERM);
    // Owner and ACL may be changed only by a privileged user or, for the ACL, the item's owner,
    // which gives EPERM. Hiding needs to write in the folder, where nobody lacks write permission,
    // and that gives EACCES.
    expectRefused([&] { PropertiesService::setFlags(true, false, item); }, EACCES);
}

TEST_F(PropertiesServiceTest, ApplicationInfoAndSignature)
{
    const QString script = temp.file(QStringLiteral("tool.sh"));
    test::writeFile(script, "#!/bin/sh\necho hello\n");
    const auto rows = platform::await(PropertiesService::applicationInfo(urlOf(script)));
    // The expected format is asked of the same tool at run time, so the test does not depend on
    // how the installed version words it.
    const auto file = test::runCommand(QStringLiteral("/usr/bin/file"), {QStringLiteral("-b"), script});
    EXPECT_EQ(namesOf(rows), (QStringList{QStringLiteral("Executable format"), QStringLiteral("This Mac")}));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Executable format")), QString::fromUtf8(file.standardOutput).trimmed());
    // The value depends on the machine, so it is only required not to be empty.
    EXPECT_FALSE(valueOf(rows, QStringLiteral("This Mac")).isEmpty());

    try {
        // The failure arrives through the awaited future with its type kept, and the message is
        // the same CommandFailure text that a direct call would carry.
        platform::await(PropertiesService::signature(urlOf(script)));
        ADD_FAILURE() << "found a code signature";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Code signatures do not exist on this system."));
    }
}

} // namespace
