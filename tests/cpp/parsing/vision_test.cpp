// Vision-generation parser: whole generations against their record form (compact JSON) or error
// message, then the bbox reader and the text-segment helper on their own.
#include "parsing/vision.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "parsing/vision_json.h"

namespace lumira::parsing {
namespace {

using namespace std::string_literals;

// The record form of the result as compact JSON, or the error message.
std::string outcome(std::string_view text) {
  // Runs the parser and turns either outcome into one string, so every case compares a single
  // value. Success goes through to_json and write_compact, and failure becomes the error's
  // message, such as "invalid bbox value: 1".
  auto result = parse_vision_generation(text);
  return result ? json::write_compact(to_json(result.value())) : result.error().message();
}

// One generation and the exact string that outcome must return for it: either the compact JSON of
// the segments or the error message.
struct Case {
  std::string input;
  std::string expected;
};

// In the expected JSON an element always carries "type", even when it is "", while bbox,
// description, title and html appear only when their key was present in the block. So
// "description:" with nothing after it gives "" and is not left out.
TEST(VisionParse, Generations) {
  const Case cases[] = {
      // Text only: only outer CR/LF go; other whitespace stays.
      {"", R"({"segments":[]})"},
      {"Hi", R"({"segments":[{"type":"text","text":"Hi"}]})"},
      {"\n\nHello\r\n\n", R"({"segments":[{"type":"text","text":"Hello"}]})"},
      {"  Hello  ", R"({"segments":[{"type":"text","text":"  Hello  "}]})"},
      {"\r\n \r\n", R"({"segments":[{"type":"text","text":" "}]})"},
      {"a\n\n\r\nb\n", R"({"segments":[{"type":"text","text":"a\n\n\r\nb"}]})"},
      // One block, then text.
      {"[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi",
       R"({"segments":[{"type":"element","element":{"type":"table","bbox":{"top_left_x":0,"top_left_y":0,)"
       R"("bottom_right_x":10,"bottom_right_y":10}}},{"type":"text","text":"Hi"}]})"},
      // Markers are trimmed lines, compared exactly.
      {"  [visual_element]  \r\ntype: x\r\n[/visual_element]\r\n",
       R"({"segments":[{"type":"element","element":{"type":"x"}}]})"},
      {"[visual_element]\n[/visual_element]  ", R"({"segments":[{"type":"element","element":{"type":""}}]})"},
      {"[visual_element] extra\ntype: x\n[/visual_element]",
       R"({"segments":[{"type":"text","text":"[visual_element] extra\ntype: x\n[/visual_element]"}]})"},
      {"[Visual_Element]\n[/visual_element]",
       R"({"segments":[{"type":"text","text":"[Visual_Element]\n[/visual_element]"}]})"},
      {"[/visual_element]\nHi", R"({"segments":[{"type":"text","text":"[/visual_element]\nHi"}]})"},
      // An opening marker inside a block is content (here a line before any key, so dropped).
      {"[visual_element]\n[visual_element]\ntype: x\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"x"}}]})"},
      {"[visual_element]\n[/visual_element]", R"({"segments":[{"type":"element","element":{"type":""}}]})"},
      // Text around and between blocks keeps its inner line endings.
      {"a\n[visual_element]\n[/visual_element]\n\nb\r\nc\n[visual_element]\n[/visual_element]\nd\n",
       R"({"segments":[{"type":"text","text":"a"},{"type":"element","element":{"type":""}},)"
       R"({"type":"text","text":"b\r\nc"},{"type":"element","element":{"type":""}},{"type":"text","text":"d"}]})"},
      {"[visual_element]\n[/visual_element]\n[visual_element]\n[/visual_element]\n",
       R"({"segments":[{"type":"element","element":{"type":""}},{"type":"element","element":{"type":""}}]})"},
      // Key lines: leading whitespace goes, the key itself is exact.
      {"[visual_element]\n  type:   t  \n[/visual_element]", R"({"segments":[{"type":"element","element":{"type":"t"}}]})"},
      {"[visual_element]\nType: a\ntype : b\n:c\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":""}}]})"},
      {"[visual_element]\nhello\nnote: x\ntype: x\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"x"}}]})"},
      // Continuations.
      {"[visual_element]\nbbox: 1,2,\n3,4\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"","bbox":{"top_left_x":1,"top_left_y":2,)"
       R"("bottom_right_x":3,"bottom_right_y":4}}}]})"},
      {"[visual_element]\nhtml: <table>\n  <tr><td>x</td></tr>\n</table>\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"","html":"<table>\n  <tr><td>x</td></tr>\n</table>"}}]})"},
      {"[visual_element]\nhtml: <a>\n\n  :b\n</a>\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"","html":"<a>\n\n  :b\n</a>"}}]})"},
      {"[visual_element]\ntype:\n  table\n[/visual_element]", R"({"segments":[{"type":"element","element":{"type":"table"}}]})"},
      {"[visual_element]\ntitle: a\nnote: x\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"","title":"a\nnote: x"}}]})"},
      // One CR before the LF goes with the line ending; other CRs stay.
      {"[visual_element]\r\nhtml: <a>\r\n</a>\r\r\n  b\r\n[/visual_element]\r\n",
       R"({"segments":[{"type":"element","element":{"type":"","html":"<a>\n</a>\r\n  b"}}]})"},
      // Present-but-empty against absent; repeated keys: the last wins.
      {"[visual_element]\ndescription:\ntype: x\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"x","description":""}}]})"},
      {"[visual_element]\ntitle: a\ntitle: b\ntype: c\ntitle:   \n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"c","title":""}}]})"},
      {"[visual_element]\ntitle: a\ntype: x\ntitle: b\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"x","title":"b"}}]})"},
      // Fields come out in record order whatever the block's order.
      {"[visual_element]\nhtml: h\ntitle: t\ndescription: d\nbbox: 1,2,3,4\ntype: y\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"y","bbox":{"top_left_x":1,"top_left_y":2,)"
       R"("bottom_right_x":3,"bottom_right_y":4},"description":"d","title":"t","html":"h"}}]})"},
      // Non-ASCII whitespace around markers and values (NBSP, ideographic space, em space, LS, NEL).
      {"\u00A0[visual_element]\u3000\ntype:\u2003x\u2028\n\u205F[/visual_element]\u0085\n",
       R"({"segments":[{"type":"element","element":{"type":"x"}}]})"},
      // A zero-width space is not whitespace, so this is no marker.
      {"\u200B[visual_element]\n", R"({"segments":[{"type":"text","text":")" "\u200B" R"([visual_element]"}]})"},
      // Lone CRs do not end lines.
      {"[visual_element]\rtype: x\r[/visual_element]\r",
       R"({"segments":[{"type":"text","text":"[visual_element]\rtype: x\r[/visual_element]"}]})"},
      {"[visual_element]\ntype: a\rtitle: b\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"a\rtitle: b"}}]})"},
      // NUL bytes are ordinary characters.
      {"a\0b"s, R"({"segments":[{"type":"text","text":"a\u0000b"}]})"},
      {"[visual_element]\0\n[/visual_element]"s,
       R"({"segments":[{"type":"text","text":"[visual_element]\u0000\n[/visual_element]"}]})"},
      {"[visual_element]\ntype: \0x\0\n[/visual_element]"s,
       R"({"segments":[{"type":"element","element":{"type":"\u0000x\u0000"}}]})"},
      // Errors: byte offsets of the opening line.
      {"intro\n[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 6"},
      {"\u00e9\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 3"},
      {"a\r\n  [visual_element]\n", "unclosed [visual_element] starting at byte offset 3"},
      {"[visual_element]", "unclosed [visual_element] starting at byte offset 0"},
      {"[visual_element]\n[/visual_element]\nx\n[visual_element]\n[visual_element]\n[/visual_element] x\n",
       "unclosed [visual_element] starting at byte offset 37"},
      // An unclosed block's bbox is never read; an earlier block's bad bbox wins over a later unclosed one.
      {"[visual_element]\nbbox: x\n", "unclosed [visual_element] starting at byte offset 0"},
      {"[visual_element]\nbbox: 1\n[/visual_element]\n[visual_element]\n", "invalid bbox value: 1"},
      {"[visual_element]\nbbox:\n[/visual_element]", "invalid bbox value: "},
      {"[visual_element]\nbbox:  1,2,3 \t\n[/visual_element]", "invalid bbox value: 1,2,3"},
      {"[visual_element]\nbbox: 1,2,\n3\n[/visual_element]", "invalid bbox value: 1,2,\n3"},
      // A later valid bbox replaces an earlier bad one.
      {"[visual_element]\nbbox: x\nbbox: 1,2,3,4\n[/visual_element]",
       R"({"segments":[{"type":"element","element":{"type":"","bbox":{"top_left_x":1,"top_left_y":2,)"
       R"("bottom_right_x":3,"bottom_right_y":4}}}]})"},
  };
  // The input is shown through json::Value(...).dump(), so CR, NUL and other control bytes are
  // readable in a failure message.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << json::Value(c.input).dump();
}

