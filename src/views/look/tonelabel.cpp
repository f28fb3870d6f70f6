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

int ToneLabel::heightForWidth(int width) const
{
    // A label whose text can be selected lays its text out again for each
    // question and repaints itself after each: a layout that asks would
    // repaint the label a frame later although nothing in it changed.
    if (textInteractionFlags() == Qt::NoTextInteraction)
        return QLabel::heightForWidth(width);
    Measured& measured = m_measured;
    if (measured.text != text() || measured.font != font() || measured.wordWrap != wordWrap()
        || measured.margins != contentsMargins() || measured.margin != margin() || measured.indent != indent())
        measured = {text(), font(), wordWrap(), contentsMargins(), margin(), indent(), {}};
    for (const auto& [asked, height] : measured.heights)
        if (asked == width)
            return height;
    const int height = QLabel::heightForWidth(width);
    // The few widths a layout asks at.
    if (measured.heights.size() == 4)
        measured.heights.erase(measured.heights.begin());
    measured.heights.emplace_back(width, height);
    return height;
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
