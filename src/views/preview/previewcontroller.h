#pragma once
// The preview window: the selected items of a local pane, one at a time, in
// one panel titled "Quick Look" that every window shares. Movies play in a
// player; every other file shows in a QuickLookView. A header names the
// item, steps through the items and opens the item through the window
// that showed it. Space, while the panel is the active window, starts and
// pauses a movie or closes the panel; Escape closes it.
//
// One instance per process (shared()); the panel is made by the first
// show() and kept after it is closed. Main thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;
class QWidget;

namespace tarnwick::views {

class MediaPlayback;

class PreviewController : public QObject {
    Q_OBJECT

public:
    static PreviewController& shared();

    PreviewController();
    ~PreviewController() override;

    // Shows the first of the URLs and brings the panel to the front; an
    // empty list does nothing. "Open" hands the current item to `opener`
    // (the showing window's open command); without one it does nothing.
    void show(const std::vector<QUrl>& urls, std::function<void(const QUrl&)> opener = {});
    // Makes the item at position current; positions outside are ignored.
    void select(int position);
    // Space and Escape while the panel is the active window; true when the
    // key event was consumed.
    bool handleKey(const QKeyEvent& event);
    // Pauses a playing movie, else plays it (from the start once it ended).
    void togglePlayback();

    QWidget* window() const { return m_window; }
    const std::vector<QUrl>& urls() const { return m_urls; }
    int index() const { return m_index; }
    // Present only while the current item is a movie.
    MediaPlayback* player() const { return m_player.get(); }

signals:
    void indexChanged();

private:
    friend class PreviewPanel;
    void windowWillClose();
    void open();

    QPointer<QWidget> m_window;
    std::vector<QUrl> m_urls;
    int m_index = 0;
    std::unique_ptr<MediaPlayback> m_player;
    std::function<void(const QUrl&)> m_opener;
};

} // namespace tarnwick::views
