// The action icons: every standard name we ask for exists in the installed
// freedesktop theme (a misspelt name would silently draw nothing), every
// action without one has a bundled symbol, and an icon is drawn in the
// colour asked for, so that it reads on a dark bar as on a light one.

#include "views/viewtesting.h"

#include "views/look/actionicons.h"
#include "views/look/symbols.h"

#include <QImage>

using namespace tarnwick;
using namespace tarnwick::views;
using shared::ExplorerAction;

namespace {

class ActionIconsTest : public test::ViewTest { };

} // namespace

TEST_F(ActionIconsTest, StandardNamesExistAndTheRestAreBundled)
{
    for (ExplorerAction action : shared::allExplorerActions()) {
        const QString name = ActionIcons::themeName(action);
        if (name.isEmpty())
            EXPECT_TRUE(Symbols::contains(shared::symbol(action)) || action == ExplorerAction::shelf)
                << shared::rawValue(action).toStdString();
        else
            EXPECT_TRUE(ActionIcons::inTheme(name)) << name.toStdString();
    }
    for (const char* control : { "view-more-horizontal", "go-up", "go-down", "list-remove" })
        EXPECT_TRUE(ActionIcons::inTheme(QString::fromLatin1(control))) << control;
}

TEST_F(ActionIconsTest, IconsTakeTheColourAskedFor)
{
    for (const QColor color : { QColor(Qt::white), QColor(20, 20, 20) }) {
        for (ExplorerAction action : { ExplorerAction::copy, ExplorerAction::git, ExplorerAction::trash }) {
            const QImage image = ActionIcons::icon(action, color, 16).pixmap(16, 16).toImage();
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() < 128)
                        continue;
                    ++drawn;
                    EXPECT_NEAR(pixel.red(), color.red(), 40) << shared::rawValue(action).toStdString();
                }
            EXPECT_GT(drawn, 8) << shared::rawValue(action).toStdString();
        }
    }
}
