// The extended-attributes editor over real files: what it lists and writes
// agrees with getfattr and setfattr, text and Base64 views of the bytes, the
// name rules, export and removal through the window's dialogs, links, and a
// file system without user attributes.

#include "model/modeltesting.h"

#include "model/tools/attributeseditor.h"
#include "platform/paths.h"

#include <QRegularExpression>

#include <sys/mount.h>

using namespace tarnwick;
using namespace tarnwick::test;
using model::AttributesEditor;

namespace {

// Works on real files in a temporary folder, so the editor can be held against getfattr's output
// and the bytes themselves.
class AttributesEditorTest : public TempFolderTest {
protected:
    // Shared with the editor, so a test can queue answers after the editor is made and read
    // afterwards what was asked.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();

    QString item() const { return temp.file(QStringLiteral("item.txt")); }
    std::unique_ptr<AttributesEditor> editorOf(const QString& path)
    {
        auto editor = std::make_unique<AttributesEditor>(platform::Paths::fileUrl(path), dialogs);
        editor->reload();
        return editor;
    }
    // getfattr's own view: "name=0s<base64>" lines, sorted.
    static QStringList dumped(const QString& path)
    {
        // -h reads a link's own attributes rather than its target's, and -d without a pattern
        // dumps the user namespace alone. The line starting with # holds the file name and is
        // dropped below.
        const auto out = runCommand(QStringLiteral("/usr/bin/getfattr"),
            {QStringLiteral("-h"), QStringLiteral("-d"), QStringLiteral("-e"), QStringLiteral("base64"),
                QStringLiteral("--"), path});
        QStringList lines;
        for (const QString& line : QString::fromUtf8(out.standardOutput).split(u'\n'))
            if (!line.isEmpty() && !line.startsWith(u'#'))
                lines.push_back(line);
        lines.sort();
        return lines;
    }
    // The editor holds attribute names without their namespace, so shownName() puts user. back;
    // non-empty bytes get the 0s mark getfattr uses for Base64. Sorting both lists keeps their
    // order out of the comparison.
    static QStringList shownAsGetfattr(const AttributesEditor& editor)
    {
        QStringList lines;
        for (const auto& attribute : editor.attributes())
            lines.push_back(AttributesEditor::shownName(attribute.name) + u'='
                + (attribute.data.isEmpty() ? QString() : u"0s"_qs + QString::fromLatin1(attribute.data.toBase64())));
        lines.sort();
        return lines;
    }
};

} // namespace

TEST_F(AttributesEditorTest, AgreesWithGetfattrAndSetfattr)
{
    writeFile(item(), "x");
    ASSERT_EQ(runCommand(QStringLiteral("/usr/bin/setfattr"),
                  {QStringLiteral("-n"), QStringLiteral("user.comment"), QStringLiteral("-v"), QStringLiteral("hello"),
                      QStringLiteral("--"), item()})
                  .exitCode,
        0);
    // 0s tells setfattr that Base64 follows: AAEC/w== is the bytes 00 01 02 ff, which begin with a
    // NUL and are not valid UTF-8.
    ASSERT_EQ(runCommand(QStringLiteral("/usr/bin/setfattr"),
                  {QStringLiteral("-n"), QStringLiteral("user.blob"), QStringLiteral("-v"), QStringLiteral("0sAAEC/w=="),
                      QStringLiteral("--"), item()})
                  .exitCode,
        0);
    auto editor = editorOf(item());
    EXPECT_EQ(shownAsGetfattr(*editor), dumped(item()));

    // Written here, read there: a typed name without namespace lands in user.
    editor->newAttribute();
    editor->setName(u"origin"_qs);
    editor->setValue(u"ünïcode text"_qs);
    editor->save();
    EXPECT_EQ(editor->message(), u"Saved."_qs);
    EXPECT_EQ(editor->selected(), u"user.origin"_qs);
    EXPECT_EQ(editor->name(), u"user.origin"_qs);
    EXPECT_EQ(shownAsGetfattr(*editor), dumped(item()));
    // Looked up by itself as well, since the comparison above would also pass if the attribute
    // were missing on both sides. Text is stored as its UTF-8 bytes.
    EXPECT_TRUE(dumped(item()).contains(u"user.origin=0s"_qs + QString::fromLatin1(u"ünïcode text"_qs.toUtf8().toBase64())));
}

