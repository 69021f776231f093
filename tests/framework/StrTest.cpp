#include <gtest/gtest.h>

#include <cstring>

#include "framework/HexStr.h"
#include "framework/Str.h"

TEST(HexStr, PadsToWidthAndNeverCuts) {
    struct Case {
        std::uint32_t value;
        bool sixteenBit;
        std::uint32_t width;
        const char* text;
    } cases[] = {
        {0x1A, true, 4, "001A"}, {0x1A2B3, false, 4, "1A2B3"},       {0, true, 4, "0000"},
        {0, false, 0, "0"},      {0xFFFFFFFF, false, 0, "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        HexStr h = c.sixteenBit ? HexStr(static_cast<std::uint16_t>(c.value), c.width, '0')
                                : HexStr(c.value, c.width, '0');
        EXPECT_STREQ(h.text(), c.text) << c.value;
    }
}

TEST(Str, CapacitiesFollowTheBufferPolicy) {
    Str none;
    EXPECT_EQ(none.text(), nullptr);
    EXPECT_EQ(none.capacity(), 0u);

    Str empty(static_cast<const char*>(nullptr));
    ASSERT_NE(empty.text(), nullptr);
    EXPECT_STREQ(empty.text(), "");
    EXPECT_EQ(empty.capacity(), 1u);

    Str abc("abc");
    Str joined = Str::concatenate(none, abc);
    EXPECT_STREQ(joined.text(), "abc");
    EXPECT_EQ(joined.capacity(), 4u);

    // 20 is more than twice 4: a new buffer of 6.
    Str big("0123456789012");  // length 13: capacity 14 * 3 / 2 = 21
    Str s20;
    s20.assign("0123456789012");
    EXPECT_EQ(s20.capacity(), 21u);
    Str wide("aaaaaaaaaaaaa");  // capacity from assign of 14 bytes: 21
    wide.assign("xyz");
    EXPECT_EQ(wide.capacity(), 6u);
    EXPECT_STREQ(wide.text(), "xyz");

    Str keep("abcde");  // capacity 6 * 3 / 2 = 9, between 4 and 8? 9 > 8: reallocates
    Str eight;
    eight.assign("abcd");  // 5 * 3 / 2 = 7
    const char* before = eight.text();
    eight.assign("xyz");  // n = 4: 7 is between 4 and 8, buffer kept
    EXPECT_EQ(eight.text(), before);
    EXPECT_EQ(eight.capacity(), 7u);

    Str self("same");
    self.assign(self.text());
    EXPECT_STREQ(self.text(), "same");
}

TEST(Str, AppendGrowsByHalfAgain) {
    Str abc = Str::concatenate(Str("ab"), Str("c"));  // capacity exactly 4
    ASSERT_EQ(abc.capacity(), 4u);
    abc.append(Str("de"));
    EXPECT_STREQ(abc.text(), "abcde");
    EXPECT_EQ(abc.capacity(), 9u);

    Str none;
    none.append(Str());
    ASSERT_NE(none.text(), nullptr);
    EXPECT_STREQ(none.text(), "");
}

TEST(Str, CopiesOwnTheirCharacters) {
    Str a("text");
    Str b(a);
    EXPECT_NE(a.text(), b.text());
    EXPECT_STREQ(b.text(), "text");
    EXPECT_EQ(b.capacity(), 5u);
    Str none;
    Str c(none);
    EXPECT_EQ(c.text(), nullptr);
}

TEST(Str, ConstructedTextsTakeExactlyTheirLength) {
    Str abc("abc");
    EXPECT_EQ(abc.capacity(), 4u);
    abc.append(Str("de"));  // 6 > 4: grows to 6 * 3 / 2
    EXPECT_STREQ(abc.text(), "abcde");
    EXPECT_EQ(abc.capacity(), 9u);

    Str twenty("0123456789012345678");
    ASSERT_EQ(twenty.capacity(), 20u);
    twenty.assign("abc");  // 20 is more than twice 4
    EXPECT_EQ(twenty.capacity(), 6u);
    EXPECT_STREQ(twenty.text(), "abc");

    Str eight("1234567");
    ASSERT_EQ(eight.capacity(), 8u);
    const char* buffer = eight.text();
    eight.assign("abc");  // 8 is within 4 to 8: the buffer stays
    EXPECT_EQ(eight.text(), buffer);
    EXPECT_EQ(eight.capacity(), 8u);
    EXPECT_STREQ(eight.text(), "abc");
}
