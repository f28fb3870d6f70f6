// The pane's item model over a real folder and a real pane model: rows
// follow the visible items by inserts, removals and layout changes (never a
// reset within one folder), groups give header rows, the checkbox column is
// the pane's selection, drags carry file URLs, icons come after the rows.

#include "views/files/paneitemmodel.h"

#include "model/panetesting.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "views/viewtesting.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSignalSpy>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::views::FileColumn;
using tarnwick::views::PaneItemModel;

namespace {

// Compares the signals and cells of the item model with what happened in the folder or the pane,
// using signal spies and Qt's model tester beside plain reads of rows. A test calls open() to
// write files and settle a pane, builds the model on that pane, makes a change and looks at what
// was told. Changes on disk reach the model through relist(), while sorting, grouping, filtering
// and navigation are set on the pane itself. The model is a local of each test and reads the
// fixture's pane, so it is gone before the pane is.
class PaneItemModelTest : public test::ViewTest {
protected:
    test::TempFolder temp;
    test::PaneFixture panes;
    std::unique_ptr<model::PaneViewModel> pane;

    QString folder() const { return temp.file(QStringLiteral("files")); }
    // A name ending in a slash becomes a folder, without the slash. Other names become files that
    // hold their own name as text, so a.txt is five bytes long.
    void make(const QStringList& names)
    {
        for (const QString& name : names) {
            if (name.endsWith(QLatin1Char('/')))
                test::makeFolder(folder() + QLatin1Char('/') + name.chopped(1));
            else
                test::writeFile(folder() + QLatin1Char('/') + name, name.toUtf8());
        }
    }
    // The folder is made on its own first, so a list of names may be empty and files written
    // before this call are listed too.
    void open(const QStringList& names)
    {
        test::makeFolder(folder());
        make(names);
        pane = panes.pane(platform::Paths::fileUrl(folder()));
        ASSERT_TRUE(test::settle(*pane));
    }
    // Reloads the pane and waits until it is no longer loading, then runs the event loop once more
    // so that queued work is done before rows and signals are counted.
    void relist()
    {
        pane->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->loading(); }, 10000));
        QCoreApplication::processEvents();
    }
    // Gives the display texts of one column from top to bottom, which is how the tests compare row
    // order.
    static QStringList column(const PaneItemModel& model, FileColumn column)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.index(row, int(column)).data().toString();
        return texts;
    }
};

TEST_F(PaneItemModelTest, ChangesOfTheListArriveAsInsertsRemovalsAndLayoutChangesNeverAsAReset)
{
    open({QStringLiteral("a.txt"), QStringLiteral("c.txt"), QStringLiteral("e/")});
    PaneItemModel model(*pane);
    // Checks the model's consistency as its signals come. In this mode a breach is only logged;
    // the tests that use Fatal stop at it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(column(model, FileColumn::name), (QStringList{u"e"_qs, u"a.txt"_qs, u"c.txt"_qs}));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);

    make({QStringLiteral("b.txt"), QStringLiteral("d.txt")});
    relist();
    EXPECT_EQ(
        column(model, FileColumn::name), (QStringList{u"e"_qs, u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs, u"d.txt"_qs}));
    ASSERT_EQ(inserted.size(), 2);
    // Arguments are the parent, the first row and the last row. Into e, a, c goes b.txt at row 2,
    // and d.txt then lands at row 4, a place that counts the row just inserted.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 4);

    const QPersistentModelIndex a = model.index(1, int(FileColumn::name));
    pane->setAscending(false);
    // The new order need not be there at once. value(1) gives an empty text for a short list, so
    // polling does not read past the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(model, FileColumn::name).value(1) == u"d.txt"; }, 5000));
    EXPECT_EQ(layouts.size(), 1);
    EXPECT_EQ(a.data().toString(), u"a.txt"_qs) << "a persistent index follows its item";
    // The folder stays on top in descending order too: e, d, c, b, a. So a.txt goes from row 1 to
    // row 4.
    EXPECT_EQ(a.row(), 4);

    QFile::remove(folder() + QStringLiteral("/b.txt"));
    relist();
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(column(model, FileColumn::name), (QStringList{u"e"_qs, u"d.txt"_qs, u"c.txt"_qs, u"a.txt"_qs}));
    EXPECT_EQ(resets.size(), 0);

    // An item that changed beside one that came is told as changed, whole row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    test::writeFile(folder() + QStringLiteral("/a.txt"), "a.txt, now longer");
    make({QStringLiteral("b.txt")});
    relist();
    EXPECT_EQ(column(model, FileColumn::name), (QStringList{u"e"_qs, u"d.txt"_qs, u"c.txt"_qs, u"b.txt"_qs, u"a.txt"_qs}));
    EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& signal) {
        const auto first = signal[0].value<QModelIndex>();
        const auto last = signal[1].value<QModelIndex>();
        // Before this listing a.txt was at row 3, and b.txt goes in above it. The signal must
        // therefore carry row 4, its place after the insertion, and span from the first column to
        // the last.
        return first.row() == 4 && last.row() == 4 && first.column() == 0 && last.column() == model.columnCount() - 1;
    })) << "a.txt's row";
    EXPECT_EQ(resets.size(), 0);

    // Another folder is a new list.
    test::makeFolder(folder() + QStringLiteral("/e/inner"));
    pane->navigate(platform::Paths::fileUrl(folder() + QStringLiteral("/e")));
    ASSERT_TRUE(test::settle(*pane));
    QCoreApplication::processEvents();
    EXPECT_EQ(column(model, FileColumn::name), QStringList{u"inner"_qs});
    EXPECT_EQ(resets.size(), 1);
}