TEST_F(AttributesEditorTest, ShowsTextOrBase64AsTheBytesAllow)
{
    writeFile(item(), "x");
    auto editor = editorOf(item());
    // Saves through the editor in Base64, the form that can carry any bytes. The encoding is set
    // before the value, so the text is taken as Base64 from the start.
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        editor->newAttribute();
        editor->setEncoding(AttributesEditor::base64);
        editor->setName(name);
        editor->setValue(QString::fromLatin1(bytes.toBase64()));
        editor->save();
        ASSERT_EQ(editor->message(), u"Saved."_qs) << name.toStdString();
    };
    put(u"user.text"_qs, "plain text");
    // The explicit length keeps the bytes after the NUL, where a plain literal would end.
    put(u"user.zero"_qs, QByteArray("a\0b", 3));
    put(u"user.latin"_qs, "\xff\xfe");
    put(u"user.empty"_qs, QByteArray());

    // put() left the editor on Base64 and on its last attribute. With nothing selected the switch
    // to UTF-8 holds, so user.text then opens as text.
    editor->select(std::nullopt);
    editor->setEncoding(AttributesEditor::utf8);
    editor->select(u"user.text"_qs);
    EXPECT_EQ(editor->value(), u"plain text"_qs);
    EXPECT_EQ(editor->encoding(), AttributesEditor::utf8);
    editor->setEncoding(AttributesEditor::base64);
    EXPECT_EQ(editor->value(), u"cGxhaW4gdGV4dA=="_qs);

    editor->setEncoding(AttributesEditor::utf8);
    // One value holds a NUL and the other is not valid UTF-8, so neither is shown as text:
    // selecting it turns to Base64, and asking for UTF-8 does not take.
    for (const QString& binary : {u"user.zero"_qs, u"user.latin"_qs}) {
        editor->select(binary);
        EXPECT_EQ(editor->encoding(), AttributesEditor::base64) << binary.toStdString();
        editor->setEncoding(AttributesEditor::utf8);
        EXPECT_EQ(editor->encoding(), AttributesEditor::base64) << "springs back";
    }
    // The loop ends on user.latin, whose bytes ff fe are //4= in Base64.
    EXPECT_EQ(editor->value(), u"//4="_qs);
    // Once on Base64, "New" keeps it.
    editor->newAttribute();
    EXPECT_EQ(editor->encoding(), AttributesEditor::base64);
    // An empty value counts as text, so once UTF-8 is chosen again user.empty opens without
    // falling back to Base64.
    editor->setEncoding(AttributesEditor::utf8);
    editor->select(u"user.empty"_qs);
    EXPECT_EQ(editor->value(), QString());
    EXPECT_EQ(editor->encoding(), AttributesEditor::utf8);
}

TEST_F(AttributesEditorTest, RefusesBadInputWithoutWriting)
{
    writeFile(item(), "x");
    auto editor = editorOf(item());
    struct Case {
        QString name;
        QString encoding;
        QString value;
        QString message;
    };
    // White space inside Base64 is skipped, so the first row decodes to hello, but a foreign
    // character or missing padding (7 characters instead of 8) is refused. The name limit leaves
    // out the user. prefix: 127 letters pass, 128 do not. An empty value is saved as an attribute
    // without bytes.
    const Case cases[] = {
        {u"user.b64"_qs, AttributesEditor::base64, u"aGVs bG8=\n  "_qs, u"Saved."_qs},
        {u"user.bad"_qs, AttributesEditor::base64, u"aGVs*bG8="_qs, u"Invalid Base64 data."_qs},
        {u"user.short"_qs, AttributesEditor::base64, u"aGVsbG8"_qs, u"Invalid Base64 data."_qs},
        {u"user."_qs + QString(128, u'n'), AttributesEditor::utf8, u"v"_qs,
            u"Enter an attribute name of 1–127 UTF-8 bytes."_qs},
        {u"user."_qs + QString(127, u'n'), AttributesEditor::utf8, u"v"_qs, u"Saved."_qs},
        {u"trusted.secret"_qs, AttributesEditor::utf8, u"v"_qs, u"Only user attributes can be written."_qs},
        {u"user.nothing"_qs, AttributesEditor::utf8, QString(), u"Saved."_qs},
    };
    for (const Case& each : cases) {
        editor->newAttribute();
        editor->setEncoding(each.encoding);
        editor->setName(each.name);
        editor->setValue(each.value);
        editor->save();
        EXPECT_EQ(editor->message(), each.message) << each.name.left(20).toStdString();
    }
    QStringList names;
    for (const auto& attribute : editor->attributes())
        names.push_back(attribute.name);
    // Just the three accepted rows, sorted and without user.; a refused row must leave nothing
    // behind.
    EXPECT_EQ(names, (QStringList {u"b64"_qs, QString(127, u'n'), u"nothing"_qs}));
    EXPECT_EQ(editor->attributes().front().data, "hello");
    EXPECT_TRUE(editor->attributes().back().data.isEmpty());
}

