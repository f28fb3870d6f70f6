#pragma once
// The large preview of one local file, chosen by its content type:
// pictures, drawings and documents as a large image made by our thumbnail
// helper (so untrusted decoders never run in the program), text as read-only
// text, audio with its cover and a play button, folders and everything else
// as a placeholder with the item's icon, name, kind and size.
//
// Setting the same URL again does not reload. Movies are played by the
// preview window's own player (PreviewController), not here.
//
// Main thread.

#include "media/thumbnailer.h"

#include <QUrl>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace tarnwick::views {

class MediaPlayback;

class QuickLookView : public QWidget {
    Q_OBJECT

public:
    enum class Kind {
        picture,
        text,
        audio,
        // A 3D model drawn by the preview's renderer.
        model,
        placeholder,
    };

    explicit QuickLookView(const QUrl& url = {}, QWidget* parent = nullptr);
    ~QuickLookView() override;

    const QUrl& url() const { return m_url; }
    void setUrl(const QUrl& url);

    Kind kind() const { return m_kind; }
    // True while the large picture is being made.
    bool loading() const { return m_ticket != nullptr; }
    // The picture shown (pictures, and audio covers), null when none.
    const QImage& picture() const { return m_picture; }
    // The audio player, present for audio files.
    MediaPlayback* audioPlayer() const { return m_audio.get(); }

    // The extensions of 3D model files, drawn by the 3D preview where OpenGL
    // is at hand and shown as the placeholder elsewhere.
    static bool isModel(const QString& path);
    // Whether this display can draw with OpenGL (not so on the offscreen
    // platform without a display).
    static bool openGLAvailable();

signals:
    void loaded();

protected:
    void changeEvent(QEvent* event) override;

private:
    void colour();
    void load();
    QWidget* placeholder(const QString& path);
    void showPlaceholder();

    QUrl m_url;
    Kind m_kind = Kind::placeholder;
    QImage m_picture;
    std::shared_ptr<media::ThumbnailTicket> m_ticket;
    QWidget* m_content = nullptr;
    std::unique_ptr<MediaPlayback> m_audio;
};

} // namespace tarnwick::views
