// The cloud accounts and cloud status tools and the first-run access sheet
// on a temporary home folder: what each row shows and offers, what the
// buttons do through the window model, the tools the menus open, and
// screenshots in both appearances.

#include "views/windowtesting.h"

#include "model/access/accesssetupmodel.h"
#include "model/cloud/cloudprovidersmodel.h"
#include "model/cloud/cloudstatusmodel.h"
#include "shared/cloudproviderfolder.h"
#include "views/access/accesssetupview.h"
#include "views/cloud/cloudprovidersview.h"
#include "views/cloud/cloudstatusview.h"
#include "views/dialogs/dialogs.h"
#include "views/tools/toolviews.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace tarnwick;
using namespace tarnwick::test;
using platform::Paths::fileUrl;
using shared::CloudProviderFolder;

namespace {

// Drives the cloud and access views with real folders under the home folder and reads the results
// back from the widget tree. A test first opens the window, then prepares folders or settings,
// builds a view over the shared window model, and compares the label and button texts it finds
// there. Clicks go through the real buttons, and the effect is then checked in the view, the
// window model, the settings, the queue or the desktop object. Rows can be replaced when the data
// changes, so they are looked up again after such a step instead of being kept.
class CloudViewsTest : public WindowFixture {
protected:
    static QString home() { return QDir::homePath(); }
    // isVisibleTo() asks whether a label would show if the widget itself were shown, so this also
    // works on a view that is not on screen yet. The search is recursive: called on a whole view,
    // it returns the texts of its rows too.
    static QStringList texts(QWidget& widget)
    {
        QStringList result;
        for (auto* label : widget.findChildren<QLabel*>())
            if (label->isVisibleTo(&widget) && !label->text().isEmpty())
                result << label->text();
        return result;
    }
    // Unlike texts(), this counts hidden buttons as well. A disabled button gets the suffix "
    // (off)", so one list comparison checks the labels, their order and the enabled state
    // together.
    static QStringList buttons(QWidget& row)
    {
        QStringList result;
        for (auto* button : row.findChildren<QPushButton*>())
            result << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return result;
    }
    // A child added to a parent that is already on screen counts as hidden until it is shown, so
    // callers let the event loop run before they count rows.
    static QList<QWidget*> rows(QWidget& view, const QString& name)
    {
        QList<QWidget*> result;
        for (auto* child : view.findChildren<QWidget*>(name))
            if (child->isVisibleTo(&view))
                result << child;
        return result;
    }
    // The first match wins. Several rows carry the same labels, so callers pass a single row to
    // say which button they mean.
    static QPushButton* button(QWidget& widget, const QString& text)
    {
        for (auto* button : widget.findChildren<QPushButton*>())
            if (button->text() == text && button->isVisibleTo(&widget))
                return button;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }
    // ASSERT_TRUE leaves only this function, so a view that is never exposed fails the test
    // without stopping the caller. The view is left shown, in its dark palette.
    static void shoot(QWidget& view, QSize size, const QString& name)
    {
        for (const bool dark : {false, true}) {
            view.setPalette(appearance(dark));
            view.resize(size);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            settle();
            saveScreenshot(view, name + (dark ? u"-dark"_qs : u"-light"_qs));
        }
    }
};

} // namespace

TEST_F(CloudViewsTest, ProvidersToolShowsEachFolderWithItsButtons)
{
    open({u"a.txt"_qs});
    makeFolder(CloudProviderFolder::iCloudDrivePath(home()));
    makeFolder(CloudProviderFolder::cloudStoragePath(home()) + u"/Dropbox"_qs);
    makeFolder(home() + u"/Nextcloud"_qs);
    // Saved: a folder that is gone, with an application.
    settings->setCloudFolders({CloudProviderFolder(u"Work archive"_qs, fileUrl(home() + u"/Work"_qs),
        fileUrl(home() + u"/.local/share/applications/work.desktop"_qs))});

    // The view comes from the factory, so the cast below also proves that the providers kind maps
    // to this class. It gets no parent here, hence the unique_ptr.
    std::unique_ptr<QWidget> made(views::ToolViews::make(*window, {QUuid::createUuid(), model::ToolKind::providers}));
    auto* view = dynamic_cast<views::CloudProvidersView*>(made.get());
    ASSERT_TRUE(view);
    shoot(*view, {818, 560}, u"cloud-providers"_qs);

    const auto list = rows(*view, u"cloudFolderRow"_qs);
    // Three folders that exist plus one saved entry make four rows, with Dropbox at index 0 and
    // the saved entry last, at index 3.
    ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(texts(*list[0]).contains(u"Dropbox"_qs));
    EXPECT_TRUE(texts(*list[0]).contains(u"Connected folder"_qs));
    EXPECT_TRUE(texts(*list[0]).contains(CloudProviderFolder::cloudStoragePath(home()) + u"/Dropbox"_qs));
    EXPECT_EQ(buttons(*list[0]), QStringList({"Open folder", "Status", "Choose provider app…"}));
    EXPECT_TRUE(texts(*list[3]).contains(u"Work archive"_qs));
    EXPECT_TRUE(texts(*list[3]).contains(u"Folder unavailable"_qs));
    // The saved entry names an application, so it offers to manage the account and change the app
    // where Dropbox offers to choose one. Only the saved entry can be removed. Its folder was
    // never created, yet "Open folder" stays enabled.
    EXPECT_EQ(buttons(*list[3]), QStringList({"Open folder", "Status", "Manage account in provider app",
                                     "Change provider app…", "Remove saved folder"}));

    // Removing the saved folder leaves the found ones.
    button(*list[3], u"Remove saved folder"_qs)->click();
    settle();
    ASSERT_EQ(rows(*view, u"cloudFolderRow"_qs).size(), 3);
    EXPECT_TRUE(settings->cloudFolders().empty());

    // "Status" turns the sheet into the cloud status tool of that folder.
    window->present(model::ToolKind::providers);
    // Removing index 3 left the order before it unchanged, so index 2 is Nextcloud, as the address
    // checked at the end confirms.
    button(*rows(*view, u"cloudFolderRow"_qs)[2], u"Status"_qs)->click();
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::cloud);
    // The click only changes the window's current tool. Building a view from that tool shows that
    // it carries the folder's address along.
    std::unique_ptr<QWidget> status(views::ToolViews::make(*window, *window->tool()));
    auto* statusView = dynamic_cast<views::CloudStatusView*>(status.get());
    ASSERT_TRUE(statusView);
    EXPECT_EQ(statusView->model().urls(), std::vector<QUrl>{fileUrl(home() + u"/Nextcloud"_qs)});
}

