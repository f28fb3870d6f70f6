/*
 * Checks the answers of a text search in documents: true when the text is found, false when the
 * content was read without finding it, and nullopt when the file cannot give a reliable answer.
 * Missing files and cancelled searches throw instead. The documents are made on the spot: zip
 * containers with libarchive, PDFs with Qt, and text files byte by byte where the encoding
 * matters. Many refused files hold the searched word on purpose, so that a search that overlooks
 * the problem would answer true and fail the test.
 */
#include "storage/documenttext.h"

#include "support/testsupport.h"
#include "support/withoutsandbox.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;
using storage::DocumentTextService::contains;
using test::writeFile;

namespace {

using Entries = std::vector<std::pair<std::string, QByteArray>>;

// Writes a zip container with libarchive, entry by entry.
void writeZip(const QString& path, const Entries& entries)
{
    // Entries are stored in the order of the list, which the tests use to put a damaged or empty
    // part before or after a good one. An existing file at the path is replaced.
    archive* writer = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const auto& [name, bytes] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be known before the header is written. For an empty part it is 0, and
        // the data write below is then expected to return 0 as well.
        archive_entry_set_size(entry, bytes.size());
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(writer, bytes.constData(), size_t(bytes.size())), bytes.size());
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

QByteArray wordDocument(const QByteArray& body)
{
    // The body is inserted as it stands, without escaping, so callers pass markup and not plain
    // text.
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        + body + "</w:body></w:document>";
}

const QByteArray contentTypes = R"(<?xml version="1.0"?><Types/>)";

// A line of /proc/self/status in KiB; resetPeak first clears the peak
// resident size (VmHWM) so that it measures from now on.
qint64 residentKiB(const char* field, bool resetPeak)
{
    if (resetPeak) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // If this file cannot be opened, the old peak simply stays in force.
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The field is given with its colon. For "VmRSS:   1234 kB" the name is cut off, the rest is
    // trimmed to "1234 kB", and the first word gives 1234. Without such a line the result is 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

class DocumentTextTest : public ::testing::Test {
protected:
    // Drawing text into a PDF needs a QGuiApplication. One is made only if the process has none
    // yet, and it is never deleted, so later tests can go on using it.
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            // The platform plugin is chosen when the application is constructed, so the variable
            // has to be set before that. A value that is already set is kept.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            // Static, because the application keeps a reference to argc and uses argv for its
            // whole life.
            static int argc = 1;
            static char name[] = "documenttext_test";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
    }

    // The optional is compared directly with true, false or nullopt, and nullopt is not equal to
    // false. A file that could not be searched therefore never passes for one that lacks the text.
    std::optional<bool> search(const QString& text, const QString& relative)
    {
        return contains(text, QUrl::fromLocalFile(temp.file(relative)));
    }

    // A PDF written by Qt, one page per text.
    void writePdf(const QString& path, const QStringList& pages)
    {
        QPdfWriter writer(path);
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            // A new QPdfWriter already stands on its first page, so a page is added only before
            // the second and later texts.
            if (i > 0)
                writer.newPage();
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
            painter.drawText(QPointF(200, 800), pages[i]);
        }
        // Ending the painter finishes the document while the writer still exists.
        painter.end();
    }

    test::TempFolder temp;
};

TEST_F(DocumentTextTest, WordDocumentJoinsRunsAndSeparatesParagraphs)
{
    // "Quar", "terly Ré" and "sumé" are three runs of one paragraph and have to be joined without
    // gaps to give "Quarterly Résumé". The query also differs in case and accents, which must not
    // matter.
    writeZip(temp.file("report.docx"),
        {{"[Content_Types].xml", contentTypes},
            {"word/document.xml",
                wordDocument("<w:p><w:r><w:t>Quar</w:t></w:r><w:r><w:t xml:space=\"preserve\">terly Ré</w:t></w:r>"
                             "<w:r><w:t>sumé</w:t></w:r></w:p><w:p><w:r><w:t>Second paragraph</w:t></w:r></w:p>")},
            {"word/footer1.xml", wordDocument("<w:p><w:r><w:t>Page footer</w:t></w:r></w:p>")},
            {"word/styles.xml", wordDocument("<w:p><w:r><w:t>Stylename</w:t></w:r></w:p>")}});
    EXPECT_EQ(search("quarterly resume", "report.docx"), true);
    EXPECT_EQ(search("PAGE FOOTER", "report.docx"), true);
    EXPECT_EQ(search("Resume Second", "report.docx"), false) << "a paragraph break is a line feed";
    EXPECT_EQ(search("Stylename", "report.docx"), false) << "only text parts are read";
    // An empty query counts as not found, although the document itself can be read.
    EXPECT_EQ(search("", "report.docx"), false);
}

