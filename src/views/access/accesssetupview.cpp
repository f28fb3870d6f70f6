/*
 * Builds the sheet's widgets in the view's constructor and afterwards only refreshes them from the
 * model. A click on a folder's button goes to the model, whose changed signal leads to update(),
 * which reads each folder's state and sets its button, busy bar and result text. Both closing
 * buttons run finish(), whose dismiss callback turns off the window model's flag.
 * AccessSetupSheet::follow() compares that flag with the overlay it holds and creates or removes
 * the overlay to match. While an overlay exists, focus that lands elsewhere in the host is brought
 * back to it.
 */
#include "views/look/divider.h"
#include "views/access/accesssetupview.h"

#include "model/access/accesssetupmodel.h"
#include "model/window/mainpageviewmodel.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/frame/shellview.h"
#include "views/look/explorerfont.h"
#include "views/look/look.h"
#include "views/look/symbollabel.h"
#include "views/look/tonelabel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Translates the text itself, so callers pass the English wording. Wrapping is on by default; a
// caller that wants a single line turns it off afterwards.
ToneLabel* note(const QString& english, ToneLabel::Tone tone, qreal size, QWidget* parent)
{
    auto* label = new ToneLabel(localized(english), tone, parent);
    label->setFont(ExplorerFont::font(size));
    label->setWordWrap(true);
    return label;
}

// A label with its symbol before it, in the headline font.
QWidget* heading(const QString& symbol, const QString& english, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolLabel(symbol, 16, box));
    auto* text = new QLabel(localized(english), box);
    text->setTextFormat(Qt::PlainText);
    text->setFont(ExplorerFont::font(13, QFont::DemiBold));
    row->addWidget(text);
    row->addStretch(1);
    return box;
}

} // namespace

AccessSetupView::AccessSetupView(platform::UserDefaults& defaults, std::shared_ptr<model::WindowDialogs> dialogs,
    std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_model(new model::AccessSetupModel(defaults, this))
    , m_dialogs(std::move(dialogs))
    , m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("accessSetup"));
    const QColor accent = Look::accent();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(14);
    auto* icon = new SymbolLabel(QStringLiteral("folder.badge.gearshape"), 32, this);
    icon->setObjectName(QStringLiteral("accessIcon"));
    icon->setColor(accent);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel(localized(QStringLiteral("Welcome to Vostrel")), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(ExplorerFont::font(23, QFont::DemiBold));
    titles->addWidget(title);
    titles->addWidget(note(QStringLiteral("Choose the file access you want to allow."), ToneLabel::Tone::secondary, 13, this));
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    // The body follows the width of the scroll area, so the wrapped notes break to fit it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* inside = new QVBoxLayout(body);
    inside->setContentsMargins(24, 24, 24, 24);
    inside->setSpacing(16);

    auto* card = new DialogCard(body);
    auto* folders = new QVBoxLayout(card);
    folders->setContentsMargins(12, 12, 12, 12);
    folders->setSpacing(12);
    folders->addWidget(heading(QStringLiteral("folder"), QStringLiteral("Your folders"), card));
    folders->addWidget(note(QStringLiteral("Check a folder to request access if macOS requires it. You can allow or "
                                           "deny each request."),
        ToneLabel::Tone::secondary, 12, card));
    // Each folder gets one line of name, busy bar, result and button. The last three are kept in
    // hashes under the untranslated name, the same key the model is asked with; the translated
    // name is for display only.
    for (const auto& folder : m_model->folders()) {
        auto* line = new QHBoxLayout;
        auto* name = new QLabel(localized(folder.name), card);
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name);
        line->addStretch(1);
        auto* busy = new QProgressBar(card);
        // An empty range makes the bar show activity without a percentage.
        busy->setRange(0, 0);
        busy->setFixedSize(60, 8);
        busy->setTextVisible(false);
        busy->hide();
        line->addWidget(busy);
        auto* result = note(QString(), ToneLabel::Tone::secondary, 11, card);
        result->setWordWrap(false);
        line->addWidget(result);
        auto* check = new DialogButton(QStringLiteral("Check access"), DialogButton::Role::secondary, card);
        // The name is copied into the handler because `folder` is gone once the loop has ended.
        // With the model as context, the connection ends when the model does.
        connect(check, &QPushButton::clicked, m_model, [model = m_model, name = folder.name] { model->check(name); });
        line->addWidget(check);
        folders->addLayout(line);
        m_checks.insert(folder.name, check);
        m_results.insert(folder.name, result);
        m_busy.insert(folder.name, busy);
    }
    auto* choose = new DialogButton(QStringLiteral("Choose another folder…"), DialogButton::Role::secondary, card);
    // The dialogs pointer may be null, and then the click does nothing.
    connect(choose, &QPushButton::clicked, this, [this] {
        if (m_dialogs)
            m_model->chooseFolder(*m_dialogs);
    });
    folders->addWidget(choose, 0, Qt::AlignLeft);
    m_selected = note(QString(), ToneLabel::Tone::secondary, 11, card);
    m_selected->setObjectName(QStringLiteral("selectedResult"));
    folders->addWidget(m_selected);
    inside->addWidget(card);
    inside->addWidget(note(QStringLiteral("You can continue with limited access and reopen this screen from Settings → "
                                          "General → File access setup."),
        ToneLabel::Tone::secondary, 11, body));
    inside->addStretch(1);
    // Set only after the body has its layout, as QScrollArea requires; the scroll area owns the
    // body from here on.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 24, 24, 24);
    m_later = new DialogButton(QStringLiteral("Set up later"), DialogButton::Role::secondary, this);
    m_continue = new DialogButton(QStringLiteral("Continue"), DialogButton::Role::primary, this);
    m_continue->setDefault(true);
    bar->addWidget(m_later);
    bar->addStretch(1);
    bar->addWidget(m_continue);
    column->addLayout(bar);

    connect(m_later, &QPushButton::clicked, this, &AccessSetupView::finish);
    connect(m_continue, &QPushButton::clicked, this, &AccessSetupView::finish);
    // Connected, and update() called, only after all widgets exist, since update() uses the hashes
    // and m_selected without checking them. The direct call gives the initial state, for which no
    // signal comes.
    connect(m_model, &model::AccessSetupModel::changed, this, &AccessSetupView::update);
    update();
}