TEST_F(AttributesEditorTest, ExportsStoredBytesAndRemovesAfterAsking)
{
    writeFile(item(), "x");
    auto editor = editorOf(item());
    editor->setEncoding(AttributesEditor::base64);
    editor->setName(u"user.raw"_qs);
    editor->setValue(u"AP8A"_qs);
    editor->save();
    // The field now holds text that is not even valid Base64, while the export below must give the
    // stored AP8A, the bytes 00 ff 00.
    editor->setValue(u"edited but not saved"_qs);

    const QString exported = temp.file(QStringLiteral("raw.bin"));
    dialogs->choices.push_back(platform::Paths::fileUrl(exported));
    editor->exportBytes();
    ASSERT_EQ(dialogs->saveProposals, (std::vector<QString> {u"user.raw.bin"_qs}));
    EXPECT_EQ(readFile(exported), QByteArray("\0\xff\0", 3));

    // An answer is the index into the question's buttons, Cancel then Remove, so 0 keeps the
    // attribute and the 1 further down removes it.
    dialogs->answers.push_back(0); // Cancel
    editor->remove();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0].question.message, u"Remove ‘user.raw’?"_qs);
    EXPECT_EQ(dialogs->questions[0].question.buttons, (QStringList {u"Cancel"_qs, u"Remove"_qs}));
    EXPECT_EQ(editor->attributes().size(), 1u);

    dialogs->answers.push_back(1);
    editor->remove();
    EXPECT_TRUE(editor->attributes().empty());
    EXPECT_FALSE(editor->selected());
    EXPECT_TRUE(editor->name().isEmpty());
    EXPECT_EQ(editor->message(), u"Saved."_qs) << "the status line keeps its text";
    EXPECT_TRUE(dumped(item()).isEmpty());
}

TEST_F(AttributesEditorTest, ActsOnALinkItselfAndWithoutATarget)
{
    writeFile(item(), "x");
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_EQ(::symlink("item.txt", QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(runCommand(QStringLiteral("/usr/bin/setfattr"),
                  {QStringLiteral("-n"), QStringLiteral("user.on-target"), QStringLiteral("-v"), QStringLiteral("1"),
                      QStringLiteral("--"), item()})
                  .exitCode,
        0);
    auto editor = editorOf(link);
    EXPECT_TRUE(editor->attributes().empty()) << "the link's own, not its target's";
    // Linux allows no user attributes on a symbolic link, so this save fails. The wording of the
    // message is left open; what counts is that the failure shows and nothing lands on the target.
    editor->setName(u"user.x"_qs);
    editor->save();
    EXPECT_FALSE(editor->message().isEmpty());
    EXPECT_NE(editor->message(), u"Saved."_qs);
    EXPECT_EQ(dumped(item()), QStringList {u"user.on-target=0sMQ=="_qs}) << "the target is untouched";

    // With no file at all, canSave() is false in spite of a valid name, and save() leaves without
    // a message.
    AttributesEditor none(std::nullopt, dialogs);
    none.reload();
    none.setName(u"user.x"_qs);
    EXPECT_FALSE(none.canSave());
    none.save();
    EXPECT_TRUE(none.message().isEmpty());
}

TEST_F(AttributesEditorTest, AFileSystemWithoutUserAttributesRefusesInTheStatusLine)
{
    // ramfs keeps no user attributes (the kernel here has no vfat).
    const QString mountPoint = temp.file(QStringLiteral("ramfs"));
    makeFolder(mountPoint);
    // Mounting needs privileges a test run may lack, so the test is then skipped rather than
    // failed.
    if (::mount("none", QFile::encodeName(mountPoint).constData(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "ramfs can't be mounted here: " << std::strerror(errno);
    // Made after the mount succeeded and run however the test ends, so the temporary folder is not
    // still a mount point when the fixture goes away. MNT_DETACH unmounts even while something is
    // open there.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    const QString file = mountPoint + QStringLiteral("/plain.txt");
    writeFile(file, "x");
    auto editor = editorOf(file);
    EXPECT_TRUE(editor->attributes().empty());
    editor->setName(u"user.comment"_qs);
    editor->setValue(u"text"_qs);
    editor->save();
    // Compared in part and without case, as the rest of the message may be worded differently.
    EXPECT_EQ(editor->message().contains(u"not supported"_qs, Qt::CaseInsensitive), true)
        << editor->message().toStdString();
    EXPECT_TRUE(editor->attributes().empty());
}