TEST_F(PaneItemModelTest, AListPublishedWhileRowsComeOrGoIsShownAfterThem)
{
    // A view's selection follows rows that go into the pane, and the pane
    // may publish a newer list before the model has finished the change.
    open({u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs, u"d.txt"_qs});
    PaneItemModel model(*pane);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    bool filtered = false;
    // exchange() returns the old value, so the query is set on the first signal alone. Without
    // that, the removals caused by the query would set it again from within itself.
    const auto filterOnce = [&] {
        if (!std::exchange(filtered, true))
            pane->setQuery(u"c"_qs);
    };

    // This signal comes before the rows are gone, so the query makes the pane publish a newer list
    // in the middle of the model's change.
    auto during = QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model, filterOnce);
    QFile::remove(folder() + u"/b.txt"_qs);
    relist();
    EXPECT_TRUE(filtered);
    // The newer list wins: b.txt was deleted, and a.txt and d.txt do not contain the letter asked
    // for.
    EXPECT_EQ(column(model, FileColumn::name), QStringList{u"c.txt"_qs});
    // Must go before the flag is cleared below, or a removal in the second half could set the
    // query in place of the insertion under test.
    QObject::disconnect(during);

    pane->setQuery({});
    EXPECT_EQ(column(model, FileColumn::name), (QStringList{u"a.txt"_qs, u"c.txt"_qs, u"d.txt"_qs}));
    filtered = false;
    during = QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model, filterOnce);
    // The new name contains a "c", so it passes the filter. The row being inserted when the query
    // arrives has to stay, while a.txt and d.txt go.
    make({u"bc.txt"_qs});
    relist();
    EXPECT_TRUE(filtered);
    EXPECT_EQ(column(model, FileColumn::name), (QStringList{u"bc.txt"_qs, u"c.txt"_qs}));
    // The model's own items must match the filtered rows, and not the list of four it was working
    // through.
    EXPECT_EQ(model.items().size(), 2u);
}

TEST_F(PaneItemModelTest, NewItemsScatteredThroughTheListArriveAsOneLayoutChange)
{
    QStringList names;
    // Even numbers from 000 to 198 make 100 rows, so item n starts at row n / 2.
    for (int n = 0; n < 200; n += 2)
        names << QStringLiteral("item %1.txt").arg(n, 3, 10, QLatin1Char('0'));
    open(names);
    PaneItemModel model(*pane);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Rows held by a view, and where they are after item 050 went while
    // the odd ones came: two cells of one row, the last row, and the row
    // of the item that went (-1: none).
    const struct {
        // Row 10 holds item 020, with twenty items before it once the odd ones are in. Row 99
        // holds item 198, which would be at 198 but moves up one because item 050 is gone.
        int row;
        FileColumn column;
        int after;
    } held[] = {{10, FileColumn::name, 20}, {10, FileColumn::size, 20}, {99, FileColumn::name, 197},
        {25, FileColumn::name, -1}};
    // The name is read now and kept beside the index, as the row of the removed item can no longer
    // be asked afterwards.
    std::vector<std::pair<QPersistentModelIndex, QString>> indexes;
    for (const auto& row : held) {
        const QModelIndex index = model.index(row.row, int(row.column));
        indexes.emplace_back(index, model.index(row.row, int(FileColumn::name)).data().toString());
    }
    ASSERT_EQ(indexes[3].second, u"item 050.txt"_qs);
    QStringList odd;
    for (int n = 1; n < 200; n += 2)
        odd << QStringLiteral("item %1.txt").arg(n, 3, 10, QLatin1Char('0'));
    make(odd);
    QFile::remove(folder() + u"/item 050.txt"_qs);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    relist();
    // 100 even items and 100 odd ones, less the one removed.
    EXPECT_EQ(model.rowCount(), 199);
    // A separate insertion for each of the hundred gaps would leave this count at zero.
    EXPECT_EQ(layouts.size(), 1);
    EXPECT_EQ(resets.size(), 0);
    for (size_t n = 0; n < std::size(held); ++n) {
        const QPersistentModelIndex& index = indexes[n].first;
        // A persistent index whose item has gone becomes invalid, and its row is then -1.
        EXPECT_EQ(index.row(), held[n].after) << indexes[n].second.toStdString();
        if (held[n].after < 0)
            continue;
        EXPECT_EQ(index.column(), int(held[n].column));
        EXPECT_EQ(model.index(index.row(), int(FileColumn::name)).data().toString(), indexes[n].second);
    }
}