TEST_F(CloudViewsTest, StatusToolShowsEachItemAndQueuesADownload)
{
    open({u"local.txt"_qs});
    writeFile(home() + u"/Nextcloud/report.pdf"_qs, QByteArray(2 * 1024 * 1024, 'r'));
    makeFolder(home() + u"/Nextcloud/Projects"_qs);
    // One file and one folder inside a provider's folder, and one file outside: the rows keep this
    // order, so the indexes below refer to it.
    views::CloudStatusView view(*window,
        {fileUrl(home() + u"/Nextcloud/report.pdf"_qs), fileUrl(home() + u"/Nextcloud/Projects"_qs), url(u"local.txt"_qs)});
    view.setPalette(appearance(false));
    view.resize(818, 560);
    view.show();
    // The rows may arrive after the view is shown, so indexing waits until all three are there.
    ASSERT_TRUE(waitUntil([&] { return rows(view, u"cloudRow"_qs).size() == 3; }));
    const auto list = rows(view, u"cloudRow"_qs);
    EXPECT_TRUE(texts(*list[0]).contains(u"Available locally"_qs));
    EXPECT_TRUE(texts(*list[0]).contains(u"Nextcloud"_qs));
    EXPECT_EQ(buttons(*list[0]), QStringList({"Download", "Provider controls in the file manager"}));
    EXPECT_EQ(buttons(*list[1]), QStringList({"Download (off)", "Provider controls in the file manager"}));
    EXPECT_TRUE(texts(*list[2]).contains(u"Local file"_qs));
    EXPECT_TRUE(texts(*list[2]).contains(u"Not managed by a detected cloud provider"_qs));
    EXPECT_TRUE(buttons(*list[2]).isEmpty());

    button(*list[0], u"Download"_qs)->click();
    // Read before the queue is finished: the message has to appear on the request, not on its
    // completion.
    EXPECT_TRUE(texts(view).contains(u"Download requested. The cloud provider may complete it asynchronously."_qs));
    finishQueue();
    EXPECT_EQ(window->queue().operationRecords().back().title, u"Requesting cloud download"_qs);
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs);

    // The download's end may rebuild the rows; a new row shows on the next
    // turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return rows(view, u"cloudRow"_qs).size() == 3; }));
    button(*rows(view, u"cloudRow"_qs)[0], u"Provider controls in the file manager"_qs)->click();
    EXPECT_EQ(desktop->revealed, std::vector<QUrl>{fileUrl(home() + u"/Nextcloud/report.pdf"_qs)});
    shoot(view, {818, 560}, u"cloud-status"_qs);
}

TEST_F(CloudViewsTest, AccessSheetChecksFoldersAndIsFinishedByReturn)
{
    open({u"a.txt"_qs});
    const auto folders = model::AccessSetupModel::personalFolders();
    // Only the first personal folder is created, so that one check below can succeed and the other
    // fail.
    makeFolder(folders[0].path);
    // Set before the sheet exists, so the sheet has to act on the state it finds when constructed.
    // The second half of the test covers a change made later.
    window->setShowAccessSetup(true);
    QWidget host;
    host.resize(1000, 760);
    views::AccessSetupSheet sheet(*window, *defaults, &host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_TRUE(sheet.overlay());
    auto* view = dynamic_cast<views::AccessSetupView*>(sheet.overlay()->content());
    ASSERT_TRUE(view);
    EXPECT_FALSE(texts(*view).join(u'\n').contains(u"Full Disk Access"_qs)) << "no Linux counterpart";
    EXPECT_TRUE(texts(*view).contains(u"Welcome to Vostrel"_qs));

    view->checkButton(u"Desktop"_qs)->click();
    ASSERT_TRUE(waitUntil([&] { return texts(*view).contains(u"Readable"_qs); }));
    view->checkButton(u"Documents"_qs)->click();
    ASSERT_TRUE(waitUntil([&] { return texts(*view).contains(u"Couldn’t read folder. Review its permissions."_qs); }));
    // Taken after both checks, so each picture holds a readable row and a failed one.
    for (const bool dark : {false, true}) {
        host.setPalette(appearance(dark));
        settle();
        saveScreenshot(host, dark ? u"access-setup-dark"_qs : u"access-setup-light"_qs);
    }

    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(model::AccessSetupModel::completed(*defaults));
    EXPECT_FALSE(window->showAccessSetup());
    EXPECT_FALSE(sheet.overlay());

    // Shown again from the settings: every row idle.
    window->setShowAccessSetup(true);
    ASSERT_TRUE(sheet.overlay());
    // The first overlay is gone, so the old view pointer must be replaced before it is used again.
    view = dynamic_cast<views::AccessSetupView*>(sheet.overlay()->content());
    EXPECT_FALSE(texts(*view).contains(u"Readable"_qs));
    view->laterButton()->click();
    EXPECT_FALSE(window->showAccessSetup());
}
