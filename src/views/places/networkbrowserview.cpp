/*
 * Lets the user enter a server account, connect, and then work with the server's files in the same
 * pane. The session held by the browser is the one source of truth: edits in the form go into it,
 * its changed signal calls redraw, and redraw copies the state back into the widgets. Buttons hand
 * their commands to the browser and change no widget themselves. Since data runs both ways, each
 * form control needs some way to keep redraw's own writes from counting as user input. The browser
 * has to exist before the widgets are built, because the form takes its session reference while
 * building.
 */
#include "views/look/divider.h"
#include "views/places/networkbrowserview.h"

#include "views/files/filedrag.h"

#include "model/window/mainpageviewmodel.h"
#include "model/remote/networkbrowser.h"
#include "remote/connectionstore.h"
#include "model/remote/networkbrowsersession.h"
#include "model/pane/paneviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/dialogs/plainmessage.h"
#include "views/preview/quicklookview.h"
#include "views/look/visiblename.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::views {

using model::RemoteProtocol;

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Makes a small, wrapping label at 0.85 of the default size, so 13 points become 11.05. The
// "caption" property is the mark by which changeEvent finds these labels and tones their colour
// down; a label without it keeps the normal text colour.
QLabel* caption(const QString& english, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setPlainText(label, text(english));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setProperty("caption", true);
    return label;
}

// The English text becomes the translated placeholder, while the name is the object name and stays
// untranslated.
QLineEdit* field(const QString& english, const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(text(english));
    return edit;
}

// Writes a typed value into the field without moving the caret of a field
// being edited.
void showValue(QLineEdit* edit, const QString& value)
{
    // An unconditional setText would also drop the field's undo history, and redraw comes through
    // here on each session change, including those caused by typing.
    if (edit->text() != value)
        edit->setText(value);
}

} // namespace

