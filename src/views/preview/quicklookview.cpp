/*
 * Picks a view for one file by its MIME type and builds it as a single content widget, m_content,
 * which load() and showPlaceholder() replace as a whole. load() first takes down the old state,
 * then builds the new content; pictures and songs also send a thumbnail request that fills the
 * view later. A request or a song that fails ends in the placeholder. Callbacks hold pointers into
 * the content, so a pending ticket is cancelled before that content is deleted.
 */
#include "views/preview/quicklookview.h"

#include "media/meshpreviewloader.h"
#include "views/media/meshpreviewview.h"
#include "platform/paths.h"
#include "shared/filedisplayformat.h"
#include "shared/listeditem.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicons.h"
#include "views/preview/mediaplayback.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"

#include <QFile>
#include <QOpenGLContext>
#include <QFileInfo>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

// The largest picture the helper makes; previews need no more.
constexpr int previewPixels = 1024;
// Text beyond this is not read: a preview, not an editor.
constexpr qint64 maxTextBytes = 512 * 1024;

// A picture fitted into the widget, never enlarged past its pixels.
class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }
    void setImage(const QImage& image)
    {
        m_image = image;
        update();
    }

protected:
    // Draws the image centred inside a 12 pixel margin and scales it only when it is too large. In
    // a widget of 600 by 400 the area is 576 by 376, so an image of 1024 by 512 is drawn at 576 by
    // 288, while one of 100 by 100 keeps its size.
    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area = QRectF(rect()).adjusted(12, 12, -12, -12);
        QSizeF size = m_image.deviceIndependentSize();
        if (size.width() > area.width() || size.height() > area.height())
            size.scale(area.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size), m_image);
    }

private:
    QImage m_image;
};

} // namespace

// The layout must exist before setUrl(), because load() adds the content to it.
QuickLookView::QuickLookView(const QUrl& url, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setUrl(url);
}

QuickLookView::~QuickLookView()
{
    if (m_audio)
        m_audio->stop();
}

bool QuickLookView::isModel(const QString& path)
{
    return media::MeshPreviewLoader::isModel(path);
}

