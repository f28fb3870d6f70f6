/*
 * Pins which strings nameComponentProblem takes as one file name, where nullopt stands for
 * acceptance and a value for a problem.
 */
#include "shared/namecomponent.h"

#include <gtest/gtest.h>

using tarnwick::shared::nameComponentProblem;

TEST(NameComponent, AcceptsOneNameAndRefusesEverythingThatIsNot)
{
    for (const QString& good : { QStringLiteral("a"), QStringLiteral("   "), QStringLiteral("..."),
             QStringLiteral(".hidden"), QStringLiteral("a\\b"), QStringLiteral("名前"), QStringLiteral("-rf") })
        EXPECT_EQ(nameComponentProblem(good), std::nullopt) << good.toStdString();
    // QChar(0) puts a real NUL into the middle, so the last string has three characters.
    for (const QString& bad : { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("/"),
             QStringLiteral("a/b"), QStringLiteral("../x"), QStringLiteral("x/"),
             QStringLiteral("a") + QChar(0) + QStringLiteral("b") })
        EXPECT_NE(nameComponentProblem(bad), std::nullopt) << bad.toStdString();
}
