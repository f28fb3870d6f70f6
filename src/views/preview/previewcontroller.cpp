/*
 * Keeps one list of URLs, a current index and, for a movie, one player, and builds a shared window
 * around them. select() is the hub: it swaps the player, stores the index and emits indexChanged,
 * upon which the gallery reads the state back from the controller and switches between a movie
 * widget with controls and a QuickLookView. The gallery and its controls fetch the player from the
 * controller each time and accept null. On closing, the widgets go before the player, while the
 * list and the index stay.
 */
#include "views/preview/previewcontroller.h"

#include "views/preview/mediaplayback.h"

#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/palette.h"
#include "views/preview/quicklookview.h"
#include "views/look/symbols.h"
#include "views/look/visiblename.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tarnwick::views {

// A window whose close event reaches the controller first, so the title bar's button and the
// close() calls in handleKey() take the same path. Qt only hides a closed window unless told to
// delete it, so show() can fill this one again.
class PreviewPanel : public QWidget {
public:
    explicit PreviewPanel(PreviewController& controller)
        : QWidget(nullptr,
            Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                | Qt::WindowMaximizeButtonHint)
        , m_controller(controller)
    {
        setLayout(new QVBoxLayout);
        layout()->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        m_controller.windowWillClose();
        QWidget::closeEvent(event);
    }

private:
    PreviewController& m_controller;
};

namespace {

// Whole seconds, rounded down, as minutes and two-digit seconds: 61500 ms gives 61 s and so
// "1:01". Negative input counts as 0. There is no hours field, so 3600000 ms reads "60:00".
QString clock(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Under a movie: play and pause, where it is (a slider to move there) and
// its time. Follows the player a few times a second.
class MovieControls final : public QWidget {
public:
    explicit MovieControls(PreviewController& controller)
        : m_controller(controller)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 8);
        m_play = new QToolButton;
        m_play->setObjectName(QStringLiteral("play"));
        m_play->setAutoRaise(true);
        m_position = new QSlider(Qt::Horizontal);
        m_position->setObjectName(QStringLiteral("position"));
        m_position->setAccessibleName(shared::NativeLocalization::text(QStringLiteral("Position")));
        m_time = new QLabel;
        m_time->setObjectName(QStringLiteral("time"));
        row->addWidget(m_play);
        row->addWidget(m_position, 1);
        row->addWidget(m_time);
        // Calling follow() straight after the toggle changes the icon at once instead of at the
        // next timer tick.
        connect(m_play, &QToolButton::clicked, this, [this] {
            m_controller.togglePlayback();
            follow();
        });
        // While the handle is not held, setValue() does not emit sliderMoved, so the updates in
        // follow() do not seek the movie. Slider values are milliseconds, the unit setPosition()
        // takes.
        connect(m_position, &QSlider::sliderMoved, this, [this](int milliseconds) {
            if (MediaPlayback* player = m_controller.player())
                player->setPosition(milliseconds);
        });
        m_timer.setInterval(250);
        connect(&m_timer, &QTimer::timeout, this, &MovieControls::follow);
        m_timer.start();
    }

    // Copies the player's state into the widgets, with the icon and texts naming what a click will
    // do: a playing movie offers Pause. Without a player the widgets keep what they last showed.
    void follow()
    {
        MediaPlayback* player = m_controller.player();
        if (!player)
            return;
        const bool playing = player->state() == MediaPlayback::State::playing;
        const QString action = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
        m_play->setIcon(Symbols::icon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
            Palette::primary(Palette::isDark(this)), 16));
        m_play->setToolTip(shared::NativeLocalization::text(action));
        m_play->setAccessibleName(m_play->toolTip());
        // The duration is raised to at least 0 first, since std::clamp needs an upper bound no
        // smaller than the lower one. A file not loaded yet reports 0 for both and shows "0:00 /
        // 0:00".
        const qint64 duration = std::max<qint64>(player->duration(), 0);
        const qint64 position = std::clamp<qint64>(player->position(), 0, duration);
        // The range goes in before the value, because a QSlider clamps its value to the range it
        // has. It counts in int, so anything over 2147483647 ms, almost 25 days, is cut to that.
        m_position->setRange(0, int(std::min<qint64>(duration, std::numeric_limits<int>::max())));
        // A handle being dragged is left alone, or the timer would pull it back to the playing
        // position under the user's hand.
        if (!m_position->isSliderDown())
            m_position->setValue(int(std::min<qint64>(position, std::numeric_limits<int>::max())));
        m_time->setText(clock(position) + QStringLiteral(" / ") + clock(duration));
    }

private:
    PreviewController& m_controller;
    QToolButton* m_play = nullptr;
    QSlider* m_position = nullptr;
    QLabel* m_time = nullptr;
    QTimer m_timer;
};

