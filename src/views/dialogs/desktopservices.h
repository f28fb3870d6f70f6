#pragma once
// The real window services of a desktop session: Qt message boxes, the name
// prompt and file dialogs as window-modal sheets that answer through their
// callbacks, the system clipboard with a change counter of ours, the
// desktop's default applications, and the text field that has the keyboard
// focus.
//
// Main thread; every object belongs to one window (its `parent`), which must
// outlive the calls it answers.

#include "model/window/windowservices.h"

#include <QDialog>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tarnwick::views {

class WidgetDialogs : public model::WindowDialogs {
public:
    explicit WidgetDialogs(QWidget* window);
    void alert(const QString& title, const QString& message, std::function<void()> dismissed) override;
    void ask(const model::Question& question, std::function<void(int)> answer) override;
    void promptName(const QString& title, const QString& value, const QString& action,
        std::function<void(std::optional<QString>)> answer) override;
    void choose(const QString& title, bool folders, const std::optional<QUrl>& start,
        std::function<void(std::optional<QUrl>)> answer) override;
    void chooseFolders(const QString& title, std::function<void(std::optional<std::vector<QUrl>>)> answer) override;
    void chooseItem(const QString& action, std::function<void(std::optional<QUrl>)> answer) override;
    // Starts in the user's home folder.
    void chooseItems(const QString& action, std::function<void(std::optional<std::vector<QUrl>>)> answer) override;
    void chooseImages(std::function<void(std::optional<std::vector<QUrl>>)> answer) override;
    void chooseApplication(const QString& title, const std::vector<platform::DesktopApplication>& applications,
        std::function<void(std::optional<platform::DesktopApplication>)> answer) override;
    void chooseSaveFile(const QString& proposedName, std::function<void(std::optional<QUrl>)> answer) override;

    // Gives the keyboard to the window's items when a dialog closed and the
    // widget that had the keyboard before it is gone.
    std::function<void()> refocus;

private:
    // Opens a window-modal dialog; once it closed, the keyboard goes back
    // where it was unless another dialog or widget of the window took it.
    void present(QDialog* dialog);

    QPointer<QWidget> m_window;
};

// Documents go to their default application through the desktop; the file
// is never executed by us. Reveal and preview are handed to the program's
// own hooks when set.
class DesktopOpener : public model::DesktopLauncher {
public:
    bool openDocument(const QUrl& url) override;
    // The default application of plain text, started through "gio launch"
    // with the file: never the desktop's opener, which may run the file.
    bool openAsText(const QUrl& url) override;
    void reveal(const std::vector<QUrl>& urls) override;
    void preview(const std::vector<QUrl>& urls) override;

    std::function<void(const std::vector<QUrl>&)> revealHook;
    std::function<void(const std::vector<QUrl>&)> previewHook;
};

// The clipboard as file URLs ("text/uri-list", with
// "x-special/gnome-copied-files" saying copy or cut) or plain text. The
// change count rises on every change, by us or by another program.
class SystemPasteboard : public QObject, public model::Pasteboard {
    Q_OBJECT
public:
    SystemPasteboard();
    int changeCount() const override { return m_changes; }
    void writeUrls(const std::vector<QUrl>& urls, bool cut) override;
    void writeText(const QString& text) override;
    std::vector<QUrl> fileUrls() const override;
    bool holdsCut() const override;

private:
    void write(QMimeData* data);

    int m_changes = 0;
    // What we wrote last, while the clipboard holds it.
    const QMimeData* m_written = nullptr;
};

// The focused line edit, text edit, editable combo box or spin box.
class FocusedTextField : public model::TextEditing {
public:
    bool isEditing() const override;
    void send(Action action) override;
};

} // namespace tarnwick::views
