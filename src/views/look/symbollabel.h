#pragma once
// One symbol image, square, drawn in the text colour of the palette it is
// shown with (so it follows light and dark) or in a colour of its own.
// Main thread.

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace tarnwick::views {

class SymbolLabel : public QWidget {
public:
    SymbolLabel(const QString& symbol, int size, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    std::optional<QColor> m_color;
};

} // namespace tarnwick::views
