// Reading callers' strings: lenient UTF-8 (one U+FFFD per maximal invalid subpart), the strict
// validity check, and the heap C strings handed out.
#include "ffi/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lumira::ffi {
namespace {

#define FFFD "\xEF\xBF\xBD"

struct LenientCase {
  std::string input;
  std::string expected;
};

TEST(FfiStrings, LenientReadingReplacesEachMaximalSubpart) {
  const LenientCase cases[] = {
      {"", ""},
      {"plain ascii text, longer than eight bytes", "plain ascii text, longer than eight bytes"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // A truncated four-byte sequence is one maximal subpart.
      {"\xF0\x9F\x98", FFFD},
      {"a\xF0\x9F\x98" "b", "a" FFFD "b"},
      // Bytes that start no sequence are one replacement each.
      {"\xFF\xFE", FFFD FFFD},
      {"\x80\x80", FFFD FFFD},
      {"\xC0\xAF", FFFD FFFD},             // overlong lead byte
      {"\xE0\x80\xAF", FFFD FFFD FFFD},    // E0 needs A0..BF next
      {"\xED\xA0\x80", FFFD FFFD FFFD},    // surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // above U+10FFFF
      {"\xE2\x82", FFFD},
      {"\xE2\x82" "x\xE2\x82\xAC", FFFD "x\xE2\x82\xAC"},
      {"\xF1\x80\x80\xE1\x80", FFFD FFFD},
      {"valid prefix then \xC3", "valid prefix then " FFFD},
      {"\xC3\xC3\xA9", FFFD "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string repaired;
    EXPECT_EQ(std::string(read_lenient(c.input.c_str(), repaired)), c.expected) << c.input;
    EXPECT_EQ(lenient_string(c.input.c_str()), c.expected) << c.input;
    EXPECT_EQ(valid_utf8_prefix(c.input) == c.input.size(), c.input == c.expected) << c.input;
  }
}

TEST(FfiStrings, ValidTextIsNotCopied) {
  const char* text = "h\xC3\xA9llo";
  std::string repaired;
  EXPECT_EQ(read_lenient(text, repaired).data(), text);
}

TEST(FfiStrings, ValidPrefixStopsAtTheFirstInvalidSequence) {
  EXPECT_EQ(valid_utf8_prefix("abc"), 3u);
  EXPECT_EQ(valid_utf8_prefix("ab\xFF" "c"), 2u);
  EXPECT_EQ(valid_utf8_prefix("0123456789\xE2\x82"), 10u);
}

TEST(FfiStrings, CStringsAreTerminatedCopies) {
  char* s = new_c_string(std::string_view("abc", 2));
  EXPECT_STREQ(s, "ab");
  std::free(s);
  char* empty = new_c_string("");
  EXPECT_STREQ(empty, "");
  std::free(empty);
  EXPECT_EQ(new_array<int>(0), nullptr);
}

}  // namespace
}  // namespace lumira::ffi
