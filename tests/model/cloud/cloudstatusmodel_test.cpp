// The cloud status tool and the download of cloud files on a temporary home
// folder whose "Nextcloud" folder is a provider's: what each item reads,
// which buttons apply, the queued read-through download (a plain folder
// stands in for a provider's mount), the refused removal of a local
// download, and the reads while the tool is shown.

#include "model/windowtesting.h"

#include "model/cloud/clouddownloadrequest.h"
#include "model/cloud/cloudstatusmodel.h"
#include "model/window/diagnosticsstore.h"
#include "storage/clouddownloads.h"

#include <QDir>
#include <QFile>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;
using shared::CloudAvailability;

namespace {

class CloudStatusModelTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        makeFolder(cloud(QStringLiteral("Projects")));
        // Three blocks and a bit, so the read goes past one block.
        writeFile(cloud(QStringLiteral("big.bin")), QByteArray(3 * 1024 * 1024 + 17, 'x'));
        writeFile(cloud(QStringLiteral("a.txt")), "a");
        writeFile(cloud(QStringLiteral("b.txt")), "b");
        writeFile(home() + QStringLiteral("/local.txt"), "here");
        openWindow(fileUrl(cloud(QString())));
    }
    static QString cloud(const QString& name)
    {
        return QDir::homePath() + QStringLiteral("/Nextcloud") + (name.isEmpty() ? QString() : u'/' + name);
    }
    std::unique_ptr<CloudStatusModel> tool(std::vector<QUrl> urls)
    {
        auto model = std::make_unique<CloudStatusModel>(*window, std::move(urls), std::chrono::milliseconds(20));
        model->start();
        EXPECT_TRUE(waitUntil([&] { return model->reads() > 0; }));
        return model;
    }
    const std::vector<OperationRecord>& records() const { return window->queue().operationRecords(); }
};

} // namespace

TEST_F(CloudStatusModelTest, EachItemReadsItsProviderAndAvailabilityInTheOrderGiven)
{
    const std::vector<QUrl> urls = {fileUrl(home() + QStringLiteral("/local.txt")), fileUrl(cloud("big.bin")),
        fileUrl(cloud("gone.txt")), fileUrl(cloud("Projects"))};
    auto model = tool(urls);
    const auto& items = model->items();
    ASSERT_EQ(items.size(), 3u) << "an item that cannot be read is left out";
    EXPECT_EQ(items[0].name(), u"local.txt"_qs);
    EXPECT_FALSE(items[0].cloud().provider);
    EXPECT_EQ(CloudStatusModel::label(items[0].cloud().availability), u"Local file"_qs);
    EXPECT_EQ(CloudStatusModel::symbol(items[0].cloud().availability), u"internaldrive"_qs);
    EXPECT_FALSE(model->canDownload(items[0]));

    EXPECT_EQ(items[1].cloud().provider, std::optional(u"Nextcloud"_qs));
    EXPECT_EQ(CloudStatusModel::label(items[1].cloud().availability), u"Available locally"_qs);
    EXPECT_TRUE(model->canDownload(items[1]));
    EXPECT_FALSE(model->canRemoveDownload(items[1])) << "no item here is an uploaded iCloud file";
    EXPECT_FALSE(model->canDownload(items[2])) << "a folder";

    hold();
    EXPECT_FALSE(model->canDownload(items[1])) << "while the window runs an operation";
    release();

    // Read again while shown: an item that went drops out, one that came
    // back shows again; after stop() nothing is read.
    QFile::remove(cloud("big.bin"));
    const int reads = model->reads();
    ASSERT_TRUE(waitUntil([&] { return model->reads() > reads && model->items().size() == 2; }));
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->reading(); }));
    const int stopped = model->reads();
    settle();
    EXPECT_EQ(model->reads(), stopped);
}

