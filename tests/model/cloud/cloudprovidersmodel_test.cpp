// The cloud accounts tool on a temporary home folder: what it finds, the
// edits of the saved list (kept by the settings service, also after a
// restart), what a row opens, and the provider's application, which starts
// only as an installed desktop entry through the desktop's launcher.

#include "model/windowtesting.h"

#include "model/cloud/cloudprovidersmodel.h"
#include "shared/cloudproviderfolder.h"

#include <QDir>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;
using shared::CloudProviderFolder;

namespace {

class CloudProvidersModelTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        // Only the test's own applications are installed.
        m_dataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", temp.file(QStringLiteral("system")).toUtf8());
        openWindow(fileUrl(home()));
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_DIRS", m_dataDirs);
        WindowModelTest::TearDown();
    }
    QString user() const { return QDir::homePath(); }
    // A provider's application installed in the user's applications folder.
    QString installApplication(const QString& id, const QString& name)
    {
        const QString path = user() + QStringLiteral("/.local/share/applications/") + id;
        writeFile(path, "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=sync-client\n");
        return path;
    }
    std::unique_ptr<CloudProvidersModel> tool()
    {
        return std::make_unique<CloudProvidersModel>(*window, *settings, user());
    }
    static QStringList names(const CloudProvidersModel& model)
    {
        QStringList result;
        for (const auto& folder : model.providers())
            result << folder.name + (folder.application ? QStringLiteral(" +app") : QString());
        return result;
    }
    const CloudProviderFolder& row(const CloudProvidersModel& model, const QString& name)
    {
        for (const auto& folder : model.providers())
            if (folder.name == name)
                return folder;
        ADD_FAILURE() << name.toStdString();
        return model.providers().front();
    }

private:
    QByteArray m_dataDirs;
};

} // namespace

TEST_F(CloudProvidersModelTest, ListsTheFoldersOfTheHomeFolderAndNothingWhenThereAreNone)
{
    EXPECT_TRUE(tool()->providers().empty());

    makeFolder(CloudProviderFolder::iCloudDrivePath(user()));
    makeFolder(CloudProviderFolder::cloudStoragePath(user()) + QStringLiteral("/Dropbox"));
    makeFolder(CloudProviderFolder::cloudStoragePath(user()) + QStringLiteral("/.hidden"));
    writeFile(CloudProviderFolder::cloudStoragePath(user()) + QStringLiteral("/loose.txt"), "x");
    makeFolder(user() + QStringLiteral("/Nextcloud"));
    auto model = tool();
    EXPECT_EQ(names(*model), QStringList({"Dropbox", "iCloud Drive", "Nextcloud"}));
    EXPECT_TRUE(CloudProvidersModel::isConnected(row(*model, "Dropbox")));
    EXPECT_FALSE(model->isSaved(row(*model, "Dropbox")));

    // Found again only on refresh.
    QDir(user() + QStringLiteral("/Nextcloud")).removeRecursively();
    EXPECT_EQ(model->providers().size(), 3u);
    model->refresh();
    EXPECT_EQ(names(*model), QStringList({"Dropbox", "iCloud Drive"}));
}

TEST_F(CloudProvidersModelTest, ChoosingAnApplicationSavesTheFolderAndRemovingItLeavesTheFoundOne)
{
    const QString dropbox = CloudProviderFolder::cloudStoragePath(user()) + QStringLiteral("/Dropbox");
    makeFolder(dropbox);
    const QString entry = installApplication(QStringLiteral("com.example.Sync.desktop"), QStringLiteral("Sync"));
    auto model = tool();
    model->chooseApplication(row(*model, "Dropbox"));
    ASSERT_TRUE(waitUntil([&] { return names(*model) == QStringList({"Dropbox +app"}); }));
    ASSERT_EQ(dialogs->offered.size(), 1u);
    EXPECT_EQ(dialogs->offered.front().size(), 1u) << "only installed applications are offered";
    EXPECT_TRUE(model->isSaved(row(*model, "Dropbox")));
    ASSERT_EQ(settings->cloudFolders().size(), 1u);
    EXPECT_EQ(settings->cloudFolders().front().application, std::optional(fileUrl(entry)));

    model->manageAccount(row(*model, "Dropbox"));
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    EXPECT_EQ(launcher->started.front(),
        (platform::LaunchCommand{QStringLiteral("/usr/bin/gio"), {QStringLiteral("launch"), entry}, {}}));

    // The saved list survives a restart of the program.
    openWindow(fileUrl(home()));
    model = tool();
    EXPECT_EQ(names(*model), QStringList({"Dropbox +app"}));

    model->removeSaved(row(*model, "Dropbox"));
    EXPECT_TRUE(settings->cloudFolders().empty());
    EXPECT_EQ(names(*model), QStringList({"Dropbox"}));
    EXPECT_FALSE(model->isSaved(row(*model, "Dropbox")));
}

