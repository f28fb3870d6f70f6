/*
 * Shows a form for the metadata embedded in one media file and hands the edited values to the
 * window's model. The constructor builds the form and starts reading the file on the work pool;
 * the result comes back through the application's event loop and fills the rows. Saving needs that
 * read to have succeeded and no operation to be running, which refresh() shows on the button and
 * save() tests again. The window model is held by reference and must outlive the view.
 */
#include "views/media/mediametadataview.h"

#include "media/mediaservice.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "views/look/tonelabel.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <variant>

namespace tarnwick::views {

namespace {

QString text(const char* english)
{
    return shared::NativeLocalization::text(QString::fromUtf8(english));
}

} // namespace

MediaMetadataView::MediaMetadataView(model::MainPageViewModel& window, QUrl url, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_url(std::move(url))
    , m_alive(std::make_shared<bool>(true))
{
    const QString path = platform::Paths::localPath(m_url);
    const bool image = media::MediaService::isImage(path);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    auto* name = new QLabel(platform::Paths::displayText(platform::Paths::lastComponent(path)), this);
    name->setTextFormat(Qt::PlainText);
    QFont headline = name->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    name->setFont(headline);
    column->addWidget(name);

    auto* form = new QFormLayout;
    const auto row = [&](const char* label) {
        auto* edit = new QLineEdit(this);
        // field() finds a row by this accessible name, so it has to stay the translated label.
        edit->setAccessibleName(text(label));
        form->addRow(text(label), edit);
        return edit;
    };
    m_title = row("Title");
    m_artist = row("Artist / author");
    // Images get keywords instead of an album. The pointer of the row left out is tested wherever
    // the rows are filled or read.
    if (!image)
        m_album = row("Album");
    m_copyright = row("Copyright");
    m_comment = row("Description");
    if (image)
        m_keywords = row("Keywords (comma separated)");
    column->addLayout(form);

    auto* explanation = new ToneLabel(text("Writes embedded metadata. Image files may be re-encoded; the original "
                                           "remains recoverable with Undo. Audio and video edits preserve encoded "
                                           "tracks. Unsupported containers keep the original."),
        ToneLabel::Tone::secondary, this);
    explanation->setWordWrap(true);
    QFont caption = explanation->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    explanation->setFont(caption);
    column->addWidget(explanation);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(caption);
    // Reserves one line while the message is empty, so that a short message does not push the
    // button down.
    m_message->setMinimumHeight(m_message->fontMetrics().height());
    column->addWidget(m_message);
    m_save = new QPushButton(text("Save metadata"), this);
    connect(m_save, &QPushButton::clicked, this, &MediaMetadataView::save);
    column->addWidget(m_save, 0, Qt::AlignRight);
    column->addStretch();

    connect(&m_window, &model::MainPageViewModel::changed, this, &MediaMetadataView::refresh);
    refresh();

    std::weak_ptr<bool> alive = m_alive;
    QPointer<MediaMetadataView> self(this);
    // The worker gets its own copy of the path and does not touch the view; it only carries the
    // guarded pointer along to the main thread.
    platform::workPool()->start([alive, self, path] {
        std::variant<media::MediaFields, QString> result;
        try {
            result = media::MediaService::fields(path);
        } catch (const std::exception& error) {
            result = platform::describe(error);
        }
        // Saves posting a result for a view that is already gone. This is only a shortcut, as the
        // view can still be destroyed afterwards; the test of self below decides.
        if (alive.expired())
            return;
        // Posted to the application object, which does not depend on the view's lifetime. The
        // widgets are then touched on the application's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (!self)
                    return;
                if (const auto* fields = std::get_if<media::MediaFields>(&result)) {
                    self->m_title->setText(fields->title);
                    self->m_artist->setText(fields->artist);
                    if (self->m_album)
                        self->m_album->setText(fields->album);
                    self->m_copyright->setText(fields->copyright);
                    self->m_comment->setText(fields->comment);
                    if (self->m_keywords)
                        self->m_keywords->setText(fields->keywords);
                    // Keeps the whole record, so that fields() can return the value that has no
                    // row in this form.
                    self->m_hidden = *fields;
                    // Set only on success: after a failed read the save button stays off, and
                    // empty rows cannot overwrite the file's metadata.
                    self->m_loaded = true;
                } else {
                    self->m_message->setText(std::get<QString>(result));
                }
                self->refresh();
                // Sent after success and failure alike, once the rows, the message and the button
                // are up to date.
                emit self->settled();
            },
            Qt::QueuedConnection);
    });
}

// Destroying the members releases m_alive, which tells a read still running that its result is no
// longer wanted.
MediaMetadataView::~MediaMetadataView() = default;

QString MediaMetadataView::message() const
{
    return m_message->text();
}

QLineEdit* MediaMetadataView::field(const QString& label) const
{
    // The label is given in English and translated here as it was for the row. One without a row,
    // such as "Album" for an image, gives null.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if (edit->accessibleName() == text(label.toUtf8().constData()))
            return edit;
    return nullptr;
}

media::MediaFields MediaMetadataView::fields() const
{
    // The field the form hides for this kind keeps the value that was read.
    media::MediaFields fields = m_hidden;
    fields.title = m_title->text();
    fields.artist = m_artist->text();
    if (m_album)
        fields.album = m_album->text();
    fields.copyright = m_copyright->text();
    fields.comment = m_comment->text();
    if (m_keywords)
        fields.keywords = m_keywords->text();
    return fields;
}

void MediaMetadataView::refresh()
{
    m_save->setEnabled(m_loaded && !m_window.operationTitle());
}

void MediaMetadataView::save()
{
    // Tested again here, so that the rule holds however save() is reached and not only through the
    // enabled button.
    if (!m_loaded || m_window.operationTitle())
        return;
    // The rows are read before the tool is reset.
    m_window.saveMediaMetadata(m_url, fields());
    m_window.setTool(std::nullopt);
}

} // namespace tarnwick::views
