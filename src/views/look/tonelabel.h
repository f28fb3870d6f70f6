#pragma once
// A label in one of the label tones (primary, secondary, tertiary) of the
// appearance it is shown in; it follows the window when the window changes
// between light and dark. Plain text only. Main thread.

#include <QLabel>

namespace tarnwick::views {

class ToneLabel : public QLabel {
public:
    enum class Tone { primary, secondary, tertiary };

    explicit ToneLabel(const QString& text, Tone tone = Tone::primary, QWidget* parent = nullptr);

    Tone tone() const { return m_tone; }
    void setTone(Tone tone);

protected:
    bool event(QEvent* event) override;

private:
    void applyTone();

    Tone m_tone;
    bool m_applying = false;
};

} // namespace tarnwick::views