// The panel's content: header, divider and the current item.
class PreviewGallery : public QWidget {
public:
    PreviewGallery(PreviewController& controller, std::function<void()> open)
        : m_controller(controller)
    {
        setMinimumSize(450, 320);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, 12, 12, 12);
        m_name = new QLabel;
        m_name->setFont(ExplorerFont::font(13, QFont::DemiBold));
        m_name->setTextFormat(Qt::PlainText);
        header->addWidget(m_name);
        header->addStretch();
        m_previous = new QToolButton;
        m_previous->setAutoRaise(true);
        m_counter = new QLabel;
        m_next = new QToolButton;
        m_next->setAutoRaise(true);
        m_open = new QPushButton(shared::NativeLocalization::text(QStringLiteral("Open")));
        for (QWidget* widget : { static_cast<QWidget*>(m_previous), static_cast<QWidget*>(m_counter),
                 static_cast<QWidget*>(m_next), static_cast<QWidget*>(m_open) })
            header->addWidget(widget);
        column->addLayout(header);
        m_divider = new QFrame;
        m_divider->setFrameShape(QFrame::HLine);
        m_divider->setFrameShadow(QFrame::Plain);
        column->addWidget(m_divider);
        m_body = new QVBoxLayout;
        m_body->setContentsMargins(0, 0, 0, 0);
        column->addLayout(m_body, 1);

        connect(m_previous, &QToolButton::clicked, this, [this] { m_controller.select(m_controller.index() - 1); });
        connect(m_next, &QToolButton::clicked, this, [this] { m_controller.select(m_controller.index() + 1); });
        connect(m_open, &QPushButton::clicked, this, std::move(open));
        // The gallery is the context of this connection, so deleting it in show() or
        // windowWillClose() also ends its refreshes.
        connect(&m_controller, &PreviewController::indexChanged, this, &PreviewGallery::refresh);
        colour();
        // show() has already emitted indexChanged before it builds this gallery, so the first item
        // has to be read here.
        refresh();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            colour();
    }

private:
    // Glyphs and secondary texts follow the light or dark appearance.
    void colour()
    {
        const bool dark = Palette::isDark(this);
        m_previous->setIcon(Symbols::icon(QStringLiteral("chevron.left"), Palette::primary(dark), 16));
        m_next->setIcon(Symbols::icon(QStringLiteral("chevron.right"), Palette::primary(dark), 16));
        QPalette palette = m_counter->palette();
        palette.setColor(QPalette::WindowText, Palette::secondary(dark));
        m_counter->setPalette(palette);
        palette = m_divider->palette();
        palette.setColor(QPalette::WindowText, Palette::line(dark));
        m_divider->setPalette(palette);
    }

    // Brings header and body in line with the controller. The body has two forms, movie widget
    // with controls or a QuickLookView, and the pointers tell which parts exist; going from movie
    // to movie or from file to file reuses them.
    void refresh()
    {
        const auto& urls = m_controller.urls();
        const int index = m_controller.index();
        if (index < 0 || index >= int(urls.size()))
            return;
        const QUrl& url = urls[size_t(index)];
        m_name->setText(visibleName(platform::Paths::displayText(platform::Paths::lastComponent(platform::Paths::urlPath(url)))));
        const bool several = urls.size() >= 2;
        m_previous->setVisible(several);
        m_counter->setVisible(several);
        m_next->setVisible(several);
        // The ends do not wrap: with 3 items, index 0 disables the left button and index 2 the
        // right one.
        m_previous->setEnabled(index > 0);
        m_next->setEnabled(index + 1 < int(urls.size()));
        m_counter->setText(shared::NativeLocalization::text(
            QStringLiteral("%1 / %2").arg(index + 1).arg(urls.size())));

        if (MediaPlayback* player = m_controller.player()) {
            // The look's destructor stops its audio, so a song does not play on under the movie.
            delete m_look;
            m_look = nullptr;
            if (!m_controls) {
                m_movie = MediaPlayback::makeVideoWidget();
                if (m_movie) {
                    // The picture takes the room the window leaves and keeps
                    // its shape; it never asks for more, so nothing is cut.
                    m_movie->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
                    m_body->addWidget(m_movie, 1);
                }
                m_controls = new MovieControls(m_controller);
                m_body->addWidget(m_controls);
            }
            // After a step from one movie to the next the widget is kept but the player is new, so
            // it is attached here; a refresh with the same player skips this.
            if (m_movie && player->videoWidget() != m_movie)
                player->showIn(m_movie);
            m_controls->follow();
        } else {
            // Reached for other files and also after a movie failed and its player was dropped.
            // The QuickLookView then gets the movie's URL and falls back to its placeholder.
            delete m_movie;
            m_movie = nullptr;
            delete m_controls;
            m_controls = nullptr;
            if (!m_look) {
                m_look = new QuickLookView(url);
                m_body->addWidget(m_look);
            } else {
                m_look->setUrl(url);
            }
        }
    }

    PreviewController& m_controller;
    QLabel* m_name = nullptr;
    QToolButton* m_previous = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_next = nullptr;
    QPushButton* m_open = nullptr;
    QFrame* m_divider = nullptr;
    QVBoxLayout* m_body = nullptr;
    QPointer<QuickLookView> m_look;
    QPointer<QWidget> m_movie;
    QPointer<MovieControls> m_controls;
};