// Tries to create a context once per process and keeps the answer, so later calls cost nothing.
bool QuickLookView::openGLAvailable()
{
    static const bool available = [] {
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void QuickLookView::setUrl(const QUrl& url)
{
    // Without content the same URL still loads, which lets the constructor's first call through.
    if (url == m_url && m_content)
        return;
    m_url = url;
    load();
}

// The item shown as a file: its content could not be shown after all.
void QuickLookView::showPlaceholder()
{
    m_kind = Kind::placeholder;
    // Takes the picture view and any play button with it, so a ticket whose callback points at
    // that view has to be finished or cancelled before this call.
    delete m_content;
    m_content = placeholder(platform::Paths::localPath(m_url));
    layout()->addWidget(m_content);
    m_content->show();
    colour();
}

// Returns a new widget without a parent; the caller puts it into the layout, which gives it one.
QWidget* QuickLookView::placeholder(const QString& path)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addStretch();
    QString name = platform::Paths::lastComponent(path);
    QString details;
    bool folder = false;
    // Reading the item can throw, for instance for a file that has gone. The name comes from the
    // path alone, so the placeholder then appears with the file icon and without details.
    try {
        const shared::ListedItem item = shared::ListedItem::fromUrl(m_url);
        // A package is a directory on disk but is shown as a file, with its size; plain folders
        // get their kind only.
        folder = item.isDirectory() && !item.isPackage();
        details = shared::localizedKind(item);
        if (!folder)
            details += QStringLiteral(" – ") + shared::sizeLabel(item);
    } catch (const std::exception&) {
    }
    auto* icon = new QLabel;
    icon->setPixmap(FileIcons::forName(name, folder).pixmap(QSize(128, 128), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    title->setText(visibleName(name));
    title->setFont(ExplorerFont::font(15, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    auto* subtitle = new QLabel(details);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setObjectName(QStringLiteral("secondary"));
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addStretch();
    return box;
}

void QuickLookView::load()
{
    // Cancelled before the content is deleted, because the request's callback holds a plain
    // pointer to the PictureView inside it.
    if (m_ticket)
        m_ticket->cancel();
    m_ticket.reset();
    if (m_audio)
        m_audio->stop();
    delete m_content;
    m_content = nullptr;
    m_audio.reset();
    m_picture = QImage();
    m_kind = Kind::placeholder;
    // An empty URL leaves the view with no content at all, which is why changeEvent() checks
    // m_content before it calls colour().
    if (m_url.isEmpty())
        return;

    const QString path = platform::Paths::localPath(m_url);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    const QString name = type.name();
    // 3D models are drawn where OpenGL is at hand, whatever their bytes look like.
    const bool model = isModel(path);
    // Without OpenGL a model skips this branch, and the !model conditions below keep it out of the
    // others too, so it ends as a placeholder.
    if (model && openGLAvailable()) {
        m_kind = Kind::model;
        auto* view = new MeshPreviewView;
        connect(view, &MeshPreviewView::settled, this, &QuickLookView::loaded);
        view->showFile(path);
        m_content = view;
    }
    const bool picture = !model
        && (name.startsWith(QLatin1String("image/")) || type.inherits(QStringLiteral("application/pdf")));
    const bool audio = !model && name.startsWith(QLatin1String("audio/"));
    const bool text = !model && type.inherits(QStringLiteral("text/plain")) && QFileInfo(path).isFile();

    if (text) {
        QFile file(path);
        // The kind changes only once the file is open; a text that cannot be read falls through to
        // the placeholder.
        if (file.open(QIODevice::ReadOnly)) {
            m_kind = Kind::text;
            auto* view = new QPlainTextEdit;
            view->setReadOnly(true);
            view->setFrameShape(QFrame::NoFrame);
            view->setFont(ExplorerFont::font(12, QFont::Normal, true));
            QStringDecoder decoder(QStringDecoder::Utf8);
            view->setPlainText(decoder(file.read(maxTextBytes)));
            m_content = view;
        }
    }
    if (picture || audio) {
        m_kind = picture ? Kind::picture : Kind::audio;
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        auto* view = new PictureView;
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(view);
        if (audio) {
            m_audio = MediaPlayback::open(m_url);
            // A song that cannot be played shows as a file without a preview.
            m_audio->onFailure([this] {
                // Put off to the event loop, since the player must not be deleted inside its own
                // call. Meanwhile setUrl() may have loaded another file, so the present player is
                // dropped only if it reports a failure itself.
                QTimer::singleShot(0, this, [this] {
                    if (!m_audio || m_audio->failure().isEmpty())
                        return;
                    if (m_ticket)
                        m_ticket->cancel();
                    m_ticket.reset();
                    m_audio.reset();
                    showPlaceholder();
                });
            });
            auto* play = new QToolButton;
            play->setObjectName(QStringLiteral("play"));
            play->setIconSize(QSize(20, 20));
            play->setAutoRaise(true);
            play->setEnabled(m_audio != nullptr);
            connect(play, &QToolButton::clicked, this, [this] {
                if (!m_audio)
                    return;
                if (m_audio->state() == MediaPlayback::State::playing)
                    m_audio->pause();
                else
                    m_audio->play();
            });
            column->addWidget(play, 0, Qt::AlignHCenter);
            // Without cover art, the music note stands for the song.
            view->setImage(Symbols::pixmap(QStringLiteral("music.note"), Palette::secondary(Palette::isDark(this)), 160,
                devicePixelRatioF())
                               .toImage());
        }
        m_content = box;
        // The answer arrives through the callback, and until then m_ticket marks the view as
        // loading. A song without cover art keeps its music note; only a picture without an image
        // turns into the placeholder.
        m_ticket = media::Thumbnailer::shared().request(path, previewPixels, this,
            [this, view, picture](const media::ThumbnailResult& result) {
                // Cleared first, so loading() is already false for those who receive loaded().
                m_ticket.reset();
                if (!result.image.isNull()) {
                    m_picture = result.image;
                    // Makes image pixels match screen pixels: at a ratio of 2, a side of 1024
                    // pixels takes 512 units in the layout.
                    m_picture.setDevicePixelRatio(devicePixelRatioF());
                    view->setImage(m_picture);
                } else if (picture) {
                    // Not a picture after all, or a damaged one.
                    showPlaceholder();
                }
                emit loaded();
            });
    }
    // Catches whatever built nothing above: folders, movies, unreadable texts, models without
    // OpenGL.
    if (!m_content)
        m_content = placeholder(path);
    layout()->addWidget(m_content);
    m_content->show();
    colour();
}

void QuickLookView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_content)
        colour();
}

// Needs m_content. It finds the parts to recolour by the object names "secondary" and "play",
// which placeholder() and load() give them; a renamed part would keep its old colours.
void QuickLookView::colour()
{
    const bool dark = Palette::isDark(this);
    for (QLabel* label : m_content->findChildren<QLabel*>(QStringLiteral("secondary"))) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Palette::secondary(dark));
        label->setPalette(palette);
    }
    for (QToolButton* play : m_content->findChildren<QToolButton*>(QStringLiteral("play")))
        play->setIcon(Symbols::icon(QStringLiteral("play.fill"), Palette::primary(dark), 20));
}

} // namespace tarnwick::views
