#pragma once
// What a window model hands to the desktop or asks the user, each behind a
// small interface so that the model never opens a window itself and tests
// answer without a display. The views and the program supply the real ones;
// tests supply scripted ones that may answer at once or later.
//
// Every call is made on the main thread and returns at once; an answer comes
// back through its callback on the main thread, possibly after other events
// ran. Texts handed over are already localized and are shown as given.

#include "platform/desktopapplications.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

// A modal question: a message, an informative text and buttons in order.
struct Question {
    QString message;
    QString informative;
    QStringList buttons;
    // The button chosen by Return.
    int defaultButton = 0;
    // The button chosen by Escape; -1: none.
    int cancelButton = -1;
};

// Modal alerts, questions, the name prompt and open panels.
class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    // A warning alert with one "OK" button; `dismissed` runs once the user
    // closed it.
    virtual void alert(const QString& title, const QString& message, std::function<void()> dismissed) = 0;
    // `answer` receives the index of the chosen button, or -1 when the
    // question was closed another way.
    virtual void ask(const Question& question, std::function<void(int)> answer) = 0;
    // A name prompt with a text field holding `value`, "Cancel" and a confirm
    // button titled `action`; `answer` receives the text, or nothing.
    virtual void promptName(const QString& title, const QString& value, const QString& action,
        std::function<void(std::optional<QString>)> answer)
        = 0;
    // An open panel choosing one folder (`folders`) or one file; it starts in
    // `start` when given. `answer` receives the chosen URL, or nothing.
    virtual void choose(const QString& title, bool folders, const std::optional<QUrl>& start,
        std::function<void(std::optional<QUrl>)> answer)
        = 0;
    // An open panel choosing any number of folders. `answer` receives them
    // in the panel's order, or nothing when the panel was cancelled.
    virtual void chooseFolders(const QString& title, std::function<void(std::optional<std::vector<QUrl>>)> answer) = 0;
    // An open panel choosing one file or folder, its confirm button titled
    // `action`.
    virtual void chooseItem(const QString& action, std::function<void(std::optional<QUrl>)> answer)
    {
        choose(action, false, std::nullopt, std::move(answer));
    }
    // A list of applications with their icons, the first selected; `answer`
    // receives the chosen one, or nothing.
    virtual void chooseApplication(const QString& title, const std::vector<platform::DesktopApplication>& applications,
        std::function<void(std::optional<platform::DesktopApplication>)> answer)
    {
        (void)title;
        (void)applications;
        answer(std::nullopt);
    }
    // A save panel proposing `proposedName`; `answer` receives the chosen
    // file's URL, or nothing when the panel was cancelled.
    virtual void chooseSaveFile(const QString& proposedName, std::function<void(std::optional<QUrl>)> answer)
    {
        (void)proposedName;
        answer(std::nullopt);
    }
    // An open panel choosing any number of files and folders; `answer`
    // receives them, or nothing when the panel was cancelled.
    virtual void chooseItems(const QString& title, std::function<void(std::optional<std::vector<QUrl>>)> answer)
    {
        (void)title;
        answer(std::nullopt);
    }
    // An open panel choosing any number of picture files, never folders.
    virtual void chooseImages(std::function<void(std::optional<std::vector<QUrl>>)> answer) { answer(std::nullopt); }
};

// Handing items to the desktop.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Opens a document with its default application; false when no
    // application takes it. Never executes the file itself.
    virtual bool openDocument(const QUrl& url) = 0;
    // Opens a file in the desktop's default text editor, whatever its own
    // type, so that nothing in it runs; false when no editor takes it.
    virtual bool openAsText(const QUrl& url)
    {
        (void)url;
        return false;
    }
    // Shows the items selected in the desktop's file viewer.
    virtual void reveal(const std::vector<QUrl>& urls) = 0;
    // Shows the items in the preview window, at the first one.
    virtual void preview(const std::vector<QUrl>& urls) = 0;
};

// Starts a terminal whose working folder is the given folder.
class TerminalLauncher {
public:
    virtual ~TerminalLauncher() = default;
    // False when no terminal program is installed.
    virtual bool available() const = 0;
    // Nothing on success, else the description of the failure.
    virtual std::optional<QString> start(const QString& folderPath) = 0;
};

// The general pasteboard with a change counter of ours, raised on every
// change, also by other programs.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual int changeCount() const = 0;
    // Clears the pasteboard and writes file URLs, marked as cut (to be moved
    // by the paste) or copied.
    virtual void writeUrls(const std::vector<QUrl>& urls, bool cut) = 0;
    // True when the file URLs on the pasteboard were marked as cut.
    virtual bool holdsCut() const = 0;
    // Clears the pasteboard and writes plain text.
    virtual void writeText(const QString& text) = 0;
    // The file URLs on the pasteboard, in order; anything else is ignored.
    virtual std::vector<QUrl> fileUrls() const = 0;
};

// The text field being edited, if any: the edit commands hand over to it.
class TextEditing {
public:
    enum class Action {
        undo,
        copy,
        cut,
        paste,
        selectAll,
        redo
    };
    virtual ~TextEditing() = default;
    // True while a text field of the key window has the keyboard focus.
    virtual bool isEditing() const = 0;
    // Sends the standard action to that field.
    virtual void send(Action action) = 0;
};

// The set a window model is built with. Missing members do nothing: no
// answer (a question counts as cancelled), no pasteboard content.
struct WindowServices {
    std::shared_ptr<WindowDialogs> dialogs;
    std::shared_ptr<DesktopLauncher> desktop;
    std::shared_ptr<TerminalLauncher> terminal;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<TextEditing> textEditing;
};

} // namespace tarnwick::model