// Compares whole error values against the factories, so both the kind and the argument must match,
// not just the rendered message.
TEST(VisionParse, ErrorCarriesKindAndArgument) {
  auto unclosed = parse_vision_generation("intro\n[visual_element]\n");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error(), VisionParseError::unclosed(6));
  // The bbox value is trimmed of NBSP and U+3000 before it is stored, so the error carries "1,2"
  // and not the raw text.
  auto bad = parse_vision_generation("[visual_element]\nbbox: \u00A01,2\u3000\n[/visual_element]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), VisionParseError::invalid_bbox("1,2"));
}

// The LF after the closing marker leaves nothing once stripped, so no empty third text segment
// appears and the count is exactly 2.
TEST(VisionParse, SegmentAccessors) {
  auto result = parse_vision_generation("a\n[visual_element]\ntype: t\nbbox: 1,2,3,4\n[/visual_element]\n");
  ASSERT_TRUE(result);
  const auto& segments = result.value().segments;
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].kind(), VisionSegment::Kind::Text);
  EXPECT_EQ(segments[0].text(), "a");
  EXPECT_EQ(segments[1].kind(), VisionSegment::Kind::Element);
  // Only type and bbox are set; the three nullopt fields must compare equal to absent optionals,
  // not to empty strings.
  VisionElement expected{"t", VisionBBox{1, 2, 3, 4}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(segments[1].element(), expected);
}

