#pragma once
// The square icon button of the tool strips: a symbol with a tooltip, a
// hover fill, and an active state in the accent colour. 36 × 34; the help
// text is the tooltip and the accessible name. Main thread.

#include <QAbstractButton>
#include <QString>

namespace tarnwick::views {

class ToolButton : public QAbstractButton {
public:
    // help: English source text, localized here.
    ToolButton(const QString& symbol, const QString& help, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isHovered() const { return m_hover; }

    // The colours the button draws now (for the tests of the look).
    QColor iconColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override { return { 36, 34 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_symbol;
    bool m_active = false;
    bool m_hover = false;
};

} // namespace tarnwick::views
