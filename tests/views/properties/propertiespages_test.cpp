/*
 * Exercises the properties sheet's two widget parts on their own: the sidebar that picks a page
 * and the rows that list names with values. The sidebar tests change the page by real mouse clicks
 * or by setSelection(), then read back the history, the shown page and the state of the Back
 * button. The rows tests build PropertyRows from name and value pairs and find the resulting
 * labels and value texts by widget type. Each test makes its own widgets, so the constant list of
 * pages is the only thing they share.
 */
#include "views/viewtesting.h"

#include "views/properties/propertiespages.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

class PropertiesPages : public test::ViewTest {};

const QStringList pages { QStringLiteral("General"), QStringLiteral("Details"), QStringLiteral("Security"),
    QStringLiteral("Hashes"), QStringLiteral("Extended attributes") };

TEST_F(PropertiesPages, BackWalksThroughThePagesVisited)
{
    struct Case {
        QStringList clicks;
        QStringList history;
        QStringList afterBack; // the pages shown after each Back, until disabled
    };
    // The second row shows that a page already in the history is added again when it is revisited:
    // General, Security, General gives three entries and two Backs. In the third row the clicks
    // land on the page already shown, which adds nothing, so Back is disabled from the start and
    // the loop below never runs.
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
        // The loop ends only when the sidebar disables Back at its first page; a button that
        // stayed enabled would hang the test instead of failing it.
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
    sidebar.setSelection(QStringLiteral("Details"));
    EXPECT_TRUE(sidebar.backButton()->isEnabled());
    // The same sidebar is hidden and shown, not rebuilt, so the new history must begin at the page
    // last selected, Details, and not at the General given to the constructor.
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
    // Preview is not among the pages above: the static lookup goes by title alone and needs no
    // sidebar.
    EXPECT_EQ(PropertiesSidebar::symbol(QStringLiteral("Preview")), QStringLiteral("eye"));
    EXPECT_EQ(PropertiesSidebar::symbol(QStringLiteral("Extended attributes")), QStringLiteral("list.bullet"));
    PropertiesSidebar sidebar(pages, QStringLiteral("General"));
    EXPECT_FALSE(sidebar.backButton()->accessibleName().isEmpty());
    for (const QString& page : pages)
        EXPECT_EQ(sidebar.pageButton(page)->accessibleName(), page);
}

TEST_F(PropertiesPages, RowsShowValuesUnchangedAndSelectable)
{
    // The second value would change if it were read as markup (the tags would vanish) or trimmed
    // (the last space would).
    std::vector<storage::PropertyValue> values { { QStringLiteral("Name"), QStringLiteral("General") },
        { QStringLiteral("Where"), QStringLiteral("<b>/tmp</b> ") } };
    PropertyRows rows(values);
    rows.resize(500, 300);
    rows.show();
    QStringList texts;
    for (PropertyValueText* value : rows.findChildren<PropertyValueText*>()) {
        EXPECT_TRUE(value->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(value->isReadOnly());
        texts << value->toPlainText();
    }
    EXPECT_EQ(texts, (QStringList { QStringLiteral("General"), QStringLiteral("<b>/tmp</b> ") }));
    for (QLabel* label : rows.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    PropertyRows empty({});
    EXPECT_TRUE(empty.findChildren<QLabel*>().isEmpty());
    EXPECT_TRUE(empty.findChildren<PropertyValueText*>().isEmpty());
}

TEST_F(PropertiesPages, LongValuesWrapWithinTheSheet)
{
    // A digest and a path have no spaces to break at; a sentence has.
    const QString digest = QString(u"0123456789abcdef"_qs).repeated(8);
    const QString path = u"/srv/"_qs + QString(u"deeply_nested_folder_"_qs).repeated(6) + u"/report.pdf"_qs;
    const QString sentence = QString(u"a few words "_qs).repeated(12).trimmed();
    PropertyRows rows({{u"SHA-512"_qs, digest}, {u"Location"_qs, path}, {u"Comment"_qs, sentence}});
    // No value fits on one line at this width: the digest has 128 characters, which leaves barely
    // 3 pixels for each even if it had all 420.
    rows.resize(420, 600);
    rows.show();
    // Lets pending layout events run, since the sizes read below are final only after them.
    QCoreApplication::processEvents();
    QWidget* column = rows.widget();
    EXPECT_LE(column->width(), rows.viewport()->width()) << "no value widens the rows";
    const auto values = rows.findChildren<PropertyValueText*>();
    // Stops here on a wrong count, because values[0] is read at the end.
    ASSERT_EQ(values.size(), 3);
    for (PropertyValueText* value : values) {
        SCOPED_TRACE(value->toPlainText().toStdString());
        EXPECT_LE(value->geometry().right(), column->width());
        // Being taller than one line shows that the value wrapped; being at least as tall as its
        // laid-out document shows that no wrapped line is cut off.
        const int oneLine = QFontMetrics(value->font()).lineSpacing();
        EXPECT_GT(value->height(), oneLine) << "wrapped onto more lines";
        EXPECT_GE(value->height(), int(value->document()->size().height())) << "every line shown";
    }
    EXPECT_EQ(values[0]->toPlainText(), digest) << "the text itself is unchanged";
}

} // namespace
