// The text helpers: which characters are white space (Unicode White_Space, never a byte of invalid
// UTF-8), trimming at either end, UTF-8 validity, the lossy repair and character counts.
#include "parsing/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumira::parsing {
namespace {

TEST(Text, WhiteSpaceIsUnicode) {
  EXPECT_TRUE(is_white_space_only(""));
  EXPECT_TRUE(is_white_space_only(" \t\r\n\v\f"));
  EXPECT_TRUE(is_white_space_only("\xc2\xa0\xe2\x80\x83\xe3\x80\x80\xc2\x85"));  // NBSP, EM SPACE, IDEOGRAPHIC, NEL
  EXPECT_TRUE(is_white_space_only("\xe1\x9a\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f"));
  EXPECT_FALSE(is_white_space_only(" x "));
  EXPECT_FALSE(is_white_space_only("\xe2\x80\x8b"));  // zero-width space is not White_Space
  EXPECT_FALSE(is_white_space_only("\x1c"));          // nor are the ASCII separators
}

TEST(Text, TrimsAtBothEnds) {
  struct Row {
    std::string text;
    std::size_t leading, trailing;
  };
  const std::vector<Row> rows = {
      {"", 0, 0},
      {"\xc2\xa0 <a", 3, 0},
      {" a\xe3\x80\x80", 1, 3},
      {"\xe3\x80\x80\xe3\x80\x80", 6, 6},
      // Invalid UTF-8 is not white space, however close it comes to it.
      {"\xc2", 0, 0},
      {"\xe2\x80", 0, 0},
      {"\x80\x80\x80\x85", 0, 0},
      {"\xf0\x80\x80\x80", 0, 0},
      {"\xc2\xa0\x80", 2, 0},
      // A character after a stray lead byte still counts.
      {"\xf0\xe2\x80\x80", 0, 3},
      {"\xe2\xc2\x85", 0, 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(leading_white_space(row.text), row.leading) << row.text;
    EXPECT_EQ(trailing_white_space(row.text), row.trailing) << row.text;
  }
  EXPECT_EQ(trim_white_space("\t\xe2\x80\x83 x y \xc2\xa0\n"), "x y");
  EXPECT_EQ(white_space_at_front("\xe2\x80\x83x"), 3u);
  EXPECT_EQ(white_space_at_back("x\xe2\x80\x83"), 3u);
}

TEST(Text, Utf8ChecksAndCounts) {
  EXPECT_EQ(valid_utf8_prefix("ab\xc3\xa9"), 4u);
  EXPECT_EQ(valid_utf8_prefix("ab\xc3"), 2u);
  EXPECT_EQ(valid_utf8_prefix("a\xed\xa0\x80"), 1u);
  EXPECT_EQ(count_chars("\xc3\xa9 \xf0\x9f\x8e\x89"), 3u);
  EXPECT_EQ(char_length_at("a\xe2\x80\x83\x80z", 1), 4u);  // a lead byte and every continuation byte after it
  EXPECT_EQ(char_length_at("\x80\x80", 0), 2u);
}

TEST(Text, LossyReplacementFollowsMaximalSubparts) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"\xC0\xAF", "\uFFFD\uFFFD"},          // overlong lead bytes are invalid one by one
      {"\xE6\x97x", "\uFFFDx"},              // a truncated sequence is one replacement
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are not scalar values
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x8E", "\uFFFD"},
      {"ok\xF0\x9F\x8E\x89", "ok\xF0\x9F\x8E\x89"},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(utf8_lossy(input), expected);
}

}  // namespace
}  // namespace lumira::parsing
