#include "platform/contenttypes.h"

#include "support/testsupport.h"

#include <QMimeDatabase>

using namespace tarnwick::platform;

namespace {

TEST(ContentTypes, KindTextsComeFromTheMimeDatabase)
{
    const QString pdf = QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).comment();
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(ContentTypes::descriptionForFileName(QStringLiteral("Report.PDF")), pdf);
    EXPECT_TRUE(ContentTypes::descriptionForFileName(QStringLiteral("blob.zzqq-unknown")).isEmpty());
    EXPECT_TRUE(ContentTypes::descriptionForFileName(QStringLiteral("Makefile-without-type-xyz")).isEmpty());

    EXPECT_TRUE(ContentTypes::isImage(QStringLiteral("image/png")));
    EXPECT_TRUE(ContentTypes::isAudio(QStringLiteral("audio/flac")));
    EXPECT_TRUE(ContentTypes::isVideo(QStringLiteral("video/mp4")));
    EXPECT_FALSE(ContentTypes::isImage(QStringLiteral("application/pdf")));
}

} // namespace
