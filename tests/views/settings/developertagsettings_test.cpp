// Two sections of the settings page on real settings: "Developer tools"
// chooses, tests and clears the editor that "Open in IDE" starts (refusing
// what may not be started), and "Manage tags" lists, adds, edits and
// deletes saved tags (asking before a delete); screenshots of both in both
// appearances.

#include "views/editortesting.h"

#include "model/modeltesting.h"
#include "model/settings/tagmanager.h"
#include "platform/paths.h"
#include "storage/findertags.h"
#include "support/recordinglauncher.h"
#include "views/settings/idesettings.h"
#include "views/settings/tagsettingssection.h"

#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;
using views::IdeSettings;
using views::TagSettingsSection;

namespace {

// Clicks and waits for the section's check, which may end before the click
// returns or later.
bool clickAndSettle(IdeSettings& ide, QPushButton* button)
{
    // The spy is made before the click because a check that ends inside click() would otherwise
    // signal unseen. The count must be exactly one: two signals by the first look would make the
    // wait fail.
    QSignalSpy settled(&ide, &IdeSettings::settled);
    button->click();
    return waitUntil([&] { return settled.count() == 1; });
}

class DeveloperToolsTest : public EditorTest {
protected:
    // What the file panel will return next; no value means that the user cancelled it.
    std::optional<QString> chosen;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();

    // The panel function reads `chosen` through the fixture at the time of the click, so a test
    // may set it after the section is made. The section must not outlive the fixture for the same
    // reason.
    std::unique_ptr<IdeSettings> section(bool dark = false)
    {
        auto made = std::make_unique<IdeSettings>(
            settings, [this](QWidget*) { return chosen; }, launcher);
        made->setPalette(appearance(dark));
        made->resize(640, made->sizeHint().height());
        made->show();
        return made;
    }

    // Writes a small script and returns its path. The permissions are set in a separate step
    // because the process's umask does not filter them there, so a write bit for group or others
    // really takes effect.
    QString program(const QString& name, QFile::Permissions permissions)
    {
        const QString path = temp.file(name);
        writeFile(path, "#!/bin/sh\n");
        QFile::setPermissions(path, permissions);
        return path;
    }

    // Picks `path` in the panel and waits until the section has checked it.
    static void choose(IdeSettings& ide, std::optional<QString>& chosen, const QString& path)
    {
        // `chosen` comes in as a parameter because a static method has no fixture to read it from.
        // If the wait fails, only this helper returns, and the test goes on.
        chosen = path;
        ASSERT_TRUE(clickAndSettle(ide, ide.chooseButton()));
    }
};

// Mode 755: everyone may read and run the file, but only its owner may write to it. Adding
// WriteOther makes it 757 and adding WriteGroup 775, and the tests expect both to be refused.
constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

} // namespace

// Goes through the section's states in order: nothing chosen, refused choices, an accepted one, a
// cancelled panel, an imported path, a program that has gone, and cleared. Each step starts from
// the setting left by the step before.
TEST_F(DeveloperToolsTest, ChoosesTestsAndClearsOnlyWhatMayBeStarted)
{
    auto ide = section();
    EXPECT_EQ(ide->pathLine()->text(), u"No IDE selected"_qs);
    EXPECT_TRUE(ide->chooseButton()->isEnabled());
    EXPECT_FALSE(ide->testButton()->isEnabled());
    EXPECT_FALSE(ide->clearButton()->isEnabled());

    // Anyone may change these: ignored.
    choose(*ide, chosen, program(u"shared-tool"_qs, ownerOnly | QFile::WriteOther));
    // A folder is refused as well. Neither refusal may leave anything in the setting, which was
    // empty before.
    choose(*ide, chosen, temp.path());
    EXPECT_TRUE(settings.idePath().isEmpty());

    const QString editor = program(u"editor"_qs, ownerOnly);
    choose(*ide, chosen, editor);
    EXPECT_EQ(settings.idePath(), editor);
    EXPECT_EQ(ide->pathLine()->text(), editor);
    EXPECT_TRUE(ide->testButton()->isEnabled());
    EXPECT_TRUE(ide->clearButton()->isEnabled());

    // The setting already holds a path here, so a cancel that cleared it would be noticed.
    chosen.reset();
    ide->chooseButton()->click();
    EXPECT_EQ(settings.idePath(), editor) << "a cancelled panel changes nothing";

    // A path from an imported document: testing it is the user's own act.
    settings.importIdePath(editor + u"2"_qs);
    // The imported path gets its program only now, after the import. The copy is given mode 755
    // explicitly, so that the test button finds something that may be started.
    QFile::copy(editor, editor + u"2"_qs);
    QFile::setPermissions(editor + u"2"_qs, ownerOnly);
    ASSERT_TRUE(clickAndSettle(*ide, ide->testButton()));
    EXPECT_EQ(ide->message(), u"IDE opened."_qs);
    ASSERT_EQ(launcher->started.size(), 1u);
    // The program is started directly by its path, with no arguments.
    EXPECT_EQ(launcher->started[0], (platform::LaunchCommand{editor + u"2"_qs, {}, {}}));
    EXPECT_FALSE(settings.awaitsConfirmation(model::Setting::idePath));

    // The setting still names the program, but the file is gone. The test button looks at the file
    // again on each click, so it reports the problem and the launcher's count stays at 1.
    QFile::remove(editor + u"2"_qs);
    ASSERT_TRUE(clickAndSettle(*ide, ide->testButton()));
    EXPECT_EQ(ide->message(), u"“%1” is not an application that can be started."_qs.arg(editor + u"2"_qs));
    EXPECT_EQ(launcher->started.size(), 1u);

    // Clearing also removes the message left by the failed test and returns the path line to its
    // first text.
    ide->clearButton()->click();
    EXPECT_EQ(settings.idePath(), QString());
    EXPECT_TRUE(ide->message().isEmpty());
    EXPECT_EQ(ide->pathLine()->text(), u"No IDE selected"_qs);
}

