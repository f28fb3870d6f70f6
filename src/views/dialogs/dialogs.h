#pragma once
// The tool overlay of a window and the chrome its tools share: the dimmed
// backdrop with the centred card, the framed group card, and the two dialog
// button looks (secondary and the accent-coloured confirm button).
// Main thread.

#include <QPushButton>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>

namespace tarnwick::views {

// Covers its parent (the window content) while a tool is shown: dims it,
// takes every click meant for it (a click on the dim does not close the
// tool), and centres the card holding the tool's view.
class DialogOverlay : public QWidget {
public:
    // kind: the tool kind's name ("network", "extract", ...), which sizes the
    // card. dismiss is the one way the tool's views close it.
    DialogOverlay(const QString& kind, QWidget* content, std::function<void()> dismiss, QWidget* parent);

    // Card size for a tool kind in an area: the kind's size, each side capped
    // at the area's minus 32.
    static QSizeF cardSize(const QString& kind, const QSizeF& area);
    static bool isCompact(const QString& kind);

    QWidget* card() const { return m_card; }
    QWidget* content() const { return m_content; }
    // Closes the tool (what the tool's close controls call).
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place();

    QString m_kind;
    QWidget* m_card;
    QWidget* m_content;
    std::function<void()> m_dismiss;
};

// The framed group of controls inside a tool: content padded 12, surface
// fill, line border, corner radius 4; spans the width offered to it.
class DialogCard : public QWidget {
public:
    explicit DialogCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A dialog button: secondary (surface with a line border) or primary (the
// accent colour, white semibold text).
class DialogButton : public QPushButton {
public:
    enum class Role { secondary, primary };

    // text: English source text, localized here.
    DialogButton(const QString& text, Role role = Role::secondary, QWidget* parent = nullptr);

    Role role() const { return m_role; }
    QColor fillColor() const;
    QColor textColor() const;
    qreal overallOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role m_role;
};

} // namespace tarnwick::views
