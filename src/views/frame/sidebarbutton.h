#pragma once
// The row control of the sidebar: an icon, a one-line title and, when
// selected, the surface fill with a bar in the accent colour; a faint fill
// under the pointer. 30 high; takes the width it is given. The creator
// decides the selection. Main thread.

#include <QAbstractButton>
#include <QString>

namespace tarnwick::views {

class SidebarButton : public QAbstractButton {
public:
    // title: English source text, localized here (names without a
    // translation show unchanged, with their control characters visible).
    SidebarButton(const QString& title, const QString& symbol, bool selected, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hover; }

    // What the button draws now (for the tests of the look).
    QColor fillColor() const;
    bool showsSelectionBar() const { return m_selected; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return { 60, 30 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_title;
    QString m_shown;
    QString m_symbol;
    bool m_selected;
    bool m_hover = false;
};

} // namespace tarnwick::views
