#include <gtest/gtest.h>

#include "base/text.hpp"

namespace lumra {
namespace {

TEST(Text, TrimUnicodeWhiteSpaceButNotBom) {
  EXPECT_EQ(trim_ws(" \t\u00A0x y\u2028\r\n"), "x y");
  EXPECT_EQ(trim_ws("\uFEFFx"), "\uFEFFx");
  EXPECT_EQ(trim_ws("   "), "");
  EXPECT_EQ(trim_ws("\xFF x \xFE"), "\xFF x \xFE") << "invalid bytes stop trimming instead of crashing";
}

TEST(Text, FullLowerCase) {
  EXPECT_EQ(to_lower_full("SQLSERVER"), "sqlserver");
  EXPECT_EQ(to_lower_full("ŽLUŤOUČKÝ"), "žluťoučký");
  EXPECT_EQ(to_lower_full("\u0130"), "i\u0307") << "full mapping, not simple";
}

TEST(Text, Utf16RoundTripAndReplacement) {
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("Příliš 😀")), "Příliš 😀");
  EXPECT_EQ(utf8_to_utf16("😀").size(), 2u);
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}), "a\uFFFDb");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\uFFFD");
  EXPECT_EQ(utf8_to_utf16("a\xC3"), (std::u16string{u'a', 0xFFFD}));
}

TEST(Text, Latin1Fallback) {
  EXPECT_TRUE(is_valid_utf8("čaj"));
  EXPECT_FALSE(is_valid_utf8("caf\xE9"));
  EXPECT_EQ(decode_text_bytes("caf\xE9"), "caf\u00E9");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")) << "encoded surrogates are not UTF-8";
}

TEST(Text, ParseI32) {
  EXPECT_EQ(parse_i32("42"), 42);
  EXPECT_EQ(parse_i32("+7"), 7);
  EXPECT_EQ(parse_i32("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_i32("2147483647"), INT32_MAX);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "2147483648", "-2147483649", "1.0", "0x10", "99999999999999999999"})
    EXPECT_EQ(parse_i32(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace lumra