TEST_F(DeveloperToolsTest, ADesktopEntryStartsThroughTheDesktopsLauncherWhenItsProgramIsSafe)
{
    // The layout under a home folder where desktop entries of a single user are kept.
    const QString applications = temp.path() + u"/home/.local/share/applications"_qs;
    makeFolder(applications);
    const QString safe = program(u"safe-editor"_qs, ownerOnly);
    // Mode 775: the group may write to it, which is enough to refuse an entry that runs it.
    const QString open = program(u"open-editor"_qs, ownerOnly | QFile::WriteGroup);
    // Writes a desktop entry and returns its path. The %F after the program is the placeholder for
    // a list of files, not part of the path, so the check has to separate the two to find the
    // program.
    const auto entry = [&](const QString& name, const QString& exec) {
        const QString path = applications + u'/' + name;
        writeFile(path, "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + exec.toUtf8() + " %F\n");
        return path;
    };
    // One Exec line has its program in quotes and the other does not, so both spellings are read.
    // The entry files are written alike; what sets them apart is the mode of the program each one
    // names.
    const QString good = entry(u"editor.desktop"_qs, u"\""_qs + safe + u"\""_qs);
    const QString bad = entry(u"bad.desktop"_qs, open);

    auto ide = section();
    choose(*ide, chosen, bad);
    EXPECT_TRUE(settings.idePath().isEmpty()) << "its program is writable by its group";
    choose(*ide, chosen, good);
    EXPECT_EQ(settings.idePath(), good);
    // These sections are made after the choice was saved, so the pictures show a chosen entry and
    // not the empty state.
    for (const bool dark : {false, true}) {
        auto shown = section(dark);
        saveScreenshot(*shown, dark ? u"idesettings-dark"_qs : u"idesettings-light"_qs);
    }

    ASSERT_TRUE(clickAndSettle(*ide, ide->testButton()));
    ASSERT_EQ(launcher->started.size(), 1u);
    // The entry itself goes to "gio launch", and the program on its Exec line is not started
    // directly. The setting likewise holds the entry's path.
    EXPECT_EQ(launcher->started[0], (platform::LaunchCommand{u"/usr/bin/gio"_qs, {u"launch"_qs, good}, {}}));
}

namespace {

// Keeps the tag manager beside the scripted dialogs, so that a test can queue the answers to a
// question and afterwards read what was asked.
class TagSectionTest : public EditorTest {
protected:
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    // The manager is given a folder "tree" in the temporary folder, where the test puts its tagged
    // file. The test creates the folder itself, after the manager exists.
    model::TagManager manager{settings, {temp.file(u"tree"_qs)}};
};

} // namespace

TEST_F(TagSectionTest, ListsAddsEditsAndAsksBeforeDeleting)
{
    // The order matters, since the edit and delete buttons are found by position: Finance is 0,
    // Travel 1 and Old 2. Old has colour 0, no colour.
    settings.setNamedTags({shared::NamedTag(QUuid::createUuid(), "Finance", 2),
        shared::NamedTag(QUuid::createUuid(), "Travel", 4, QString("FF2D55")),
        shared::NamedTag(QUuid::createUuid(), "Old", 0)});
    makeFolder(temp.file(u"tree"_qs));
    writeFile(temp.file(u"tree/a.txt"_qs), "a");
    // Puts the tag on a real file, so that the delete at the end can be seen to reach the file and
    // not only the saved list.
    storage::NativeTags::apply({"Old"}, {}, {platform::Paths::fileUrl(temp.file(u"tree/a.txt"_qs))});

    for (const bool dark : {false, true}) {
        TagSettingsSection shown(manager, dialogs);
        shown.setPalette(appearance(dark));
        shown.resize(640, shown.sizeHint().height());
        shown.show();
        saveScreenshot(shown, dark ? u"managetags-dark"_qs : u"managetags-light"_qs);
        // Drawn before the palette came, the dots of colourless tags stayed
        // dark on the dark background.
        const QImage none = shown.colorPicker()->itemIcon(0).pixmap(QSize(10, 10)).toImage();
        // The middle of the colourless dot must be light on the dark appearance and dark on the
        // light one; the two sides are equal only when it contrasts in both rounds.
        EXPECT_EQ(none.pixelColor(none.width() / 2, none.height() / 2).lightnessF() > 0.5, dark);
    }

    TagSettingsSection section(manager, dialogs);
    section.show();
    EXPECT_EQ(section.saveButton()->text(), u"Add"_qs);
    EXPECT_FALSE(section.saveButton()->isEnabled()) << "no name yet";
    EXPECT_FALSE(section.cancelButton()->isVisible());
    // There is a name now, so only the comma can be what keeps the button disabled.
    QTest::keyClicks(section.nameField(), u"Reading, list"_qs);
    EXPECT_FALSE(section.saveButton()->isEnabled()) << "a comma";
    section.nameField()->clear();
    QTest::keyClicks(section.nameField(), u"Reading"_qs);
    section.colorPicker()->setCurrentIndex(3);
    // Qt emits activated() for a choice made by the user and not for setCurrentIndex(), so the
    // test sends it to stand for the user's pick.
    emit section.colorPicker()->activated(3);
    QTest::mouseClick(section.saveButton(), Qt::LeftButton);
    // Stops on a wrong count. The new tag goes to the end of the list, which leaves the positions
    // of the first three as they were.
    ASSERT_EQ(settings.namedTags().size(), 4u);
    EXPECT_EQ(settings.namedTags().back().name, u"Reading"_qs);
    EXPECT_EQ(settings.namedTags().back().color, 3);
    EXPECT_TRUE(section.nameField()->text().isEmpty());
    EXPECT_EQ(section.colorPicker()->currentIndex(), 3) << "the colour stays";

    // Editing reuses the form for adding: it is filled with the tag, its button turns from Add to
    // Save and Cancel appears. Cancel puts it back to adding.
    section.editButton(0)->click();
    EXPECT_EQ(section.nameField()->text(), u"Finance"_qs);
    EXPECT_EQ(section.saveButton()->text(), u"Save"_qs);
    EXPECT_TRUE(section.cancelButton()->isVisible());
    QTest::mouseClick(section.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(section.saveButton()->text(), u"Add"_qs);

    // Delete asks; Cancel keeps the tag, Delete removes it from the files
    // and the list.
    dialogs->answers = {0, 1};
    // Takes the first queued answer, 0, which cancels. The next click on the same button takes 1
    // and deletes. Position 2 is still Old, because Reading was added after it.
    section.deleteButton(2)->click();
    EXPECT_EQ(dialogs->questions.back().question.message, u"Delete saved tag and remove it from indexed files?"_qs);
    EXPECT_EQ(settings.namedTags().size(), 4u);
    section.deleteButton(2)->click();
    // The files are updated after the click has returned, so the list, the file's tags and the
    // message are read only once the manager is idle.
    ASSERT_TRUE(waitUntil([&] { return !manager.busy(); }));
    EXPECT_EQ(settings.namedTags().size(), 3u);
    EXPECT_TRUE(storage::NativeTags::read(platform::Paths::fileUrl(temp.file(u"tree/a.txt"_qs))).isEmpty());
    EXPECT_EQ(section.messageLine()->text(), u"Indexed files updated."_qs);
    EXPECT_FALSE(section.progress()->isVisible());
}
