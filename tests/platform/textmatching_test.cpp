/*
 * Checks text search, ordering and equality as a user expects them rather than by code units.
 * Search ignores both case and accents, equality ignores case alone, and ordering reads digits as
 * numbers. The sort keys must give the same order as the direct comparison, so a caller can sort
 * by either.
 */
#include "platform/textmatching.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstring>

using namespace tarnwick::platform::TextMatching;

namespace {

TEST(TextMatching, ContainmentIgnoresCaseAndAccents)
{
    // An empty needle is contained in nothing, and "ß" matches "SS", so a match may differ in
    // length from its needle.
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

// A filter tests many texts against one needle in a row, and a new needle
// may follow at any point: each answer is that of its own needle.
TEST(TextMatching, ContainmentAnswersEachNeedleInARun)
{
    const char* const texts[] = {"Résumé.txt", "Café", "naïve résumé", "Cafe", "plain"};
    // contained[i] is the answer for texts[i]. "resume" returns after "café", so anything kept
    // from the needle in between would show as a wrong answer.
    struct Run {
        const char* needle;
        bool contained[5];
    } runs[] = {
        {"resume", {true, false, true, false, false}},
        {"café", {false, true, false, true, false}},
        {"resume", {true, false, true, false, false}},
        {"ï", {false, false, true, false, true}},
        {"e", {true, true, true, true, false}},
    };
    for (const Run& run : runs)
        for (std::size_t i = 0; i < std::size(texts); ++i)
            EXPECT_EQ(
                localizedStandardContains(QString::fromUtf8(texts[i]), QString::fromUtf8(run.needle)), run.contained[i])
                << texts[i] << " / " << run.needle;
}

TEST(TextMatching, StandardOrderComparesNumbersByValue)
{
    EXPECT_LT(localizedStandardCompare(QStringLiteral("file2"), QStringLiteral("file10")), 0);
    // By code units "B" (66) would come before "a" (97).
    EXPECT_LT(localizedStandardCompare(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_EQ(localizedStandardCompare(QStringLiteral("same"), QStringLiteral("same")), 0);
}

TEST(TextMatching, SortKeysOrderAsTheStandardComparison)
{
    // The list includes an empty text and a lone surrogate, which is no valid character. Each text
    // is also paired with itself, where both orders must be 0.
    const QStringList texts = {"file2", "file10", "File10", "apple", "Banana", "Éclair", "eclair", "", "a b", "ab",
        "x9y", "x10y", "Straße", "strasse", QString(QChar(0xDC80)) + "raw", "日本", "zeta"};
    // The two orders may differ in size, so just their direction is compared.
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const QString& a : texts)
        for (const QString& b : texts) {
            const QByteArray ka = localizedStandardSortKey(a);
            const QByteArray kb = localizedStandardSortKey(b);
            const int bytes = std::memcmp(ka.constData(), kb.constData(), size_t(std::min(ka.size(), kb.size())));
            // Where one key is the beginning of the other, the shorter one sorts first, as in a
            // plain byte array comparison.
            const int keyOrder = bytes != 0 ? bytes : int(ka.size() - kb.size());
            EXPECT_EQ(sign(keyOrder), sign(localizedStandardCompare(a, b)))
                << a.toStdString() << " / " << b.toStdString();
        }
}

TEST(TextMatching, CaseInsensitiveEqualityKeepsAccents)
{
    EXPECT_TRUE(localizedCaseInsensitiveEquals(QStringLiteral("Work"), QStringLiteral("WORK")));
    EXPECT_TRUE(localizedCaseInsensitiveEquals(QStringLiteral("Été"), QStringLiteral("éTÉ")));
    EXPECT_FALSE(localizedCaseInsensitiveEquals(QStringLiteral("Ete"), QStringLiteral("Été")));
}

} // namespace