// Goes by the MIME type Qt finds for the file. Only a video/ type gets a player in select(); audio
// is left to QuickLookView, which has its own.
bool isMovie(const QUrl& url)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(platform::Paths::localPath(url));
    return type.isValid() && type.name().startsWith(QLatin1String("video/"));
}

} // namespace

// Made on first use and not deleted, so no destructor touches widgets during static teardown, when
// the application object may be gone.
PreviewController& PreviewController::shared()
{
    static PreviewController* instance = new PreviewController;
    return *instance;
}

PreviewController::PreviewController() = default;

// The panel's widgets hold references to this controller, so they are deleted here in the body,
// while the members they use still exist.
PreviewController::~PreviewController()
{
    delete m_window;
}

void PreviewController::show(const std::vector<QUrl>& urls, std::function<void(const QUrl&)> opener)
{
    if (urls.empty())
        return;
    m_urls = urls;
    m_opener = std::move(opener);
    // The player and the index are set before a new gallery exists. One still on screen from an
    // earlier list refreshes here once and is then replaced below.
    select(0);
    if (!m_window) {
        m_window = new PreviewPanel(*this);
        m_window->resize(780, 580);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    m_window->setWindowTitle(shared::NativeLocalization::text(QStringLiteral("Quick Look")));
    // A new content view each time, as a fresh start for the new list.
    while (QLayoutItem* old = m_window->layout()->takeAt(0)) {
        // takeAt() hands over only the layout item; the widget stays a child of the panel and must
        // be deleted on its own. After a close the layout is already empty and the loop ends at
        // once.
        delete old->widget();
        delete old;
    }
    m_window->layout()->addWidget(new PreviewGallery(*this, [this] { open(); }));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Opens a fresh player for a movie even when the position is already current. The index and the
// player are both in place before the signal, because listeners read them back at once.
void PreviewController::select(int position)
{
    if (position < 0 || position >= int(m_urls.size()))
        return;
    const QUrl& url = m_urls[size_t(position)];
    if (m_player)
        m_player->pause();
    // Keeps the old player alive until this function returns, that is until the gallery has
    // reacted to indexChanged and attached its widget to the new player or deleted it.
    std::unique_ptr<MediaPlayback> previous = std::move(m_player);
    if (isMovie(url)) {
        m_player = MediaPlayback::open(url);
        // A movie that cannot be played shows as a file without a preview.
        MediaPlayback* opened = m_player.get();
        // The handler runs inside the player's own timer, where the player must not be deleted, so
        // the work is put off to the event loop. By then another item may be current, so the
        // pointer is only compared, not followed. Dropping the player makes the gallery change to
        // its file view.
        m_player->onFailure([this, opened] {
            QTimer::singleShot(0, this, [this, opened] {
                if (m_player.get() != opened)
                    return;
                m_player.reset();
                emit indexChanged();
            });
        });
        m_player->play();
    }
    m_index = position;
    emit indexChanged();
}

// Returns false for keys it leaves to the caller: when another window is active, when Shift,
// Control, Alt or Meta is held, or for keys other than Space and Escape.
bool PreviewController::handleKey(const QKeyEvent& event)
{
    if (!m_window || !m_window->isActiveWindow())
        return false;
    const Qt::KeyboardModifiers held
        = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier || (event.key() != Qt::Key_Space && event.key() != Qt::Key_Escape))
        return false;
    if (event.key() == Qt::Key_Escape) {
        m_window->close();
        return true;
    }
    // A held Space is consumed but acts once; otherwise its repeats would flip between play and
    // pause.
    if (event.isAutoRepeat())
        return true;
    if (m_player) {
        togglePlayback();
        return true;
    }
    m_window->close();
    return true;
}

void PreviewController::togglePlayback()
{
    if (!m_player)
        return;
    if (m_player->state() == MediaPlayback::State::playing) {
        m_player->pause();
        return;
    }
    if (m_player->ended())
        m_player->rewind();
    m_player->play();
}

// The gallery is deleted before the player, so its widgets and timer are gone when the player
// goes. A failure still waiting in the event loop then finds no matching player and does nothing.
void PreviewController::windowWillClose()
{
    if (m_player)
        m_player->pause();
    if (m_window) {
        while (QLayoutItem* old = m_window->layout()->takeAt(0)) {
            delete old->widget();
            delete old;
        }
    }
    m_player.reset();
}

void PreviewController::open()
{
    // Calling an empty std::function throws, so a missing opener is checked along with the index.
    if (m_index >= 0 && m_index < int(m_urls.size()) && m_opener)
        m_opener(m_urls[size_t(m_index)]);
}

} // namespace tarnwick::views
