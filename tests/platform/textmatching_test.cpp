#include "platform/textmatching.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform::TextMatching;

namespace {

TEST(TextMatching, ContainmentIgnoresCaseAndAccents)
{
    struct Case {
        const char* text;
        const char* needle;
        bool contained;
    } cases[] = {
        {"Report.PDF", "report", true}, {"Résumé.txt", "resume", true}, {"RESUME", "résumé", true},
        {"photo", "photos", false},     {"anything", "", false},          {"", "a", false},
        {"Straße", "STRASSE", true},    {"abc", "b-c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localizedStandardContains(QString::fromUtf8(c.text), QString::fromUtf8(c.needle)), c.contained)
            << c.text << " / " << c.needle;
}

TEST(TextMatching, StandardOrderComparesNumbersByValue)
{
    EXPECT_LT(localizedStandardCompare(QStringLiteral("file2"), QStringLiteral("file10")), 0);
    EXPECT_LT(localizedStandardCompare(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_EQ(localizedStandardCompare(QStringLiteral("same"), QStringLiteral("same")), 0);
}

TEST(TextMatching, CaseInsensitiveEqualityKeepsAccents)
{
    EXPECT_TRUE(localizedCaseInsensitiveEquals(QStringLiteral("Work"), QStringLiteral("WORK")));
    EXPECT_TRUE(localizedCaseInsensitiveEquals(QStringLiteral("Été"), QStringLiteral("éTÉ")));
    EXPECT_FALSE(localizedCaseInsensitiveEquals(QStringLiteral("Ete"), QStringLiteral("Été")));
}

} // namespace