// One parse_bbox input; a nullopt expectation means the call must fail with kind InvalidBbox.
struct BboxCase {
  std::string value;
  // The value this case feeds to parse_bbox.
  std::optional<VisionBBox> expected;  // nullopt: fails, carrying the trimmed value
};

// The cases show the rules. Split on commas, trim each piece, drop empty pieces, then exactly four
// must remain, each an optional sign and decimal digits in int32 range. " ,1,2,3,4, ," keeps
// 1,2,3,4, and "1,2,3,4," is accepted. The range, not the digit count, decides: 34 digits of zeros
// and 2147483647 pass, while 2147483648 fails. Corner order is not checked ("10,20,5,1").
TEST(VisionBbox, Values) {
  const BboxCase cases[] = {
      {"0,0,10,10", VisionBBox{0, 0, 10, 10}},
      {"1, 2 ,3,,4", VisionBBox{1, 2, 3, 4}},
      {"+1,-2,3,4", VisionBBox{1, -2, 3, 4}},
      {" ,1,2,3,4, ,", VisionBBox{1, 2, 3, 4}},
      {"10,20,5,1", VisionBBox{10, 20, 5, 1}},
      {"-2147483648,2147483647,-0,+0", VisionBBox{INT32_MIN, INT32_MAX, 0, 0}},
      {"007,0008,-0009,+00010", VisionBBox{7, 8, -9, 10}},
      {"0000000000000000000000002147483647,0,0,-00000000000000002147483648", VisionBBox{INT32_MAX, 0, 0, INT32_MIN}},
      {"1,2,\n3,4", VisionBBox{1, 2, 3, 4}},
      {"\u00A01\u3000,\u20092,3,4\u2029", VisionBBox{1, 2, 3, 4}},
      // Wrong number of pieces.
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {",,,,", std::nullopt},
      {"1,2,3", std::nullopt},
      {"1,2,3,4,5", std::nullopt},
      {"1,2,3,4,", VisionBBox{1, 2, 3, 4}},
      {"1;2;3;4", std::nullopt},
      // Pieces that are no 32-bit integer.
      {"1.5,2,3,4", std::nullopt},
      {"1 2,3,4,5", std::nullopt},
      {"2147483648,0,0,0", std::nullopt},
      {"0,-2147483649,0,0", std::nullopt},
      {"99999999999999999999999,0,0,0", std::nullopt},
      {"+,1,2,3", std::nullopt},
      {"-,1,2,3", std::nullopt},
      {"+-1,2,3,4", std::nullopt},
      {"--1,2,3,4", std::nullopt},
      {"1-,2,3,4", std::nullopt},
      {"0x10,1,2,3", std::nullopt},
      {"1e3,1,2,3", std::nullopt},
      {"\uFF11,2,3,4", std::nullopt},  // fullwidth digit one
      {"1\u200B,2,3,4", std::nullopt},  // zero-width space is not whitespace
      {"1\0,2,3,4"s, std::nullopt},
      {"a,b,c,d", std::nullopt},
  };
  // Each value is parsed alone; shown is its JSON-escaped form, used in the messages so NUL and
  // Unicode spaces are visible.
  for (const BboxCase& c : cases) {
    auto result = parse_bbox(c.value);
    const std::string shown = json::Value(c.value).dump();
    if (c.expected) {
      // On an unexpected failure the parser's own message is printed, which names the trimmed
      // value.
      ASSERT_TRUE(result) << shown << ": " << result.error().message();
      EXPECT_EQ(result.value(), *c.expected) << shown;
    } else {
      ASSERT_FALSE(result) << shown;
      // Only the kind is checked here; the carried value is covered by ErrorCarriesTrimmedValue.
      EXPECT_EQ(result.error().kind, VisionParseError::Kind::InvalidBbox) << shown;
    }
  }
}

