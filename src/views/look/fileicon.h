#pragma once
// The picture of one listed item in a square of `size` pixels: its system
// icon, or its thumbnail when thumbnails are on, with a link badge for
// symbolic links and a cloud badge for items in a cloud provider's folder.
//
// The thumbnail comes from the process's ThumbnailCache or, on a miss, from
// the shared Thumbnailer (our helper process). The request runs while the
// icon is shown; it is dropped when the icon hides or its task identity
// (path, date, size, thumbnails on/off) changes, and a dropped request never
// changes the icon or the cache.
//
// Main thread.

#include "media/thumbnailer.h"
#include "shared/listeditem.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

namespace tarnwick::views {

class FileIcon : public QWidget {
    Q_OBJECT

public:
    FileIcon(shared::ListedItem item, double size, QWidget* parent = nullptr);
    ~FileIcon() override;

    const shared::ListedItem& item() const { return m_item; }
    double iconSize() const { return m_size; }
    void setItem(shared::ListedItem item);
    void setIconSize(double size);

    // The thumbnail the icon holds (shown only while thumbnails are on).
    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    // True while a thumbnail request of this icon is out.
    bool loading() const { return m_ticket != nullptr; }

    QSize sizeHint() const override;

    // Redraws with the preferences of Look and restarts the thumbnail task
    // when its identity changed (the shared settings call it on a change).
    void preferencesChanged();

    // Draws the picture and badges of `item` into rect (also for item views
    // that paint many items without a widget each).
    static void paint(QPainter& painter, const QRectF& rect, const shared::ListedItem& item,
        const std::optional<QImage>& thumbnail, bool dark);
    // The arrow over the bottom-leading corner of a symbolic link's picture.
    static void paintLinkBadge(QPainter& painter, const QRectF& frame, bool dark);

signals:
    // After a thumbnail arrived and was shown.
    void thumbnailShown();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString taskIdentity() const;
    void restartTask();
    void stopTask();

    shared::ListedItem m_item;
    double m_size;
    std::optional<QImage> m_thumbnail;
    std::shared_ptr<media::ThumbnailTicket> m_ticket;
    QString m_identity;
};

} // namespace tarnwick::views
