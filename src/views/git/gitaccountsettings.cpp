/*
 * Builds the form for one GitHub user name and token and passes save and remove requests to
 * Credentials. The typed name, the saved name and the last message live in members, while the
 * token stays in its password field. Each handler changes that state and then calls update(),
 * which derives from it what is visible and which buttons work. Exceptions from Credentials end in
 * the message label, and apart from that message a failed call leaves the form as it was.
 */
#include "views/git/gitaccountsettings.h"

#include "git/githubcredentials.h"
#include "platform/error.h"
#include "platform/textmatching.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "views/look/explorerfont.h"
#include "views/look/palette.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::views {

namespace Credentials = git::GitHubCredentials;
using shared::NativeLocalization;

// Compared untranslated with the page's category in shown(); the keywords there are translated.
const QString GitAccountSettings::category = QStringLiteral("Developer tools");

namespace {

QString text(const QString& english)
{
    return NativeLocalization::text(english);
}

const QString explanation = QStringLiteral(
    "HTTPS Git operations can use a GitHub access token stored in your macOS Keychain. Choose the repositories and "
    "permissions when creating the token. Existing Git authentication remains in use when no Vostrel account is "
    "saved.");
const QString savedMessage = QStringLiteral("Saved. The token will be used for GitHub HTTPS operations.");

} // namespace

bool GitAccountSettings::shown(const QString& search, const QString& pageCategory)
{
    if (search.isEmpty())
        return pageCategory == category;
    static const QStringList keywords = {QStringLiteral("GitHub account"), QStringLiteral("GitHub username"),
        QStringLiteral("Access token"), QStringLiteral("Keychain"), explanation, QStringLiteral("Create a GitHub token"),
        QStringLiteral("Save to Keychain"), savedMessage, QStringLiteral("Remove saved credentials")};
    // Keywords are translated before the comparison, so the search matches what the user reads on
    // screen. Both long texts above count as keywords too.
    return std::any_of(keywords.begin(), keywords.end(), [&](const QString& keyword) {
        return platform::TextMatching::localizedStandardContains(text(keyword), search);
    });
}

GitAccountSettings::GitAccountSettings(QWidget* parent)
    : GitAccountSettings(platform::UserDefaults::standard(), parent)
{
}

// The store is kept by reference and must outlive the widget. m_saved copies m_username, which
// works because the class declares m_username first.
GitAccountSettings::GitAccountSettings(platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_username(Credentials::username(defaults))
    , m_saved(m_username)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = new QGroupBox(text(QStringLiteral("GitHub account")), this);
    outer->addWidget(section);
    auto* rows = new QVBoxLayout(section);

    const bool dark = Palette::isDark(this);
    auto* about = new QLabel(text(explanation), section);
    about->setWordWrap(true);
    about->setFont(ExplorerFont::font(11));
    QPalette dim = about->palette();
    dim.setColor(QPalette::WindowText, Palette::secondary(dark));
    about->setPalette(dim);
    rows->addWidget(about);

    m_savedLabel = new QLabel(section);
    // Without this QLabel would guess the format and could render a name that looks like markup.
    m_savedLabel->setTextFormat(Qt::PlainText);
    m_savedLabel->setFont(ExplorerFont::font(13, QFont::DemiBold));
    rows->addWidget(m_savedLabel);

    m_usernameField = new QLineEdit(section);
    m_usernameField->setPlaceholderText(text(QStringLiteral("GitHub username")));
    m_usernameField->setAccessibleName(text(QStringLiteral("GitHub username")));
    rows->addWidget(m_usernameField);
    m_tokenField = new QLineEdit(section);
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(text(QStringLiteral("Access token")));
    m_tokenField->setAccessibleName(text(QStringLiteral("Access token")));
    rows->addWidget(m_tokenField);

    auto* link = new QLabel(section);
    link->setTextFormat(Qt::RichText);
    // The two-argument arg() fills both places in one pass, so a percent sign in the address can't
    // be taken for a place marker.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(Credentials::tokenPage().toHtmlEscaped(), text(QStringLiteral("Create a GitHub token")).toHtmlEscaped()));
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [] { QDesktopServices::openUrl(QUrl(Credentials::tokenPage())); });
    rows->addWidget(link);

    auto* buttons = new QHBoxLayout;
    m_save = new QPushButton(text(QStringLiteral("Save to Keychain")), section);
    m_remove = new QPushButton(text(QStringLiteral("Remove saved credentials")), section);
    buttons->addWidget(m_save);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    m_messageLabel = new QLabel(section);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setFont(ExplorerFont::font(11));
    rows->addWidget(m_messageLabel);

    m_usernameField->setText(m_username);
    // textEdited fires for typing only, so a setText() from code doesn't call back into the
    // handlers.
    connect(m_usernameField, &QLineEdit::textEdited, this, &GitAccountSettings::setUsername);
    connect(m_tokenField, &QLineEdit::textEdited, this, [this] { update(); });
    connect(m_save, &QPushButton::clicked, this, &GitAccountSettings::save);
    connect(m_remove, &QPushButton::clicked, this, &GitAccountSettings::remove);
    update();
}

bool GitAccountSettings::holdsToken() const
{
    return !m_tokenField->text().isEmpty();
}

void GitAccountSettings::setUsername(const QString& value)
{
    m_username = value;
    // While the user types, the field already holds the value; setting it again would move the
    // cursor to the end.
    if (m_usernameField->text() != value)
        m_usernameField->setText(value);
    update();
}

void GitAccountSettings::setToken(const QString& value)
{
    m_tokenField->setText(value);
    // setText() doesn't emit textEdited, so the buttons are brought up to date here.
    update();
}

void GitAccountSettings::save()
{
    try {
        Credentials::save(m_username, m_tokenField->text(), m_defaults);
        // Reached only when nothing was thrown: after a failure the saved name stays and the typed
        // token is still there for another try.
        m_saved = m_username;
        m_tokenField->clear();
        m_message = text(savedMessage);
    } catch (const std::exception& failure) {
        m_message = text(platform::describe(failure));
    }
    update();
}

void GitAccountSettings::remove()
{
    try {
        Credentials::remove(m_defaults);
        // The typed user name is kept, so saving again needs only a new token. With m_saved empty,
        // update() hides the label and disables Remove.
        m_saved.clear();
        m_tokenField->clear();
        m_message.clear();
    } catch (const std::exception& failure) {
        m_message = text(platform::describe(failure));
    }
    update();
}

void GitAccountSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the token is dropped; the typed user name and the last message survive hiding and
    // showing.
    m_tokenField->clear();
    update();
}

void GitAccountSettings::update()
{
    m_savedLabel->setVisible(!m_saved.isEmpty());
    m_savedLabel->setText(shared::visibleName(m_saved));
    // Save needs both entries. Remove goes by the saved name, so editing the user name field
    // doesn't affect it.
    m_save->setEnabled(!m_username.isEmpty() && !m_tokenField->text().isEmpty());
    m_remove->setEnabled(!m_saved.isEmpty());
    m_messageLabel->setVisible(!m_message.isEmpty());
    m_messageLabel->setText(m_message);
}

} // namespace tarnwick::views