TEST_F(DocumentTextTest, SpreadsheetPresentationAndOpenDocumentParts)
{
    // The extension is in capitals, so the container type has to be recognised whatever its case.
    writeZip(temp.file("book.XLSX"),
        {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>0</v></c></row></sheetData></worksheet>"},
            {"xl/sharedStrings.xml", "<sst><si><t>Revenue</t></si><si><t>Ünïcode Total</t></si></sst>"}});
    EXPECT_EQ(search("unicode total", "book.XLSX"), true);
    // The two words stand in separate shared strings, and these are not joined by a space.
    EXPECT_EQ(search("Revenue Ünïcode", "book.XLSX"), false);

    writeZip(temp.file("deck.pptx"),
        {{"ppt/slides/slide1.xml", "<p:sld><a:p><a:r><a:t>Opening</a:t></a:r></a:p></p:sld>"},
            {"ppt/notesSlides/notesSlide1.xml", "<p:notes><a:p><a:r><a:t>Speaker note</a:t></a:r></a:p></p:notes>"}});
    EXPECT_EQ(search("speaker note", "deck.pptx"), true);

    writeZip(temp.file("letter.odt"),
        {{"mimetype", "application/vnd.oasis.opendocument.text"},
            {"content.xml",
                "<office:document-content><office:body><office:text>"
                "<text:p>Dear Zoë,</text:p><text:p>Hidden <![CDATA[cdata words]]> text</text:p>"
                "</office:text></office:body></office:document-content>"}});
    EXPECT_EQ(search("dear zoe", "letter.odt"), true);
    EXPECT_EQ(search("cdata words", "letter.odt"), false) << "CDATA is not collected";
    EXPECT_EQ(search("absent", "letter.odt"), false);
}

TEST_F(DocumentTextTest, ContainersThatCannotBeSearchedGiveNoAnswer)
{
    // The word stands in the text both literally and behind the entity, so a reader that merely
    // skipped the declaration would still find it.
    const QByteArray doctype = R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "secret">]>)"
                               "<w:document><w:p><w:t>secret &a;</w:t></w:p></w:document>";
    const struct {
        const char* why;
        Entries entries;
    } cases[] = {
        {"no text part (a renamed zip)", {{"readme.txt", "secret"}, {"word/other.bin", "secret"}}},
        {"a document type declaration", {{"word/document.xml", doctype}}},
        {"a malformed part", {{"word/document.xml", "<w:document><w:p><w:t>secret</w:p></w:document>"}}},
        {"an unfinished part", {{"word/document.xml", "<w:document><w:p><w:t>secret"}}},
        {"a malformed part after a good one",
            {{"word/document.xml", wordDocument("<w:p><w:t>public</w:t></w:p>")},
                {"word/footer1.xml", "<w:ftr>secret"}}},
        {"an empty part before a matching one",
            {{"word/header1.xml", ""}, {"word/document.xml", wordDocument("<w:p><w:t>secret</w:t></w:p>")}}},
    };
    // "secret" is in every part but an empty one: a refusal must win over a
    // match.
    for (const auto& c : cases) {
        // Each round replaces the same file, so the cases cannot influence one another.
        writeZip(temp.file("case.docx"), c.entries);
        EXPECT_EQ(search("secret", "case.docx"), std::nullopt) << c.why;
    }
    // A declaration split across two read blocks is still seen.
    QByteArray split = R"(<?xml version="1.0"?>)";
    // Pads the part to 65532 bytes: the XML declaration takes 21 and the spaces 65511. The first
    // 65536-byte block then ends with "<!DO", and "CTYPE" opens the next one.
    split.append(QByteArray(65536 - 4 - split.size(), ' '));
    split.append("<!DOCTYPE w:document><w:document><w:p><w:t>secret</w:t></w:p></w:document>");
    writeZip(temp.file("split.docx"), {{"word/document.xml", split}});
    EXPECT_EQ(search("secret", "split.docx"), std::nullopt);

    // The query is in the file, so nullopt shows that a broken container is not searched as plain
    // text instead.
    writeFile(temp.file("notzip.docx"), "plain text, not a container");
    EXPECT_EQ(search("plain", "notzip.docx"), std::nullopt);
}

