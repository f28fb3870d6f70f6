#pragma once
// The editor of the wallpaper slideshow: its note, the list of pictures
// (file names, each with "Remove"), "Add images…", the interval in seconds,
// Start and Stop, and the last failure in red. Every control acts on the
// slideshow at once.
//
// Thread: main thread.

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tarnwick::model {
class WallpaperSlideshow;
} // namespace tarnwick::model

namespace tarnwick::views {

class WallpaperSlideshowView : public QWidget {
    Q_OBJECT

public:
    // An open panel for image files, several at once; nothing when cancelled.
    using ChooseImages = std::function<void(std::function<void(std::optional<QStringList>)> answer)>;

    WallpaperSlideshowView(model::WallpaperSlideshow& slideshow, ChooseImages chooseImages, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QDoubleSpinBox* intervalField() const { return m_interval; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QLabel* message() const { return m_error; }
    // The "Remove" button of a row.
    QPushButton* removeButton(int row) const;

private:
    void reload();

    model::WallpaperSlideshow& m_slideshow;
    ChooseImages m_chooseImages;
    QListWidget* m_list = nullptr;
    QDoubleSpinBox* m_interval = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_error = nullptr;
    QStringList m_shownPaths;
};

} // namespace tarnwick::views
