#pragma once
// The window chrome: the icon of a place or folder (Artwork), the
// program's own window buttons for the "Windows" control style, and the
// moving and resizing of a frameless window. Main thread.

#include <QAbstractButton>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tarnwick::views {

// The icon of a place: "folder" and "folder.fill" draw the theme's folder
// icon untinted; any other symbol is drawn in its colour (a few standard
// places have their own, the rest take the accent colour). The caller gives
// the frame; the image keeps its aspect ratio inside it.
class Artwork : public QWidget {
public:
    explicit Artwork(const QString& symbol, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

    static bool isFolder(const QString& symbol);
    // The colour a non-folder symbol is drawn in, by the given accent text.
    static QColor color(const QString& symbol, const QString& accentHex);
    static void paint(QPainter& painter, const QRectF& rect, const QString& symbol);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// One caption button, a glyph in a 46 × 32 cell; the close button turns red
// under the pointer.
class CaptionButton : public QAbstractButton {
public:
    CaptionButton(const QString& symbol, const QString& title, bool close, QWidget* parent = nullptr);

    bool isHovered() const { return m_hover; }
    QColor glyphColor() const;
    QColor fillColor() const;
    QSize sizeHint() const override { return { 46, 32 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    bool m_close;
    bool m_hover = false;
};

// Minimize, zoom and close, acting on the application's active window at
// the moment of the click; nothing when no window is active. Close goes
// through the window's own close checks.
class WindowButtons : public QWidget {
public:
    explicit WindowButtons(QWidget* parent = nullptr);

    CaptionButton* minimizeButton() const { return m_minimize; }
    CaptionButton* zoomButton() const { return m_zoom; }
    CaptionButton* closeButton() const { return m_close; }

private:
    CaptionButton* m_minimize;
    CaptionButton* m_zoom;
    CaptionButton* m_close;
};

// Lets the user move a frameless window by dragging the given background
// widgets and resize it by its edges. The platform window manager does the
// move and resize (startSystemMove/startSystemResize), so nothing here
// tracks the pointer. Owned by the window; does nothing while the window has
// a frame or is maximized.
class FrameGrips : public QObject {
public:
    static constexpr int edgeWidth = 5;

    explicit FrameGrips(QWidget* window);

    // A press that reaches this widget (not taken by a child control) moves
    // the window.
    void addMoveArea(QWidget* area);
    // The edges a point of the window (window coordinates) resizes.
    Qt::Edges edgesAt(const QPoint& point) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool frameless() const;
    static Qt::CursorShape cursorFor(Qt::Edges edges);

    QWidget* m_window;
    QList<QPointer<QWidget>> m_moveAreas;
};

} // namespace tarnwick::views
