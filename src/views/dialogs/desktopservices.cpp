/*
 * Carries out a window's requests for dialogs, for opening files, for the clipboard and for
 * editing commands with Qt's widgets. The dialog methods share one pattern: make a dialog that
 * deletes itself on close, connect its finished signal to the caller's callback, then call
 * present, which returns without waiting. The callback is connected before present adds its own
 * handler, so the answer runs before the keyboard focus is restored. The clipboard class counts
 * changes, its own writes included, and the text field class looks up the focused widget afresh on
 * each call.
 */
#include "views/dialogs/desktopservices.h"

#include "platform/desktopapplications.h"
#include "platform/launcher.h"
#include "shared/namecomponent.h"
#include "views/dialogs/applicationchooser.h"
#include "views/dialogs/plainmessage.h"
#include "views/dialogs/textprompt.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTextEdit>

namespace tarnwick::views {

namespace {

const QString copiedFilesType = QStringLiteral("x-special/gnome-copied-files");
// The cut mark of KDE's file managers ("1" for cut).
const QString cutSelectionType = QStringLiteral("application/x-kde-cutselection");

// Finds the line edit that takes the typing, directly or inside a combo box or spin box. Those
// boxes hold the focus on behalf of their inner field, so the focused widget is the box and the
// field has to be fetched from it. A read-only line edit or a combo box that cannot be edited
// gives null.
QLineEdit* focusedLineEdit()
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return line->isReadOnly() ? nullptr : line;
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    // The spin box keeps its line edit accessor protected, so the field is found as a child
    // instead.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus))
        return spin->findChild<QLineEdit*>();
    return nullptr;
}

// An open panel that confirms a highlighted folder as the choice instead of
// entering it; double-clicking a folder still enters it. With `several`, every
// highlighted file and folder is the choice.
class ItemPanel : public QFileDialog {
public:
    ItemPanel(QWidget* parent, const QString& action, bool several = false)
        : QFileDialog(parent, action)
        , m_several(several)
    {
        // Set before the lookups below, which find child widgets of Qt's own dialog by object
        // name; a desktop's native panel has no such widgets.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        setLabelText(QFileDialog::Accept, action);
        // Connected directly, not queued, so that m_current is up to date when accept reads it.
        connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { m_current = path; });
        // The panel renames its button "Open" whenever a folder is
        // highlighted, whatever label it was given; here a folder is chosen,
        // not entered. Queued: after the panel's own update.
        const auto keepLabel = [this, action] {
            if (auto* box = findChild<QDialogButtonBox*>())
                for (QAbstractButton* button : box->buttons())
                    if (box->buttonRole(button) == QDialogButtonBox::AcceptRole && button->text() != action)
                        button->setText(action);
        };
        connect(this, &QFileDialog::currentChanged, this, keepLabel, Qt::QueuedConnection);
        connect(this, &QFileDialog::directoryEntered, this, keepLabel, Qt::QueuedConnection);
        // These object names are internal to Qt's dialog. Where a lookup finds nothing, that
        // trigger is left out and the others still keep the label.
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(name, &QLineEdit::textChanged, this, keepLabel, Qt::QueuedConnection);
        for (const char* view : {"listView", "treeView"})
            if (auto* list = findChild<QAbstractItemView*>(QString::fromLatin1(view)); list && list->selectionModel())
                connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, keepLabel,
                    Qt::QueuedConnection);
    }
    std::optional<QUrl> chosen() const { return m_chosen; }
    std::optional<std::vector<QUrl>> chosenAll() const { return m_chosenAll; }

    void accept() override
    {
        if (m_several) {
            // The panel's own answer names the highlighted folders too, but
            // its accept would enter the first of them.
            const auto urls = selectedUrls();
            const bool present = std::all_of(urls.begin(), urls.end(),
                [](const QUrl& url) { return url.isLocalFile() && QFileInfo::exists(url.toLocalFile()); });
            // The test for an empty list is needed because all_of is true when there is nothing to
            // check. Empty, missing or non-local choices are left to the panel's own accept, and
            // m_chosenAll stays unset.
            if (urls.isEmpty() || !present)
                return QFileDialog::accept();
            m_chosenAll.emplace(urls.begin(), urls.end());
            QDialog::accept();
            return;
        }
        // Calling QDialog::accept closes the panel with the folder as the answer, passing over
        // QFileDialog::accept, which would enter the folder.
        if (!m_current.isEmpty() && QFileInfo(m_current).isDir()) {
            m_chosen = QUrl::fromLocalFile(m_current);
            QDialog::accept();
            return;
        }
        // The choice is stored before the panel's accept, because that call can close the dialog
        // and emit finished, whose handler reads chosen. If the panel refuses and stays open, the
        // next attempt stores its own choice.
        const auto urls = selectedUrls();
        if (!urls.isEmpty())
            m_chosen = urls.front();
        QFileDialog::accept();
    }

