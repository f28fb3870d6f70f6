// The real window services on offscreen widgets: the clipboard with its
// change count and cut mark, the focused text field, and questions that
// answer through their callbacks without blocking.

#include "model/modeltesting.h"

#include "views/dialogs/desktopservices.h"
#include "views/dialogs/textprompt.h"

#include <QLabel>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Runs the clipboard, focus, dialog and opener classes against live Qt objects. Dialog calls
// return at once, so a test finds the open dialog among the children of its parent window,
// operates it and, where the answer matters, waits for the callback to store it. Where one window
// asks twice, pending deletions are carried out in between, or the search could return the
// finished dialog. The fixture itself only supplies the QApplication that widgets need.
class DesktopServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt allows one application object per process, so an existing one is kept. QApplication
        // holds on to argc and argv for its whole life, which is why they are static.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "tarnwick-tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
};

} // namespace

TEST_F(DesktopServicesTest, PasteboardCountsEveryChangeAndMarksCutFiles)
{
    views::SystemPasteboard pasteboard;
    const int start = pasteboard.changeCount();
    const std::vector<QUrl> urls = {QUrl::fromLocalFile(u"/tmp/a b.txt"_qs), QUrl::fromLocalFile(u"/tmp/c"_qs)};
    pasteboard.writeUrls(urls, true);
    // The change may be reported through the event loop, so the test waits for it. Comparing with
    // "greater than" still holds if one write is reported as several changes.
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() > start; }));
    EXPECT_EQ(pasteboard.fileUrls(), urls);
    EXPECT_TRUE(pasteboard.holdsCut());

    const int afterCut = pasteboard.changeCount();
    // The same addresses again without the cut flag: only the mark differs, so an old mark that
    // lingered would show here.
    pasteboard.writeUrls(urls, false);
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() > afterCut; }));
    EXPECT_FALSE(pasteboard.holdsCut());

    const int afterCopy = pasteboard.changeCount();
    // This bypasses the pasteboard object, which must notice the change through the clipboard
    // itself and drop both its files and its cut mark.
    QGuiApplication::clipboard()->setText(u"someone else"_qs); // another program
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() > afterCopy; }));
    EXPECT_TRUE(pasteboard.fileUrls().empty());
    EXPECT_FALSE(pasteboard.holdsCut());
}

TEST_F(DesktopServicesTest, TheFocusedFieldTakesTheEditCommands)
{
    QWidget window;
    auto* field = new QLineEdit(u"draft name"_qs, &window);
    window.show();
    // A widget gets keyboard focus only in an active window, and activation can take a few turns
    // of the event loop, hence the wait below.
    window.activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    views::FocusedTextField focused;
    EXPECT_TRUE(focused.isEditing());
    focused.send(model::TextEditing::Action::selectAll);
    EXPECT_EQ(field->selectedText(), u"draft name"_qs);
    // The field keeps its focus, so this shows that focus alone is not enough: the field must also
    // accept edits.
    field->setReadOnly(true);
    EXPECT_FALSE(focused.isEditing());
}

TEST_F(DesktopServicesTest, QuestionsAnswerThroughTheirCallbackWithTheButtonIndex)
{
    QWidget window;
    window.show();
    views::WidgetDialogs dialogs(&window);
    std::optional<int> answer;
    // "Move to Trash" has index 0 and "Cancel" index 1. The final 1 names the cancel button, which
    // is why Escape reports 1 below, just as the click does.
    model::Question question{u"Move ‘a’ to Trash?"_qs, u"You can restore these items."_qs,
        {u"Move to Trash"_qs, u"Cancel"_qs}, 0, 1};
    dialogs.ask(question, [&](int chosen) { answer = chosen; });
    EXPECT_FALSE(answer) << "the call returns before the user answers";
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    QPushButton* cancel = nullptr;
    // Searched by text, because QMessageBox orders its buttons by the platform's conventions and
    // not by the order given.
    for (auto* button : box->findChildren<QPushButton*>())
        if (button->text() == u"Cancel"_qs)
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1);

    // Escape chooses the cancel button.
    answer.reset();
    // A dialog released with deleteLater() stays a child of the window until this event is
    // handled, and findChild() could then return the first box again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialogs.ask(question, [&](int chosen) { answer = chosen; });
    box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1);
}

