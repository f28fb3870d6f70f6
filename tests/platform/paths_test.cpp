#include "platform/paths.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;

namespace {

TEST(Paths, FolderAndNameOfAPath)
{
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
        const char* splitName;
    } cases[] = {
        {"/a/b/c", "/a/b", "c", "c"}, {"/a/b/", "/a", "b", "b"}, {"/a", "/", "a", "a"},
        {"/", "/", "/", ""},          {"name", ".", "name", "name"}, {"/a/..", "/a", "..", ""},
        {"//", "/", "/", ""},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(Paths::parentOf(path), QString::fromUtf8(c.parent)) << c.path;
        EXPECT_EQ(Paths::lastComponent(path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(Paths::split(QByteArray(c.path)).second, QByteArray(c.splitName)) << c.path;
    }
}

} // namespace