TEST_F(CloudProvidersModelTest, StartsOnlyAnApplicationThatAnApplicationsFolderInstalls)
{
    // A desktop entry lying in a synced folder is somebody's file, not an
    // installed application.
    const QString stray = user() + QStringLiteral("/Dropbox/run-me.desktop");
    writeFile(stray, "[Desktop Entry]\nType=Application\nName=Run me\nExec=sh -c 'touch pwned'\n");
    auto model = tool();
    model->save(CloudProviderFolder(QStringLiteral("Box"), fileUrl(user() + QStringLiteral("/Box")), fileUrl(stray)));
    model->manageAccount(row(*model, "Box"));
    // The same look-up with an installed entry ends in a launch, so once
    // that one arrived the stray one would have too.
    const QString entry = installApplication(QStringLiteral("box.desktop"), QStringLiteral("Box"));
    model->save(CloudProviderFolder(QStringLiteral("Box"), fileUrl(user() + QStringLiteral("/Box")), fileUrl(entry)));
    model->manageAccount(row(*model, "Box"));
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.empty(); }));
    settle();
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started.front().arguments.last(), entry);
    EXPECT_EQ(row(*model, "Box").application, std::optional(fileUrl(entry)));
    EXPECT_FALSE(CloudProvidersModel::isConnected(row(*model, "Box")));
}

TEST_F(CloudProvidersModelTest, AddingAFolderSavesItUnderTheTypedNameAndReplacesTheSamePath)
{
    const QString work = home() + QStringLiteral("/Work");
    makeFolder(work);
    auto model = tool();
    // Cancelled panel, cancelled prompt: nothing changes.
    dialogs->choices = {std::nullopt, fileUrl(work), fileUrl(work), fileUrl(work)};
    dialogs->names = {std::nullopt, QStringLiteral("   "), QStringLiteral("Team")};
    model->addFolder();
    model->addFolder();
    EXPECT_TRUE(settings->cloudFolders().empty());

    model->addFolder();
    EXPECT_EQ(names(*model), QStringList({"   "})) << "a name of spaces is kept as typed";
    const QString other = home() + QStringLiteral("/Other");
    makeFolder(other);
    model->save(CloudProviderFolder(QStringLiteral("Alpha"), fileUrl(other),
        fileUrl(installApplication(QStringLiteral("a.desktop"), QStringLiteral("A")))));
    model->save(CloudProviderFolder(QStringLiteral("Zed"), fileUrl(work), fileUrl(other)));
    model->addFolder();
    // The same path is saved once: the new name, no application, at the end.
    ASSERT_EQ(settings->cloudFolders().size(), 2u);
    EXPECT_EQ(settings->cloudFolders().back(), CloudProviderFolder(QStringLiteral("Team"), fileUrl(work)));
    EXPECT_EQ(names(*model), QStringList({"Alpha +app", "Team"}));
}

TEST_F(CloudProvidersModelTest, RowsOpenTheFolderInANewTabOrItsCloudStatus)
{
    const QString dropbox = CloudProviderFolder::cloudStoragePath(user()) + QStringLiteral("/Dropbox");
    makeFolder(dropbox);
    auto model = tool();
    window->present(ToolKind::providers);
    model->showStatus(row(*model, "Dropbox"));
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, ToolKind::cloud);
    EXPECT_EQ(window->tool()->urls, std::vector<QUrl>{fileUrl(dropbox)});
    EXPECT_EQ(window->tool()->directory, fileUrl(dropbox));

    const std::size_t tabs = window->tabs().size();
    model->openFolder(row(*model, "Dropbox"));
    EXPECT_FALSE(window->tool());
    ASSERT_EQ(window->tabs().size(), tabs + 1);
    EXPECT_EQ(window->tabs().back().primary->operationDirectory(), std::optional(fileUrl(dropbox)));
}
