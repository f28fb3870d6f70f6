#include "shared/visiblename.h"

#include <gtest/gtest.h>

using tarnwick::shared::visibleName;
using tarnwick::shared::visibleText;

// What would act on the text around it, or draw nothing at all, is shown as
// a mark; what a person reads as a name stays as it is.
TEST(VisibleNameTest, CharactersThatActOrDrawNothingAreMarked)
{
    const struct {
        const char* what;
        QString name;
        QString shown;
    } cases[] = {
        {"plain", u"Holiday 2024 – Ünïcødé.jpg"_qs, u"Holiday 2024 – Ünïcødé.jpg"_qs},
        {"controls", u"a\tb\x01" "c\x7f"_qs, u"a\u2409b\u2401c\u2421"_qs},
        {"right-to-left override", u"invoice_\u202Efdp.exe"_qs, u"invoice_[U+202E]fdp.exe"_qs},
        {"zero-width space", u"photo\u200B.jpg"_qs, u"photo[U+200B].jpg"_qs},
        {"zero-width joiner between letters", u"a\u200Db"_qs, u"a[U+200D]b"_qs},
        {"soft hyphen and word joiner", u"re\u00ADport\u2060.pdf"_qs, u"re[U+00AD]port[U+2060].pdf"_qs},
        {"byte order mark and Hangul filler", u"\uFEFFname\u3164"_qs, u"[U+FEFF]name[U+3164]"_qs},
        {"a tag character beyond U+FFFF", u"x\U000E0041y"_qs, u"x[U+E0041]y"_qs},
        {"a selector after a letter", u"a\uFE0F"_qs, u"a[U+FE0F]"_qs},
        {"an emoji with its selector", u"\u2764\uFE0F.txt"_qs, u"\u2764\uFE0F.txt"_qs},
        {"an emoji joined to another", u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs,
            u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs},
        {"a joiner after a joiner", u"\U0001F468\u200D\u200D"_qs, u"\U0001F468\u200D[U+200D]"_qs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visibleName(c.name), c.shown) << c.what;
    EXPECT_EQ(visibleText(u"line\u200B one\nline two"_qs), u"line[U+200B] one\nline two"_qs);
}