// Office documents are unpacked and searched only by the sandboxed helper:
// where no sandbox can start, the same files give no answer, while plain
// text is still read.
TEST_F(DocumentTextTest, OfficeDocumentsAreSearchedOnlyInTheSandbox)
{
    writeZip(temp.file("report.docx"),
        {{"word/document.xml", wordDocument("<w:p><w:r><w:t>Budget für Zoë</w:t></w:r></w:p>")}});
    writeZip(temp.file("letter.odt"),
        {{"mimetype", "application/vnd.oasis.opendocument.text"},
            {"content.xml", "<office:document-content><text:p>Budget für Zoë</text:p></office:document-content>"}});
    writeFile(temp.file("notes.txt"), "Budget für Zoë");
    const char* files[] = {"report.docx", "letter.odt", "notes.txt"};
    // With the sandbox, all three files have to match. The missing answers further down can then
    // come only from its absence.
    for (const char* name : files)
        EXPECT_EQ(search("BUDGET FUR ZOE", name), true) << name;

    // A named object, so that it lives until the end of the test and not just for one statement.
    const test::WithoutSandbox noSandbox(temp.path());
    ASSERT_FALSE(platform::Sandbox::available());
    for (const char* name : files)
        EXPECT_EQ(search("budget fur zoe", name), name == std::string("notes.txt") ? std::optional(true) : std::nullopt)
            << name;
}

TEST_F(DocumentTextTest, OversizedContainerPartGivesNoAnswer)
{
    QByteArray big = "<w:document><w:p><w:t>needle</w:t></w:p><!--";
    // 0x4000000 is 64 MiB. These spaces alone fill that size, and the markup around them takes the
    // part just past it. The needle stands at the very start, so an early match must not win over
    // the refusal.
    big.append(QByteArray(0x4000000, ' '));
    big.append("--></w:document>");
    writeZip(temp.file("big.docx"), {{"word/document.xml", big}});
    // Frees more than 64 MiB before the search starts.
    big.clear();
    EXPECT_EQ(search("needle", "big.docx"), std::nullopt);
}

TEST_F(DocumentTextTest, PdfPagesAreSearched)
{
    writePdf(temp.file("doc.pdf"), {QStringLiteral("Quarterly Résumé"), QStringLiteral("Appendix Ångström")});
    EXPECT_EQ(search("quarterly resume", "doc.pdf"), true);
    // This word stands on the second page, so the search has to go on past the first.
    EXPECT_EQ(search("ANGSTROM", "doc.pdf"), true);
    EXPECT_EQ(search("missing words", "doc.pdf"), false);

    // No pages at all: the whole (empty) content was searched.
    writeFile(temp.file("empty.pdf"),
        "%PDF-1.4\n"
        "1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
        "2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\n"
        "trailer <</Root 1 0 R>>\n%%EOF\n");
    EXPECT_EQ(search("anything", "empty.pdf"), false);

    // The file contains the word "pdf", so reading it as plain text would have answered true.
    writeFile(temp.file("broken.pdf"), "not a pdf at all");
    EXPECT_EQ(search("pdf", "broken.pdf"), std::nullopt);
}