private:
    bool m_several = false;
    QString m_current;
    std::optional<QUrl> m_chosen;
    std::optional<std::vector<QUrl>> m_chosenAll;
};

} // namespace

namespace {

// A panel that answers with one URL: the first chosen, or nothing when it
// was cancelled.
void answerFirstUrl(QFileDialog* dialog, std::function<void(std::optional<QUrl>)> answer)
{
    // The selection is read inside the handler, while the dialog still exists: deletion on close
    // waits for the event loop. The dialog is also the context of the connection, so the handler
    // goes away with it.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const auto urls = dialog->selectedUrls();
        // The result is tested first because a cancelled panel can still report a selection.
        answer(result == QDialog::Accepted && !urls.isEmpty() ? std::optional(urls.front()) : std::nullopt);
    });
}

// A panel that answers with every URL chosen, or nothing when it was
// cancelled.
void answerAllUrls(QFileDialog* dialog, std::function<void(std::optional<std::vector<QUrl>>)> answer)
{
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        if (result != QDialog::Accepted)
            return answer(std::nullopt);
        const auto urls = dialog->selectedUrls();
        answer(std::vector<QUrl>(urls.begin(), urls.end()));
    });
}

} // namespace

WidgetDialogs::WidgetDialogs(QWidget* window)
    : m_window(window)
{
}

void WidgetDialogs::present(QDialog* dialog)
{
    // Taken before the dialog opens and moves the focus. It is a guarded pointer because the
    // widget may be deleted while the dialog is open or by the answer itself.
    const QPointer<QWidget> had = QApplication::focusWidget();
    // The handler holds copies of the window pointer and of refocus, not this object, so a refocus
    // set after this point applies to later dialogs only.
    QObject::connect(dialog, &QDialog::finished, dialog, [window = m_window, had, refocus = refocus] {
        if (!window)
            return;
        // After the dialog has gone and its answer has run. Without a window
        // manager the keyboard may go nowhere (to whatever lies under the
        // pointer) until a click; whatever of ours took it is left alone.
        QTimer::singleShot(0, window.data(), [window, had, refocus] {
            // If the answer opened another dialog, that one is the active modal widget and the
            // focus is left to it.
            if (!window || !window->isVisible() || QApplication::activeModalWidget() || QApplication::focusWidget())
                return;
            window->activateWindow();
            // The window is compared separately because isAncestorOf does not count a widget as
            // its own ancestor. A widget that is gone, hidden or in another window does not get
            // the focus back, and refocus decides instead.
            if (had && had->isVisible() && (had == window || window->isAncestorOf(had)))
                had->setFocus(Qt::OtherFocusReason);
            else if (refocus)
                refocus();
        });
    });
    dialog->open();
}

void WidgetDialogs::alert(const QString& title, const QString& message, std::function<void()> dismissed)
{
    auto* box = plainMessageBox(title, message, m_window);
    box->addButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Runs however the box was closed, by the button, Escape or the window frame. The callback is
    // called without a check, so it must hold a function.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed] { dismissed(); });
    present(box);
}

void WidgetDialogs::ask(const model::Question& question, std::function<void(int)> answer)
{
    auto* box = plainMessageBox(question.message, question.informative, m_window);
    // Kept in the order of question.buttons, so that a button's position here is the index to
    // answer with.
    std::vector<QAbstractButton*> buttons;
    for (int n = 0; n < question.buttons.size(); ++n) {
        auto* button = box->addButton(question.buttons[n], QMessageBox::ActionRole);
        buttons.push_back(button);
        if (n == question.defaultButton)
            box->setDefaultButton(button);
        // Closing the box or pressing Escape then counts as a click on this button, so the caller
        // receives cancelButton.
        if (n == question.cancelButton)
            box->setEscapeButton(button);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer] {
        // The number that finished carries has no fixed meaning for custom buttons, so the clicked
        // button is looked up instead. With the buttons Keep and Replace and cancelButton 0,
        // clicking Replace answers 1 and Escape answers 0; -1 means that none of the listed
        // buttons was clicked.
        const auto found = std::find(buttons.begin(), buttons.end(), box->clickedButton());
        answer(found == buttons.end() ? -1 : int(found - buttons.begin()));
    });
    present(box);
}

