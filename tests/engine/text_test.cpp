/*
 * Checks the engine's text helpers on UTF-8 input: the spelling of booleans, lower-casing by
 * locale, counting and cutting in UTF-16 units, digit classification and decoding to code points.
 * The tests are independent of each other and need no player.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/text.h"

namespace {

TEST(Text, BoolText) {
  EXPECT_STREQ(engine::bool_text(true), "True");
  EXPECT_STREQ(engine::bool_text(false), "False");
}

struct LowerCase {
  const char* text;
  const char* locale;
  const char* lower;
};

TEST(Text, ToLowerFollowsTheLocale) {
  const LowerCase cases[] = {
      {"AB01_Updating.ab", "en-US", "ab01_updating.ab"},
      {"TITLE.AB", "tr-TR", "t\u0131tle.ab"},  // dotless i
      {"TITLE.AB", "tr_TR", "t\u0131tle.ab"},
      {"\u0130stanbul", "tr-TR", "istanbul"},  // dotted capital I
      {"TITLE", "en-US", "title"},
      {"ÄÖÜ背景", "de-DE", "äöü背景"},
      {"", "en-US", ""},
      {"MiXeD", "", "mixed"},  // no culture: the root rules
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::to_lower(c.text, c.locale), c.lower) << c.text << " in " << c.locale;
  }
}

TEST(Text, CountsAndCutsInUtf16Units) {
  // The fish lies outside the 16-bit range and takes a surrogate pair, so this string counts 1 + 2
  // + 1 = 4 units.
  const std::string astral = "a\U0001F41Fb";  // a fish between two letters
  EXPECT_EQ(engine::utf16_length(""), 0u);
  EXPECT_EQ(engine::utf16_length("abc"), 3u);
  EXPECT_EQ(engine::utf16_length("启用两个Json"), 8u);
  EXPECT_EQ(engine::utf16_length(astral), 4u);
  EXPECT_EQ(engine::utf16_length("\xFF"), 1u);  // invalid byte: one U+FFFD

  EXPECT_EQ(engine::utf16_substr("启用两个Json", 2, 3), "两个J");
  EXPECT_EQ(engine::utf16_substr("abc", 1, 100), "bc");
  EXPECT_EQ(engine::utf16_substr("abc", 3, 1), "");
  // A start beyond the end gives an empty string, not an error; a count beyond the end is clipped.
  EXPECT_EQ(engine::utf16_substr("abc", 7, 1), "");
  EXPECT_EQ(engine::utf16_substr(astral, 1, 2), "\U0001F41F");
  EXPECT_EQ(engine::utf16_substr(astral, 0, 2), "a\uFFFD");  // half a pair
}

TEST(Text, DecimalDigitIsTheNdCategory) {
  for (char32_t digit : {U'0', U'9', U'\u0663', U'\uFF15', U'\U0001D7CE'}) {
    EXPECT_TRUE(engine::is_decimal_digit(digit)) << static_cast<unsigned>(digit);
  }
  // These look numeric in part but belong to other categories: superscript two, a Roman numeral
  // and the ideograph for five.
  for (char32_t other : {U'a', U'.', U'\u00B2', U'\u2165', U'五', U'\uFEFF'}) {
    EXPECT_FALSE(engine::is_decimal_digit(other)) << static_cast<unsigned>(other);
  }
}

TEST(Text, CodePointsReplaceInvalidSequences) {
  EXPECT_EQ(engine::to_code_points("a五\U0001F41F"), (std::u32string{U'a', U'五', U'\U0001F41F'}));
  EXPECT_EQ(engine::to_code_points("a\xC3"), (std::u32string{U'a', U'\uFFFD'}));
  // Surrogates are not valid in UTF-8, so each of the three bytes is replaced by itself, not the
  // sequence as a whole.
  EXPECT_EQ(engine::to_code_points("\xED\xA0\x80"), std::u32string(3, U'\uFFFD'));  // an encoded surrogate
  EXPECT_EQ(engine::to_code_points(""), std::u32string());
}

}  // namespace
