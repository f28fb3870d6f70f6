/*
 * Converts shortcut chords between their stored text, Qt key codes, display labels and JSON.
 * namedKeys and functionKeyNumber() define the words a key may have besides a single character,
 * and both directions of the Qt conversion use the same table. fromKeyPress() builds on
 * fromKeyEvent() and adds the readings that the active keyboard layout allows. label() builds on
 * keySequence() and falls back to the key's own text. Nothing here keeps state between calls.
 */
#include "shared/keychord.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace tarnwick::shared {

namespace {

struct NamedKey {
    const char* text;
    Qt::Key qtKey;
};

// The Backspace key is the one the stored form calls "delete"; the Delete key
// is "forwarddelete".
constexpr std::array<NamedKey, 10> namedKeys { {
    { "return", Qt::Key_Return },
    { "space", Qt::Key_Space },
    { "delete", Qt::Key_Backspace },
    { "forwarddelete", Qt::Key_Delete },
    { "escape", Qt::Key_Escape },
    { "tab", Qt::Key_Tab },
    { "up", Qt::Key_Up },
    { "down", Qt::Key_Down },
    { "left", Qt::Key_Left },
    { "right", Qt::Key_Right },
} };

constexpr int functionKeyCount = 20;

// 1 to 20 for "f1" to "f20" (no leading zeros), else 0.
int functionKeyNumber(const QString& key)
{
    // The size test comes first so that key[1] exists, and it limits the number to two digits, so
    // the sum below cannot overflow. "f" alone gives 0 and stays an ordinary letter; "f0" and
    // "f05" fail on the zero.
    if (key.size() < 2 || key.size() > 3 || key[0] != u'f' || key[1] == u'0')
        return 0;
    int number = 0;
    for (qsizetype i = 1; i < key.size(); ++i) {
        if (key[i] < u'0' || key[i] > u'9')
            return 0;
        number = number * 10 + (key[i].unicode() - u'0');
    }
    return number <= functionKeyCount ? number : 0;
}

bool isOneCharacter(const QString& key)
{
    if (key.isEmpty())
        return false;
    // The first boundary after the start must be the end of the text. This counts graphemes, not
    // code units, so a letter followed by a combining accent passes although its size is 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, key);
    return finder.toNextBoundary() == key.size();
}

// The inverse of the flag tests in fromKeyEvent(); a change to one mapping needs the same change
// in the other, or a pressed chord would be shown with different modifiers.
Qt::KeyboardModifiers qtModifiers(const KeyChord& chord)
{
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::ControlModifier, chord.command);
    modifiers.setFlag(Qt::AltModifier, chord.option);
    modifiers.setFlag(Qt::MetaModifier, chord.control);
    modifiers.setFlag(Qt::ShiftModifier, chord.shift);
    return modifiers;
}

// Qt names printable keys by their upper-case code point.
std::optional<Qt::Key> qtKeyOf(const QString& key)
{
    for (const auto& named : namedKeys)
        if (key == QLatin1String(named.text))
            return named.qtKey;
    // The number starts at 1, so "f5" becomes Key_F1 + 4, which is Key_F5. A plain "f" gives 0
    // here and goes on to the code point branch.
    if (int number = functionKeyNumber(key))
        return Qt::Key(Qt::Key_F1 + number - 1);
    const QList<uint> codePoints = key.toUcs4();
    // valid() also accepts characters made of several code points, and these have no single Qt
    // key. Space and control characters are refused too: the space bar is written "space" and was
    // found in the table above.
    if (codePoints.size() != 1 || codePoints[0] <= 0x20)
        return std::nullopt;
    const char32_t upper = QChar::toUpper(char32_t(codePoints[0]));
    if (upper >= char32_t(Qt::Key_Escape))
        return std::nullopt;
    return Qt::Key(upper);
}

} // namespace

KeyChord::KeyChord(const QString& key, bool command, bool option, bool control, bool shift)
    : key(key.toLower())
    , command(command)
    , option(option)
    , control(control)
    , shift(shift)
{
}

QKeySequence KeyChord::keySequence() const
{
    if (!valid())
        return {};
    const auto qtKey = qtKeyOf(key);
    if (!qtKey)
        return {};
    return QKeySequence(QKeyCombination(qtModifiers(*this), *qtKey));
}

QString KeyChord::label() const
{
    const QKeySequence sequence = keySequence();
    if (!sequence.isEmpty())
        return sequence.toString(QKeySequence::NativeText);
    // Only the modifier names come from Qt here: take them from a stand-in key.
    QString prefix = QKeySequence(QKeyCombination(qtModifiers(*this), Qt::Key_A)).toString(QKeySequence::NativeText);
    // The text ends in the one letter "A", so cutting one character leaves "Ctrl+Shift+" for
    // command with shift, and nothing when no modifier is set.
    prefix.chop(1);
    return prefix + key.toUpper();
}

bool KeyChord::valid() const
{
    if (isOneCharacter(key) || functionKeyNumber(key) != 0)
        return true;
    for (const auto& named : namedKeys)
        if (key == QLatin1String(named.text))
            return true;
    return false;
}