TEST_F(CloudStatusModelTest, DownloadReadsTheFileThroughAsOneQueuedOperation)
{
    auto model = tool({fileUrl(cloud("big.bin"))});
    model->download(fileUrl(cloud("big.bin")));
    EXPECT_EQ(model->message(), u"Download requested. iCloud may complete it asynchronously."_qs);
    finish();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records().front().title, u"Requesting cloud download"_qs);
    EXPECT_EQ(records().front().state, u"Completed"_qs);
    // Nothing was changed: the file is whole and nothing is left beside it.
    EXPECT_EQ(QFileInfo(cloud("big.bin")).size(), 3 * 1024 * 1024 + 17);
    EXPECT_EQ(entriesOf(cloud(QString())), QStringList({"Projects", "a.txt", "b.txt", "big.bin"}));
    DiagnosticsStore::flush();
    EXPECT_TRUE(DiagnosticsStore::read().contains(u" Queued Requesting cloud download\n"_qs));
}

TEST_F(CloudStatusModelTest, TheSelectionsCloudFilesGoAsOneOperationAfterTheRunningOne)
{
    auto& pane = window->activePane();
    listed(pane);
    select(pane, {"a.txt", "b.txt", "big.bin", "Projects"});
    window->downloadCloudSelection();
    finish();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records().front().state, u"Completed"_qs);
    EXPECT_TRUE(records().front().detail.contains(u"3"_qs)) << records().front().detail.toStdString();

    // Queued behind a running operation, then run.
    hold();
    EXPECT_TRUE(window->canExecute(shared::ExplorerAction::cloud));
    EXPECT_FALSE(window->canExecute(shared::ExplorerAction::download)) << "not while busy";
    window->downloadCloudSelection();
    EXPECT_EQ(window->queuedCount(), 1);
    release();
    EXPECT_EQ(records().size(), 3u);
    EXPECT_EQ(records().back().title, u"Requesting cloud download"_qs);
    EXPECT_EQ(records().back().state, u"Completed"_qs);

    // Nothing of a provider selected: nothing is queued.
    select(pane, {"Projects"});
    window->downloadCloudSelection();
    pane.navigate(fileUrl(home()));
    listed(pane);
    select(pane, {"local.txt"});
    window->downloadCloudSelection();
    window->execute(shared::ExplorerAction::download);
    EXPECT_EQ(records().size(), 3u);
}

TEST_F(CloudStatusModelTest, AFailedItemBecomesAnErrorLineAndTheOthersStillDownload)
{
    // A link is refused: reading it would fetch whatever it points at.
    const QString locked = cloud("locked.bin");
    ASSERT_TRUE(QFile::link(cloud("a.txt"), locked));
    const QUuid id = CloudDownloadRequest::queue(*window, {fileUrl(locked), fileUrl(cloud("b.txt"))});
    finish();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records().front().id, id);
    EXPECT_EQ(records().front().state, u"Completed with errors"_qs);
    EXPECT_TRUE(records().front().detail.contains(u"locked.bin: Choose a regular cloud file to download."_qs))
        << records().front().detail.toStdString();
}

TEST_F(CloudStatusModelTest, RemovingALocalDownloadAsksAndReportsTheRefusal)
{
    auto model = tool({fileUrl(cloud("a.txt"))});
    dialogs->answers = {0};
    model->removeDownload(fileUrl(cloud("a.txt")));
    settle();
    EXPECT_TRUE(model->message().isEmpty()) << "cancelled";

    dialogs->answers = {1};
    model->removeDownload(fileUrl(cloud("a.txt")));
    ASSERT_TRUE(waitUntil([&] { return !model->message().isEmpty(); }));
    EXPECT_EQ(model->message(), storage::CloudService::evictMessage);
    EXPECT_TRUE(QFile::exists(cloud("a.txt")));

    model->reveal(fileUrl(cloud("a.txt")));
    EXPECT_EQ(desktop->revealed, std::vector<QUrl>{fileUrl(cloud("a.txt"))});
}