// Builds both pages, then the working bar and the message area, and only then attaches the
// browser. Redraw touches nearly all of these widgets without null checks, so nothing may trigger
// it before they exist.
NetworkBrowserView::NetworkBrowserView(
    model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane, QWidget* parent)
    : QWidget(parent)
    , m_window(&window)
    , m_pane(pane)
    , m_browser(std::make_unique<model::NetworkBrowser>(window, pane))
{
    setObjectName(QStringLiteral("serverBrowser"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The stack has to exist before buildForm runs, since the form's scroll area takes it as
    // parent.
    m_pages = new QStackedWidget(this);
    m_form = buildForm();
    m_pages->addWidget(m_form);
    m_connected = new QWidget(m_pages);
    auto* connectedColumn = new QVBoxLayout(m_connected);
    connectedColumn->setContentsMargins(0, 0, 0, 0);
    connectedColumn->setSpacing(0);
    m_filesHost = new QWidget(m_connected);
    (new QVBoxLayout(m_filesHost))->setContentsMargins(0, 0, 0, 0);
    connectedColumn->addWidget(m_filesHost, 1);
    // Starts without a URL; redraw supplies one when the session has a preview and hides the strip
    // otherwise.
    m_preview = new QuickLookView(QUrl(), m_connected);
    m_preview->setObjectName(QStringLiteral("serverPreview"));
    m_preview->setFixedHeight(220);
    connectedColumn->addWidget(m_preview);
    m_pages->addWidget(m_connected);
    column->addWidget(m_pages, 1);

    // The bar and the message area are in the outer column, not on a stack page, so switching
    // between form and files leaves them in place.
    m_working = new QWidget(this);
    m_working->setObjectName(QStringLiteral("serverWorking"));
    auto* working = new QHBoxLayout(m_working);
    working->setContentsMargins(12, 6, 12, 6);
    auto* spinner = new QProgressBar(m_working);
    // An empty range turns the bar into a busy indicator, as no progress figure is available.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    working->addWidget(spinner);
    working->addWidget(new QLabel(text(QStringLiteral("Working…")), m_working));
    working->addStretch(1);
    auto* cancel = new QPushButton(text(QStringLiteral("Cancel")), m_working);
    cancel->setObjectName(QStringLiteral("serverCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { m_browser->cancel(); });
    working->addWidget(cancel);
    column->addWidget(m_working);

    m_messageArea = new QScrollArea(this);
    m_messageArea->setFrameShape(QFrame::NoFrame);
    m_messageArea->setWidgetResizable(true);
    // Caps the height so that a long message scrolls inside its area and doesn't push the pages
    // away.
    m_messageArea->setMaximumHeight(65);
    m_message = new QLabel(m_messageArea);
    m_message->setObjectName(QStringLiteral("serverMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setContentsMargins(20, 4, 20, 4);
    QFont small = m_message->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_message->setFont(small);
    m_messageArea->setWidget(m_message);
    column->addWidget(m_messageArea);

    // Connected before attach, so a change made while attaching already reaches redraw. The direct
    // call to redraw after it covers the case where attaching changes nothing and no signal comes.
    connect(&m_browser->session(), &model::NetworkBrowserSession::changed, this, &NetworkBrowserView::redraw);
    m_browser->attach();
    redraw();
    // Captions get their toned colour in changeEvent alone, so a palette change is played once by
    // hand. It has to follow the building of the form, because the handler looks for labels that
    // already exist.
    QEvent tone(QEvent::PaletteChange);
    changeEvent(&tone);
}

// Members are destroyed before QWidget deletes the child widgets, so a late signal would run
// redraw on a browser that is already gone. The connection is cut here while everything is still
// alive.
NetworkBrowserView::~NetworkBrowserView()
{
    // The file area inside may still change the session while it goes.
    disconnect(&m_browser->session(), nullptr, this, nullptr);
}

// Builds the connect page and returns its scroll area for the caller to add to the stack. The
// slots below keep a reference to the session, not a copy, so it has to remain the same object as
// long as the form's controls can emit.
QWidget* NetworkBrowserView::buildForm()
{
    auto* scroll = new QScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("serverForm"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    m_savedRow = new QWidget(page);
    auto* savedRow = new QHBoxLayout(m_savedRow);
    savedRow->setContentsMargins(0, 0, 0, 0);
    m_saved = new QToolButton(m_savedRow);
    m_saved->setObjectName(QStringLiteral("savedConnections"));
    m_saved->setText(text(QStringLiteral("Saved connections")));
    m_saved->setPopupMode(QToolButton::InstantPopup);
    m_saved->setFixedWidth(200);
    m_saved->setMenu(new QMenu(m_saved));
    // The menu is filled each time it opens, so it follows the saved list without a rebuild on
    // each session change.
    connect(m_saved->menu(), &QMenu::aboutToShow, this, &NetworkBrowserView::fillSavedMenu);
    savedRow->addWidget(m_saved);
    m_forget = new QPushButton(text(QStringLiteral("Forget saved")), m_savedRow);
    m_forget->setObjectName(QStringLiteral("forgetSaved"));
    connect(m_forget, &QPushButton::clicked, this, [this] { m_browser->forgetSaved(); });
    savedRow->addWidget(m_forget);
    savedRow->addStretch(1);
    column->addWidget(m_savedRow);

    model::NetworkBrowserSession& session = m_browser->session();
    // Turns a one-field setter into a slot for typed text. The slot copies the connection as it is
    // at the moment of typing, changes one member and sets the whole back, so typing a host keeps
    // the name, user and port entered before. Copying while building the form would bring back
    // stale values.
    const auto edit = [&session](auto change) {
        return [&session, change](const QString& typed) {
            model::RemoteConnection connection = session.connection();
            change(connection, typed);
            session.setConnection(connection);
        };
    };

    // Each field carries a label of its own: a filled field shows no
    // placeholder, and the form must still say which field is which.
    QList<QLabel*> labels;
    // Expects a field already created with the card as its parent, since the label takes the same
    // parent. The buddy link ties label and field together for keyboard focus and accessibility.
    // The label is also collected for the common width set further down.
    const auto labelled = [&labels](QFormLayout* rows, const QString& english, QWidget* field) {
        auto* label = new QLabel(text(english), field->parentWidget());
        label->setBuddy(field);
        rows->addRow(label, field);
        labels.append(label);
    };
    // Line edits grow with the card, while controls with a fixed size policy or fixed width, such
    // as the protocol box and the port, keep their size.
    const auto formRows = [](QWidget* card) {
        auto* rows = new QFormLayout(card);
        rows->setVerticalSpacing(12);
        rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        rows->setLabelAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        return rows;
    };

    auto* account = new DialogCard(page);
    QFormLayout* first = formRows(account);
    m_protocol = new QComboBox(account);
    m_protocol->setObjectName(QStringLiteral("serverProtocol"));
    // The protocol travels as item data, not as the row index: redraw finds the row with findData
    // and the slot reads the data back. The entries can therefore be reordered without changing
    // what is chosen.
    m_protocol->addItem(text(QStringLiteral("FTP")), int(RemoteProtocol::ftp));
    m_protocol->addItem(text(QStringLiteral("FTP over TLS")), int(RemoteProtocol::ftps));
    m_protocol->addItem(text(QStringLiteral("SFTP (SSH)")), int(RemoteProtocol::sftp));
    m_protocol->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The activated signal comes from a user's choice and not from setCurrentIndex, so redraw can
    // set the row without sending the protocol back. The choice goes through the browser, unlike
    // the text fields, which write to the session directly.
    connect(m_protocol, &QComboBox::activated, this,
        [this](int index) { m_browser->setProtocol(RemoteProtocol(m_protocol->itemData(index).toInt())); });
    labelled(first, QStringLiteral("Protocol"), m_protocol);
    m_name = field(QStringLiteral("Name"), QStringLiteral("serverName"), account);
    // The textEdited signal is silent when setText is called, so values written by redraw don't
    // come back as edits. The other line edits of the form rely on this too.
    connect(m_name, &QLineEdit::textEdited, this, edit([](auto& c, const QString& t) { c.name = t; }));
    labelled(first, QStringLiteral("Name"), m_name);
    m_host = field(QStringLiteral("Server"), QStringLiteral("serverHost"), account);
    connect(m_host, &QLineEdit::textEdited, this, edit([](auto& c, const QString& t) { c.host = t; }));
    labelled(first, QStringLiteral("Server"), m_host);
    m_port = new QSpinBox(account);
    m_port->setObjectName(QStringLiteral("serverPort"));
    m_port->setRange(0, 65535);
    m_port->setGroupSeparatorShown(false);
    m_port->setFixedWidth(90);
    // Unlike textEdited, valueChanged also fires when redraw calls setValue, so the comparison has
    // to stop the echo. If the session's port becomes 22, redraw sets 22, this slot finds 22 on
    // both sides and returns.
    connect(m_port, &QSpinBox::valueChanged, this, [&session](int port) {
        if (session.connection().port == port)
            return;
        model::RemoteConnection connection = session.connection();
        connection.port = port;
        session.setConnection(connection);
    });
    labelled(first, QStringLiteral("Port"), m_port);
    column->addWidget(account);

    auto* login = new DialogCard(page);
    QFormLayout* second = formRows(login);
    m_user = field(QStringLiteral("Username"), QStringLiteral("serverUser"), login);
    connect(m_user, &QLineEdit::textEdited, this, edit([](auto& c, const QString& t) { c.username = t; }));
    labelled(second, QStringLiteral("Username"), m_user);
    m_password = new QLineEdit(login);
    m_password->setObjectName(QStringLiteral("serverPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    // The password goes to the session by its own setter and never into the connection copy that
    // the other fields pass around.
    connect(m_password, &QLineEdit::textEdited, this, [&session](const QString& typed) { session.setPassword(typed); });
    labelled(second, QStringLiteral("Password"), m_password);
    m_remember = new QCheckBox(text(QStringLiteral("Remember password in Keychain")), login);
    m_remember->setObjectName(QStringLiteral("serverRemember"));
    // The toggled signal fires for setChecked as well, so a value the session already holds is not
    // written again.
    connect(m_remember, &QCheckBox::toggled, this, [&session](bool on) {
        if (session.remember() != on)
            session.setRemember(on);
    });
    second->addRow(QString(), m_remember);
    // This note and the fingerprint button are rows of their own, which redraw shows for SFTP and
    // hides for the other protocols.
    m_sshNote
        = caption(QStringLiteral("Uses SSH keys or the password above. Host-key verification remains enabled."), login);
    second->addRow(QString(), m_sshNote);
    m_review = new QPushButton(text(QStringLiteral("Review server fingerprint…")), login);
    m_review->setObjectName(QStringLiteral("serverReview"));
    m_review->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_review, &QPushButton::clicked, this, [this] { m_browser->reviewHost(); });
    second->addRow(QString(), m_review);
    m_start = field(QStringLiteral("Start folder"), QStringLiteral("serverStart"), login);
    connect(m_start, &QLineEdit::textEdited, this, edit([](auto& c, const QString& t) { c.initialPath = t; }));
    labelled(second, QStringLiteral("Start folder"), m_start);
    column->addWidget(login);
    // Both cards' fields start at one edge.
    int labelWidth = 0;
    // The two cards have separate form layouts, each sizing its own label column. Taking the
    // widest hint and setting it as the minimum for all lines them up: widths of 55, 70 and 90 all
    // become 90. Measuring instead of fixing a number keeps this right for translated labels.
    for (QLabel* label : labels)
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : labels)
        label->setMinimumWidth(labelWidth);

    auto* connectRow = new QHBoxLayout;
    connectRow->addStretch(1);
    m_connect = new DialogButton(QStringLiteral("Connect"), DialogButton::Role::primary, page);
    m_connect->setObjectName(QStringLiteral("serverConnect"));
    connect(m_connect, &QPushButton::clicked, this, [this] { m_browser->connectToServer(); });
    connectRow->addWidget(m_connect);
    column->addLayout(connectRow);

    auto* line = divider(page);
    column->addSpacing(8);
    column->addWidget(line);
    column->addSpacing(8);

    auto* shareRow = new QHBoxLayout;
    m_share = field(QStringLiteral("SMB, AFP, or WebDAV share"), QStringLiteral("serverShare"), page);
    connect(m_share, &QLineEdit::textEdited, this, [&session](const QString& typed) { session.setShare(typed); });
    shareRow->addWidget(m_share, 1);
    auto* mount = new QPushButton(text(QStringLiteral("Mount share…")), page);
    mount->setObjectName(QStringLiteral("serverMount"));
    connect(mount, &QPushButton::clicked, this, [this] { m_browser->mountShare(); });
    shareRow->addWidget(mount);
    column->addLayout(shareRow);
    column->addWidget(caption(QStringLiteral("Cloud providers installed on this Mac appear in the sidebar through "
                                             "their native File Provider folders."),
        page));
    column->addStretch(1);
    // The page is handed over once its layout is complete, because the scroll area sizes its
    // widget from that layout.
    scroll->setWidget(page);
    return scroll;
}

// Runs just before the menu opens. Clearing it first deletes the actions of the last opening
// together with their connections, so entries neither pile up nor point to old accounts.
void NetworkBrowserView::fillSavedMenu()
{
    QMenu* menu = m_saved->menu();
    menu->clear();
    for (const model::RemoteConnection& saved : m_browser->savedConnections()) {
        // Names and hosts come from the user or a server: plain visible text.
        // Two accounts on one host differ in user or port.
        const QString address = remote::accountAddress(saved);
        // An entry without a name shows the address alone; one named "Work" shows "Work
        // (address)".
        const QString title = saved.name.isEmpty() ? address : saved.name + QStringLiteral(" (") + address + u')';
        // A single ampersand in an action's text marks a shortcut letter and disappears, so "A&B"
        // is passed as "A&&B" to be shown as typed.
        QAction* action = menu->addAction(visibleName(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The entry is captured by value, because the action fires after this loop and its
        // reference are gone.
        connect(action, &QAction::triggered, this, [this, saved] { m_browser->choose(saved); });
    }
}

// Reads the page really on top, which follows the session's connected state from one redraw to the
// next.
bool NetworkBrowserView::showsForm() const
{
    return m_pages->currentWidget() == m_form;
}

// Adding the widget to the layout also moves it under the files host, so a second call with the
// same widget returns early. Changing a widget's parent hides it, hence the explicit show.
void NetworkBrowserView::embedFiles(QWidget* files)
{
    if (files->parentWidget() == m_filesHost)
        return;
    m_filesHost->layout()->addWidget(files);
    files->show();
}

// Brings each control in line with the session and can be called at any time. Fields are compared
// before writing, or use signals that stay silent or are filtered, so a redraw doesn't change the
// session it reads.
void NetworkBrowserView::redraw()
{
    const model::NetworkBrowserSession& session = m_browser->session();
    const model::RemoteConnection& connection = session.connection();
    m_pages->setCurrentWidget(session.connected() ? m_connected : m_form);

    m_savedRow->setVisible(!m_browser->savedConnections().empty());
    m_forget->setEnabled(m_browser->canForget());
    const int protocol = m_protocol->findData(int(connection.kind));
    if (m_protocol->currentIndex() != protocol)
        m_protocol->setCurrentIndex(protocol);
    showValue(m_name, connection.name);
    showValue(m_host, connection.host);
    if (m_port->value() != connection.port)
        m_port->setValue(int(connection.port));
    showValue(m_user, connection.username);
    showValue(m_password, session.password());
    m_remember->setChecked(session.remember());
    const bool ssh = connection.kind == RemoteProtocol::sftp;
    m_password->setPlaceholderText(
        text(ssh ? QStringLiteral("Password / key passphrase (optional)") : QStringLiteral("Password")));
    // Hiding the whole row also removes its spacing, which hiding only the widget inside would not
    // reliably do. The button's parent is the login card, so its layout is the form that holds
    // both rows.
    if (auto* rows = qobject_cast<QFormLayout*>(m_review->parentWidget()->layout())) {
        rows->setRowVisible(m_sshNote, ssh);
        rows->setRowVisible(m_review, ssh);
    }
    m_review->setEnabled(!session.busy() && !connection.host.isEmpty());
    showValue(m_start, connection.initialPath);
    m_connect->setEnabled(m_browser->canConnect());
    showValue(m_share, session.share());

    // The strip needs both a connection and a preview. When the preview goes away the old URL is
    // left in place, since the strip is hidden then.
    m_preview->setVisible(session.connected() && session.preview().has_value());
    if (session.preview())
        m_preview->setUrl(*session.preview());
    m_working->setVisible(session.busy());
    m_messageArea->setVisible(!session.message().isEmpty());
    // The message is translated first and made visible text afterwards, so the lookup sees the
    // original wording. It is set as plain text, so markup in it is shown, not interpreted.
    setPlainText(m_message, visibleText(text(session.message())));
}

// The colour comes from the view's own palette and the alpha is set, not multiplied, so repeated
// events don't fade the captions further. Changing a label's palette sends the event to that label
// and not to this view, so the handler doesn't call itself.
void NetworkBrowserView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Secondary text: the text colour, toned down, legible in both looks.
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.6f);
        for (QLabel* label : findChildren<QLabel*>()) {
            if (!label->property("caption").toBool())
                continue;
            QPalette tone = label->palette();
            tone.setColor(QPalette::WindowText, secondary);
            label->setPalette(tone);
        }
    }
    QWidget::changeEvent(event);
}

bool NetworkBrowserView::acceptsFilesOf(const QMimeData* data) const
{
    // Items of this very pane dropped back onto it stay where they are.
    return FileDrag::carriesFiles(data) && !FileDrag::promisesItemsOf(data, m_pane->id());
}

// A drag not accepted here brings no drop event to this view, so files are refused while the form
// is shown or a command is running.
void NetworkBrowserView::dragEnterEvent(QDragEnterEvent* event)
{
    const model::NetworkBrowserSession& session = m_browser->session();
    if (session.connected() && !session.busy() && acceptsFilesOf(event->mimeData()))
        event->acceptProposedAction();
}

// The mime check comes first, so the pane's own items never reach the browser. The event is
// accepted only if the browser takes the files, and a refusal is passed on to the drag source as
// an ignored drop.
void NetworkBrowserView::dropEvent(QDropEvent* event)
{
    if (acceptsFilesOf(event->mimeData()) && m_browser->drop(FileDrag::fileUrls(event->mimeData(), true)))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace tarnwick::views
