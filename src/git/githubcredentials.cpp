/*
 * Keeps the GitHub account in two places: the keyring item holds the user name and token, the user
 * defaults hold the name alone. save() validates, then writes the keyring before the defaults, and
 * remove() clears them in that order too, so a keyring failure leaves the saved name untouched.
 * gitArguments() looks only at that name and at the helper program, so building a git command
 * never opens the keyring.
 */
#include "git/githubcredentials.h"

#include "platform/keychain.h"
#include "platform/modules.h"
#include "platform/processservice.h"
#include "platform/userdefaults.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <optional>

#ifndef TARNWICK_GITHUB_HOST
#error "TARNWICK_GITHUB_HOST is a constant of the build"
#endif

namespace tarnwick::git::GitHubCredentials {

using platform::CommandFailure;
using platform::UserDefaults;

namespace {

// User-perceived characters.
qsizetype characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and returns -1 past the end, so empty text counts 0 and "e" with a
    // combining accent counts 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Line feeds count as spaces here, so neither value can hold the one that separates them in the
// secret. "=" is refused only where the caller asks, which is for the user name.
bool holdsAny(const QString& text, bool equalsSign)
{
    for (const char32_t c : text.toUcs4()) {
        if (c == 0 || c == U'\u2028' || c == U'\u2029' || (equalsSign && c == U'='))
            return true;
        if (c <= 0xFFFF ? QChar(char16_t(c)).isSpace() : QChar::isSpace(c))
            return true;
    }
    return false;
}

bool acceptable(const QString& username, const QString& token)
{
    // These limits count characters, the last check bytes: a token of 4096 three-byte characters
    // passes here but makes 12288 bytes, over secretLimit.
    const qsizetype userLength = characters(username);
    const qsizetype tokenLength = characters(token);
    if (userLength < 1 || userLength > 100 || tokenLength < 1 || tokenLength > 4096)
        return false;
    if (holdsAny(username, true) || holdsAny(token, false))
        return false;
    // The helper answers only secrets it can read whole.
    return username.toUtf8().size() + 1 + token.toUtf8().size() <= secretLimit;
}

} // namespace

QString host()
{
    return QStringLiteral(TARNWICK_GITHUB_HOST);
}

QString url()
{
    return u"https://"_qs + host();
}

QString tokenPage()
{
    return url() + u"/settings/tokens?type=beta"_qs;
}

QString username(UserDefaults& defaults)
{
    return defaults.string(defaultsKey).value_or(QString());
}

QString username()
{
    return username(UserDefaults::standard());
}

void save(const QString& username, const QString& token, UserDefaults& defaults)
{
    if (!acceptable(username, token))
        throw CommandFailure(invalidMessage);
    QByteArray secret = username.toUtf8() + '\n' + token.toUtf8();
    // Stays true when find() itself throws, so a failed lookup is reported as a failed update.
    bool existed = true;
    try {
        existed = platform::Keychain::find(service, host()).has_value();
        platform::Keychain::store(service, host(), secret, u"GitHub account (Vostrel)"_qs);
    } catch (const platform::Keychain::Failure&) {
        secret.fill('\0');
        throw CommandFailure(existed ? updateFailedMessage : saveFailedMessage);
    }
    secret.fill('\0');
    defaults.set(defaultsKey, username);
}

void save(const QString& username, const QString& token)
{
    save(username, token, UserDefaults::standard());
}

void remove(UserDefaults& defaults)
{
    try {
        platform::Keychain::remove(service, host());
    } catch (const platform::Keychain::Failure&) {
        throw CommandFailure(removeFailedMessage);
    }
    defaults.remove(defaultsKey);
}

void remove()
{
    remove(UserDefaults::standard());
}

QString shellQuoted(const QString& path)
{
    QString quoted = path;
    // Inside single quotes a shell has no escape, so each quote closes the word, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', u"'\\''"_qs);
    return u'\'' + quoted + u'\'';
}

QStringList gitArguments(UserDefaults& defaults)
{
    if (username(defaults).isEmpty())
        return {};
    const QString helper = platform::Modules::find(helperName);
    if (helper.isEmpty() || !QFileInfo(helper).isExecutable())
        return {};
    const QString key = u"credential."_qs + url() + u".helper="_qs;
    // Order matters: git takes the empty value as a reset of the helpers listed so far, then adds
    // ours. The "!" makes git run the rest through a shell, hence the quoting.
    return {u"-c"_qs, key, u"-c"_qs, key + u'!' + shellQuoted(helper)};
}

QStringList gitArguments()
{
    return gitArguments(UserDefaults::standard());
}

} // namespace tarnwick::git::GitHubCredentials