TEST_F(PaneItemModelTest, GroupsBecomeHeaderRowsThatHoldNoItem)
{
    open({QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.txt"), QStringLiteral("pic.png"),
        QStringLiteral("folder/")});
    PaneItemModel model(*pane);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    const int items = model.rowCount();
    EXPECT_EQ(items, 5);
    EXPECT_FALSE(model.isHeaderRow(0));

    QSignalSpy rebuilt(&model, &PaneItemModel::rowsRebuilt);
    pane->setGroup(shared::GroupField::kind);
    // Checked without waiting, so the rows are rebuilt before setGroup() returns.
    EXPECT_EQ(rebuilt.size(), 1);
    QStringList headers;
    int itemRows = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Only a header row has a title, so this splits the rows into headers and items, and the
        // items must still add up to five.
        if (const auto title = model.rowTitle(row)) {
            headers << *title;
            EXPECT_EQ(model.rowItem(row), nullptr);
            EXPECT_FALSE(model.flags(model.index(row, 1)) & Qt::ItemIsSelectable);
        } else {
            ++itemRows;
        }
    }
    EXPECT_EQ(itemRows, items);
    // One group each for the text files, the picture and the folder.
    EXPECT_EQ(headers.size(), 3) << headers.join(u", ").toStdString();
    // A title ends with the number of its items. Only the text group has three, so exactly one
    // title may match.
    EXPECT_TRUE(headers.filter(QRegularExpression(QStringLiteral(" · 3$"))).size() == 1)
        << headers.join(u", ").toStdString();

    // Rows just before the list, just past it and well past it must give no item and no header,
    // instead of reading out of bounds.
    for (const int row : {-1, model.rowCount(), model.rowCount() + 5}) {
        EXPECT_EQ(model.rowItem(row), nullptr);
        EXPECT_FALSE(model.isHeaderRow(row));
    }

    pane->setGroup(shared::GroupField::none);
    EXPECT_EQ(model.rowCount(), items);
}

