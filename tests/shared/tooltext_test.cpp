#include "shared/tooltext.h"

#include <gtest/gtest.h>

using tarnwick::shared::toolText;

TEST(ToolTextTest, ToolOutputBecomesWholePlainLines)
{
    const struct {
        const char* what;
        QString output;
        QString shown;
    } cases[] = {
        {"CR LF line ends", u"curl: (9) Server denied you\r\nsecond line\r\n"_qs, u"curl: (9) Server denied you\nsecond line"_qs},
        {"a progress meter's earlier states", u"  0 1024\r 50 1024\r100 1024\ncurl: (18) transfer closed\n"_qs,
            u"100 1024\ncurl: (18) transfer closed"_qs},
        {"a line ending in a carriage return", u"Connection closed\r"_qs, u"Connection closed"_qs},
        {"terminal escapes", u"\x1b[1;31mfailed\x1b[0m: \x1b]0;title\x07gone\x1b]2;x\x1b\\"_qs, u"failed: gone"_qs},
        {"tabs and other controls", u"a\tb\x01" "c\x7f"_qs, u"a b\u2401c\u2421"_qs},
        {"reordering marks", u"remote open(\"/x/report\u202Efdp.exe\"): denied"_qs,
            u"remote open(\"/x/report[U+202E]fdp.exe\"): denied"_qs},
        {"blank lines and trailing blanks", u"\n \n\tfirst  \n\n\nsecond\n"_qs, u" first\nsecond"_qs},
        {"nothing but controls", u"\r\n\x1b[2K\r"_qs, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolText(c.output), c.shown) << c.what;
}
