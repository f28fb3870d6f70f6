/*
 * Builds the form for extracting archives and hands its input to ArchiveExtraction::start(). The
 * request decides between two modes: with a chosen destination there is a path field, otherwise
 * m_destination stays null and the request's own directory is used. Edits of the path and changes
 * in the window's operations pass through updateEnabled(), while the button and the Return key in
 * either field all end in extract(). A refusal is shown in the form; a started extraction closes
 * it through the dismiss callback.
 */
#include "views/look/divider.h"
#include "views/dialogs/extractarchiveview.h"

#include "model/archive/archiveextraction.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/dialogs/dialogs.h"
#include "views/look/palette.h"
#include "views/dialogs/plainmessage.h"
#include "views/look/symbols.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// A label above its field inside a card.
QVBoxLayout* cardColumn(DialogCard* card, const QString& title)
{
    auto* column = new QVBoxLayout(card);
    column->setSpacing(8);
    column->addWidget(new QLabel(text(title), card));
    return column;
}

} // namespace

// The order matters: updateEnabled() uses m_extract and extract() reads the password field and the
// checkbox, so the widgets are built first, the signals connected after them, and the button's
// first state is set last.
ExtractArchiveView::ExtractArchiveView(
    model::MainPageViewModel& window, model::ToolRequest request, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_window(&window)
    , m_request(std::move(request))
    , m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("extractArchive"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The fields scroll when the card is too low for them; the divider and buttons are added to
    // the outer layout, so they stay in view.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    // Without settings the list is empty, and then no recent button is made and m_recent stays
    // null.
    const QStringList recent = window.settings()
        ? model::ArchiveExtraction::recentDestinations(window.settings()->defaults())
        : QStringList();
    if (m_request.chooseExtractionDestination) {
        auto* card = new DialogCard(body);
        auto* cardLayout = cardColumn(card, QStringLiteral("ExtractToPath"));
        auto* row = new QHBoxLayout;
        m_destination = new QLineEdit(card);
        m_destination->setObjectName(QStringLiteral("destination"));
        m_destination->setPlaceholderText(text(QStringLiteral("Folder path")));
        row->addWidget(m_destination, 1);
        if (!recent.isEmpty()) {
            m_recent = new QToolButton(card);
            m_recent->setObjectName(QStringLiteral("recentDestinations"));
            m_recent->setAutoRaise(true);
            m_recent->setFixedWidth(28);
            m_recent->setIcon(Symbols::icon(
                QStringLiteral("clock.arrow.circlepath"), Palette::secondary(Palette::isDark(this)), 14));
            m_recent->setToolTip(text(QStringLiteral("Recent folders")));
            m_recent->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(m_recent);
            for (const QString& path : recent) {
                // A path is shown as it is, never as a menu mnemonic.
                QString shown = path;
                shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
                // The action captures the unescaped path. For a folder "R&D" the menu is given
                // "R&&D", which displays as "R&D", and the field receives "R&D".
                connect(menu->addAction(shown), &QAction::triggered, this, [this, path] {
                    m_destination->setText(path);
                    updateEnabled();
                });
            }
            m_recent->setMenu(menu);
            row->addWidget(m_recent);
        }
        auto* browse = new QPushButton(text(QStringLiteral("Browse")), card);
        browse->setObjectName(QStringLiteral("browse"));
        connect(browse, &QPushButton::clicked, this, [this] {
            const QString chosen = QFileDialog::getExistingDirectory(this, text(QStringLiteral("ExtractToPath")),
                m_destination->text(), QFileDialog::ShowDirsOnly);
            // A cancelled picker returns an empty string, and the typed path is then kept. A new
            // path reaches updateEnabled() through the field's textChanged signal.
            if (!chosen.isEmpty())
                m_destination->setText(chosen);
        });
        row->addWidget(browse);
        cardLayout->addLayout(row);
        column->addWidget(card);
    }

    auto* passwordCard = new DialogCard(body);
    auto* passwordColumn = cardColumn(passwordCard, QStringLiteral("Archive password"));
    m_password = new QLineEdit(passwordCard);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(text(QStringLiteral("Archive password (leave blank if unencrypted)")));
    m_password->setText(m_request.archivePassword);
    passwordColumn->addWidget(m_password);
    column->addWidget(passwordCard);

    m_open = new QCheckBox(text(QStringLiteral("DecompressArchiveDialogOpenDestinationWhenComplete.Content")), body);
    m_open->setObjectName(QStringLiteral("openDestination"));
    m_open->setChecked(true);
    // Hiding the box does not uncheck it: without a chosen destination extract() still passes true
    // for it.
    m_open->setVisible(m_request.chooseExtractionDestination);
    column->addWidget(m_open);

    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("extractError"));
    m_error->setWordWrap(true);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(QStringLiteral("#d93025")));
    m_error->setPalette(red);
    QFont caption = m_error->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_error->setFont(caption);
    // A hidden label takes no room in the layout, so the form has no gap until extract() shows a
    // refusal.
    m_error->hide();
    column->addWidget(m_error);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    outer->addWidget(divider(this));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 24, 24, 24);
    buttons->addStretch(1);
    m_extract = new DialogButton(QStringLiteral("Extract"), DialogButton::Role::primary, this);
    m_extract->setObjectName(QStringLiteral("extract"));
    m_extract->setDefault(true);
    m_extract->setAutoDefault(true);
    connect(m_extract, &QPushButton::clicked, this, &ExtractArchiveView::extract);
    buttons->addWidget(m_extract);
    auto* cancel = new DialogButton(QStringLiteral("Cancel"), DialogButton::Role::secondary, this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setMinimumWidth(96);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    buttons->addWidget(cancel);
    outer->addLayout(buttons);

    if (m_destination) {
        // Filled before textChanged is connected; the updateEnabled() call at the end of the
        // constructor accounts for this first value.
        m_destination->setText(platform::Paths::localPath(m_request.directory));
        connect(m_destination, &QLineEdit::textChanged, this, &ExtractArchiveView::updateEnabled);
        connect(m_destination, &QLineEdit::returnPressed, this, &ExtractArchiveView::extract);
    }
    connect(m_password, &QLineEdit::returnPressed, this, &ExtractArchiveView::extract);
    // The button depends on the window's running operation as well as on the fields, so it has to
    // be re-evaluated when operations start or end.
    connect(&window, &model::MainPageViewModel::operationsChanged, this, &ExtractArchiveView::updateEnabled);
    updateEnabled();
}