std::optional<KeyChord> KeyChord::fromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers)
{
    KeyChord chord;
    chord.command = modifiers.testFlag(Qt::ControlModifier);
    chord.option = modifiers.testFlag(Qt::AltModifier);
    chord.control = modifiers.testFlag(Qt::MetaModifier);
    chord.shift = modifiers.testFlag(Qt::ShiftModifier);

    // Both keys are folded before the search because the table holds only Key_Tab and Key_Return.
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab;
    else if (qtKey == Qt::Key_Enter)
        qtKey = Qt::Key_Return;

    for (const auto& named : namedKeys) {
        if (named.qtKey == qtKey) {
            chord.key = QLatin1String(named.text);
            return chord;
        }
    }
    // F21 and above fail this test and also the next one, as their codes lie above Key_Escape, so
    // they give no chord.
    if (qtKey >= Qt::Key_F1 && qtKey < Qt::Key_F1 + functionKeyCount) {
        chord.key = QStringLiteral("f%1").arg(qtKey - Qt::Key_F1 + 1);
        return chord;
    }
    // Below Key_Escape a Qt key is the key's character (upper case for letters).
    if (qtKey > 0x20 && qtKey < Qt::Key_Escape) {
        const char32_t codePoint = char32_t(qtKey);
        chord.key = QString::fromUcs4(&codePoint, 1).toLower();
        return chord;
    }
    return std::nullopt;
}

std::vector<KeyChord> KeyChord::fromKeyPress(
    int qtKey, Qt::KeyboardModifiers modifiers, const QString& unshifted, const QString& shifted)
{
    std::vector<KeyChord> chords;
    // Keeps the first of two equal chords, so the lookup order stands, and drops layout texts that
    // are no valid key.
    const auto add = [&chords](const KeyChord& chord) {
        if (chord.valid() && std::find(chords.begin(), chords.end(), chord) == chords.end())
            chords.push_back(chord);
    };
    const auto reported = fromKeyEvent(qtKey, modifiers);
    if (!reported)
        return chords;
    // Named and function keys ignore the layout's characters. Otherwise the space bar would also
    // yield the chord " " beside "space", since one blank passes valid().
    const bool named = std::any_of(namedKeys.begin(), namedKeys.end(),
                           [&](const NamedKey& key) { return reported->key == QLatin1String(key.text); })
        || functionKeyNumber(reported->key) != 0;
    KeyChord written = *reported;
    if (!named && !unshifted.isEmpty()) {
        written.key = unshifted.toLower();
        add(written);
    }
    add(*reported);
    const auto isDigit = [](const QString& key) { return key.size() == 1 && key[0].isDigit(); };
    // With Ctrl on a key that types "&" plainly and "1" shifted, the result is "&" and then "1",
    // both without shift. When Shift is held this reading is not added.
    if (!named && !reported->shift && isDigit(shifted) && !isDigit(unshifted)) {
        written.key = shifted;
        add(written);
    }
    return chords;
}

QString KeyChord::unshiftedSymbol(const QString& key)
{
    static constexpr char16_t shifted[] = u"~!@#$%^&*()_+{}|:\"<>?";
    static constexpr char16_t plain[] = u"`1234567890-=[]\\;',./";
    // Guards only the lengths; the pairs depend on both texts having the same order. ">" is at
    // index 19, and so is ".".
    static_assert(std::size(shifted) == std::size(plain));
    if (key.size() != 1)
        return {};
    // The bound leaves out the terminating NUL of the arrays, which would otherwise match a key
    // made of one NUL.
    for (size_t i = 0; i + 1 < std::size(shifted); ++i)
        if (key[0] == QChar(shifted[i]))
            return QString(QChar(plain[i]));
    return {};
}

KeyChord KeyChord::fromJson(const platform::Json& json)
{
    KeyChord chord;
    // The fields are set directly because the constructor would lower-case the key; a stored "A"
    // stays "A" and does not equal a chord with "a".
    chord.key = platform::required<QString>(json, "key");
    chord.command = platform::required<bool>(json, "command");
    chord.option = platform::required<bool>(json, "option");
    chord.control = platform::required<bool>(json, "control");
    chord.shift = platform::required<bool>(json, "shift");
    return chord;
}

platform::Json KeyChord::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "key", key);
    platform::put(json, "command", command);
    platform::put(json, "option", option);
    platform::put(json, "control", control);
    platform::put(json, "shift", shift);
    return json;
}

size_t qHash(const KeyChord& chord, size_t seed) noexcept
{
    // One bit for each modifier: command with shift gives 1 + 8 = 9. Key and flags cover every
    // field that equality compares, so equal chords have equal hashes.
    const unsigned flags = unsigned(chord.command) | unsigned(chord.option) << 1 | unsigned(chord.control) << 2
        | unsigned(chord.shift) << 3;
    return qHashMulti(seed, chord.key, flags);
}

} // namespace tarnwick::shared
