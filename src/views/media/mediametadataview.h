#pragma once
// The form that shows and edits the title, artist, album (songs and movies),
// copyright, description and keywords (pictures) embedded in one file. It
// reads the file's fields when shown; Save queues one undoable update of the
// file with every field of the form and closes the sheet. Save stays off
// until the fields were read and while the window runs an operation.
//
// Main thread; the read runs on a worker thread and is dropped when the
// form goes away.

#include "media/mediafields.h"

#include <QUrl>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick::model {
class MainPageViewModel;
}

namespace tarnwick::views {

class MediaMetadataView : public QWidget {
    Q_OBJECT
public:
    MediaMetadataView(model::MainPageViewModel& window, QUrl url, QWidget* parent = nullptr);
    ~MediaMetadataView() override;

    bool loaded() const { return m_loaded; }
    QString message() const;
    media::MediaFields fields() const;
    QPushButton* saveButton() const { return m_save; }
    QLineEdit* field(const QString& label) const;

signals:
    // The read ended, either way.
    void settled();

private:
    void refresh();
    void save();

    model::MainPageViewModel& m_window;
    QUrl m_url;
    bool m_loaded = false;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_artist = nullptr;
    QLineEdit* m_album = nullptr;
    QLineEdit* m_copyright = nullptr;
    QLineEdit* m_comment = nullptr;
    QLineEdit* m_keywords = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_save = nullptr;
    media::MediaFields m_hidden;
    std::shared_ptr<bool> m_alive;
};

} // namespace tarnwick::views