TEST_F(DesktopServicesTest, TheItemPanelHandsOverEveryHighlightedFileAndFolder)
{
    TempFolder temp;
    writeFile(temp.file(u"start/a.txt"_qs), "a");
    writeFile(temp.file(u"start/b.txt"_qs), "b");
    makeFolder(temp.file(u"start/folder"_qs));
    QWidget window;
    window.show();
    views::WidgetDialogs dialogs(&window);
    // The outer optional tells whether the callback ran, the inner one whether anything was
    // chosen. Cancelling therefore gives a filled outer value with an empty one inside.
    std::optional<std::optional<std::vector<QUrl>>> answer;
    dialogs.chooseItems(u"Upload"_qs, [&](std::optional<std::vector<QUrl>> chosen) { answer = std::move(chosen); });
    auto* panel = window.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->directory().absolutePath(), QDir::home().absolutePath());
    panel->setDirectory(temp.file(u"start"_qs));
    // "listView" is the object name inside Qt's own file dialog; a native dialog would have no
    // such child.
    auto* list = panel->findChild<QAbstractItemView*>(u"listView"_qs);
    ASSERT_NE(list, nullptr);
    // Gives an invalid index when no entry has exactly this name, because value(0) on an empty
    // match list returns a default one.
    const auto row = [&](const QString& name) {
        return list->model()
            ->match(list->model()->index(0, 0, list->rootIndex()), Qt::DisplayRole, name, 1, Qt::MatchExactly)
            .value(0);
    };
    // Qt's file system model reads folders in the background, so the rows for a.txt, b.txt and
    // folder appear some time after setDirectory().
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 3; }));
    for (const QString& name : {u"a.txt"_qs, u"folder"_qs}) {
        ASSERT_TRUE(row(name).isValid()) << name.toStdString();
        // Select without Clear adds to the selection, so the file and the folder end up
        // highlighted together while b.txt stays out.
        list->selectionModel()->select(row(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Fetched by its standard role, since its text is the caller's "Upload".
    QAbstractButton* accept = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_TRUE(accept && accept->isEnabled());
    // A highlighted folder leaves the button naming the action.
    ASSERT_TRUE(waitUntil([&] { return accept->text() == u"Upload"_qs; })) << accept->text().toStdString();
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value()) << "a highlighted folder is chosen, not entered";
    QStringList chosen;
    for (const QUrl& url : **answer)
        chosen << url.toLocalFile();
    // The order of the chosen items is not part of what is checked.
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{temp.file(u"start/a.txt"_qs), temp.file(u"start/folder"_qs)}));

    // Cancelling chooses nothing.
    answer.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialogs.chooseItems(u"Upload"_qs, [&](std::optional<std::vector<QUrl>> chosen) { answer = std::move(chosen); });
    panel = window.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    panel->reject();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
}

TEST_F(DesktopServicesTest, AQuestionKeepsALineWithALongWordWhole)
{
    QWidget window;
    window.show();
    views::WidgetDialogs dialogs(&window);
    // The hash is one long run without spaces, followed by the host and key type; the whole line
    // has to fit without wrapping.
    const QString fingerprint = u"256 SHA256:Xq3+/fUv0bJ9kR2mW/8cLw+TnPz4yA1sD5eG6hK7jM0 [files.example.org]:2222 (ED25519)"_qs;
    model::Question question{u"Trust this SSH server?"_qs,
        u"Compare these SHA-256 fingerprints with your server administrator before trusting "
        "files.example.org:2222.\n\n"_qs
            + fingerprint,
        {u"Cancel"_qs, u"Trust verified fingerprints"_qs}, 0, 0};
    dialogs.ask(question, [](int) {});
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // The widths are read only once the box is visible, when its layout has been applied.
    ASSERT_TRUE(waitUntil([&] { return box->isVisible(); }));
    auto* informative = box->findChild<QLabel*>(u"qt_msgbox_informativelabel"_qs);
    ASSERT_NE(informative, nullptr);
    // Measured in the label's own font, so the check holds whatever font the system supplies. The
    // next check sets the upper limit: the box must not outgrow the screen.
    EXPECT_GE(informative->width(), QFontMetrics(informative->font()).horizontalAdvance(fingerprint));
    EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
    box->reject();
}

TEST_F(DesktopServicesTest, TheNamePromptTakesOnlyOnePathComponent)
{
    QWidget window;
    window.show();
    views::WidgetDialogs dialogs(&window);
    // A list rather than a single value, so the final comparison also proves that the three
    // refused names never reached the callback and the good one did so once.
    std::vector<std::optional<QString>> answers;
    dialogs.promptName(u"New folder"_qs, u"New folder"_qs, u"Create"_qs,
        [&](std::optional<QString> name) { answers.push_back(name); });
    auto* prompt = window.findChild<views::TextPrompt*>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(answers.empty()) << "the call returns before the user answers";
    for (const QString& refused : {u"a/b"_qs, u".."_qs, u"."_qs}) {
        prompt->field()->setText(refused);
        QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton);
        // A refused name keeps the prompt open with its problem shown, so the next name can be
        // typed into the same field.
        EXPECT_TRUE(prompt->isVisible()) << refused.toStdString();
        EXPECT_TRUE(prompt->problemLabel()->isVisibleTo(prompt)) << refused.toStdString();
    }
    prompt->field()->setText(u"Reports 2026"_qs);
    QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::optional<QString>>{u"Reports 2026"_qs}));
}