void WidgetDialogs::promptName(const QString& title, const QString& value, const QString& action,
    std::function<void(std::optional<QString>)> answer)
{
    // Every name asked for here becomes one path component: the prompt
    // refuses anything else and stays open.
    auto* prompt = new TextPrompt(title, value, action, m_window, &shared::nameComponentProblem);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
    // The result code is not looked at here: whatever the prompt's answer returns goes to the
    // caller, after a cancel too.
    QObject::connect(prompt, &QDialog::finished, prompt, [prompt, answer] { answer(prompt->answer()); });
    present(prompt);
}

void WidgetDialogs::choose(const QString& title, bool folders, const std::optional<QUrl>& start,
    std::function<void(std::optional<QUrl>)> answer)
{
    auto* dialog = new QFileDialog(m_window, title);
    dialog->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    // In folder mode the title doubles as the label of the accept button.
    if (folders) {
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setLabelText(QFileDialog::Accept, title);
    }
    // With no start, or one that is not local, the dialog keeps its own starting place.
    if (start && start->isLocalFile())
        dialog->setDirectoryUrl(*start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    answerFirstUrl(dialog, std::move(answer));
    present(dialog);
}

void WidgetDialogs::chooseSaveFile(const QString& proposedName, std::function<void(std::optional<QUrl>)> answer)
{
    auto* dialog = new QFileDialog(m_window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user name a file that does not exist yet. Nothing is written here; the caller gets
    // a URL and does the saving.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(proposedName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    answerFirstUrl(dialog, std::move(answer));
    present(dialog);
}

void WidgetDialogs::chooseFolders(const QString& title, std::function<void(std::optional<std::vector<QUrl>>)> answer)
{
    auto* dialog = new QFileDialog(m_window, title);
    dialog->setFileMode(QFileDialog::Directory);
    // The desktop's own panels choose one folder at most; ours lists let
    // several rows be selected and hand them all over.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Comes after setFileMode, which puts the views in single selection for folder mode, and after
    // the option above, since these views belong to Qt's own dialog.
    for (const char* name : {"listView", "treeView"})
        if (auto* list = dialog->findChild<QAbstractItemView*>(QString::fromLatin1(name)))
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    answerAllUrls(dialog, std::move(answer));
    present(dialog);
}

void WidgetDialogs::chooseItem(const QString& action, std::function<void(std::optional<QUrl>)> answer)
{
    auto* dialog = new ItemPanel(m_window, action);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Asks the panel for its stored choice rather than using answerFirstUrl, because ItemPanel
    // settles in accept whether a highlighted folder or a file was meant.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        answer(result == QDialog::Accepted ? dialog->chosen() : std::nullopt);
    });
    present(dialog);
}

void WidgetDialogs::chooseItems(const QString& action, std::function<void(std::optional<std::vector<QUrl>>)> answer)
{
    auto* dialog = new ItemPanel(m_window, action, true);
    // Set here because ItemPanel is given no folder and would otherwise start wherever QFileDialog
    // does.
    dialog->setDirectory(QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        answer(result == QDialog::Accepted ? dialog->chosenAll() : std::nullopt);
    });
    present(dialog);
}

void WidgetDialogs::chooseImages(std::function<void(std::optional<std::vector<QUrl>>)> answer)
{
    auto* dialog = new QFileDialog(m_window);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // One filter of every picture type we read, so that nothing else is offered.
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    // With png and jpg as the supported formats the filter reads: Images (*.png *.jpg).
    dialog->setNameFilter(QStringLiteral("Images (") + patterns.join(u' ') + u')');
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    answerAllUrls(dialog, std::move(answer));
    present(dialog);
}

void WidgetDialogs::chooseApplication(const QString& title, const std::vector<platform::DesktopApplication>& applications,
    std::function<void(std::optional<platform::DesktopApplication>)> answer)
{
    // The chooser takes its own copy of the list, so the caller's vector need not outlive this
    // call even though the answer comes later.
    auto* chooser = new ApplicationChooser(title, applications, m_window);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    QObject::connect(chooser, &QDialog::finished, chooser, [chooser, answer] { answer(chooser->answer()); });
    present(chooser);
}