void ExtractArchiveView::updateEnabled()
{
    const QString destination
        = m_destination ? m_destination->text() : platform::Paths::localPath(m_request.directory);
    // The path is tested for emptiness alone, so a path of spaces enables the button; other
    // objections come back from start() as a refusal. An operation title on the window keeps the
    // button disabled.
    m_extract->setEnabled(!destination.isEmpty() && m_window && !m_window->operationTitle());
}

void ExtractArchiveView::extract()
{
    // Return in a field gets here even while the button is disabled, so its state is checked
    // again. m_window is a QPointer and turns null once the view model is destroyed.
    if (!m_extract->isEnabled() || !m_window)
        return;
    const QString destination
        = m_destination ? m_destination->text() : platform::Paths::localPath(m_request.directory);
    const auto refused = model::ArchiveExtraction::start(
        *m_window, m_request, destination, m_password->text(), m_open->isChecked());
    // A value here is the English reason for not starting. It is localized and shown, and the
    // early return keeps the dialog open with its input.
    if (refused) {
        setPlainText(m_error, text(*refused));
        m_error->show();
        return;
    }
    // A request without urls leaves the dialog open. The callback comes last, so no member is used
    // after it has closed the view.
    if (!m_request.urls.empty() && m_dismiss)
        m_dismiss();
}

} // namespace tarnwick::views
