// The library editor on real widgets over a window whose pane shows a
// library of real folders: the enabled rules of its buttons, adding,
// removing and reordering folders, and what "Apply" stores and opens.

#include "views/windowtesting.h"

#include "views/properties/librarypropertiesview.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace tarnwick;
using namespace tarnwick::test;
using tarnwick::views::LibraryPropertiesView;

namespace {

// The view edits a copy of the pane's library: clicks change only its list, and "Apply" carries
// the result to the settings and the pane. The tests drive it with real mouse and key events and
// compare all three.
class LibraryPropertiesTest : public WindowFixture {
protected:
    // The order matters: the folders must exist before their URLs go into the library, and the
    // pane must show the library before the view is made, because the view takes its name and
    // folders from the pane.
    void SetUp() override
    {
        open({u"a/"_qs, u"b/"_qs, u"c/"_qs, u"d/"_qs});
        library.emplace(u"Work"_qs, std::vector<QUrl>{url(u"a"_qs), url(u"b"_qs)});
        settings->setLibraries({*library});
        pane().openLibrary(*library);
        view = std::make_unique<LibraryPropertiesView>(*window, *settings);
        view->resize(500, 300);
        view->show();
    }

    void select(const QString& name)
    {
        QListWidget* list = view->folderList();
        // Rows are found by the URL in their user data, not by their text. The click goes to the
        // viewport, since that is the widget that receives the mouse in an item view and whose
        // coordinates visualItemRect() uses.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toUrl() == url(name))
                return QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // The folder names in list order, the one with the caption marked "*".
    QStringList rows() const
    {
        QStringList shown;
        QListWidget* list = view->folderList();
        for (int row = 0; row < list->count(); ++row) {
            QWidget* cells = list->itemWidget(list->item(row));
            const QString path = cells->findChildren<QLabel*>().front()->text();
            // The first label has to show the full local path of the URL stored with the row, so
            // what is seen and what is later saved cannot drift apart.
            EXPECT_EQ(path, platform::Paths::localPath(list->item(row)->data(Qt::UserRole).toUrl()));
            // Only the last part of the path is kept: "/x/a" becomes "a", or "a*" when the row
            // holds the default caption.
            shown << path.section(u'/', -1) + (cells->findChild<QLabel*>(u"defaultCaption"_qs) ? u"*"_qs : QString());
        }
        return shown;
    }
    std::vector<QUrl> urls(const QStringList& names) const
    {
        std::vector<QUrl> made;
        for (const QString& name : names)
            made.push_back(url(name));
        return made;
    }

    // Empty until SetUp, because its URLs need the folders made there.
    std::optional<shared::FolderLibrary> library;
    // Destroyed before the library and before the fixture's window and settings, to which it was
    // given references.
    std::unique_ptr<LibraryPropertiesView> view;
};

} // namespace

TEST_F(LibraryPropertiesTest, EditsFollowTheEnablingRules)
{
    EXPECT_EQ(view->nameField()->text(), u"Work");
    EXPECT_EQ(rows(), (QStringList{u"a*"_qs, u"b"_qs}));
    EXPECT_TRUE(view->addButton()->isEnabled());

    // Only spaces and tabs are trimmed when deciding whether there is a name.
    const std::pair<QString, bool> names[] = {{u""_qs, false}, {u"   "_qs, false}, {u" \t \t"_qs, false},
        {u"\n"_qs, true}, {u"  Work "_qs, true}};
    // A line break is neither a space nor a tab, so it counts as a name and enables "Apply".
    for (const auto& [name, applies] : names) {
        view->nameField()->setText(name);
        EXPECT_EQ(view->applyButton()->isEnabled(), applies) << name.toStdString();
    }

    struct Step {
        const char* what;
        std::function<void()> act;
        QStringList rows;
        bool selected;
    };
    // The steps build on each other's list. Each entry in folderChoices answers one folder panel,
    // and with none queued the panel counts as cancelled. In the last step b is already listed, so
    // only d and c are appended, in the order chosen.
    const Step steps[] = {
        {"a folder already listed", [&] { dialogs->folderChoices.push_back(urls({u"a"_qs})); }, {u"a*"_qs, u"b"_qs}, false},
        {"a panel cancelled", [] {}, {u"a*"_qs, u"b"_qs}, false},
        {"three of which one is listed", [&] { dialogs->folderChoices.push_back(urls({u"d"_qs, u"b"_qs, u"c"_qs})); },
            {u"a*"_qs, u"b"_qs, u"d"_qs, u"c"_qs}, false},
    };
    for (const Step& step : steps) {
        step.act();
        QTest::mouseClick(view->addButton(), Qt::LeftButton);
        EXPECT_EQ(rows(), step.rows) << step.what;
    }
    // Adding folders selects none of them, so the two buttons that act on a selection stay
    // disabled.
    EXPECT_FALSE(view->removeButton()->isEnabled());
    EXPECT_FALSE(view->defaultButton()->isEnabled());

    // "Set default" on the first row changes nothing; on another it moves
    // that row, its caption and the selection to the top.
    select(u"a"_qs);
    QTest::mouseClick(view->defaultButton(), Qt::LeftButton);
    EXPECT_EQ(rows(), (QStringList{u"a*"_qs, u"b"_qs, u"d"_qs, u"c"_qs}));
    select(u"c"_qs);
    QTest::mouseClick(view->defaultButton(), Qt::LeftButton);
    EXPECT_EQ(rows(), (QStringList{u"c*"_qs, u"a"_qs, u"b"_qs, u"d"_qs}));
    EXPECT_EQ(view->selection(), url(u"c"_qs));
    // Moving the row must not leave a second row selected at its old place.
    EXPECT_EQ(view->folderList()->selectedItems().size(), 1);
    EXPECT_EQ(view->folderList()->selectedItems().front()->data(Qt::UserRole).toUrl(), url(u"c"_qs));

    // Removing clears the selection; the last folder removed disables
    // "Apply".
    for (const QString& name : {u"c"_qs, u"a"_qs, u"b"_qs, u"d"_qs}) {
        // Holds before each removal, since at least one folder is still listed. The first one
        // removed is the default, so the list must also cope with losing its top row.
        EXPECT_TRUE(view->applyButton()->isEnabled());
        select(name);
        EXPECT_TRUE(view->removeButton()->isEnabled());
        QTest::mouseClick(view->removeButton(), Qt::LeftButton);
        EXPECT_FALSE(view->selection());
        EXPECT_FALSE(view->removeButton()->isEnabled());
        EXPECT_FALSE(view->defaultButton()->isEnabled());
    }
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(view->applyButton()->isEnabled());
}

TEST_F(LibraryPropertiesTest, ApplyStoresTheLibraryAndOpensItsNewFirstFolder)
{
    const auto other = shared::FolderLibrary(u"Other"_qs, urls({u"d"_qs}));
    // The other library goes first, so the stored one sits at index 1 and it shows whether "Apply"
    // keeps that place.
    settings->setLibraries({other, *library});
    // The keys are typed behind the existing name, which gives "Work" with two spaces at the end.
    QTest::keyClicks(view->nameField(), u"  "_qs);
    dialogs->folderChoices.push_back(urls({u"c"_qs}));
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    select(u"c"_qs);
    QTest::mouseClick(view->defaultButton(), Qt::LeftButton);
    QTest::mouseClick(view->applyButton(), Qt::LeftButton);

    ASSERT_EQ(settings->libraries().size(), 2u);
    EXPECT_EQ(settings->libraries()[0].id(), other.id());
    const auto& stored = settings->libraries()[1];
    // The entry is matched by its id and replaced where it stands; its name and folders have both
    // changed by now, so neither could serve to find it.
    EXPECT_EQ(stored.id(), library->id());
    EXPECT_EQ(stored.name, u"Work  ") << "the name is stored as typed";
    EXPECT_EQ(stored.folders, urls({u"c"_qs, u"a"_qs, u"b"_qs}));
    ASSERT_TRUE(pane().library());
    EXPECT_EQ(pane().library()->id(), library->id());
    EXPECT_EQ(pane().library()->folders, stored.folders);
    // Applying also moves the pane from a to c, the new first folder.
    EXPECT_EQ(pane().history().current(), url(u"c"_qs));

    // A library no longer stored is only shown edited; an appearance starts
    // again from the pane's library.
    settings->setLibraries({other});
    // Hiding and showing makes the view read the pane's library again, which still holds the
    // applied name although the settings no longer do.
    view->hide();
    view->show();
    EXPECT_EQ(view->nameField()->text(), u"Work  ");
    select(u"a"_qs);
    QTest::mouseClick(view->removeButton(), Qt::LeftButton);
    QTest::mouseClick(view->applyButton(), Qt::LeftButton);
    // "Apply" does not add a missing library back to the settings, yet the pane still takes over
    // the edited folders.
    ASSERT_EQ(settings->libraries().size(), 1u);
    EXPECT_EQ(settings->libraries()[0].id(), other.id());
    EXPECT_EQ(pane().library()->folders, urls({u"c"_qs, u"b"_qs}));

    // Without a library in the pane the fields stay empty and nothing applies.
    pane().navigate(url(u"d"_qs));
    // Going to a folder directly makes the pane leave its library, even though d was just an
    // ordinary folder next to it.
    ASSERT_FALSE(pane().library());
    LibraryPropertiesView empty(*window, *settings);
    empty.show();
    EXPECT_TRUE(empty.nameField()->text().isEmpty());
    EXPECT_EQ(empty.folderList()->count(), 0);
    EXPECT_FALSE(empty.applyButton()->isEnabled());
    // The older view still holds the edited library until it appears again. After that a click on
    // "Apply" must neither reopen the library in the pane nor store it.
    view->hide();
    view->show();
    QTest::mouseClick(view->applyButton(), Qt::LeftButton);
    EXPECT_FALSE(pane().library());
    EXPECT_EQ(settings->libraries().size(), 1u);
}
