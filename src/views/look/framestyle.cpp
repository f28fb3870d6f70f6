#include "views/look/framestyle.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleOption>

#include <memory>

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
            const auto copy = withVisibleOutline(option);
            QProxyStyle::drawPrimitive(element, copy.get(), painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (option && (control == CC_ComboBox || control == CC_SpinBox || control == CC_GroupBox) && dark(*option)) {
            const auto copy = withVisibleOutline(option);
            QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(copy.get()), painter,
                widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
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

    // A copy of the option, of its own type, with the lighter window colour.
    static std::unique_ptr<QStyleOption> withVisibleOutline(const QStyleOption* option)
    {
        std::unique_ptr<QStyleOption> copy;
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option))
            copy = std::make_unique<QStyleOptionComboBox>(*combo);
        else if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option))
            copy = std::make_unique<QStyleOptionSpinBox>(*spin);
        else if (const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option))
            copy = std::make_unique<QStyleOptionGroupBox>(*group);
        else if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option))
            copy = std::make_unique<QStyleOptionFrame>(*frame);
        else if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            copy = std::make_unique<QStyleOptionButton>(*button);
        else
            copy = std::make_unique<QStyleOption>(*option);
        const int shade = qMax(copy->palette.color(QPalette::Window).lightness(), darkOutlineBase);
        copy->palette.setColor(QPalette::Window, QColor(shade, shade, shade));
        return copy;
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
