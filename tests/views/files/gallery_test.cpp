// The gallery over a real folder and pane: the stage follows the first
// selected item in list order (else the first item), folders get the folder
// card, files their preview, and the strip shows a tile per item with its
// thumbnail; pictures light and dark.

#include "views/files/gallerylayout.h"

#include "media/mediafixtures.h"
#include "model/panetesting.h"
#include "platform/paths.h"
#include "views/files/icongrid.h"
#include "views/preview/quicklookview.h"
#include "views/viewtesting.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class GalleryTest : public test::ViewTest {
protected:
    QString folder() const { return temp.file(QStringLiteral("files")); }
    QUrl url(const QString& name) const { return platform::Paths::fileUrl(folder() + QLatin1Char('/') + name); }

    void open()
    {
        // The views of an earlier pane go first: they read it to the end.
        gallery.reset();
        items.reset();
        pane = panes.pane(platform::Paths::fileUrl(folder()));
        ASSERT_TRUE(test::settle(*pane));
        pane->setLayout(shared::LayoutMode::gallery);
        items = std::make_unique<PaneItemModel>(*pane);
        GalleryLayout::Actions actions;
        actions.openFolder = [this](const shared::ListedItem& item) { opened.push_back(item.url()); };
        actions.activatePane = [this] { ++activations; };
        gallery = std::make_unique<GalleryLayout>(*pane, *items, actions);
        gallery->resize(760, 560);
        gallery->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery.get()));
    }

    test::TempFolder temp;
    test::PaneFixture panes;
    std::unique_ptr<model::PaneViewModel> pane;
    std::unique_ptr<PaneItemModel> items;
    std::unique_ptr<GalleryLayout> gallery;
    std::vector<QUrl> opened;
    int activations = 0;
};

TEST_F(GalleryTest, TheStageShowsTheFirstSelectedItemInListOrderOrElseTheFirstItem)
{
    test::writePicture(folder() + "/Beach.jpg", 1200, 800, "JPEG");
    test::writePicture(folder() + "/Canyon.png", 900, 600, "PNG", QColor(210, 120, 60));
    test::writePdf(folder() + "/Report.pdf");
    test::makeFolder(folder() + "/Albums");
    open();
    const auto visible = pane->visibleItems();
    ASSERT_EQ(visible->size(), 4u);
    EXPECT_EQ(gallery->current()->url(), visible->front().url());

    // Selected later, then earlier: the earlier one is on the stage.
    pane->setSelection({ url("Report.pdf"), url("Beach.jpg") });
    EXPECT_EQ(gallery->current()->url(), url("Beach.jpg"));
    EXPECT_EQ(gallery->stage(), GalleryLayout::Stage::preview);
    ASSERT_TRUE(gallery->preview() && gallery->preview()->look());
    EXPECT_EQ(gallery->preview()->look()->kind(), QuickLookView::Kind::picture);

    pane->setSelection({ url("Albums") });
    EXPECT_EQ(gallery->stage(), GalleryLayout::Stage::folder);
    const auto labels = gallery->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QStringLiteral("—"); }));
    for (QPushButton* button : gallery->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Open folder") && button->isVisible())
            button->click();
    EXPECT_EQ(opened, std::vector<QUrl> { url("Albums") });

    // A click on a tile selects it alone and makes the pane active.
    IconGrid* strip = gallery->strip();
    const QModelIndex canyon = items->index(items->rowOf(url("Canyon.png")), int(FileColumn::name));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualRect(canyon).center());
    EXPECT_EQ(pane->selection(), QSet<QUrl> { url("Canyon.png") });
    EXPECT_EQ(gallery->current()->url(), url("Canyon.png"));
    EXPECT_GE(activations, 1);

    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->pendingThumbnails() == 0 && !gallery->preview()->look()->loading(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->thumbnail(*items->rowItem(items->rowOf(url("Beach.jpg")))));
    for (bool dark : { false, true }) {
        gallery->setPalette(test::appearance(dark));
        test::saveScreenshot(*gallery, dark ? QStringLiteral("gallery-dark") : QStringLiteral("gallery-light"));
    }

    // Ctrl-clicking the only selected tile empties the selection: the stage
    // falls back to the first item.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, strip->visualRect(canyon).center());
    EXPECT_TRUE(pane->selection().isEmpty());
    EXPECT_EQ(gallery->current()->url(), visible->front().url());
}

TEST_F(GalleryTest, AnEmptyFolderShowsOnlyTheStrip)
{
    test::makeFolder(folder());
    open();
    EXPECT_FALSE(gallery->current());
    EXPECT_EQ(gallery->stage(), GalleryLayout::Stage::none);
    EXPECT_TRUE(gallery->strip()->isVisible());
    EXPECT_FALSE(gallery->findChild<QPushButton*>()->isVisible());
}

} // namespace