TEST(VisionBbox, ErrorCarriesTrimmedValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"  1,2,3  ", "invalid bbox value: 1,2,3"},
      {"\u3000 1,2 ,3,x\u00A0\n", "invalid bbox value: 1,2 ,3,x"},
      {"", "invalid bbox value: "},
      {"\u2028", "invalid bbox value: "},
  };
  // Each case must fail, and its full message must match.
  for (const auto& [value, message] : cases) {
    auto result = parse_bbox(value);
    ASSERT_FALSE(result) << value;
    EXPECT_EQ(result.error().message(), message);
  }
}

// push_text_segment removes leading and trailing CR and LF only. Tabs, spaces and NBSP at the ends
// survive, as do inner line breaks, so "\n x \r" becomes " x ".
TEST(VisionText, PushTextSegmentStripsOnlyOuterLineBreaks) {
  const std::pair<std::string, std::string> kept[] = {
      {"x", "x"}, {"\r\n\rx\n\r", "x"}, {"\n x \r", " x "}, {"\t\n", "\t"}, {"a\r\n\nb", "a\r\n\nb"},
      {"\u00A0\n", "\u00A0"},
  };
  for (const auto& [text, expected] : kept) {
    std::vector<VisionSegment> segments;
    push_text_segment(segments, text);
    ASSERT_EQ(segments.size(), 1u) << text;
    EXPECT_EQ(segments[0].text(), expected);
  }
  // Starts from one existing segment so the check shows that texts empty after stripping append
  // nothing, rather than that the vector merely stayed empty.
  std::vector<VisionSegment> segments{VisionSegment::text_segment("before")};
  for (const char* empty : {"", "\n", "\r\n\r\r\n"}) push_text_segment(segments, empty);
  EXPECT_EQ(segments.size(), 1u);
}

}  // namespace
}  // namespace lumira::parsing
