// "/t" and "/t cd <folder>" as typed into the address field, over a real
// folder: quotes, "~", "~user", relative paths, file URLs and the refusals.

#include "model/modeltesting.h"

#include "model/window/terminaladdresscommand.h"
#include "platform/error.h"
#include "platform/paths.h"

#include <QDir>

#include <pwd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Adds nothing to its base but a name for the group. The tests give destination the typed text and
// the pane's folder URL, and expect a folder URL, nullopt for text that is no command, or a thrown
// platform::Error.
class TerminalAddressCommandTest : public TempFolderTest { };

TEST_F(TerminalAddressCommandTest, CommandsNameAnExistingFolderOrSayWhatIsWrong)
{
    // A subfolder rather than the temp folder itself, so that "/t cd .." has a known parent to
    // land on.
    const QString current = temp.file(u"C"_qs);
    makeFolder(current + u"/Tax Papers"_qs);
    writeFile(current + u"/notes.txt"_qs, "n");
    // Taken from the password database, since root's home differs between systems.
    const QString root = QString::fromLocal8Bit(::getpwnam("root")->pw_dir);
    // Outer blanks are dropped but inner ones belong to the path, so Tax Papers works unquoted. A
    // quote without its partner stays in the name, which is why 'Tax Papers ends as a missing
    // file.
    const QString cases[][2] = {
        // text, the folder (absolute) or the message
        {u"/t"_qs, current},
        {u"/t cd"_qs, current},
        {u"/t  cd   Tax Papers  "_qs, current + u"/Tax Papers"_qs},
        {u"/t\tcd \"Tax Papers\""_qs, current + u"/Tax Papers"_qs},
        {u"/t cd 'Tax Papers'"_qs, current + u"/Tax Papers"_qs},
        {u"/t cd ./Tax Papers/../Tax Papers"_qs, current + u"/Tax Papers"_qs},
        {u"/t cd .."_qs, temp.path()},
        {u"/t cd ~"_qs, QDir::homePath()},
        {u"/t cd ~/"_qs, QDir::homePath()},
        {u"/t cd ~root"_qs, root},
        {u"/t cd /"_qs, u"/"_qs},
        {u"/t cd "_qs + temp.path(), temp.path()},
        {u"/t cd file://"_qs + current, current},
        {u"/t cd FILE://localhost"_qs + current, current},
        {u"/t cd file://server"_qs + current, u"Only a local folder address can be opened in Terminal."_qs},
        {u"/t cd file://"_qs + current + u"#top"_qs, u"Only a local folder address can be opened in Terminal."_qs},
        {u"/t cd file://"_qs + current + u"?x=1"_qs, u"Only a local folder address can be opened in Terminal."_qs},
        {u"/t cd notes.txt"_qs, u"Choose a folder."_qs},
        {u"/t ls"_qs, u"Use /t or /t cd <folder path>."_qs},
        {u"/t CD Tax Papers"_qs, u"Use /t or /t cd <folder path>."_qs},
        {u"/t cd 'Tax Papers"_qs, u"No such file or directory"_qs},
        {u"/t cd ~nosuchuser"_qs, u"No such file or directory"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0].toStdString());
        try {
            const auto folder = TerminalAddressCommand::destination(c[0], fileUrl(current));
            // Leaves the test on nullopt, before the dereference below; the remaining rows are
            // then not run.
            ASSERT_TRUE(folder);
            EXPECT_EQ(platform::Paths::localPath(*folder), c[1]);
        } catch (const platform::Error& error) {
            // One column serves both outcomes: a row expecting a message fails above if a folder
            // comes back. Only a part has to match here, so an error may say more than the row
            // does.
            EXPECT_TRUE(error.localizedDescription().contains(c[1])) << error.localizedDescription().toStdString();
        }
    }
}

TEST_F(TerminalAddressCommandTest, OtherTextsAreNoCommandAndAVirtualPaneNeedsAnAbsolutePath)
{
    // The command is case-sensitive and must end after "/t" or go on with a blank, so "/tea" and
    // "/t/" give nullopt, not an error.
    for (const QString& text : {u"/T"_qs, u"/t/"_qs, u"/tea"_qs, u"   "_qs, u""_qs, u"t"_qs})
        EXPECT_EQ(TerminalAddressCommand::destination(text, fileUrl(temp.path())), std::nullopt) << text.toStdString();
    // With no pane folder, a bare command has no default and "docs" has nothing to be resolved
    // against.
    for (const QString& text : {u"/t"_qs, u"/t cd"_qs, u"/t cd docs"_qs}) {
        try {
            TerminalAddressCommand::destination(text, std::nullopt);
            // Reached only when nothing was thrown; it records the failure and lets the loop go
            // on.
            ADD_FAILURE() << text.toStdString();
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.localizedDescription(), TerminalAddressCommand::localPathMessage);
        }
    }
    // An absolute path does not depend on the pane, so it still works without one.
    EXPECT_EQ(TerminalAddressCommand::destination(u"/t cd /"_qs, std::nullopt), fileUrl(u"/"_qs));
}

} // namespace
