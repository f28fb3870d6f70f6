#include "views/look/tonelabel.h"

#include "views/look/palette.h"

#include <QEvent>

namespace tarnwick::views {

ToneLabel::ToneLabel(const QString& text, Tone tone, QWidget* parent)
    : QLabel(parent)
    , m_tone(tone)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    applyTone();
}

void ToneLabel::setTone(Tone tone)
{
    m_tone = tone;
    applyTone();
}

bool ToneLabel::event(QEvent* event)
{
    const bool result = QLabel::event(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::Polish
        || event->type() == QEvent::ParentChange)
        applyTone();
    return result;
}

void ToneLabel::applyTone()
{
    if (m_applying)
        return;
    m_applying = true;
    const bool dark = Palette::isDark(this);
    const QColor color = m_tone == Tone::primary ? Palette::primary(dark)
        : m_tone == Tone::secondary              ? Palette::secondary(dark)
                                                 : Palette::tertiary(dark);
    QPalette palette = this->palette();
    if (palette.color(QPalette::WindowText) != color) {
        palette.setColor(QPalette::WindowText, color);
        setPalette(palette);
    }
    m_applying = false;
}

} // namespace tarnwick::views
