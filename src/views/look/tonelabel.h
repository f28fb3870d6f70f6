#pragma once
// A label in one of the label tones (primary, secondary, tertiary) of the
// appearance it is shown in; it follows the window when the window changes
// between light and dark. Plain text only. Main thread.

#include <QFont>
#include <QLabel>
#include <QMargins>

#include <utility>
#include <vector>

namespace tarnwick::views {

class ToneLabel : public QLabel {
public:
    enum class Tone { primary, secondary, tertiary };

    explicit ToneLabel(const QString& text, Tone tone = Tone::primary, QWidget* parent = nullptr);

    Tone tone() const { return m_tone; }
    void setTone(Tone tone);

    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    void applyTone();

    Tone m_tone;
    bool m_applying = false;
    // The heights last asked for, and what they were measured from: a
    // layout asks at more than one width.
    struct Measured {
        QString text;
        QFont font;
        bool wordWrap = false;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        std::vector<std::pair<int, int>> heights;
    };
    mutable Measured m_measured;
};

} // namespace tarnwick::views