// Handles keys that the focused child passes up. Return and the keypad's Enter both click the
// button, so they take the same path through finish() as the mouse; returning without the base
// call keeps the event from going on to the parent.
void AccessSetupView::keyPressEvent(QKeyEvent* event)
{
    // Return is "Continue" wherever the focus is in the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_continue->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Takes the place of QWidget::update() for calls on this class: it rereads the model and does not
// merely ask for a repaint. The three hashes hold the same keys, so a name from m_checks finds its
// bar and label in the others.
void AccessSetupView::update()
{
    for (auto it = m_checks.begin(); it != m_checks.end(); ++it) {
        const QString& name = it.key();
        const bool checking = m_model->checking(name);
        it.value()->setEnabled(!checking);
        m_busy.value(name)->setVisible(checking);
        const auto result = m_model->result(name);
        QLabel* label = m_results.value(name);
        // An old result is hidden while a new check runs. A folder being checked shows a disabled
        // button and the bar; one with a result and no running check shows the text; one never
        // checked shows neither bar nor text.
        label->setText(result && !checking ? localized(*result) : QString());
        label->setVisible(result && !checking);
    }
    // The folder picked by the user has no line of its own; its result is kept in the model under
    // a fixed key and shown below the button.
    const auto selected = m_model->result(QString::fromLatin1(model::AccessSetupModel::selectedFolder));
    m_selected->setText(selected ? localized(*selected) : QString());
    m_selected->setVisible(selected.has_value());
}

void AccessSetupView::finish()
{
    // The model records the end first, because the dismiss callback may take this sheet away. The
    // callback may be empty.
    m_model->finish();
    if (m_dismiss)
        m_dismiss();
}

AccessSetupSheet::AccessSetupSheet(model::MainPageViewModel& window, platform::UserDefaults& defaults, QWidget* host)
    : QObject(host)
    , m_window(window)
    , m_defaults(defaults)
    , m_host(host)
{
    // The sheet follows later changes through the signal; the call to follow() at the end of the
    // constructor covers a flag that is already set.
    connect(&window, &model::MainPageViewModel::flagsChanged, this, &AccessSetupSheet::follow);
    // While the sheet is up the keys stay in it: the window beneath hands
    // the focus to its file list when a listing ends.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // `now` is null when no widget has the focus. Focus inside the overlay is left alone,
        // which also ends the round that setFocus() starts here, and so is focus in another
        // window, which isAncestorOf() does not count. The cast holds because follow() gives every
        // overlay an AccessSetupView as its content.
        if (m_overlay && now && m_host->isAncestorOf(now) && !m_overlay->isAncestorOf(now))
            static_cast<AccessSetupView*>(m_overlay->content())->continueButton()->setFocus(Qt::OtherFocusReason);
    });
    follow();
}

void AccessSetupSheet::follow()
{
    // Flag and overlay already agree, as when the signal came for something else. Past this point
    // either the flag is off with an overlay to remove, or it is on with none yet.
    if (m_window.showAccessSetup() == (m_overlay != nullptr))
        return;
    if (m_overlay) {
        m_overlay->hide();
        // Deleted later, since this can run inside the click of one of the sheet's own buttons.
        m_overlay->deleteLater();
        // Cleared before the pane gets the focus; otherwise the focus handler would still see an
        // overlay and pull the keys back to it.
        m_overlay = nullptr;
        // The keys were the sheet's; hidden with it, they went nowhere.
        if (auto* shell = dynamic_cast<ShellView*>(m_host))
            shell->focusActivePane();
        return;
    }
    // The callback is held by the view and the overlay, so it watches the window model through a
    // QPointer and does nothing once that is destroyed.
    const auto dismiss = [window = QPointer(&m_window)] {
        if (window)
            window->setShowAccessSetup(false);
    };
    auto* view = new AccessSetupView(m_defaults, m_window.services().dialogs, dismiss);
    m_overlay = new DialogOverlay(QStringLiteral("accessSetup"), view, dismiss, m_host);
    m_overlay->setGeometry(m_host->rect());
    m_overlay->show();
    m_overlay->raise();
    // Starts the focus inside the sheet, where keyPressEvent() can see Return.
    view->continueButton()->setFocus(Qt::OtherFocusReason);
}

} // namespace tarnwick::views