TEST_F(DocumentTextTest, EncryptedPdfGivesNoAnswer)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/qpdf")))
        GTEST_SKIP() << "qpdf is not installed (scripts/setup installs it); no encrypted PDF fixture";
    writePdf(temp.file("plain.pdf"), {QStringLiteral("Confidential figures")});
    // With a user password set, the document cannot be opened without it.
    const auto result = test::runCommand(QStringLiteral("/usr/bin/qpdf"),
        {"--encrypt", "user-secret", "owner-secret", "256", "--", temp.file("plain.pdf"), temp.file("locked.pdf")});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The unencrypted copy shows that the word can be extracted, so the missing answer for the
    // locked one is due to the encryption.
    EXPECT_EQ(search("confidential", "plain.pdf"), true);
    EXPECT_EQ(search("confidential", "locked.pdf"), std::nullopt);
}

TEST_F(DocumentTextTest, PlainTextIsReadInChunksAcrossBorders)
{
    // "Résumé" with its "é" split by the 64 KiB read boundary, deep in a
    // file of several megabytes.
    const qsizetype border = 3 * 65536;
    // The border is at 196608. The filler ends at 196605, where the space follows, then "R" at
    // 196606. The two bytes of "é" are at 196607 and 196608, so the last byte of one block and the
    // first of the next form one character.
    QByteArray bytes(border - 3, 'a');
    bytes.append(" R\xC3\xA9sum\xC3\xA9 here ");
    bytes.append(QByteArray(4 * 1024 * 1024, 'b'));
    ASSERT_EQ(bytes.mid(border - 1, 2), QByteArray("\xC3\xA9"));
    writeFile(temp.file("big.txt"), bytes);
    EXPECT_EQ(search("RESUME HERE", "big.txt"), true);
    EXPECT_EQ(search("résumé nowhere", "big.txt"), false);

    // An empty file has been searched completely, so the answer is false and not nullopt.
    writeFile(temp.file("empty.txt"), "");
    EXPECT_EQ(search("x", "empty.txt"), false);
}

TEST_F(DocumentTextTest, Utf16FilesAreReadWhole)
{
    // The clef lies outside the 16-bit range and takes a surrogate pair, so the decoder has to
    // accept valid pairs.
    const QString text = QStringLiteral("Ligne une\nCafé crème 𝄞 fin");
    QByteArray little("\xFF\xFE", 2), bigEndian("\xFE\xFF", 2);
    // Writes each code unit in both byte orders: "é" (00E9) becomes E9 00 in the first file and 00
    // E9 in the second.
    for (QChar c : text) {
        little.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        bigEndian.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    writeFile(temp.file("le.txt"), little);
    writeFile(temp.file("be.txt"), bigEndian);
    EXPECT_EQ(search("CAFE CREME", "le.txt"), true);
    EXPECT_EQ(search("cafe creme", "be.txt"), true);
    EXPECT_EQ(search("absent", "le.txt"), false);

    writeFile(temp.file("odd.txt"), little + "x");
    EXPECT_EQ(search("cafe", "odd.txt"), std::nullopt) << "an odd byte count does not decode";
    // After the byte order mark come D800, half of a pair, and 0041, an "A". A decoder that
    // skipped the half would find the "a". The length is given because the bytes include zeros.
    writeFile(temp.file("lone.txt"), QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6));
    EXPECT_EQ(search("a", "lone.txt"), std::nullopt) << "a lone surrogate does not decode";

    // Past 64 MiB the file is refused before it is read (a sparse file).
    writeFile(temp.file("huge.txt"), little);
    // Grows the file to 64 MiB plus 2 bytes. The size stays even, so an odd byte count cannot be
    // the reason for the refusal.
    ASSERT_EQ(::truncate(QFile::encodeName(temp.file("huge.txt")).constData(), 0x4000000 + 2), 0);
    EXPECT_EQ(search("cafe", "huge.txt"), std::nullopt);
}

