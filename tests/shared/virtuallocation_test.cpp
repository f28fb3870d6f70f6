#include "shared/virtuallocation.h"

#include <gtest/gtest.h>

using tarnwick::platform::DecodingError;
using tarnwick::platform::Json;
using tarnwick::shared::VirtualLocation;

namespace {

const QUuid connection = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
const QUrl archiveFile = QUrl::fromLocalFile(QStringLiteral("/home/ana/Backups/photos 2024.zip"));

} // namespace

TEST(VirtualLocation, JsonForms)
{
    const VirtualLocation archive = VirtualLocation::archive(archiveFile, QStringLiteral("Trips/Rome/"));
    EXPECT_EQ(archive.toJson(), Json::parse(R"({"archive":{"_0":"file:///home/ana/Backups/photos%202024.zip",
                                                           "_1":"Trips/Rome/"}})"));
    EXPECT_EQ(VirtualLocation::fromJson(archive.toJson()), archive);

    const VirtualLocation tied = VirtualLocation::network(connection, QStringLiteral("/srv/www"));
    EXPECT_EQ(tied.toJson(), Json::parse(R"({"network":{"_0":"0F8FAD5B-D9CB-469F-A165-70867728950E",
                                                        "_1":"/srv/www"}})"));
    EXPECT_EQ(VirtualLocation::fromJson(tied.toJson()), tied);

    // Without a connection the inner object holds "_1" alone; a null "_0"
    // reads the same, and so does a lower-case identifier for the tied one.
    const VirtualLocation loose = VirtualLocation::network(std::nullopt, QStringLiteral("/srv/www"));
    EXPECT_EQ(loose.toJson(), Json::parse(R"({"network":{"_1":"/srv/www"}})"));
    EXPECT_EQ(VirtualLocation::fromJson(Json::parse(R"({"network":{"_0":null,"_1":"/srv/www"}})")), loose);
    EXPECT_EQ(VirtualLocation::fromJson(
                  Json::parse(R"({"network":{"_0":"0f8fad5b-d9cb-469f-a165-70867728950e","_1":"/srv/www"}})")),
        tied);

    // A key that names no case is ignored beside a case key.
    EXPECT_EQ(
        VirtualLocation::fromJson(Json::parse(
            R"({"archive":{"_0":"file:///home/ana/Backups/photos%202024.zip","_1":"Trips/Rome/","x":1},"cloud":{}})")),
        archive);
}

TEST(VirtualLocation, RejectedForms)
{
    for (const char* text :
        { R"({"archive":{"_0":"file:///a.zip","_1":""},"network":{"_1":"/"}})", R"({})", R"({"other":{"_1":"/"}})" }) {
        try {
            VirtualLocation::fromJson(Json::parse(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_TRUE(
                error.localizedDescription().contains(QStringLiteral("Invalid number of keys found, expected one.")))
                << error.localizedDescription().toStdString();
        }
    }
    const char* failing[] = {
        R"("archive")",
        R"({"archive":["file:///a.zip",""]})",
        R"({"archive":{"_1":"inner"}})",
        R"({"archive":{"_0":"file:///a.zip"}})",
        R"({"archive":{"_0":"","_1":"inner"}})",
        R"({"archive":{"_0":"file:///a.zip","_1":null}})",
        R"({"network":{"_0":"not-a-uuid","_1":"/"}})",
        R"({"network":{"_0":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})",
        R"({"network":{"_1":3}})",
    };
    for (const char* text : failing)
        EXPECT_THROW(VirtualLocation::fromJson(Json::parse(text)), DecodingError) << text;
}

TEST(VirtualLocation, Equality)
{
    const QString path = QStringLiteral("/srv/www");
    EXPECT_NE(VirtualLocation::network(connection, path), VirtualLocation::network(std::nullopt, path));
    EXPECT_EQ(VirtualLocation::network(std::nullopt, path), VirtualLocation::network(std::nullopt, path));
    EXPECT_NE(VirtualLocation::network(connection, path), VirtualLocation::network(connection, path + u'/'));
    EXPECT_NE(VirtualLocation::archive(archiveFile, QStringLiteral("a")),
        VirtualLocation::archive(archiveFile, QStringLiteral("a/")));
    EXPECT_NE(VirtualLocation::archive(archiveFile, path), VirtualLocation::network(std::nullopt, path));
    // Texts pass through unchanged: no normalising of either value.
    EXPECT_EQ(
        VirtualLocation::archive(archiveFile, QStringLiteral("../x//y")).asArchive()->inner, QStringLiteral("../x//y"));
}
