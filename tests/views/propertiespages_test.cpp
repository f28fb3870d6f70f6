/*
 * Tests the sidebar and the rows of the properties pages as separate widgets, where the rows draw
 * both names and values as labels. Sidebar tests go from page to page by click or by
 * setSelection() and compare the history and the Back button with what is expected. The rows test
 * tells value labels from name labels by whether the mouse can select their text.
 */
#include "viewtesting.h"

#include "views/propertiespages.h"

#include <QLabel>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class PropertiesPages : public test::ViewTest {};

const QStringList pages { QStringLiteral("General"), QStringLiteral("Details"), QStringLiteral("Security"),
    QStringLiteral("Hashes"), QStringLiteral("Extended attributes") };

TEST_F(PropertiesPages, BackWalksThroughThePagesVisited)
{
    // One sidebar is made for each case, starting at General; the history is compared before the
    // first Back is pressed.
    struct Case {
        QStringList clicks;
        QStringList history;
        QStringList afterBack; // the pages shown after each Back, until disabled
    };
    // In the first row Back shows Security, then General, and then has nowhere left to go. The
    // second row returns to General by a click, which counts as a new visit and not as a step
    // back. The third row clicks the page already shown, so there is nothing to go back to.
    const Case cases[] = {
        { { "Security", "Hashes" }, { "General", "Security", "Hashes" }, { "Security", "General" } },
        { { "Security", "General" }, { "General", "Security", "General" }, { "Security", "General" } },
        { { "General", "General" }, { "General" }, {} },
    };
    for (const Case& c : cases) {
        PropertiesSidebar sidebar(pages, QStringLiteral("General"));
        sidebar.show();
        for (const QString& page : c.clicks)
            QTest::mouseClick(sidebar.pageButton(page), Qt::LeftButton);
        EXPECT_EQ(sidebar.history(), c.history);
        QStringList shown;
        // Relies on Back becoming disabled at the oldest page; without that the loop would not
        // end.
        while (sidebar.backButton()->isEnabled()) {
            QTest::mouseClick(sidebar.backButton(), Qt::LeftButton);
            shown << sidebar.selection();
        }
        EXPECT_EQ(shown, c.afterBack);
    }
}

TEST_F(PropertiesPages, EachAppearanceStartsTheHistoryAgain)
{
    PropertiesSidebar sidebar(pages, QStringLiteral("General"));
    sidebar.show();
    // A page set from code enters the history just as a clicked one does, which is why Back is
    // enabled next.
    sidebar.setSelection(QStringLiteral("Details"));
    EXPECT_TRUE(sidebar.backButton()->isEnabled());
    // Showing the sidebar again drops the earlier visits but keeps the selection: the history
    // holds Details alone, and its button is the checked one.
    sidebar.hide();
    sidebar.show();
    EXPECT_EQ(sidebar.history(), QStringList { QStringLiteral("Details") });
    EXPECT_FALSE(sidebar.backButton()->isEnabled());
    EXPECT_TRUE(sidebar.pageButton(QStringLiteral("Details"))->isChecked());
    EXPECT_FALSE(sidebar.pageButton(QStringLiteral("General"))->isChecked());
}

TEST_F(PropertiesPages, SymbolsByEnglishTitleAndAccessibleRows)
{
    EXPECT_EQ(PropertiesSidebar::symbol(QStringLiteral("Security")), QStringLiteral("lock.shield"));
    EXPECT_EQ(PropertiesSidebar::symbol(QStringLiteral("Preview")), QStringLiteral("eye"));
    EXPECT_EQ(PropertiesSidebar::symbol(QStringLiteral("Extended attributes")), QStringLiteral("list.bullet"));
    PropertiesSidebar sidebar(pages, QStringLiteral("General"));
    // Only some name is required of the Back button, whereas each page button must be announced by
    // exactly its page title.
    EXPECT_FALSE(sidebar.backButton()->accessibleName().isEmpty());
    for (const QString& page : pages)
        EXPECT_EQ(sidebar.pageButton(page)->accessibleName(), page);
}

TEST_F(PropertiesPages, RowsShowValuesUnchangedAndSelectable)
{
    // Tags and a trailing space, to show that a value is neither rendered as markup nor trimmed.
    std::vector<storage::PropertyValue> values { { QStringLiteral("Name"), QStringLiteral("General") },
        { QStringLiteral("Where"), QStringLiteral("<b>/tmp</b> ") } };
    PropertyRows rows(values);
    rows.resize(500, 300);
    rows.show();
    QStringList texts;
    // Only selectable labels are collected, so the comparison below fails both when a value cannot
    // be selected and when a row's name can.
    for (QLabel* label : rows.findChildren<QLabel*>())
        if (label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse))
            texts << label->text();
    EXPECT_EQ(texts, (QStringList { QStringLiteral("General"), QStringLiteral("<b>/tmp</b> ") }));
    // Covers the names too: a label left to detect its format could take text with tags for rich
    // text.
    for (QLabel* label : rows.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // No values means no labels at all, not even a placeholder.
    PropertyRows empty({});
    EXPECT_TRUE(empty.findChildren<QLabel*>().isEmpty());
}

} // namespace