TEST_F(DocumentTextTest, UndecodableTextGivesNoAnswer)
{
    // Text found before the trouble still counts; the rest cannot be answered.
    writeFile(temp.file("tail.txt"), "needle \xC3");
    EXPECT_EQ(search("needle", "tail.txt"), true);
    // None of the samples holds the query "absent". The answer still must not be false, because
    // the part that cannot be decoded was not searched. The overlong sample, C0 AF, is a two-byte
    // spelling of "/", which UTF-8 forbids.
    const struct {
        const char* why;
        QByteArray bytes;
    } cases[] = {
        {"a zero byte (binary, no text index on Linux)", QByteArray("needle\0rest", 11)},
        {"ends inside a character", QByteArray("needle \xC3")},
        {"an invalid byte mid-text", QByteArray("ab\xFF") + QByteArray(100, 'c') + "needle"},
        {"an overlong encoding", QByteArray("\xC0\xAF") + QByteArray(10, 'x')},
    };
    for (const auto& c : cases) {
        writeFile(temp.file("bad.txt"), c.bytes);
        EXPECT_EQ(search("absent", "bad.txt"), std::nullopt) << c.why;
    }
}

TEST_F(DocumentTextTest, UnreadableFilesThrowAndCancellationStops)
{
    EXPECT_THROW(search("x", "missing.txt"), platform::SystemError);
    // A NUL would shorten the path to another file.
    writeFile(temp.file("other.txt"), "needle");
    EXPECT_THROW(
        search("needle", QStringLiteral("other.txt") + QChar(0) + QStringLiteral(".x")), platform::SystemError);

    // A fifo without a writer gives no answer instead of waiting for one.
    for (const char* name : {"fifo.txt", "fifo.pdf", "fifo.docx"}) {
        const QByteArray path = QFile::encodeName(temp.file(name));
        ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        // The search runs on a thread of its own, so that a reader stuck in opening the fifo
        // cannot hang the test. After ten seconds the failure branch opens the write end for a
        // moment, which releases the reader and lets get() return.
        auto answer = std::async(std::launch::async, [&] { return search("x", name); });
        if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << name << " waited for a writer";
            // Let the blocked reader go.
            ::close(::open(path.constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(answer.get(), std::nullopt) << name;
    }

    writeFile(temp.file("a.txt"), "some text");
    writePdf(temp.file("a.pdf"), {QStringLiteral("some text")});
    writeZip(temp.file("a.docx"), {{"word/document.xml", wordDocument("<w:p><w:t>some text</w:t></w:p>")}});
    platform::CancelToken cancel;
    // Cancelled before the search starts. The files are tiny and hold the query, so a check that
    // came only after the first block would answer true.
    cancel.cancel();
    for (const char* name : {"a.txt", "a.pdf", "a.docx"})
        EXPECT_THROW(contains("text", QUrl::fromLocalFile(temp.file(name)), cancel), platform::Cancelled) << name;
}

TEST_F(DocumentTextTest, LargeFilesAreSearchedInBoundedMemory)
{
    // 48 MiB of text, 64 KiB at a time: the peak resident size may not grow
    // by anything near the file's size.
    const QString path = temp.file("large.txt");
    {
        // The inner scope closes the file before the search reads it, and frees the block before
        // memory is measured.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray line = "the quick brown fox jumps over the lazy dog\n";
        QByteArray block;
        // Whole lines of 44 bytes are added until the block reaches 1 MiB: 23832 lines, or 1048608
        // bytes. Written 48 times, this gives slightly more than 48 MiB.
        while (block.size() < 1024 * 1024)
            block.append(line);
        for (int i = 0; i < 48; ++i)
            file.write(block);
    }
    // The peak is cleared first, so the later reading covers the search alone. The growth allowed
    // is 16 MiB, a third of the file. With the address sanitizer that check is left out and this
    // value goes unused.
    [[maybe_unused]] const qint64 baseline = residentKiB("VmRSS:", true);
    // The word does not occur, so the search has to read to the end of the file.
    EXPECT_EQ(search("zebra", "large.txt"), false);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer holds freed blocks back on purpose.
    EXPECT_LT(residentKiB("VmHWM:", false) - baseline, 16 * 1024) << "kilobytes";
#endif
}

} // namespace
