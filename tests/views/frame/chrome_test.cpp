/*
 * Checks the pieces that give the program its look and its window frame, from bundled symbols and
 * file icons to buttons and resize edges. The widget tests send enter, leave and click events
 * straight to small widgets and read back the colours and window states that result, so hovering
 * does not depend on the real pointer. The colour source and the icon theme are shared by the
 * whole process, so whatever a test changes there has to be put back before the next one runs.
 */
#include "views/viewtesting.h"

#include "views/look/fileicons.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"
#include "views/frame/toolbutton.h"
#include "views/frame/windowchrome.h"

#include <QCloseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class Chrome : public test::ViewTest {
protected:
    // The source is static and would otherwise colour the widgets of later tests; the tool button
    // test sets a red accent.
    void TearDown() override { Look::setSource({}); }
};

// A window whose close check can refuse.
class GuardedWindow : public QWidget {
public:
    // Public, so a test can change the answer between two clicks on the close button.
    bool allowClose = true;

protected:
    // QWidget::close hides the window only if this event comes back accepted, so ignoring it keeps
    // the window open.
    void closeEvent(QCloseEvent* event) override { allowClose ? event->accept() : event->ignore(); }
};

TEST_F(Chrome, EverySymbolTheViewsNameIsBundledAndDraws)
{
    const char* used[] = { "house", "folder", "folder.fill", "trash", "gearshape", "archivebox", "network", "xmark",
        "plus", "tray", "chevron.down", "chevron.right", "rectangle.split.2x1", "list.bullet", "square.grid.2x2",
        "desktopcomputer", "arrow.down.circle", "doc.text", "photo", "music.note", "film", "books.vertical",
        "magnifyingglass", "internaldrive", "externaldrive", "icloud", "minus", "square", "info.circle",
        "list.bullet.rectangle", "lock.shield", "number", "paintbrush", "arrow.turn.up.right", "signature", "app",
        "eye", "arrow.left", "doc" };
    for (const char* name : used) {
        ASSERT_TRUE(Symbols::contains(QString::fromUtf8(name))) << name;
        const QImage image = Symbols::pixmap(QString::fromUtf8(name), Qt::red, 24).toImage();
        // Counts pixels that are not fully transparent. A symbol can be listed and still draw
        // nothing, which the name check alone would miss.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        EXPECT_GT(painted, 10) << name;
    }
    // A name is not a path: this one is refused although house itself is bundled.
    EXPECT_FALSE(Symbols::contains(QStringLiteral("../symbols/house")));
    EXPECT_FALSE(Symbols::contains(QStringLiteral("no.such.symbol")));
}

TEST_F(Chrome, FileIconsComeFromTheInstalledTheme)
{
    // The names below come from a theme, so without one the rest would mean nothing.
    ASSERT_FALSE(QIcon::themeName().isEmpty());
    EXPECT_FALSE(FileIcons::folder().isNull());
    EXPECT_EQ(FileIcons::folder().name(), QStringLiteral("folder"));
    EXPECT_EQ(FileIcons::forName(QStringLiteral("notes.txt"), false).name(), QStringLiteral("text-x-generic"));
    EXPECT_EQ(FileIcons::forName(QStringLiteral("photo.png"), false).name(), QStringLiteral("image-x-generic"));
    // The flag for a folder wins over the ending, so a folder called anything.png does not get the
    // image icon.
    EXPECT_EQ(FileIcons::forName(QStringLiteral("anything.png"), true).name(), QStringLiteral("folder"));
    // A name of no known type still gets an icon.
    EXPECT_FALSE(FileIcons::forName(QStringLiteral("data.zzqq"), false).isNull());
}

TEST_F(Chrome, FileIconsFallBackToTheBundledSymbolsWithoutATheme)
{
    // The theme name belongs to the whole process, so it is saved and set back at the end. The
    // checks between are of the kind that carries on after a failure, so the last line is still
    // reached.
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    EXPECT_FALSE(FileIcons::folder().isNull());
    EXPECT_FALSE(FileIcons::forName(QStringLiteral("notes.txt"), false).isNull());
    QIcon::setThemeName(theme);
}

