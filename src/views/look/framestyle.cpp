#include "views/look/framestyle.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace tarnwick::views {

namespace {

// The window colour handed to the base style for outlines only: it makes
// them darker by 40 %, so this grey gives an outline of about 80 of 255.
constexpr int darkOutlineBase = 112;

class FrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (option && outlined(element) && dark(*option)) {
            withVisibleOutline(option, [&](const QStyleOption* copy) {
                QProxyStyle::drawPrimitive(element, copy, painter, widget);
            });
        } else {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        if (element == PE_PanelButtonCommand && option)
            drawDefaultFocus(*option, painter);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (option && (control == CC_ComboBox || control == CC_SpinBox || control == CC_GroupBox) && dark(*option)) {
            withVisibleOutline(option, [&](const QStyleOption* copy) {
                QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(copy), painter, widget);
            });
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    // A default button already wears the focus outline: its keyboard focus
    // gets a ring of the highlight just inside the edge.
    static void drawDefaultFocus(const QStyleOption& option, QPainter* painter)
    {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(&option);
        if (!button || !(button->features & QStyleOptionButton::DefaultButton) || !(option.state & State_HasFocus)
            || !(option.state & State_KeyboardFocusChange) || !(option.state & State_Enabled))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1.5));
        painter->drawRoundedRect(QRectF(option.rect).adjusted(3, 3, -3, -3), 2, 2);
        painter->restore();
    }

    static bool outlined(PrimitiveElement element)
    {
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
        case PE_FrameLineEdit:
        case PE_FrameGroupBox:
        case PE_PanelButtonCommand:
            return true;
        default:
            return false;
        }
    }

    static bool dark(const QStyleOption& option)
    {
        return option.palette.color(QPalette::Window).lightness() < 128;
    }

    // Draws with a copy of the option, of its own type, with the lighter
    // window colour. The copy lives on the stack as its own type: options
    // have no virtual destructor, so one must never be deleted as its base.
    template <typename Draw>
    static void withVisibleOutline(const QStyleOption* option, Draw draw)
    {
        const auto lighter = [&](auto copy) {
            const int shade = qMax(copy.palette.color(QPalette::Window).lightness(), darkOutlineBase);
            copy.palette.setColor(QPalette::Window, QColor(shade, shade, shade));
            draw(&copy);
        };
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option))
            lighter(*combo);
        else if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option))
            lighter(*spin);
        else if (const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option))
            lighter(*group);
        else if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option))
            lighter(*frame);
        else if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            lighter(*button);
        else
            lighter(*option);
    }
};

} // namespace

void useFrameStyle()
{
    if (dynamic_cast<FrameStyle*>(QApplication::style()))
        return;
    // The proxy takes the current style (and owns it from here).
    QApplication::setStyle(new FrameStyle(QApplication::style()->name()));
}

} // namespace tarnwick::views
