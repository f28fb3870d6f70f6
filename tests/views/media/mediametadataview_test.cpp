// The metadata form on real files through the sandboxed metadata helper:
// the rows a picture and a movie get, Save only once the fields were read
// and while the window is idle, a file that cannot be read, a form closed
// while it reads, Save queueing the update and closing the sheet, and how
// it looks in light and dark.

#include "views/windowtesting.h"

#include "media/mediaservice.h"
#include "model/window/toolrequest.h"
#include "platform/sandbox.h"
#include "views/media/mediametadataview.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::test;
using views::MediaMetadataView;

namespace {

class MediaMetadataViewTest : public WindowFixture {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so no test waits for a helper
        // that cannot start here.
        if (!platform::Sandbox::available())
            GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
        open({ QStringLiteral("clip.mp4") });
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor(70, 130, 210));
        ASSERT_TRUE(picture.save(file(QStringLiteral("harbour.jpg")), "JPEG"));
        // The tags go into the saved file, so this has to follow the save; they are the values the
        // form is later expected to show.
        runCommand(QStringLiteral("/usr/bin/exiv2"),
            { QStringLiteral("-M"), QStringLiteral("set Iptc.Application2.ObjectName String Old harbour"),
                QStringLiteral("-M"), QStringLiteral("set Iptc.Application2.Keywords String sea"),
                file(QStringLiteral("harbour.jpg")) });
    }

    // Builds a form on one of the fixture's files. With wait set it comes back after reading has
    // ended, well or badly; without it the form is still reading. The form is given the window by
    // reference, so it must be destroyed first.
    std::unique_ptr<MediaMetadataView> form(const QString& name, bool wait = true)
    {
        auto view = std::make_unique<MediaMetadataView>(*window, url(name));
        view->resize(460, 380);
        if (wait) {
            // The spy can only be attached after construction, so this relies on settled being
            // sent later from the event loop. Sent from the constructor, it would be missed and
            // the wait would run out.
            QSignalSpy settled(view.get(), &MediaMetadataView::settled);
            EXPECT_TRUE(settled.wait(20000));
        }
        return view;
    }
};

} // namespace

TEST_F(MediaMetadataViewTest, APictureGetsKeywordsAMovieGetsAnAlbum)
{
    const auto picture = form(QStringLiteral("harbour.jpg"));
    ASSERT_TRUE(picture->loaded()) << picture->message().toStdString();
    EXPECT_NE(picture->field(QStringLiteral("Keywords (comma separated)")), nullptr);
    // A null field means that the form has no such row, which is how the two kinds of form are
    // told apart.
    EXPECT_EQ(picture->field(QStringLiteral("Album")), nullptr);
    EXPECT_EQ(picture->field(QStringLiteral("Title"))->text(), QStringLiteral("Old harbour"));
    EXPECT_EQ(picture->field(QStringLiteral("Keywords (comma separated)"))->text(), QStringLiteral("sea"));
    EXPECT_TRUE(picture->saveButton()->isEnabled());

    // Not a movie inside: the helper's words, Save never on, the fields
    // still editable.
    const auto movie = form(QStringLiteral("clip.mp4"));
    // The rows cannot depend on the content, as the album row is there although reading failed.
    EXPECT_NE(movie->field(QStringLiteral("Album")), nullptr);
    EXPECT_EQ(movie->field(QStringLiteral("Keywords (comma separated)")), nullptr);
    EXPECT_FALSE(movie->loaded());
    EXPECT_FALSE(movie->message().isEmpty());
    EXPECT_FALSE(movie->saveButton()->isEnabled());
    EXPECT_TRUE(movie->field(QStringLiteral("Title"))->isEnabled());
}

TEST_F(MediaMetadataViewTest, SaveWaitsForTheQueueThenQueuesEveryFieldAndClosesTheSheet)
{
    model::ToolRequest request;
    request.kind = model::ToolKind::mediaMetadata;
    request.urls = { url(QStringLiteral("harbour.jpg")) };
    // form() builds its view apart from the window's own sheet, so the window needs the tool set
    // as well; otherwise the later check that it is gone would prove nothing.
    window->setTool(request);
    const auto view = form(QStringLiteral("harbour.jpg"));
    ASSERT_TRUE(view->loaded());

    // Keeps the queued operation unfinished until finish() is called. The job refers to this
    // object, so it has to live until the operation is over.
    HeldWork<storage::OperationReport> held;
    window->enqueue({ QUuid::createUuid(), QStringLiteral("Copying files"), paneShared(), false, {}, {},
        [&](const platform::CancelToken&) { return held.future(); } });
    // Save must be off as soon as the operation is queued, without events being run; turning it on
    // again may take a few, hence the wait.
    EXPECT_FALSE(view->saveButton()->isEnabled());
    held.finish({});
    ASSERT_TRUE(waitUntil([&] { return view->saveButton()->isEnabled(); }));

    view->field(QStringLiteral("Title"))->setText(QStringLiteral("New harbour"));
    view->saveButton()->click();
    EXPECT_FALSE(window->tool().has_value()) << "the sheet closes at once";
    ASSERT_TRUE(waitUntil([&] {
        const auto& records = window->queue().operationRecords();
        // The title is compared too, because the last record can still be the finished copy until
        // the update is queued.
        return records.back().title == QStringLiteral("Updating media metadata") && records.back().finished();
    }, 30000));
    EXPECT_EQ(window->queue().operationRecords().back().state, QStringLiteral("Completed"))
        << window->queue().operationRecords().back().detail.toStdString();
    // Reads the file afresh, so the check covers what was written and not what the form remembers.
    const media::MediaFields read = media::MediaService::fields(file(QStringLiteral("harbour.jpg")));
    EXPECT_EQ(read.title, QStringLiteral("New harbour"));
    EXPECT_EQ(read.keywords, QStringLiteral("sea")) << "an unchanged field is written as it was";
}

TEST_F(MediaMetadataViewTest, AFormClosedWhileItReadsLeavesNothingBehind)
{
    // The form is destroyed while its read is still under way, and settle() then gives a late
    // answer the chance to arrive with no form left.
    form(QStringLiteral("harbour.jpg"), false).reset();
    settle();
    // The helper serves the next form as before.
    const auto view = form(QStringLiteral("harbour.jpg"));
    EXPECT_TRUE(view->loaded());
}

TEST_F(MediaMetadataViewTest, Screenshots)
{
    for (const bool dark : { false, true }) {
        // Set before the form is built, so that anything taking its colours from the application
        // during construction gets the right ones.
        QApplication::setPalette(appearance(dark));
        const auto view = form(QStringLiteral("harbour.jpg"));
        view->setPalette(appearance(dark));
        view->show();
        settle();
        saveScreenshot(*view, dark ? QStringLiteral("mediametadata-dark") : QStringLiteral("mediametadata-light"));
    }
    // The application's palette outlasts this test, so the light one is put back for those that
    // follow.
    QApplication::setPalette(appearance(false));
}