bool DesktopOpener::openDocument(const QUrl& url)
{
    // Anything but a local file is refused before the desktop sees it. True means that the desktop
    // took the request, not that the document was shown.
    return url.isLocalFile() && QDesktopServices::openUrl(url);
}

bool DesktopOpener::openAsText(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    // The text editor is started with the file through its desktop entry:
    // never the desktop's opener, which may run the file.
    const auto editor = platform::DesktopApplications::defaultFor(QStringLiteral("text/plain"));
    if (!editor)
        return false;
    // A failed launch arrives as an exception and becomes false, so the caller sees it in the same
    // way as a missing editor or a URL that is not local.
    try {
        platform::Launcher::system()->start(platform::DesktopApplications::launchCommand(*editor, {url}));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void DesktopOpener::reveal(const std::vector<QUrl>& urls)
{
    if (revealHook)
        revealHook(urls);
}

void DesktopOpener::preview(const std::vector<QUrl>& urls)
{
    if (previewHook)
        previewHook(urls);
}

SystemPasteboard::SystemPasteboard()
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        // Our own write was counted when it was made, whenever the platform
        // tells of it.
        if (m_written && QGuiApplication::clipboard()->mimeData() == m_written)
            return;
        // The clipboard now holds something else. The old pointer is forgotten because our data
        // object may be deleted by then, and a later one at the same address would pass for it.
        m_written = nullptr;
        ++m_changes;
    });
}

void SystemPasteboard::write(QMimeData* data)
{
    // The count and the pointer are set before the clipboard is, because dataChanged may be
    // emitted during setMimeData and its handler compares with m_written. From a count of 0, our
    // write makes 1 and its own signal adds nothing; a copy by another program then makes 2. The
    // clipboard takes ownership of the data, so m_written serves for comparing and must not be
    // deleted.
    ++m_changes;
    m_written = data;
    QGuiApplication::clipboard()->setMimeData(data);
}

void SystemPasteboard::writeUrls(const std::vector<QUrl>& urls, bool cut)
{
    auto* data = new QMimeData;
    QList<QUrl> list(urls.begin(), urls.end());
    data->setUrls(list);
    QByteArray copied = cut ? "cut" : "copy";
    for (const auto& url : urls)
        copied += '\n' + url.toEncoded();
    data->setData(copiedFilesType, copied);
    data->setData(cutSelectionType, cut ? "1" : "0");
    write(data);
}

void SystemPasteboard::writeText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    write(data);
}

std::vector<QUrl> SystemPasteboard::fileUrls() const
{
    std::vector<QUrl> urls;
    // The clipboard may have no data at all, which gives an empty list. Web links are dropped and
    // the local files keep their order.
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
        for (const auto& url : data->urls())
            if (url.isLocalFile())
                urls.push_back(url);
    return urls;
}

bool SystemPasteboard::holdsCut() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return false;
    const QByteArray mark = data->data(copiedFilesType);
    // Either mark is enough. The first must be the whole word cut, alone or followed by a newline,
    // so other text that begins with those letters does not count. A format the clipboard lacks
    // reads as an empty array and matches nothing.
    return mark == "cut" || mark.startsWith("cut\n") || data->data(cutSelectionType) == "1";
}

bool FocusedTextField::isEditing() const
{
    QWidget* focus = QApplication::focusWidget();
    return focusedLineEdit() || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
}

void FocusedTextField::send(Action action)
{
    // Generic because the three field classes have these methods under the same names but share no
    // base class that declares them.
    auto apply = [action](auto* field) {
        switch (action) {
        case Action::undo:
            field->undo();
            break;
        case Action::redo:
            field->redo();
            break;
        case Action::copy:
            field->copy();
            break;
        case Action::cut:
            field->cut();
            break;
        case Action::paste:
            field->paste();
            break;
        case Action::selectAll:
            field->selectAll();
            break;
        }
    };
    QWidget* focus = QApplication::focusWidget();
    // Tries the same kinds of field as isEditing. When none of them has the focus, the action is
    // dropped without a word.
    if (auto* line = focusedLineEdit())
        apply(line);
    else if (auto* text = qobject_cast<QTextEdit*>(focus))
        apply(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        apply(plain);
}

} // namespace tarnwick::views