// Names from disk inside alerts and questions: a name that reverses its own
// end or holds markup shows every character, as plain text.
TEST_F(DesktopServicesTest, AlertsAndQuestionsShowNamesAsPlainVisibleText)
{
    struct Case {
        QString name;
        QString shown;
    };
    // U+202E makes the text after it run right to left, so "fdp.sh" would be displayed as "hs.pdf"
    // and the script would look like a document. The second name must come through unchanged, tags
    // included.
    const Case cases[] = {
        {u"invoice_"_qs + QChar(0x202E) + u"fdp.sh"_qs, u"invoice_[U+202E]fdp.sh"_qs},
        {u"Holiday.jpg<b><!--.desktop"_qs, u"Holiday.jpg<b><!--.desktop"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        QWidget window;
        window.show();
        views::WidgetDialogs dialogs(&window);
        // Neither call blocks, so the alert and the question are open together and two boxes are
        // found below. The name is placed in both texts of each.
        dialogs.alert(u"Couldn’t open ‘"_qs + c.name + u"’"_qs, u"No application could open\n‘"_qs + c.name + u"’."_qs,
            [] {});
        dialogs.ask({u"Open the program ‘"_qs + c.name + u"’?"_qs, c.name, {u"Cancel"_qs, u"Open"_qs}, 0}, [](int) {});
        const auto boxes = window.findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), 2);
        QStringList shown;
        for (QMessageBox* box : boxes)
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (label->text().isEmpty())
                    continue;
                // The format must be set explicitly: Qt's automatic mode would treat text that
                // looks like markup as rich text.
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                shown << label->text();
            }
        EXPECT_TRUE(shown.contains(u"Couldn’t open ‘"_qs + c.shown + u"’"_qs)) << shown.join(u'|').toStdString();
        EXPECT_TRUE(shown.contains(u"No application could open\n‘"_qs + c.shown + u"’."_qs)) << "line breaks of the message stay";
        EXPECT_TRUE(shown.contains(u"Open the program ‘"_qs + c.shown + u"’?"_qs));
        EXPECT_TRUE(shown.contains(c.shown));
        for (QMessageBox* box : boxes)
            box->done(0);
    }
}

// "Open as text" starts the desktop's text editor itself with the file, so a
// stranger's desktop entry is shown, never run.
TEST_F(DesktopServicesTest, OpenAsTextStartsTheTextEditorWithTheFile)
{
    TempFolder temp;
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // Points the system-wide folders into the temporary one, so that applications installed on the
    // machine cannot affect which editor is found.
    qputenv("XDG_DATA_DIRS", temp.file(u"system"_qs).toUtf8());
    const QString record = temp.file(u"opened"_qs);
    const QString editor = temp.file(u"editor"_qs);
    // The script writes its first argument to a side file and then renames it. The record thus
    // appears only when complete, and the test may read it as soon as it exists.
    writeFile(editor, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" " + QFile::encodeName(record) + "\n");
    QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(temp.file(u"home/.local/share/applications/test-editor.desktop"_qs),
        "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + QFile::encodeName(editor) + " %f\n");
    // Makes the script the default for text/plain, the type under which the entry is to be opened.
    writeFile(temp.file(u"home/.config/mimeapps.list"_qs), "[Default Applications]\ntext/plain=test-editor.desktop\n");
    const QString entry = temp.file(u"Holiday.jpg<b><!--.desktop"_qs);
    // Launching this entry would create "ran", so the absence of that file at the end shows that
    // the entry was only handed over.
    writeFile(entry, "[Desktop Entry]\nType=Application\nName=Holiday\nExec=touch " + QFile::encodeName(temp.file(u"ran"_qs)) + "\n");

    views::DesktopOpener opener;
    ASSERT_TRUE(opener.openAsText(QUrl::fromLocalFile(entry)));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(record); }, 20000));
    // The path must arrive as one unchanged argument, although its name holds characters that a
    // shell would interpret.
    EXPECT_EQ(readFile(record), QFile::encodeName(entry));
    EXPECT_FALSE(QFileInfo::exists(temp.file(u"ran"_qs)));
    qputenv("XDG_DATA_DIRS", dataDirs);
}