TEST_F(PaneItemModelTest, CellsShowTheColumnTextsAndTheCheckboxIsThePanesSelection)
{
    open({QStringLiteral("report.pdf"), QStringLiteral("box/")});
    // open() wrote only the file's name into it. With 2000 bytes the size column reads "2 kB",
    // counting 1000 bytes to the kilobyte.
    test::writeFile(folder() + QStringLiteral("/report.pdf"), QByteArray(2000, 'x'));
    relist();
    PaneItemModel model(*pane);
    const int box = model.rowOf(platform::Paths::fileUrl(folder() + QStringLiteral("/box")));
    const int report = model.rowOf(platform::Paths::fileUrl(folder() + QStringLiteral("/report.pdf")));
    ASSERT_GE(box, 0);
    ASSERT_GE(report, 0);
    EXPECT_EQ(model.index(box, int(FileColumn::size)).data().toString(), u"—"_qs);
    EXPECT_EQ(model.index(report, int(FileColumn::size)).data().toString(), u"2 kB"_qs);
    EXPECT_EQ(model.index(box, int(FileColumn::kind)).data().toString(), u"Folder"_qs);
    // The role may also carry a vertical alignment, so only the horizontal bit is compared.
    EXPECT_EQ(model.index(report, int(FileColumn::size)).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
        Qt::AlignRight);
    EXPECT_EQ(model.index(report, int(FileColumn::path)).data().toString(), folder() + QStringLiteral("/report.pdf"));
    EXPECT_EQ(model.index(report, int(FileColumn::kind)).data(Qt::ToolTipRole).toString(),
        folder() + QStringLiteral("/report.pdf"));
    EXPECT_EQ(
        model.headerData(int(FileColumn::modified), Qt::Horizontal, Qt::DisplayRole).toString(), u"Date modified"_qs);

    const QModelIndex check = model.index(report, int(FileColumn::selection));
    EXPECT_EQ(check.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Ticking the box writes to the pane, and the state is then read back from there, so the
    // pane's selection, its focused item and the cell must all agree.
    ASSERT_TRUE(model.setData(check, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(pane->selection(), QSet<QUrl>{platform::Paths::fileUrl(folder() + QStringLiteral("/report.pdf"))});
    EXPECT_EQ(pane->focusedItemUrl(), platform::Paths::fileUrl(folder() + QStringLiteral("/report.pdf")));
    EXPECT_EQ(check.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Views repaint the box only when told, so the change must also be signalled.
    EXPECT_FALSE(changed.isEmpty());
    model.setData(check, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_TRUE(pane->selection().isEmpty());
}

TEST_F(PaneItemModelTest, NamesThatAreNotTextAreShownVisiblyAndDragAsTheirOwnBytes)
{
    test::makeFolder(folder());
    // The byte e9 followed by 07 is not valid UTF-8, so decode() has to carry it through a QString
    // in a form that encode() can turn back.
    const QString odd = platform::Paths::decode(QByteArray("caf\xe9\x07.txt"));
    const QByteArray bytes = platform::Paths::encode(folder()) + QByteArray("/caf\xe9\x07.txt");
    ::close(::open(bytes.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    open({QStringLiteral("plain.txt")});
    PaneItemModel model(*pane);
    ASSERT_EQ(model.rowCount(), 2);
    // Finding the row shows that a URL built from the decoded name equals the one made by the
    // listing.
    const int row = model.rowOf(platform::Paths::fileUrl(folder() + QLatin1Char('/') + odd));
    ASSERT_GE(row, 0);
    const QString shown = model.index(row, int(FileColumn::name)).data().toString();
    EXPECT_TRUE(shown.contains(QChar(0x2407))) << "the bell is shown as a mark";
    EXPECT_FALSE(shown.contains(QChar(7)));

    // Two cells of the odd row and one of the other: an item counts once however many of its cells
    // are dragged, so two URLs come out. With two rows, 1 - row is the other one.
    std::unique_ptr<QMimeData> data(
        model.mimeData({model.index(row, 1), model.index(row, 2), model.index(1 - row, 1)}));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->urls().size(), 2);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    // The order of the URLs is left open, so the one that is not plain.txt is picked.
    const QUrl dragged = data->urls().at(0) == model.rowItem(1 - row)->url() ? data->urls().at(1) : data->urls().at(0);
    EXPECT_EQ(platform::Paths::encode(platform::Paths::localPath(dragged)), bytes);
    ::unlink(bytes.constData());
}

TEST_F(PaneItemModelTest, IconsAreLookedUpForTheAskedRowsAfterTheyAppear)
{
    open({QStringLiteral("picture.png"), QStringLiteral("notes.txt")});
    test::writeFile(folder() + QStringLiteral("/picture.png"),
        QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"));
    PaneItemModel model(*pane);
    const int picture = model.rowOf(platform::Paths::fileUrl(folder() + QStringLiteral("/picture.png")));
    // Taken before any lookup was asked for, to compare with the icon that comes later.
    const QIcon before = model.index(picture, int(FileColumn::name)).data(Qt::DecorationRole).value<QIcon>();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The lookup answers later through dataChanged, so the spy has to be in place before this
    // call. The last row is part of the range.
    model.fillIcons(0, model.rowCount() - 1);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_TRUE(changed.last()[2].value<QList<int>>().contains(Qt::DecorationRole));
    const QIcon after = model.index(picture, int(FileColumn::name)).data(Qt::DecorationRole).value<QIcon>();
    // Different keys show that the icon was replaced, and the name below ties the new one to the
    // PNG type.
    EXPECT_NE(before.cacheKey(), after.cacheKey());
    EXPECT_EQ(after.name(), views::FileIcons::forType(QMimeDatabase().mimeTypeForName(u"image/png"_qs)).name());
}

} // namespace
