#include "shared/tooltext.h"

#include "shared/visiblename.h"

#include <QStringList>

namespace tarnwick::shared {

namespace {

// Removes ESC sequences: CSI (ESC, "[", parameters, a final byte), OSC
// (ESC, "]", text, BEL or ESC and a backslash) and the two-character ones.
QString withoutEscapes(const QString& line)
{
    QString result;
    result.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != QChar(0x1B)) {
            result += line[i];
            continue;
        }
        if (i + 1 >= line.size())
            break;
        const QChar kind = line[++i];
        if (kind == u'[') {
            while (++i < line.size() && !(line[i].unicode() >= 0x40 && line[i].unicode() <= 0x7E)) { }
        } else if (kind == u']') {
            while (++i < line.size()) {
                if (line[i] == QChar(0x07))
                    break;
                if (line[i] == QChar(0x1B) && i + 1 < line.size() && line[i + 1] == u'\\') {
                    ++i;
                    break;
                }
            }
        }
    }
    return result;
}

} // namespace

QString toolText(const QString& output)
{
    QStringList kept;
    QString text = output;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& whole : text.split(QLatin1Char('\n'))) {
        // The text after the last carriage return is what a terminal shows;
        // a line that ends in one keeps its last non-blank state.
        QString line;
        const QStringList states = whole.split(QLatin1Char('\r'));
        for (auto state = states.crbegin(); state != states.crend(); ++state) {
            if (!state->trimmed().isEmpty()) {
                line = *state;
                break;
            }
        }
        line = withoutEscapes(line);
        line.replace(QLatin1Char('\t'), QLatin1Char(' '));
        line = visibleName(line);
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        if (!line.trimmed().isEmpty())
            kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace tarnwick::shared
