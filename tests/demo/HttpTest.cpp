// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding and escaping rules, where a slip would let input through changed or unescaped.
#include "demo/src/Http.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

// Pins down the text rules of the demo's HTTP code with literal inputs and expected outputs:
// percent-decoding, form parsing, HTML escaping and cookie lookup. The tests call plain functions,
// need no server and share no state, so they can run in any order.
TEST(PercentDecode, ConvertsOrRefuses) {
    struct Case {
        const char* in;
        Plus plus;
        bool ok;
        std::string out;
    };
    // The NUL case gives its length, since a plain literal would end at the NUL. "%%41" is refused
    // because "%4" is no pair of hex digits.
    const Case cases[] = {
        {"a+b%20c", Plus::Space, true, "a b c"},
        {"a+b", Plus::Itself, true, "a+b"},
        {"%D0%9F%d0%bf", Plus::Space, true, "\xD0\x9F\xD0\xBF"},
        {"%00x", Plus::Space, true, std::string("\0x", 2)},
        {"%25", Plus::Space, true, "%"},
        {"100%", Plus::Space, false, ""},
        {"%4", Plus::Space, false, ""},
        {"%G0", Plus::Space, false, ""},
        {"%%41", Plus::Space, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        EXPECT_EQ(percentDecode(c.in, c.plus, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(UrlEncodedForm, KeepsOrderRepeatsAndEmptyValues) {
    FormFields f;
    ASSERT_TRUE(parseUrlEncoded("send=Preview&&flag&send=Send+SMS&e=", f));
    // The empty piece between "&&" makes no pair, which leaves send, flag, send and e.
    ASSERT_EQ(f.pairs.size(), 4u);
    EXPECT_EQ(f.get("send"), "Preview");
    EXPECT_EQ(f.pairs[2].second, "Send SMS");
    EXPECT_EQ(f.get("flag"), "");
    EXPECT_EQ(f.get("e"), "");
    EXPECT_FALSE(f.get("missing"));
    EXPECT_EQ(percentEncode("a b&=\xD0\x9F"), "a%20b%26%3D%D0%9F");
}

TEST(HtmlEscape, LeavesNothingThatOpensMarkupOrAnAttribute) {
    const char withNul[] = "<a href=\"x\" title='y'>&\0";
    // sizeof also counts the terminator the compiler adds; taking off 1 keeps the NUL written in
    // the literal.
    EXPECT_EQ(htmlEscape(std::string(withNul, sizeof withNul - 1)),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&#xFFFD;");
    EXPECT_EQ(htmlEscape("\xD0\x9F plain"), "\xD0\x9F plain");
}

TEST(Cookies, FindsTheNamedOneAmongOthers) {
    EXPECT_EQ(cookieValue("a=1; sid=abc ;b=2", "sid"), "abc");
    // Names that merely end or begin with "sid" must not match.
    EXPECT_EQ(cookieValue("xsid=1; sidx=2", "sid"), std::nullopt);
    EXPECT_EQ(cookieValue("", "sid"), std::nullopt);
}

}  // namespace
}  // namespace demo
