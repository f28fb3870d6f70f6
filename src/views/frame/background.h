#pragma once
// The window's backdrop material and the user's background picture.
//
// ExplorerBackdrop stands in for a visual-effect material, which the Linux
// desktop does not offer to applications: it paints a material tint of its
// kind under the (then translucent) window colour. ExplorerBackground draws
// the picture scaled and placed by the preferences "backgroundFit",
// "backgroundHorizontal" and "backgroundVertical"; it takes no pointer
// input. Main thread.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>

namespace tarnwick::media {
class ThumbnailTicket;
}

namespace tarnwick::views {

class ExplorerBackdrop : public QWidget {
public:
    explicit ExplorerBackdrop(const QString& kind, QWidget* parent = nullptr);

    void setKind(const QString& kind);
    QString kind() const { return m_kind; }
    // The tint of a material: "Sidebar", "HUD", and the under-window
    // material for every other name.
    static QColor material(const QString& kind, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_kind;
};

class ExplorerBackground : public QWidget {
public:
    explicit ExplorerBackground(QWidget* parent = nullptr);

    // A null image draws nothing.
    void setImage(const QImage& image);
    void setPlacement(const QString& fit, const QString& horizontal, const QString& vertical);
    void setImageOpacity(qreal opacity);

    // Where a picture of imageSize lands in area: "None" at its own size,
    // "Stretch" exactly the area, "Fit" inside it, anything else filling it,
    // aligned by the two texts (unknown values centre). Left and Right are
    // the leading and trailing edges, so they swap in a right-to-left layout.
    static QRectF placement(const QSizeF& imageSize, const QRectF& area, const QString& fit,
        const QString& horizontal, const QString& vertical, bool rightToLeft);

    // Shows the picture at path once our sandboxed helper has decoded it (a
    // picture may come from anywhere, a settings document among others): a
    // regular file only, at most 1024 pixels on its longer side. An empty
    // path, or one that does not decode, shows nothing. A newer call drops
    // the answer of an older one.
    void showPicture(const QString& path);
    const QImage& image() const { return m_image; }
    // Whether the helper's answer is awaited.
    bool loading() const { return m_ticket != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<media::ThumbnailTicket> m_ticket;
    QString m_path;
    QImage m_image;
    QString m_fit = QStringLiteral("Fill");
    QString m_horizontal = QStringLiteral("Center");
    QString m_vertical = QStringLiteral("Center");
    qreal m_opacity = 1.0;
};

} // namespace tarnwick::views
