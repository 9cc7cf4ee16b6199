// The shared UTF-8 primitives: decoding (code point, or the length of the maximal invalid subpart)
// over the boundaries of the well-formed byte ranges, encoding, the valid prefix and lossy repair;
// the multi-character case mappings beside them.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/special_casing.h"

namespace lumira::text::utf8 {
namespace {

TEST(Utf8Test, DecodesOneSequenceAtTheBoundariesOfTheWellFormedRanges) {
  struct Case {
    std::string bytes;
    std::size_t length;
    char32_t code_point;  // 0 when invalid
    bool valid;
  };
  const Case cases[] = {
      // Valid, 1 to 4 bytes, at both ends of each range.
      {"\x00", 1, 0x00, true},
      {"\x7F", 1, 0x7F, true},
      {"\xC2\x80", 2, 0x80, true},
      {"\xDF\xBF", 2, 0x7FF, true},
      {"\xE0\xA0\x80", 3, 0x800, true},
      {"\xED\x9F\xBF", 3, 0xD7FF, true},
      {"\xEE\x80\x80", 3, 0xE000, true},
      {"\xEF\xBF\xBF", 3, 0xFFFF, true},
      {"\xF0\x90\x80\x80", 4, 0x10000, true},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, true},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true},
      // Bytes that start no sequence.
      {"\x80", 1, 0, false},
      {"\xBF", 1, 0, false},
      {"\xC0\x80", 1, 0, false},  // overlong NUL
      {"\xC1\xBF", 1, 0, false},  // overlong
      {"\xF5\x80\x80\x80", 1, 0, false},
      {"\xFF", 1, 0, false},
      // Overlongs, surrogates and values above U+10FFFF fail at the second byte.
      {"\xE0\x9F\xBF", 1, 0, false},
      {"\xF0\x8F\xBF\xBF", 1, 0, false},
      {"\xED\xA0\x80", 1, 0, false},  // U+D800
      {"\xED\xBF\xBF", 1, 0, false},  // U+DFFF
      {"\xF4\x90\x80\x80", 1, 0, false},  // U+110000
      // Truncated or broken later: the well-formed prefix is one subpart.
      {"\xC2", 1, 0, false},
      {"\xE2\x82", 2, 0, false},
      {"\xF0\x9F\x98", 3, 0, false},
      {"\xF0\x9F\x98" "A", 3, 0, false},
      {"\xE2" "A", 1, 0, false},
      {"\xF0\x9F\xC2\x80", 2, 0, false},
  };
  for (const Case& c : cases) {
    const Sequence s = decode(c.bytes, 0);
    EXPECT_EQ(s.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.length, c.length) << testing::PrintToString(c.bytes);
    if (c.valid) {
      EXPECT_EQ(s.code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
  // Decoding starts at the given byte, and the end of the view cuts a sequence.
  EXPECT_EQ(decode("a\xC3\xA9", 1).code_point, 0xE9u);
  EXPECT_FALSE(decode(std::string_view("\xC3\xA9", 1), 0).valid);
}

TEST(Utf8Test, AppendEncodesEveryLengthAndRoundTrips) {
  const struct {
    char32_t code_point;
    std::string_view bytes;
  } cases[] = {
      {0x41, "A"},          {0x7F, "\x7F"},         {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append(c.code_point, out);
    EXPECT_EQ(out.substr(1), c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string out;
    append(cp, out);
    const Sequence s = decode(out, 0);
    ASSERT_TRUE(s.valid && s.length == out.size() && s.code_point == cp) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8Test, ValidPrefixAndLossyRepairReplaceEachMaximalSubpart) {
  const struct {
    std::string input;
    std::size_t valid_prefix;
    std::string repaired;
  } cases[] = {
      {"", 0, ""},
      {"plain ascii text longer than a word", 35, "plain ascii text longer than a word"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", 10, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", 0, "\xEF\xBF\xBD"},
      {"\xFF\xFE", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ab\xF0\x9F\x98" "cd", 2, "ab\xEF\xBF\xBD" "cd"},
      {"\xED\xA0\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three bytes, three subparts
      {"\xC0\xAF", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"0123456789\xE2\x82", 10, "0123456789\xEF\xBF\xBD"},
      {"\xE2\x82\xAC\xE2\x82\xE2\x82\xAC", 3, "\xE2\x82\xAC\xEF\xBF\xBD\xE2\x82\xAC"},
      {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_prefix(c.input), c.valid_prefix) << testing::PrintToString(c.input);
    EXPECT_EQ(lossy(c.input), c.repaired) << testing::PrintToString(c.input);
    std::string appended = ">";
    append_lossy(c.input, appended);
    EXPECT_EQ(appended, ">" + c.repaired) << testing::PrintToString(c.input);
  }
}

TEST(SpecialCasingTest, AppendsWholeMappingsOnly) {
  struct Case {
    CaseMapping mapping;
    char32_t code_point;
    std::string_view expected;  // after "x"; "x" alone when there is no multi-character mapping
  };
  const Case cases[] = {
      {CaseMapping::Upper, U'ß', "xSS"},
      {CaseMapping::Title, U'ß', "xSs"},
      {CaseMapping::Lower, U'ß', "x"},
      {CaseMapping::Upper, 0x0390, "x\u0399\u0308\u0301"},  // three code points
      {CaseMapping::Upper, 0xFB17, "x\u0544\u053D"},         // the last row
      {CaseMapping::Title, 0x1FB7, "x\u0391\u0342\u0345"},
      {CaseMapping::Lower, 0x0130, "xi\u0307"},
      {CaseMapping::Upper, U'a', "x"},
      {CaseMapping::Upper, 0x00DE, "x"},   // just below the first row
      {CaseMapping::Upper, 0x10FFFF, "x"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    const bool appended = append_special_case(c.mapping, c.code_point, out);
    EXPECT_EQ(out, c.expected) << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(appended, out.size() > 1) << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace lumira::text::utf8