TEST_F(Chrome, ArtworkColoursStandardPlacesAndTakesTheAccentOtherwise)
{
    EXPECT_EQ(Artwork::color(QStringLiteral("arrow.down.circle"), QString()), QColor::fromRgbF(0.05f, 0.67f, 0.56f));
    EXPECT_EQ(Artwork::color(QStringLiteral("music.note"), QString()), QColor::fromRgbF(0.87f, 0.42f, 0.43f));
    EXPECT_EQ(Artwork::color(QStringLiteral("doc.text"), QString()), QColor::fromRgbF(0.42f, 0.58f, 0.72f));
    EXPECT_EQ(Artwork::color(QStringLiteral("photo"), QStringLiteral("#FF0000")), QColor(255, 0, 0));
    // With an empty accent string the default accent is used, where the line before got pure red
    // from #FF0000.
    EXPECT_EQ(Artwork::color(QStringLiteral("photo"), QString()), Palette::defaultAccent());
    EXPECT_TRUE(Artwork::isFolder(QStringLiteral("folder.fill")));
    // Sharing the start of the name with folder is not enough to count as one.
    EXPECT_FALSE(Artwork::isFolder(QStringLiteral("folder.badge.questionmark")));

    // "folder" and "folder.fill" draw the same untinted icon.
    QImage a(32, 32, QImage::Format_ARGB32_Premultiplied), b(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so both are cleared first; otherwise the comparison could
    // fail on leftovers.
    a.fill(Qt::transparent);
    b.fill(Qt::transparent);
    QPainter pa(&a), pb(&b);
    Artwork::paint(pa, QRectF(0, 0, 32, 32), QStringLiteral("folder"));
    Artwork::paint(pb, QRectF(0, 0, 32, 32), QStringLiteral("folder.fill"));
    pa.end();
    pb.end();
    EXPECT_EQ(a, b);
}

TEST_F(Chrome, ToolButtonStatesFollowActiveEnabledAndHover)
{
    Look::setSource([] { return Look::Values { QStringLiteral("#FF0000") }; });
    QWidget host;
    host.setPalette(test::appearance(false));
    ToolButton button(QStringLiteral("plus"), QStringLiteral("New tab"), &host);
    host.show();
    EXPECT_EQ(button.accessibleName(), button.toolTip());
    EXPECT_FALSE(button.accessibleName().isEmpty());
    QSignalSpy clicks(&button, &QAbstractButton::clicked);

    EXPECT_EQ(button.fillColor().alpha(), 0);
    // The expected opacity is a product: 0.85 times 0.8 gives 0.68 for the icon at rest. Hovering
    // fills the button with 0.85 times 0.055, about 0.047, and a disabled icon drops to 0.85 times
    // 0.25, about 0.21. The tolerance leaves room for rounding.
    EXPECT_NEAR(button.iconColor().alphaF(), 0.85 * 0.8, 0.01);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_NEAR(button.fillColor().alphaF(), 0.85 * 0.055, 0.01);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.fillColor().alpha(), 0);

    button.setEnabled(false);
    EXPECT_NEAR(button.iconColor().alphaF(), 0.85 * 0.25, 0.01);
    // A disabled button still shows the hover fill.
    QApplication::sendEvent(&button, &enter);
    EXPECT_GT(button.fillColor().alpha(), 0);
    // Being active outranks being disabled for the colours: the icon turns to the full accent and
    // the fill to the accent at a tenth of its opacity. Clicks are still refused until the button
    // is enabled.
    button.setActive(true);
    EXPECT_EQ(button.iconColor(), QColor(255, 0, 0));
    // rgb() leaves the alpha out by setting it to opaque, so this compares the hue alone and the
    // next line checks the opacity.
    EXPECT_EQ(button.fillColor().rgb(), QColor(255, 0, 0).rgb());
    EXPECT_NEAR(button.fillColor().alphaF(), 0.1, 0.01);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    button.setEnabled(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(Chrome, CaptionButtonsHighlightAndCloseTurnsRed)
{
    WindowButtons buttons;
    buttons.setPalette(test::appearance(false));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    CaptionButton* zoom = buttons.zoomButton();
    QApplication::sendEvent(zoom, &enter);
    // 0.85 times 0.07 is about 0.06, a faint fill next to the strong red that the close button
    // takes.
    EXPECT_NEAR(zoom->fillColor().alphaF(), 0.85 * 0.07, 0.01);
    EXPECT_NE(zoom->glyphColor(), QColor(Qt::white));
    CaptionButton* close = buttons.closeButton();
    QApplication::sendEvent(close, &enter);
    EXPECT_EQ(close->glyphColor(), QColor(Qt::white));
    EXPECT_GT(close->fillColor().red(), 200);
    // Leaving must undo both changes, the red fill and the white glyph.
    QApplication::sendEvent(close, &leave);
    EXPECT_EQ(close->fillColor().alpha(), 0);
    EXPECT_NE(close->glyphColor(), QColor(Qt::white));
    for (CaptionButton* button : { buttons.minimizeButton(), zoom, close })
        EXPECT_FALSE(button->accessibleName().isEmpty());
}

TEST_F(Chrome, WindowButtonsActOnTheActiveWindowThroughItsCloseCheck)
{
    GuardedWindow window;
    auto* buttons = new WindowButtons(&window);
    // Without an active window a click does nothing.
    QTest::mouseClick(buttons->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());

    window.show();
    window.activateWindow();
    // The buttons act on the active window, so clicks sent before the activation has arrived would
    // do nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The first close is refused and the window stays, which leaves it open for the zoom checks;
    // the last one is allowed and hides it.
    window.allowClose = false;
    QTest::mouseClick(buttons->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(buttons->zoomButton(), Qt::LeftButton);
    EXPECT_TRUE(window.isMaximized());
    // The same button goes back to normal size when the window is already maximized.
    QTest::mouseClick(buttons->zoomButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isMaximized());
    window.allowClose = true;
    QTest::mouseClick(buttons->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(Chrome, FrameGripsResizeAtTheEdgesOnly)
{
    QWidget window;
    // At 400 by 300 the last column is 399 and the last row 299, which the right and bottom cases
    // use. The window need not be shown for this.
    window.resize(400, 300);
    FrameGrips grips(&window);
    struct Case {
        QPoint point;
        Qt::Edges edges;
    };
    // A point near two edges reports both, as (398, 298) does from one pixel inside the corner.
    // The last case fixes the limit: the left strip covers columns 0 to edgeWidth - 1, so
    // edgeWidth itself is already inside.
    const Case cases[] = {
        { { 200, 150 }, {} },
        { { 0, 150 }, Qt::LeftEdge },
        { { 399, 150 }, Qt::RightEdge },
        { { 200, 0 }, Qt::TopEdge },
        { { 200, 299 }, Qt::BottomEdge },
        { { 1, 1 }, Qt::LeftEdge | Qt::TopEdge },
        { { 398, 298 }, Qt::RightEdge | Qt::BottomEdge },
        { { FrameGrips::edgeWidth, 150 }, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(grips.edgesAt(c.point), c.edges) << c.point.x() << "," << c.point.y();
}

} // namespace
